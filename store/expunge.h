// Expunge: the selected mailbox rewritten without its \Deleted messages,
// the new files put in place of the old ones by atomic replacing moves.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "server/connection.h"

// Size of the buffer CopyMessageBytes copies through.
constexpr uint32_t kCopyBufferSize = 4097;

// Copies count bytes from source's position to target's, in blocks of at most
// 4096 bytes. With markSeen set, the first "Status: " line of the message's
// header gets "R" after its name. Returns 1 when count bytes were copied or
// the source ended first, 0 when a write failed or was short.
int CopyMessageBytes(FileHandle source, FileHandle target, char *buffer, uint32_t count, int markSeen);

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
// Returns 1 when an expunge of the connection's mailbox left work files (or
// their names cannot be formed), so that RecoverExpunge has work to do.
int HasExpungeLeftovers(const Connection *connection);
