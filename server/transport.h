// The one way a connection's bytes go to and come from the client: the
// socket itself, or the TLS session over it once STARTTLS or the IMAPS port
// began one. Also the server's TLS context, loaded once at start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

struct Connection;
struct TlsContext;
struct TlsSession;

// A connection's TLS state: the session (none before TLS), and STARTTLS's
// request, answered but not yet begun.
struct Transport {
    TlsSession *tls;
    int startPending;
};

// The server's TLS context; null when no certificate is set or it failed to load.
extern TlsContext *serverTls;

// Seconds a client has for the whole TLS handshake.
constexpr uint32_t kHandshakeSeconds = 30;

// Loads the certificate and key of the settings, once. A set certificate that
// cannot be used is logged and reported as an event. Returns 1 when TLS is
// offered, 0 otherwise.
int LoadServerTls();
// 1 when this connection may ask for STARTTLS: TLS is offered and not begun.
int TlsOfferedTo(const Connection *connection);
// 1 when the connection's bytes go through TLS.
int TransportHasTls(const Connection *connection);
// 1 when LOGIN and AUTHENTICATE are refused on this connection until TLS.
int LoginNeedsTls(const Connection *connection);

// As SocketSend on the connection: bytes sent or kSocketError.
int TransportSend(Connection *connection, const char *data, int length);
// As SocketSendFileRange on the connection.
int64_t TransportSendFileRange(Connection *connection, FileHandle file, int64_t offset, int64_t length);
// Receives after waiting at most seconds for data. Returns the bytes, 0 when
// the client closed, or kSocketError (kWsaETimedOut when the wait expired).
int TransportReceive(Connection *connection, char *buffer, int size, uint32_t seconds);
// 1 when the TLS session holds decrypted bytes not yet received: a wait on
// the socket would not see them.
int TransportHasPending(const Connection *connection);
// Begins TLS on the connection (the handshake, at most kHandshakeSeconds).
// Returns 1 when TLS is on, 0 when it failed (logged; the connection then ends).
int TransportStartTls(Connection *connection);
// Ends the TLS session, if any, before the socket is closed.
void TransportEnd(Connection *connection);
