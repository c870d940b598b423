// Expunge: the selected mailbox rewritten without its \Deleted messages,
// the new files put in place of the old ones by atomic replacing moves.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "store/selection.h"

// The header of a message is read in steps of this size less one.
constexpr uint32_t kCopyBufferSize = 4097;

// Where a kept message that is \Seen gets its mark: the header is read in
// steps of kCopyBufferSize - 1 bytes from the message's start, and the first
// "Status: " line of the header that begins at least 9 bytes before the end
// of its step gets "R" after its name. Returns 1 with the file offset of that
// byte in markAt_r (-1 when there is none, or it holds "R" already), 0 when a
// read failed.
int FindSeenMark(FileHandle source, uint32_t start, uint32_t length, int64_t *markAt_r);

// The new mailbox of an expunge: runs of the old one's bytes that follow one
// another are copied as one, in the kernel, and their writing to disk starts
// behind the copy, so that the flush at the end has little left to wait for.
struct KeptCopy {
    FileHandle source = kInvalidFile;
    FileHandle target = kInvalidFile;
    int64_t runStart = 0;      // source offset of the run not yet copied
    uint64_t runLength = 0;
    uint64_t written = 0;      // bytes in target
    uint64_t writtenBack = 0;  // bytes of target whose writing to disk has started
    int ended = 0;             // the source ended before a run did
};
// Appends length bytes of the source from start, with "R" at the source
// offset markAt (none when -1). Returns 1, 0 when a copy or write failed.
int AddKeptBytes(KeptCopy *copy, int64_t start, uint32_t length, int64_t markAt);
// Copies the run still pending. Returns 1, 0 when the copy failed; written
// tells how many bytes the target holds (fewer than asked when the source ended).
int FinishKeptCopy(KeptCopy *copy);

enum ExpungeResult : int {
    kExpungeFailed = 0,        // the mailbox was left as it was (lock not obtained, index behind the file, a step failed)
    kExpungeDone = 1,          // nothing had to be removed, or the rewrite is in place
    kExpungeNotRewritten = 2,  // the work files could not be written; the mailbox was left as it was
    kExpungeIndexBehind = 3,   // the mailbox is rewritten, its index moves in at the next synchronisation
};

// Which messages an expunge removes, and whether its caller holds the lock.
struct ExpungeChoice {
    const std::vector<uint32_t> *uids;  // ascending; null for any UID
    int deletedOnly;                    // 1: only those marked \Deleted among them
    int lockHeld;                       // 1: the caller holds the mailbox lock
};
// Every \Deleted message, the lock taken by the expunge.
constexpr ExpungeChoice kExpungeDeleted = {nullptr, 1, 0};

// Removes the messages of the selected mailbox that choice names (by
// default the \Deleted ones) and writes the \Seen flags this selection was
// told of into the index. On kExpungeDone, expunged_r holds the number of
// each removed message as the client sees it at that step, in the order
// they are to be reported. Returns an ExpungeResult.
int ExpungeMailbox(Selection *selection, std::vector<uint32_t> *expunged_r,
                   const ExpungeChoice &choice = kExpungeDeleted);

// Completes or discards what an interrupted expunge of the selection's
// mailbox left behind; the caller holds the mailbox lock. Returns 1 when the
// mailbox and index files are in place afterwards.
int RecoverExpunge(const Selection *selection);
// Returns 1 while an expunge of the selection's mailbox has moved its new
// mailbox file in and not yet its new index (or one that did so stopped there).
int ExpungeBetweenMoves(const Selection *selection);
// Returns 1 when an expunge of the selection's mailbox left work files beside
// it (or their names cannot be formed). With the mailbox file in place, that
// is when RecoverExpunge has work to do: the older form's files count only
// while the mailbox is missing.
int HasExpungeLeftovers(const Selection *selection);
