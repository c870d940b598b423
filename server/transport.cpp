#include "server/transport.h"

#include "platform/event_log.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/tls.h"
#include "server/connection.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/settings.h"

TlsContext *serverTls = nullptr;

// Logs a certificate or key the server cannot use, and reports it as an
// event, so that an administrator who set TLS up learns it is off.
static void ReportTlsRefused(const char *path, const char *reason) {
    LogMessage("(E) TLS is off: %1!s!: %2!s!\r\n", {InsertText(path), InsertText(reason)});
    EventSourceHandle source = EventSourceRegister(serviceName);
    if (!source) return;
    char first[600];
    FormatTextCut(first, sizeof first, "TLS is off: %s: %s", path, reason);
    const char *strings[] = {first};
    EventSourceReport(source, kEventError, 0, 0, strings, 1);
    EventSourceDeregister(source);
}

int LoadServerTls() {
    if (serverTls != nullptr) return 1;
    const ServerSettings &s = serverSettings;
    if (s.tlsCertificateFile[0] == '\0') return 0;
    // Without a key file of its own the key is looked for beside the chain, in its file.
    const char *keyPath = s.tlsKeyFile[0] != '\0' ? s.tlsKeyFile : s.tlsCertificateFile;
    char reason[256];
    TlsContext *context = nullptr;
    int result = TlsCreateContext(s.tlsCertificateFile, keyPath, &context, reason, sizeof reason);
    if (result != kTlsReady) {
        ReportTlsRefused(result == kTlsKeyExposed ? keyPath : s.tlsCertificateFile, reason);
        return 0;
    }
    serverTls = context;
    return 1;
}

int TlsOfferedTo(const Connection *connection) {
    return serverTls != nullptr && connection->transport.tls == nullptr;
}

int TransportHasTls(const Connection *connection) { return connection->transport.tls != nullptr; }

int LoginNeedsTls(const Connection *connection) {
    return serverSettings.loginRequiresTls && connection->transport.tls == nullptr;
}

int TransportSend(Connection *connection, const char *data, int length) {
    if (connection->transport.tls != nullptr) return TlsSend(connection->transport.tls, data, length);
    return SocketSend(connection->socket, data, length, 0);
}

int64_t TransportSendFileRange(Connection *connection, FileHandle file, int64_t offset, int64_t length) {
    if (connection->transport.tls != nullptr)
        return TlsSendFileRange(connection->transport.tls, file, offset, length);
    return SocketSendFileRange(connection->socket, file, offset, length);
}

int TransportHasPending(const Connection *connection) {
    return connection->transport.tls != nullptr && TlsPending(connection->transport.tls) > 0;
}

int TransportReceive(Connection *connection, char *buffer, int size, uint32_t seconds) {
    TlsSession *tls = connection->transport.tls;
    // Bytes the session decrypted already are not on the socket any more.
    if (TransportHasPending(connection)) return TlsRecv(tls, buffer, size);
    int ready = SocketWaitReadable(connection->socket, seconds, 0);
    if (ready == 0) {
        SocketSetLastError(kWsaETimedOut);
        return kSocketError;
    }
    if (ready != 1) return ready;
    int received = tls != nullptr ? TlsRecv(tls, buffer, size) : SocketRecv(connection->socket, buffer, size, 0);
    // Clients send a literal and its closing line end in two writes, and hold
    // the next write until the last is acknowledged: a read that the server
    // answers with nothing (the line end after APPEND's literal) would cost
    // them the whole delayed-ACK time.
    if (received > 0) SocketAcknowledgeNow(connection->socket);
    return received;
}

int TransportStartTls(Connection *connection) {
    connection->transport.startPending = 0;
    TlsSession *session = nullptr;
    if (serverTls == nullptr || connection->transport.tls != nullptr ||
        !TlsAccept(serverTls, connection->socket, kHandshakeSeconds, &session)) {
        char peer[16];
        PeerAddressText(connection, peer, sizeof peer);
        LogMessage("(%1!08x!) %2!s! TLS handshake failed %3!u!\r\n",
                   {InsertNumber(CurrentThreadId()), InsertText(peer), InsertNumber(SocketLastError())});
        connection->closing = 1;
        return 0;
    }
    connection->transport.tls = session;
    return 1;
}

void TransportEnd(Connection *connection) {
    TlsEnd(connection->transport.tls);
    connection->transport.tls = nullptr;
}
