// The reply path: every answer to a client goes through SendReply.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

#include "server/connection.h"
#include "store/uid_index.h"

// Queues text and sends it at once, in chunks of the reply buffer; trace 1
// lets the line reach the protocol trace. Inside a reply batch the text is
// only queued and goes out in large sends. Returns 1 on success, 0 when the
// connection failed (closing is then set) or is closing.
int SendReply(Connection *connection, const char *text, int trace);
// Sends "FLAGS (...)" with the names of the record's flags. Returns SendReply's result.
int FormatFlagList(Connection *connection, const IndexRecord *record);
// Sends length bytes as SendReply sends a text, never traced. Returns as SendReply.
int SendReplyBytes(Connection *connection, const char *data, size_t length);
// Sends length bytes of file from offset straight from the file, after every
// byte queued before them, never traced; the file's position does not move.
// Returns the bytes sent, fewer only where the file ended first; -1 when the
// connection failed (closing is then set) or is closing.
int64_t SendReplyFile(Connection *connection, FileHandle file, int64_t offset, int64_t length);
// Sends what the reply buffer holds. Returns 1 when sent, partly sent or
// postponed; 0 when the connection failed.
int FlushReplyBuffer(Connection *connection);

// Gathers the replies of a command with many responses into large sends
// instead of one small send (and one segment) per piece; the bytes and
// their order do not change. Returns 1 when a batch was opened, 0 when one
// is open on this thread already (it then goes on holding the replies).
int BeginReplyBatch(Connection *connection);
// Sends what the open batch holds and closes it. Returns 1 when sent, 0
// when the connection failed.
int EndReplyBatch(Connection *connection);

// Holds a reply batch open for a scope and sends what it gathered on every way out.
struct ReplyBatchScope {
    Connection *connection;
    int opened;
    explicit ReplyBatchScope(Connection *owner) : connection(owner), opened(BeginReplyBatch(owner)) {}
    ~ReplyBatchScope() {
        if (opened) EndReplyBatch(connection);
    }
};
