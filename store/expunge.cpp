// Expunge. The kept messages are copied into work files beside the mailbox
// ("POP" for the mailbox, "nui" for the index), which are flushed whole
// before they replace the old files by atomic moves, the mailbox first. So
// the mailbox path always names a complete mailbox, and what a crash leaves
// tells RecoverExpunge what to do: a "nui" without a "POP" is a finished
// rewrite whose index still has to move in; a "POP" means the old files were
// never touched, and the work files go.
// The new mailbox is a new file, so every kept byte is copied, the ones before
// the first removed message too; the copy stays in the kernel and its writing
// to disk starts behind it, and one flush of each work file ends it.
#include "store/expunge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/crash_points.h"
#include "platform/errors.h"
#include "platform/file_rewrite.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "store/store_log.h"
#include "store/index_append.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

namespace {

// The work and leftover files of one mailbox.
struct ExpungePaths {
    char pop[256];       // the new mailbox
    char newIndex[256];  // "nui"
    char oldMailbox[256];  // "omb": left by an older form of the swap
    char oldIndex[256];    // "oid": likewise
    char obsolete[256];    // "idx"
};

// path with its last three characters replaced by ending. Returns 1 when it fit.
int ReplaceEnding(const char *path, const char *ending, char *out, size_t size) {
    size_t length = strlen(path);
    if (length < 3 || length + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    CopyTextCut(out, size, std::string_view(path, length - 3));
    AppendTextCut(out, size, ending);
    return 1;
}

int BuildPaths(const Selection *selection, ExpungePaths *paths_r) {
    int ok = 1;
    if (selection->popPath[0] != '\0')
        CopyTextCut(paths_r->pop, sizeof paths_r->pop, selection->popPath);
    else
        ok &= ReplaceEnding(selection->mailboxPath, "POP", paths_r->pop, sizeof paths_r->pop);
    ok &= ReplaceEnding(selection->indexPath, "nui", paths_r->newIndex, sizeof paths_r->newIndex);
    ok &= ReplaceEnding(selection->mailboxPath, "omb", paths_r->oldMailbox, sizeof paths_r->oldMailbox);
    ok &= ReplaceEnding(selection->indexPath, "oid", paths_r->oldIndex, sizeof paths_r->oldIndex);
    ok &= ReplaceEnding(selection->indexPath, "idx", paths_r->obsolete, sizeof paths_r->obsolete);
    return ok && paths_r->pop[0] != '\0';
}

void LogText(uint32_t number, std::initializer_list<MessageInsert> inserts) {
    StoreLogNumbered(number, inserts);
}

// Work files of a rewrite that did not finish: the new index first, so that
// a "nui" never stands alone unless the new mailbox has moved in.
void DiscardWorkFiles(const ExpungePaths &paths) {
    PathDelete(paths.newIndex);
    PathDelete(paths.pop);
}

// Writes the \Seen flags the client was told of into records that lack
// them. Returns 1 when it ran (changed_r says whether a record changed).
int FlushSeenFlags(Selection *selection, int *changed_r) {
    *changed_r = 0;
    FileHandle index = OpenWithRetry(selection, kIndexOpenWrite);
    if (index == kInvalidFile) return 0;
    FileCloser guard{index};
    IndexHeader header;
    if (!ReadIndexHeader(index, &header)) return 0;
    std::unique_ptr<IndexRecordReader> reader(new (std::nothrow) IndexRecordReader);
    if (!reader || !StartIndexRecords(reader.get(), index, 1)) return 0;
    std::vector<IndexRecord> changed;
    IndexRecord record;
    while (NextIndexRecord(reader.get(), &record)) {
        if (record.number >= 1 && (ToldFlags(&selection->told, record.number) & kFlagSeen) &&
            !(record.flags & kFlagSeen)) {
            record.flags |= kFlagSeen;
            changed.push_back(record);
        }
    }
    for (const IndexRecord &seen : changed)
        if (!WriteIndexRecordAt(index, seen.number, &seen)) return 0;
    if (!changed.empty()) {
        header.modifiedTime = IndexTimeNow();
        if (!WriteIndexHeader(index, &header) || !FileFlush(index)) return 0;
        *changed_r = 1;
    }
    return 1;
}

// Reads the index header and tells whether records and file agree in size.
int ReadCurrentHeader(Selection *selection, IndexHeader *header_r) {
    FileHandle index = OpenWithRetry(selection, kIndexOpenRead);
    if (index == kInvalidFile) return 0;
    FileCloser guard{index};
    int64_t size = FileSize(index);
    return ReadIndexHeader(index, header_r) && header_r->formatMark == kIndexFormatMark &&
           size == (int64_t)kIndexWordSize * ((int64_t)header_r->count + 1);
}

// Whether the expunge removes the message of record.
int IsChosen(const IndexRecord &record, const ExpungeChoice &choice) {
    if (choice.deletedOnly && !(record.flags & kFlagDeleted)) return 0;
    return choice.uids == nullptr || std::binary_search(choice.uids->begin(), choice.uids->end(), record.uid);
}

// Whether any record is one the expunge removes. Returns -1 when the index cannot be read.
int HasChosenMessages(Selection *selection, const ExpungeChoice &choice) {
    FileHandle index = OpenWithRetry(selection, kIndexOpenRead);
    if (index == kInvalidFile) return -1;
    FileCloser guard{index};
    std::unique_ptr<IndexRecordReader> reader(new (std::nothrow) IndexRecordReader);
    if (!reader || !StartIndexRecords(reader.get(), index, 1)) return -1;
    IndexRecord record;
    while (NextIndexRecord(reader.get(), &record))
        if (IsChosen(record, choice)) return 1;
    return 0;
}

// Sequence numbers to report, each as the client sees it at that step.
struct Rewrite {
    std::vector<uint32_t> expunged;
    std::vector<uint32_t> keptFlags;  // flags of the kept messages in their new order
    std::vector<uint32_t> keptUids;   // and their UIDs
    uint32_t newCount = 0;
    uint32_t newSize = 0;
};

// Writes the kept messages and their records into the work files, flushed.
// Only the first announced records are messages the client knows: a removed
// one beyond them is not reported. Returns 1 when both are complete.
int WriteWorkFiles(Selection *selection, const ExpungePaths &paths, FileHandle mailbox, uint32_t announced,
                   const ExpungeChoice &choice, Rewrite *rewrite) {
    uint32_t thread = CurrentThreadId();
    FileCloser index{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (index.file == kInvalidFile) {
        LogText(11230, {InsertNumber(thread), InsertText(selection->indexPath)});
        return 0;
    }
    IndexHeader header;
    if (!ReadIndexHeader(index.file, &header)) {
        LogText(11232, {InsertNumber(thread)});
        return 0;
    }
    // The new mailbox first: see DiscardWorkFiles.
    FileCloser pop{FileOpen(paths.pop, kAccessReadWrite, kShareNone, kCreateAlways)};
    if (pop.file == kInvalidFile) {
        LogText(11229, {InsertNumber(thread), InsertText(paths.pop)});
        return 0;
    }
    FileCloser newIndex{FileOpen(paths.newIndex, kAccessReadWrite, kShareNone, kCreateAlways)};
    if (newIndex.file == kInvalidFile) {
        LogText(11228, {InsertNumber(thread), InsertText(paths.newIndex)});
        return 0;
    }
    if (!WriteIndexHeader(newIndex.file, &header)) {
        LogText(11235, {InsertNumber(thread)});
        return 0;
    }

    std::vector<IndexRecord> records;
    if (!ReadIndexRecords(index.file, &records)) return 0;
    KeptCopy out;
    out.source = mailbox;
    out.target = pop.file;
    // The new records go out in one write once all are known.
    std::vector<unsigned char> newRecords;
    newRecords.reserve(records.size() * kIndexWordSize);
    uint32_t newSize = 0;
    uint32_t newCount = 0;
    uint32_t seenCount = 0;
    for (size_t at = 0; at < records.size(); at++) {
        const IndexRecord &current = records[at];
        seenCount++;
        uint32_t end = at + 1 < records.size() ? records[at + 1].offset : header.coveredSize;
        if (end < current.offset) return 0;
        if (IsChosen(current, choice)) {
            if (seenCount <= announced) rewrite->expunged.push_back(newCount + 1);
            continue;
        }
        uint32_t length = end - current.offset;
        IndexRecord kept = current;
        newCount++;
        kept.number = newCount;
        kept.offset = newSize;
        newRecords.resize(newRecords.size() + kIndexWordSize);
        EncodeIndexRecord(&kept, newRecords.data() + newRecords.size() - kIndexWordSize);
        int64_t markAt = -1;
        if ((kept.flags & kFlagSeen) && !FindSeenMark(mailbox, current.offset, length, &markAt)) {
            LogText(11233, {InsertNumber(thread), InsertText(paths.pop), InsertNumber(current.offset),
                            InsertNumber(GetLastErrorCode())});
            return 0;
        }
        if (!AddKeptBytes(&out, current.offset, length, markAt)) {
            LogText(11224, {InsertNumber(thread), InsertText(selection->mailboxPath), InsertText(paths.pop),
                            InsertNumber(GetLastErrorCode())});
            return 0;
        }
        newSize += length;
        rewrite->keptFlags.push_back(kept.flags);
        rewrite->keptUids.push_back(kept.uid);
        if (newCount == 1) CrashPoint("expunge-writing");
    }
    if (!FinishKeptCopy(&out)) {
        LogText(11224, {InsertNumber(thread), InsertText(selection->mailboxPath), InsertText(paths.pop),
                        InsertNumber(GetLastErrorCode())});
        return 0;
    }
    // A message that the file no longer holds whole would shift every later offset.
    if (out.written != newSize) return 0;
    if (FileSize(pop.file) != (int64_t)newSize) return 0;
    uint32_t wrote = 0;
    if (!newRecords.empty() &&
        (FileSeek(newIndex.file, kIndexWordSize, kSeekBegin) != kIndexWordSize ||
         !FileWrite(newIndex.file, newRecords.data(), (uint32_t)newRecords.size(), &wrote) ||
         wrote != newRecords.size())) {
        LogText(11225, {InsertNumber(thread), InsertText(selection->mailboxPath), InsertText(paths.newIndex),
                        InsertNumber(GetLastErrorCode())});
        return 0;
    }
    if (seenCount != header.count) return 0;
    IndexHeader updated = header;
    updated.count = newCount;
    updated.modifiedTime = IndexTimeNow();
    updated.coveredSize = newSize;
    if (!WriteIndexHeader(newIndex.file, &updated)) {
        LogText(11234, {InsertNumber(thread), InsertText(paths.newIndex)});
        return 0;
    }
    // The UIDs survive, and so must UIDVALIDITY, which the index's creation time gives.
    if (!CarryUidValidity(index.file, newIndex.file)) return 0;
    if (!FileFlush(pop.file) || !FileFlush(newIndex.file)) return 0;
    rewrite->newCount = newCount;
    rewrite->newSize = newSize;
    return 1;
}

// Moves the work files over the mailbox and index. Returns 1 when both are in place.
int SwapInWorkFiles(Selection *selection, const ExpungePaths &paths) {
    CrashPoint("expunge-before-swap");
    if (!PathMoveReplace(paths.pop, selection->mailboxPath)) return 0;
    CrashPoint("expunge-between-moves");
    // The new mailbox is in: from here the new index must follow. Should the
    // move fail now, RecoverExpunge moves it at the next synchronisation.
    for (int attempt = 0; attempt < 3; attempt++) {
        if (PathMoveReplace(paths.newIndex, selection->indexPath)) {
            CrashPoint("expunge-after-swap");
            return 1;
        }
    }
    return -1;
}

}  // namespace

int FindSeenMark(FileHandle source, uint32_t start, uint32_t length, int64_t *markAt_r) {
    *markAt_r = -1;
    const uint32_t step = kCopyBufferSize - 1;
    char chunk[kCopyBufferSize - 1];
    int atLineStart = 1;
    uint32_t position = 0;
    if (FileSeek(source, start, kSeekBegin) != (int64_t)start) return 0;
    while (position < length) {
        uint32_t want = length - position < step ? length - position : step;
        uint32_t got = 0;
        if (!FileRead(source, chunk, want, &got)) return 0;
        for (uint32_t i = 0; i < got; i++) {
            if (atLineStart) {
                if (chunk[i] == '\r' || chunk[i] == '\n') return 1;
                if (got - i >= 9 && memcmp(chunk + i, "Status: ", 8) == 0) {
                    if (chunk[i + 8] != 'R') *markAt_r = (int64_t)start + position + i + 8;
                    return 1;
                }
            }
            atLineStart = chunk[i] == '\n';
        }
        if (got < want) return 1;
        position += got;
    }
    return 1;
}

namespace {

// Writing to disk starts behind the copy in pieces of this size.
constexpr uint64_t kWriteBackPiece = 16u << 20;

// Copies the pending run. Returns 1, 0 when the copy failed.
int CopyRun(KeptCopy *copy) {
    if (copy->runLength == 0 || copy->ended) {
        copy->runLength = 0;
        return 1;
    }
    uint64_t copied = 0;
    int result = FileCopyRange(copy->source, copy->runStart, copy->target, copy->runLength, &copied);
    copy->written += copied;
    if (copied != copy->runLength) copy->ended = 1;
    copy->runStart += (int64_t)copy->runLength;
    copy->runLength = 0;
    if (result == kFileCopyFailed) return 0;
    if (copy->written - copy->writtenBack >= kWriteBackPiece) {
        // Only a head start: the flush before the swap is what counts.
        FileStartWriteBack(copy->target, (int64_t)copy->writtenBack, (int64_t)(copy->written - copy->writtenBack));
        copy->writtenBack = copy->written;
    }
    return 1;
}

}  // namespace

int AddKeptBytes(KeptCopy *copy, int64_t start, uint32_t length, int64_t markAt) {
    if (copy->runStart + (int64_t)copy->runLength != start) {
        if (!CopyRun(copy)) return 0;
        copy->runStart = start;
    }
    int64_t end = start + length;
    if (markAt >= start && markAt < end) {
        copy->runLength = (uint64_t)(markAt - copy->runStart);
        if (!CopyRun(copy)) return 0;
        if (!copy->ended) {
            uint32_t wrote = 0;
            if (!FileWrite(copy->target, "R", 1, &wrote) || wrote != 1) return 0;
            copy->written += 1;
        }
        copy->runStart = markAt + 1;
    }
    copy->runLength = (uint64_t)(end - copy->runStart);
    return 1;
}

int FinishKeptCopy(KeptCopy *copy) { return CopyRun(copy); }

int RecoverExpunge(const Selection *selection) {
    ExpungePaths paths;
    if (!BuildPaths(selection, &paths)) return 0;
    // An older form of the swap moved the old files aside first.
    if (!PathExists(selection->mailboxPath) && PathExists(paths.oldMailbox)) {
        if (!PathMove(paths.oldMailbox, selection->mailboxPath)) return 0;
        if (PathExists(paths.oldIndex)) PathMoveReplace(paths.oldIndex, selection->indexPath);
    }
    if (PathExists(paths.pop)) {
        DiscardWorkFiles(paths);
    } else if (PathExists(paths.newIndex)) {
        if (!PathMoveReplace(paths.newIndex, selection->indexPath)) return 0;
    }
    return PathExists(selection->mailboxPath);
}

int ExpungeBetweenMoves(const Selection *selection) {
    ExpungePaths paths;
    if (!BuildPaths(selection, &paths)) return 0;
    // The new index first: the work mailbox is gone from the first move on
    // and comes back only with a later expunge, after the second.
    return PathExists(paths.newIndex) && !PathExists(paths.pop);
}

int HasExpungeLeftovers(const Selection *selection) {
    ExpungePaths paths;
    if (!BuildPaths(selection, &paths)) return 1;
    return PathExists(paths.pop) || PathExists(paths.newIndex);
}

int ExpungeMailbox(Selection *selection, std::vector<uint32_t> *expunged_r, const ExpungeChoice &choice) {
    expunged_r->clear();
    ExpungePaths paths;
    if (!BuildPaths(selection, &paths)) return 0;
    PathDelete(paths.obsolete);

    if (!choice.lockHeld && !LockMailbox(selection->mailboxPath)) {
        LogText(11227, {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath)});
        return 0;
    }
    MailboxLockGuard lock{choice.lockHeld ? nullptr : selection->mailboxPath};
    if (!RecoverExpunge(selection)) return 0;
    // The index must describe the whole file before it decides what stays.
    // Mail it takes in now has not been announced to this client yet.
    IndexHeader header;
    if (!CatchUpIndex(selection) || !ReadCurrentHeader(selection, &header)) return 0;
    int unannounced = header.count != (uint32_t)selection->messageCount;

    int changed = 0;
    FlushSeenFlags(selection, &changed);
    int deleted = HasChosenMessages(selection, choice);
    if (deleted < 0) return 0;
    if (deleted == 0) return 1;

    // Other writers of the index (STORE, \Seen marks) wait until the new
    // index is in place, so that no flag change lands in the old one.
    FileCloser holdIndex{OpenWithRetry(selection, kIndexOpenWrite)};
    if (holdIndex.file == kInvalidFile) return 0;
    std::unique_ptr<Rewrite> rewrite(new (std::nothrow) Rewrite);
    if (!rewrite) return 0;
    uint32_t announced = selection->messageCount > 0 ? (uint32_t)selection->messageCount : 0;
    // Held past the swap: see below.
    FileCloser mailbox{FileOpen(selection->mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (mailbox.file == kInvalidFile) {
        LogText(11231, {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath)});
        return kExpungeNotRewritten;
    }
    if (!WriteWorkFiles(selection, paths, mailbox.file, announced, choice, rewrite.get())) {
        DiscardWorkFiles(paths);
        return kExpungeNotRewritten;
    }
    int swapped = SwapInWorkFiles(selection, paths);
    if (swapped == 0) {
        DiscardWorkFiles(paths);
        return 0;
    }
    // The replaced mailbox's blocks are freed with its last close, which for
    // a large one takes as long as the copy: the reply need not wait for it.
    FileCloseInBackground(mailbox.file);
    mailbox.file = kInvalidFile;
    if (swapped < 0) return kExpungeIndexBehind;

    // A view without UIDs follows the new files: numbers close up behind each removal.
    if (ToldUid(&selection->told, 1) == 0) {
        selection->messageCount = (int)rewrite->newCount;
        // Mail it has not heard of goes out with the next change report's EXISTS.
        selection->mailboxSize = unannounced ? 0 : (int)rewrite->newSize;
        ClearToldTable(&selection->told);
        for (size_t i = 0; i < rewrite->keptFlags.size(); i++)
            SetTold(&selection->told, (uint32_t)i + 1, rewrite->keptUids[i], (int)rewrite->keptFlags[i]);
        expunged_r->swap(rewrite->expunged);
        return kExpungeDone;
    }
    // Otherwise every message the client holds and the new files lack goes,
    // removed here or by another session meanwhile, each numbered as the
    // client holds it at that step; the rest close up with what they were told.
    uint32_t count = selection->messageCount > 0 ? (uint32_t)selection->messageCount : 0;
    uint32_t kept = 0;
    for (uint32_t n = 1; n <= count; n++) {
        ToldMessage told = ToldAt(&selection->told, n);
        if (told.uid != 0 && !std::binary_search(rewrite->keptUids.begin(), rewrite->keptUids.end(), told.uid)) {
            expunged_r->push_back(kept + 1);
            continue;
        }
        kept++;
        if (kept != n) SetTold(&selection->told, kept, told.uid, told.flags);
    }
    ForgetToldFrom(&selection->told, kept + 1);
    selection->messageCount = (int)kept;
    // Mail it has not heard of goes out with the next change report's EXISTS.
    selection->mailboxSize = kept == rewrite->newCount ? (int)rewrite->newSize : 0;
    return kExpungeDone;
}
