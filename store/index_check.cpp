/*
 * Checks a mailbox's UID index against the mailbox file without changing either, stopping at the
 * first mismatch. Sizes come first, then the header, which must agree with both file lengths, and
 * last the records in order, each compared with the one before it. The record walk relies on the
 * count and covered size that the header step has accepted. Where a message should begin, the
 * mailbox itself is read for a separator line.
 */
#include "store/index_check.h"

#include "platform/files.h"
#include "platform/text.h"
#include "store/mailbox_file.h"
#include "store/uid_index.h"

// Returns 1 when the mailbox file has a separator line at offset.
static int SeparatorAt(FileHandle mailbox, uint32_t offset) {
    // A read near the end of the file may give fewer than five bytes, so the test gets the count
    // actually read.
    char start[5];
    uint32_t got = 0;
    return mailbox != kInvalidFile && FileSeek(mailbox, offset, kSeekBegin) == (int64_t)offset &&
           FileRead(mailbox, start, sizeof start, &got) && IsSeparatorLine(start, got);
}

int CheckMailboxIndex(const char *mailboxPath, const char *indexPath, uint32_t options,
                      char *problem_r, size_t problemSize) {
    problem_r[0] = '\0';
    // No index, or one of zero bytes below, passes: there is nothing in it that could contradict
    // the mailbox.
    if (!PathExists(indexPath)) return 1;
    FileCloser index;
    index.file = FileOpen(indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    if (index.file == kInvalidFile) {
        FormatTextCut(problem_r, problemSize, "%s cannot be opened", indexPath);
        return 0;
    }
    int64_t indexSize = FileSize(index.file);
    if (indexSize == 0) return 1;
    FileCloser mailbox;
    mailbox.file = FileOpen(mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting);
    // A mailbox that cannot be opened counts as empty, so only an index with no records and a
    // covered size of 0 can still pass.
    int64_t mailboxSize = mailbox.file == kInvalidFile ? 0 : FileSize(mailbox.file);
    if (indexSize < 0 || mailboxSize < 0) {
        FormatTextCut(problem_r, problemSize, "the size of %s or its mailbox cannot be read", indexPath);
        return 0;
    }
    if (indexSize % kIndexWordSize != 0) {
        FormatTextCut(problem_r, problemSize, "%s ends in a partial record (%lld bytes)", indexPath,
                      (long long)indexSize);
        return 0;
    }
    IndexHeader header;
    if (!ReadIndexHeader(index.file, &header)) {
        FormatTextCut(problem_r, problemSize, "the header of %s cannot be read", indexPath);
        return 0;
    }
    // With the option set, covered 900 of a 1200-byte mailbox passes if a separator line starts at
    // 900, where the unindexed mail begins.
    int covered = header.coveredSize == mailboxSize ||
                  ((options & kIndexCheckNewMailPending) && header.coveredSize < mailboxSize &&
                   SeparatorAt(mailbox.file, header.coveredSize));
    // The header fills one word, so 3 records need 4 words. The sum is made in 64 bits because the
    // largest count would wrap to 0.
    if (header.formatMark != kIndexFormatMark || !covered ||
        (uint64_t)header.count + 1 != (uint64_t)indexSize / kIndexWordSize ||
        (header.count == 0) != (header.coveredSize == 0))
    {
        FormatTextCut(problem_r, problemSize,
                      "the header of %s (count %u, covered %u, mark %u) does not describe its "
                      "%lld-byte mailbox and %lld-byte index",
                      indexPath, header.count, header.coveredSize, header.formatMark, (long long)mailboxSize,
                      (long long)indexSize);
        return 0;
    }
    IndexRecordReader reader;
    if (!StartIndexRecords(&reader, index.file, 1)) {
        FormatTextCut(problem_r, problemSize, "the records of %s cannot be read", indexPath);
        return 0;
    }
    IndexRecord last{};
    for (uint32_t n = 1; n <= header.count; n++) {
        IndexRecord record;
        if (!NextIndexRecord(&reader, &record)) {
            FormatTextCut(problem_r, problemSize, "record %u of %s cannot be read", n, indexPath);
            return 0;
        }
        // Offsets and UIDs must rise strictly, though UIDs may leave gaps. With 900 bytes covered,
        // offsets 0, 400, 900 fail at the third record. Only a first record at offset 0 needs no
        // separator line.
        if (record.number != n || record.offset >= header.coveredSize || (n > 1 && record.offset <= last.offset) ||
            !((n == 1 && record.offset == 0) || SeparatorAt(mailbox.file, record.offset)) ||
            (n > 1 && record.uid <= last.uid) || record.uid > header.lastUid)
        {
            FormatTextCut(problem_r, problemSize,
                          "record %u of %s (number %u, offset %u, uid %u; last offset %u, uid %u; "
                          "lastUid %u, covered %u) does not describe its message",
                          n, indexPath, record.number, record.offset, record.uid, last.offset, last.uid,
                          header.lastUid, header.coveredSize);
            return 0;
        }
        last = record;
    }
    return 1;
}
