/*
 * Collects reply text for a connection and sends it in blocks once kLineBatchLimit bytes are held,
 * so a caller must end with FlushLineBatch. While protocolTrace is set, each added piece goes out
 * by itself. A failed send sets failed, and later adds and flushes return 0.
 */
#include "store/line_batch.h"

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

// Writes no terminator; out needs room for up to 10 digits. 305 is gathered as 5, 0, 3 and copied
// back reversed, and 0 still gives one digit.
size_t PutDecimal(char *out, uint32_t value) {
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; i++) out[i] = digits[count - 1 - i];
    return count;
}
