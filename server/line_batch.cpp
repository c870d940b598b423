#include "server/line_batch.h"

#include <cstring>

#include "server/reply.h"
#include "server/server_state.h"

int AddBatchBytes(LineBatch *batch, const char *data, size_t length) {
    if (batch->failed) return 0;
    if (protocolTrace) {
        if (!FlushLineBatch(batch)) return 0;
        std::string line(data, length);
        if (!SendReply(batch->connection, line.c_str(), 1)) batch->failed = 1;
        return !batch->failed;
    }
    batch->text.append(data, length);
    if (batch->text.size() >= kLineBatchLimit) return FlushLineBatch(batch);
    return 1;
}

int AddBatchLine(LineBatch *batch, const char *text) { return AddBatchBytes(batch, text, strlen(text)); }

int FlushLineBatch(LineBatch *batch) {
    if (batch->failed) return 0;
    if (batch->text.empty()) return 1;
    // The length is known: no strlen over a batch of thousands of lines.
    int sent = protocolTrace ? SendReply(batch->connection, batch->text.c_str(), 1)
                             : SendReplyBytes(batch->connection, batch->text.data(), batch->text.size());
    if (!sent) batch->failed = 1;
    batch->text.clear();
    return !batch->failed;
}

size_t PutDecimal(char *out, uint32_t value) {
    // Two digits a step: a report of thousands of lines formats two numbers a line.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[10];
    size_t at = sizeof digits;
    while (value >= 100) {
        uint32_t pair = value % 100;
        value /= 100;
        at -= 2;
        memcpy(digits + at, kPairs + 2 * pair, 2);
    }
    if (value >= 10) {
        at -= 2;
        memcpy(digits + at, kPairs + 2 * value, 2);
    } else {
        digits[--at] = (char)('0' + value);
    }
    // At most ten bytes: a loop the compiler keeps inline, not a library call.
    size_t count = sizeof digits - at;
    for (size_t i = 0; i < count; i++) out[i] = digits[at + i];
    return count;
}
