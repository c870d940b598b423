/*
 * Gathers reply text and hands it to SendReply in one piece; text below the limit stays in the
 * batch until its caller flushes.
 */
#include "store/reply_batch.h"

#include "server/reply.h"
#include "server/server_state.h"

int BatchReply(ReplyBatch *batch, const char *text) {
    if (batch->failed) return 0;
    if (protocolTrace) {
        if (!FlushReplyBatch(batch)) return 0;
        if (!SendReply(batch->connection, text, 1)) batch->failed = 1;
        return !batch->failed;
    }
    batch->text += text;
    if (batch->text.size() >= kReplyBatchLimit) return FlushReplyBatch(batch);
    return 1;
}

int FlushReplyBatch(ReplyBatch *batch) {
    if (batch->failed) return 0;
    if (batch->text.empty()) return 1;
    if (!SendReply(batch->connection, batch->text.c_str(), 1)) batch->failed = 1;
    // Cleared after a failed send as well, so nothing is sent twice.
    batch->text.clear();
    return !batch->failed;
}
