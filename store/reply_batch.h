// Untagged lines gathered and handed to SendReply together: a report of
// thousands of lines then leaves in full reply buffers, not in a send for
// every piece of every line.
#pragma once
#include <string>

#include "server/connection.h"

// Gathered text goes out once it holds this many bytes.
constexpr size_t kReplyBatchLimit = 64 * 1024;

struct ReplyBatch {
    Connection *connection;
    std::string text;
    int failed = 0;  // a send failed; the rest is dropped
};

// Adds text to the batch. With the protocol trace on it is sent at once, so
// that the trace keeps a line for every piece. Returns 0 once a send failed.
int BatchReply(ReplyBatch *batch, const char *text);
// Sends what the batch holds. Returns 1 when sent, 0 when a send failed.
int FlushReplyBatch(ReplyBatch *batch);
