#include "server/reply.h"

#include <cstring>

#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "server/language.h"
#include "server/log.h"
#include "server/server_state.h"

static void TraceReply(const char *text) {
    char replyFormat[kMessageTextSize];
    LoadMessageText(kLibraryCst, 10059, replyFormat);
    char format[kMessageTextSize + 16];
    FormatTextCut(format, sizeof format, "(%%2!08X!) %s", replyFormat);
    LogMessage(format, {InsertText(text), InsertNumber(CurrentThreadId())});
}

int SendReply(Connection *connection, const char *text, int trace) {
    // After a failed send each further one would wait out the send time-out again.
    if (connection->closing) return 0;
    if (protocolTrace && trace == 1) TraceReply(text);
    size_t left = strlen(text);
    while (left > 0) {
        size_t room = (size_t)(kReplyBufferSize - connection->replyLength);
        size_t count = left < room ? left : room;
        memcpy(connection->replyBuffer + connection->replyLength, text, count);
        connection->replyLength += (int)count;
        text += count;
        left -= count;
        if (!FlushReplyBuffer(connection)) return 0;
    }
    return 1;
}

int FlushReplyBuffer(Connection *connection) {
    if (connection->replyLength <= 0) return 1;
    int sent = SocketSend(connection->socket, connection->replyBuffer, connection->replyLength, 0);
    if (sent == kSocketError) {
        uint32_t error = SocketLastError();
        char sendFailed[kMessageTextSize];
        LoadMessageText(kLibraryCdl, 10796, sendFailed);
        if (error == kWsaEWouldBlock) {
            // The bytes stay queued and go out with the next flush.
            LogMessage("(%1!08X!) %2!s! WSAEWOULDBLOCK\n",
                       {InsertNumber(CurrentThreadId()), InsertText(sendFailed)});
            SleepMs(100);
            return 1;
        }
        char peer[16];
        PeerAddressText(connection, peer, sizeof peer);
        LogMessage("(%1!08X!) %2!s! %3!s! %4!u!\n",
                   {InsertNumber(CurrentThreadId()), InsertText(sendFailed), InsertText(peer),
                    InsertNumber(error)});
        connection->closing = 1;
        connection->inputLength = 0;
        return 0;
    }
    if (sent > 0) {
        memmove(connection->replyBuffer, connection->replyBuffer + sent,
                (size_t)(connection->replyLength - sent));
        connection->replyLength -= sent;
    }
    return 1;
}
