#include "server/reply.h"

#include <cstring>
#include <memory>

#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "server/flag_names.h"
#include "server/language.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/transport.h"

// Large enough that a long FETCH goes out in few sends, small enough to
// keep per connection thread.
static constexpr size_t kReplyBatchSize = 128 * 1024;
// From this size a piece is not copied into the batch.
static constexpr size_t kReplyDirectSize = 16 * 1024;


static void TraceReply(const char *text) {
    char replyFormat[kMessageTextSize];
    LoadMessageText(kLibraryCst, 10059, replyFormat);
    char format[kMessageTextSize + 16];
    FormatTextCut(format, sizeof format, "(%%2!08X!) %s", replyFormat);
    LogMessage(format, {InsertText(text), InsertNumber(CurrentThreadId())});
}

// Logs a failed send. Returns 1 when the send is only postponed (the bytes
// stay queued), 0 when the connection failed (closing is then set).
static int ReportSendFailure(Connection *connection, uint32_t error) {
    char sendFailed[kMessageTextSize];
    LoadMessageText(kLibraryCdl, 10796, sendFailed);
    if (error == kWsaEWouldBlock) {
        LogMessage("(%1!08X!) %2!s! WSAEWOULDBLOCK\n", {InsertNumber(CurrentThreadId()), InsertText(sendFailed)});
        SleepMs(100);
        return 1;
    }
    char peer[16];
    PeerAddressText(connection, peer, sizeof peer);
    LogMessage("(%1!08X!) %2!s! %3!s! %4!u!\n",
               {InsertNumber(CurrentThreadId()), InsertText(sendFailed), InsertText(peer), InsertNumber(error)});
    connection->closing = 1;
    connection->inputLength = 0;
    return 0;
}

// Sends bytes until no more than keep of them are left; returns how many
// were sent, or -1 when the connection failed.
static int64_t SendDown(Connection *connection, const char *data, size_t length, size_t keep) {
    size_t sent = 0;
    while (length - sent > keep) {
        size_t take = length - sent;
        if (take > (size_t)INT32_MAX) take = (size_t)INT32_MAX;
        int n = TransportSend(connection, data + sent, (int)take);
        if (n == kSocketError) {
            if (!ReportSendFailure(connection, SocketLastError())) return -1;
            continue;
        }
        sent += (size_t)n;
    }
    return (int64_t)sent;
}

// Sends the whole batch. Returns 1, or 0 when the connection failed (the batch is then dropped).
static int SendBatch(Connection *connection) {
    ReplyBatch &replyBatch = connection->replyBatch;
    int64_t sent = SendDown(connection, replyBatch.bytes.get(), replyBatch.length, 0);
    replyBatch.length = 0;
    return sent >= 0;
}

static int QueueInBatch(Connection *connection, const char *data, size_t length) {
    ReplyBatch &replyBatch = connection->replyBatch;
    // A large piece (a message's text) goes out from where it is, after what
    // the batch holds: copying it into the batch first would cost more than
    // the one send more.
    if (length >= kReplyDirectSize) {
        if (replyBatch.length > 0 && !SendBatch(connection)) return 0;
        return SendDown(connection, data, length, 0) >= 0;
    }
    while (length > 0) {
        size_t room = kReplyBatchSize - replyBatch.length;
        size_t count = length < room ? length : room;
        memcpy(replyBatch.bytes.get() + replyBatch.length, data, count);
        replyBatch.length += count;
        data += count;
        length -= count;
        if (replyBatch.length == kReplyBatchSize && !SendBatch(connection)) return 0;
    }
    return 1;
}

static int BatchHolds(const Connection *connection) { return connection->replyBatch.open; }

int SendReplyBytes(Connection *connection, const char *data, size_t length) {
    // After a failed send each further one would wait out the send time-out again.
    if (connection->closing) return 0;
    if (BatchHolds(connection)) return QueueInBatch(connection, data, length);
    while (length > 0) {
        size_t room = (size_t)(kReplyBufferSize - connection->replyLength);
        size_t count = length < room ? length : room;
        memcpy(connection->replyBuffer + connection->replyLength, data, count);
        connection->replyLength += (int)count;
        data += count;
        length -= count;
        if (!FlushReplyBuffer(connection)) return 0;
    }
    return 1;
}

int64_t SendReplyFile(Connection *connection, FileHandle file, int64_t offset, int64_t length) {
    if (connection->closing) return -1;
    // What is queued goes first, so the bytes keep their order.
    if (BatchHolds(connection)) {
        if (connection->replyBatch.length > 0 && !SendBatch(connection)) return -1;
    } else if (connection->replyLength > 0) {
        if (SendDown(connection, connection->replyBuffer, (size_t)connection->replyLength, 0) < 0) return -1;
        connection->replyLength = 0;
    }
    int64_t sent = 0;
    while (sent < length) {
        int64_t n = TransportSendFileRange(connection, file, offset + sent, length - sent);
        if (n == kSocketError) {
            if (!ReportSendFailure(connection, SocketLastError())) return -1;
            continue;
        }
        if (n == 0) break;
        sent += n;
    }
    return sent;
}

int SendReply(Connection *connection, const char *text, int trace) {
    if (protocolTrace && trace == 1) TraceReply(text);
    return SendReplyBytes(connection, text, strlen(text));
}

int FlushReplyBuffer(Connection *connection) {
    if (connection->replyLength <= 0) return 1;
    int sent = TransportSend(connection, connection->replyBuffer, connection->replyLength);
    if (sent == kSocketError) return ReportSendFailure(connection, SocketLastError());
    if (sent > 0) {
        memmove(connection->replyBuffer, connection->replyBuffer + sent,
                (size_t)(connection->replyLength - sent));
        connection->replyLength -= sent;
    }
    return 1;
}

int BeginReplyBatch(Connection *connection) {
    ReplyBatch &replyBatch = connection->replyBatch;
    if (replyBatch.open) return 0;
    if (!replyBatch.bytes) replyBatch.bytes.reset(new char[kReplyBatchSize]);
    replyBatch.open = 1;
    // Bytes still queued from before go first.
    memcpy(replyBatch.bytes.get(), connection->replyBuffer, (size_t)connection->replyLength);
    replyBatch.length = (size_t)connection->replyLength;
    connection->replyLength = 0;
    return 1;
}

int EndReplyBatch(Connection *connection) {
    ReplyBatch &replyBatch = connection->replyBatch;
    if (!replyBatch.open) return 1;
    replyBatch.open = 0;
    // As outside a batch, a last part that cannot go yet stays queued for the next flush.
    int64_t sent = SendDown(connection, replyBatch.bytes.get(), replyBatch.length, kReplyBufferSize);
    size_t left = sent < 0 ? 0 : replyBatch.length - (size_t)sent;
    if (left > 0) memcpy(connection->replyBuffer, replyBatch.bytes.get() + sent, left);
    connection->replyLength = (int)left;
    replyBatch.length = 0;
    if (sent < 0) return 0;
    return FlushReplyBuffer(connection);
}

int FormatFlagList(Connection *connection, const IndexRecord *record) {
    char text[96];
    FormatFlagText(record, text, sizeof text);
    return SendReply(connection, text, 1);
}
