// TLS over an accepted socket, as the server's end: one context holds the
// certificate chain and key, one session wraps one connection. TLS 1.2 and
// 1.3 only, the library's default ciphers, no compression, no renegotiation
// asked by the client. Failures are kept as WSA codes (SocketLastError), as
// the socket calls keep them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "platform/sockets.h"

struct TlsContext;
struct TlsSession;

// Results of TlsCreateContext.
enum : int {
    kTlsReady = 0,
    kTlsKeyExposed = 1,     // the key file may be read by others than its owner
    kTlsFileMissing = 2,    // the certificate or key file cannot be found or read
    kTlsFilesRejected = 3,  // the library refused the files (bad format, key does not match)
};

// Loads the certificate chain and the key (Windows or native paths). Returns
// a kTls* code; on kTlsReady context_r holds the new context, else reason
// (cut to reasonSize) says why in a few words.
int TlsCreateContext(const char *certificatePath, const char *keyPath, TlsContext **context_r,
                     char *reason, size_t reasonSize);
void TlsFreeContext(TlsContext *context);

// The server's handshake on s, given at most seconds in all (scaled by
// ORVEX_TIME_SCALE) however the client spreads its bytes. Returns 1 with
// session_r set, or 0 (kWsaETimedOut when the time ran out).
int TlsAccept(TlsContext *context, Socket s, uint32_t seconds, TlsSession **session_r);
// Bytes already decrypted and waiting in the session, which a wait on the
// socket would not see.
int TlsPending(const TlsSession *session);
// As SocketRecv: bytes received, 0 when the peer closed the session,
// kSocketError on failure (a connection cut inside a record is kWsaEConnReset).
int TlsRecv(TlsSession *session, void *buffer, int size);
// As a blocking SocketSend: size bytes sent or kSocketError; never raises SIGPIPE.
int TlsSend(TlsSession *session, const void *buffer, int size);
// As SocketSendFileRange, through the session: length bytes of file from
// offset (the file's position does not move). Returns the bytes sent, fewer
// only where the file ends first, or kSocketError.
int64_t TlsSendFileRange(TlsSession *session, FileHandle file, int64_t offset, int64_t length);
// Sends the closing alert when the connection still takes it, and frees the
// session; the socket stays open.
void TlsEnd(TlsSession *session);
// The protocol version in use ("TLSv1.3"), for log lines.
const char *TlsVersionName(const TlsSession *session);
