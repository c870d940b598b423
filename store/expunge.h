// Expunge: the selected mailbox rewritten without its \Deleted messages,
// the new files put in place of the old ones by atomic replacing moves.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "store/selection.h"

// The header of a message is read in steps of this size less one.
constexpr uint32_t kCopyBufferSize = 4097;

// The new mailbox of an expunge, written a megabyte at a time.
struct KeptWriter {
    static constexpr uint32_t kSize = 1 << 20;
    FileHandle file;
    uint32_t used = 0;
    char bytes[kSize];
};
// Writes what out holds and empties it. Returns 1 when all of it was written.
int FlushKeptWriter(KeptWriter *out);

// Appends length bytes from the source's position to out (flushing it as it
// fills). The header is read in steps of kCopyBufferSize - 1 bytes from the
// message's start; with markSeen set, the first "Status: " line of the header
// that begins at least 9 bytes before the end of its step gets "R" after its
// name. Returns 1 with the bytes copied in copied_r (fewer when the source
// ended first), 0 when a read or write failed.
int CopyKeptMessage(FileHandle source, KeptWriter *out, uint32_t length, int markSeen, uint32_t *copied_r);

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
