// Untagged lines gathered and handed to SendReply together: a report of
// thousands of lines then leaves in full reply buffers, not in a send for
// every piece of every line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/connection.h"

// Gathered text goes out once it holds this many bytes.
constexpr size_t kLineBatchLimit = 64 * 1024;

struct LineBatch {
    Connection *connection;
    std::string text;
    int failed = 0;  // a send failed; the rest is dropped
};

// Adds text to the batch. With the protocol trace on it is sent at once, so
// that the trace keeps a line for every piece. Returns 0 once a send failed.
int AddBatchLine(LineBatch *batch, const char *text);
// Adds length bytes that hold no NUL, as AddBatchLine adds a text. Returns as AddBatchLine.
int AddBatchBytes(LineBatch *batch, const char *data, size_t length);
// Sends what the batch holds. Returns 1 when sent, 0 when a send failed.
int FlushLineBatch(LineBatch *batch);

// Writes value in decimal at out (room for 10 digits) and returns the digits written.
size_t PutDecimal(char *out, uint32_t value);
