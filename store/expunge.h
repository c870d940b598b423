// Expunge: the selected mailbox rewritten without its \Deleted messages,
// the new files put in place of the old ones by atomic replacing moves.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "server/connection.h"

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

// Removes the \Deleted messages of the selected mailbox and writes the \Seen
// flags this connection was told of into the index. With sendResponses, one
// "* n EXPUNGE" line per removed message is sent once the new files are in
// place. Returns 1 when nothing had to be removed or the rewrite succeeded,
// 0 when the mailbox was left as it was (not Selected, lock not obtained,
// index behind the file, a rewrite step failed).
int ExpungeMailbox(Connection *connection, int sendResponses);

// Completes or discards what an interrupted expunge of the connection's
// mailbox left behind; the caller holds the mailbox lock. Returns 1 when the
// mailbox and index files are in place afterwards.
int RecoverExpunge(const Connection *connection);
// Returns 1 when an expunge of the connection's mailbox left work files beside
// it (or their names cannot be formed). With the mailbox file in place, that
// is when RecoverExpunge has work to do: the older form's files count only
// while the mailbox is missing.
int HasExpungeLeftovers(const Connection *connection);
