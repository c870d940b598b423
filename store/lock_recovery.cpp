/*
 * Restores a mailbox file and its index after a writer ended partway through an addition.
 * PlanLeftAdditionCut and CutBackLeftAddition both read the index through OpenLeftIndex and take
 * the length from CutPoint, so the cut foretold is the cut made while the files stay the same.
 * CheckMailboxLock alters neither mailbox nor index: it tells a held lock from a left one by
 * trying the owner lock, and puts the planned cut into its message. Mailbox sizes past 32 bits are
 * refused.
 */
#include "store/lock_recovery.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store/mailbox_lock.h"
#include "store/selection.h"
#include "store/uid_index.h"

namespace {

// The index of the mailbox, open for writing, and its header; file is
// kInvalidFile when there is none or it cannot be read as one.
struct LeftIndex {
    FileCloser closer;
    IndexHeader header{};
};

void OpenLeftIndex(const char *mailboxPath, uint32_t access, LeftIndex *index_r) {
    char indexPath[kSelectionPathSize];
    if (!IndexPathFor(mailboxPath, indexPath, sizeof indexPath)) return;
    // A reader lets others keep writing; the cutting caller shares for reading alone, so that no
    // one else can write the index meanwhile.
    uint32_t share = access == kAccessRead ? kShareReadWrite : kShareRead;
    index_r->closer.file = FileOpen(indexPath, access, share, kOpenExisting);
    if (index_r->closer.file == kInvalidFile) return;
    if (!ReadIndexHeader(index_r->closer.file, &index_r->header) || index_r->header.formatMark != kIndexFormatMark) {
        FileClose(index_r->closer.file);
        // From here on CutPoint takes the mailbox as having no index and falls back to the noted
        // end.
        index_r->closer.file = kInvalidFile;
    }
}

// Where the file of size bytes is cut: the index's covered size when it
// counts more than the noted end (the addition, or part of it, is counted),
// else the end.
uint32_t CutPoint(const LeftIndex &index, uint32_t end, uint32_t size) {
    // With end 1000 and size 1500, a covered size of 1200 cuts to 1200 and one of 1500 cuts
    // nothing; 900, or 1600 past the file, gives 1000. A file of 800 bytes stays at 800 and is not
    // lengthened.
    if (size <= end) return size;
    if (index.closer.file != kInvalidFile && index.header.coveredSize > end && index.header.coveredSize <= size)
        return index.header.coveredSize;
    return end;
}

}  // namespace

int PlanLeftAdditionCut(const char *mailboxPath, uint32_t end, uint32_t *from_r, uint32_t *to_r) {
    FileCloser mailbox{FileOpen(mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    int64_t size = mailbox.file != kInvalidFile ? FileSize(mailbox.file) : -1;
    if (size < 0 || size > 0xFFFFFFFFll) return 0;
    LeftIndex index;
    OpenLeftIndex(mailboxPath, kAccessRead, &index);
    *from_r = (uint32_t)size;
    *to_r = CutPoint(index, end, (uint32_t)size);
    return 1;
}

int CutBackLeftAddition(const char *mailboxPath, uint32_t end) {
    FileCloser mailbox{FileOpen(mailboxPath, kAccessReadWrite, kShareRead, kOpenExisting)};
    if (mailbox.file == kInvalidFile) return !PathExists(mailboxPath);
    int64_t size = FileSize(mailbox.file);
    if (size < 0 || size > 0xFFFFFFFFll) return 0;
    LeftIndex index;
    OpenLeftIndex(mailboxPath, kAccessReadWrite, &index);
    uint32_t cut = CutPoint(index, end, (uint32_t)size);
    // The mailbox is cut before the index; when this fails, the index has not been touched.
    if (cut < (uint32_t)size &&
        (FileSeek(mailbox.file, cut, kSeekBegin) != (int64_t)cut || !FileSetEnd(mailbox.file) || !FileFlush(mailbox.file)))
        return 0;
    // Records written after those the header counts belong to the addition.
    if (index.closer.file != kInvalidFile && index.header.coveredSize <= cut) {
        // One kIndexWordSize unit for the header and one for each record: a count of 3 keeps 4
        // units. The 64-bit arithmetic keeps a large count from wrapping.
        int64_t counted = (int64_t)kIndexWordSize * ((int64_t)index.header.count + 1);
        if (FileSize(index.closer.file) > counted &&
            (FileSeek(index.closer.file, counted, kSeekBegin) != counted || !FileSetEnd(index.closer.file) ||
             !FileFlush(index.closer.file)))
            return 0;
    }
    return 1;
}

int CheckMailboxLock(const char *mailboxPath, char *problem, size_t size) {
    char lockName[kMaxPath + 8];
    if (!LockFileName(mailboxPath, lockName, sizeof lockName) || !PathExists(lockName)) return 1;
    FileCloser lock{FileOpen(lockName, kAccessReadWrite, kShareReadWrite, kOpenExisting)};
    if (lock.file != kInvalidFile) {
        // Getting the owner lock shows that no living writer holds it. A failure other than a lock
        // violation decides nothing and leaves it to the age test below.
        if (!FileTakeOwnerLock(lock.file, 0)) {
            if (GetLastErrorCode() == kErrorLockViolation) return 1;  // a living writer of ours
        } else {
            LockFileNote note;
            if (FileNamedBy(lock.file, lockName) && ReadLockFileNote(lock.file, &note) && note.ours) {
                uint32_t from = 0, to = 0;
                if (note.hasEnd && PlanLeftAdditionCut(mailboxPath, note.end, &from, &to) && to < from)
                    FormatTextCut(problem, size,
                                  "lock %s left by a writer that ended: the next writer cuts %s back from %u to %u bytes",
                                  lockName, mailboxPath, from, to);
                else
                    FormatTextCut(problem, size, "lock %s left by a writer that ended: the next writer takes it over",
                                  lockName);
                return 0;
            }
        }
    }
    // Reached too when the lock file could not be opened or its note is not ours. When its times
    // cannot be read, no problem is reported.
    FileTime creation = 0;
    if (PathGetTimes(lockName, &creation, nullptr) &&
        FileTimeToUnixSeconds(FileTimeNow()) - FileTimeToUnixSeconds(creation) > kStaleLockSeconds) {
        FormatTextCut(problem, size, "lock %s is older than an hour: the next writer removes it after its wait",
                      lockName);
        return 0;
    }
    return 1;
}
