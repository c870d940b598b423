// The TLS wrapper over OpenSSL: the context (files and options), a socket
// BIO of our own (sends that never raise SIGPIPE), the handshake with one
// deadline, then reads and writes mapped to the socket calls' WSA codes.
#include "platform/tls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file_internal.h"
#include "platform/system.h"
#include "platform/text.h"

struct TlsContext {
    SSL_CTX *library;
};

struct TlsSession {
    SSL *library;
    int fd;
    int failed;  // a fatal error or a cut connection: no closing alert is sent then
};

namespace {

// A key file, PEM text, is a few kilobytes; a larger one is not a key.
constexpr size_t kKeyFileLimit = 64 * 1024;
// File bytes read per record group when a message goes out through TLS.
constexpr size_t kFileChunkSize = 64 * 1024;

// The socket BIO: the file descriptor is the BIO's data.
int BioWrite(BIO *bio, const char *data, int length) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t sent = send((int)(intptr_t)BIO_get_data(bio), data, (size_t)length, MSG_NOSIGNAL);
        if (sent >= 0) return (int)sent;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int BioRead(BIO *bio, char *data, int length) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        ssize_t received = recv((int)(intptr_t)BIO_get_data(bio), data, (size_t)length, 0);
        if (received >= 0) return (int)received;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

long BioControl(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *SocketBioMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvex socket");
        if (made == nullptr) return made;
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_ctrl(made, BioControl);
        BIO_meth_set_create(made, BioCreate);
        return made;
    }();
    return method;
}

void LibraryReason(char *reason, size_t reasonSize) {
    unsigned long error = ERR_peek_last_error();
    char text[256];
    if (error != 0)
        ERR_error_string_n(error, text, sizeof text);
    else
        CopyTextCut(text, sizeof text, "unknown error");
    CopyTextCut(reason, reasonSize, text);
    ERR_clear_error();
}

// Reads the key file whole into out (at most size bytes). Returns a kTls* code.
int ReadKeyFile(const char *native, char *out, size_t size, size_t *length_r) {
    int fd = open(native, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kTlsFileMissing;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kTlsFileMissing;
    }
    // Whoever else may read the key can pose as this server.
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        close(fd);
        return kTlsKeyExposed;
    }
    size_t length = 0;
    while (length < size) {
        ssize_t n = read(fd, out + length, size - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += (size_t)n;
    }
    close(fd);
    if (length == size) return kTlsFilesRejected;
    *length_r = length;
    return kTlsReady;
}

int UseKey(SSL_CTX *library, const char *text, size_t length) {
    BIO *memory = BIO_new_mem_buf(text, (int)length);
    if (memory == nullptr) return 0;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(memory, nullptr, nullptr, nullptr);
    BIO_free(memory);
    if (key == nullptr) return 0;
    int used = SSL_CTX_use_PrivateKey(library, key) == 1;
    EVP_PKEY_free(key);
    return used && SSL_CTX_check_private_key(library) == 1;
}

// Keeps the WSA code for a failed library call on session and returns kSocketError.
int FailFromLibrary(TlsSession *session, int result) {
    int error = SSL_get_error(session->library, result);
    int saved = errno;
    uint32_t code = kWsaEConnAborted;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Our sockets block, so only their time-out makes a read or write give up.
        code = kWsaETimedOut;
    } else if (error == SSL_ERROR_SYSCALL) {
        code = saved == EAGAIN ? kWsaETimedOut : kWsaEConnReset;
        session->failed = 1;
    } else if (error == SSL_ERROR_SSL) {
        // A connection cut inside a record counts as one the peer reset.
        unsigned long reason = ERR_peek_last_error();
        if (ERR_GET_REASON(reason) == SSL_R_UNEXPECTED_EOF_WHILE_READING) code = kWsaEConnReset;
        session->failed = 1;
    }
    ERR_clear_error();
    SocketSetLastError(code);
    return kSocketError;
}

// Waits for the socket as the handshake asks until deadline. Returns 1 when
// ready, 0 when the time ran out or the wait failed.
int WaitForHandshake(int fd, int error, uint64_t deadline) {
    for (;;) {
        uint64_t now = TickCountMs();
        if (now >= deadline) return 0;
        uint64_t left = deadline - now;
        struct pollfd waiter = {fd, (short)(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        int n = poll(&waiter, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

int TlsCreateContext(const char *certificatePath, const char *keyPath, TlsContext **context_r,
                     char *reason, size_t reasonSize) {
    char certificateNative[PATH_MAX];
    char keyNative[PATH_MAX];
    if (!TranslateFilePath(certificatePath, certificateNative) ||
        !TranslateFilePath(keyPath, keyNative) || access(certificateNative, R_OK) != 0) {
        CopyTextCut(reason, reasonSize, "file not found");
        return kTlsFileMissing;
    }
    char *text = new char[kKeyFileLimit];
    size_t length = 0;
    int read = ReadKeyFile(keyNative, text, kKeyFileLimit, &length);
    if (read != kTlsReady) {
        OPENSSL_cleanse(text, kKeyFileLimit);
        delete[] text;
        CopyTextCut(reason, reasonSize,
                    read == kTlsKeyExposed ? "key readable by others than its owner"
                    : read == kTlsFileMissing ? "file not found" : "key file too large");
        return read;
    }
    SSL_CTX *library = SSL_CTX_new(TLS_server_method());
    int ready = library != nullptr && SSL_CTX_set_min_proto_version(library, TLS1_2_VERSION) == 1 &&
                SSL_CTX_use_certificate_chain_file(library, certificateNative) == 1 &&
                UseKey(library, text, length);
    OPENSSL_cleanse(text, kKeyFileLimit);
    delete[] text;
    if (!ready) {
        LibraryReason(reason, reasonSize);
        SSL_CTX_free(library);
        return kTlsFilesRejected;
    }
    SSL_CTX_set_options(library, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    static const unsigned char sessionContext[] = "IMAPHOST";
    SSL_CTX_set_session_id_context(library, sessionContext, sizeof sessionContext - 1);
    *context_r = new TlsContext{library};
    return kTlsReady;
}

void TlsFreeContext(TlsContext *context) {
    if (context == nullptr) return;
    SSL_CTX_free(context->library);
    delete context;
}

int TlsAccept(TlsContext *context, Socket s, uint32_t seconds, TlsSession **session_r) {
    ERR_clear_error();
    int fd = (int)s;
    SSL *library = SSL_new(context->library);
    BIO *bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (library == nullptr || bio == nullptr) {
        BIO_free(bio);
        SSL_free(library);
        SocketSetLastError(kWsaENoBufs);
        return 0;
    }
    BIO_set_data(bio, (void *)(intptr_t)fd);
    SSL_set_bio(library, bio, bio);
    TlsSession *session = new TlsSession{library, fd, 0};

    // Non-blocking for the handshake alone, so that one deadline covers it
    // however slowly the client sends.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        TlsEnd(session);
        SocketSetLastError(kWsaENotSock);
        return 0;
    }
    uint64_t deadline = TickCountMs() + ScaledMs(seconds * 1000u);
    int done = 0;
    uint32_t code = kWsaEConnAborted;
    for (;;) {
        int result = SSL_accept(library);
        if (result == 1) {
            done = 1;
            break;
        }
        int error = SSL_get_error(library, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (WaitForHandshake(fd, error, deadline)) continue;
            code = kWsaETimedOut;
        } else if (error == SSL_ERROR_SYSCALL) {
            code = kWsaEConnReset;
        }
        break;
    }
    ERR_clear_error();
    fcntl(fd, F_SETFL, flags);
    if (!done) {
        session->failed = 1;
        TlsEnd(session);
        SocketSetLastError(code);
        return 0;
    }
    *session_r = session;
    return 1;
}

int TlsPending(const TlsSession *session) { return SSL_pending(session->library); }

int TlsRecv(TlsSession *session, void *buffer, int size) {
    if (size <= 0) return 0;
    ERR_clear_error();
    int received = SSL_read(session->library, buffer, size);
    if (received > 0) return received;
    if (SSL_get_error(session->library, received) == SSL_ERROR_ZERO_RETURN) return 0;
    return FailFromLibrary(session, received);
}

int TlsSend(TlsSession *session, const void *buffer, int size) {
    if (size <= 0) return 0;
    if (session->failed) {
        SocketSetLastError(kWsaEConnReset);
        return kSocketError;
    }
    ERR_clear_error();
    int sent = SSL_write(session->library, buffer, size);
    if (sent > 0) return sent;
    return FailFromLibrary(session, sent);
}

int64_t TlsSendFileRange(TlsSession *session, FileHandle file, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0) {
        SocketSetLastError(kWsaEInval);
        return kSocketError;
    }
    // Made for the call: kept by the thread, it would be part of every
    // thread's memory, the thousands of idle connections' too.
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kFileChunkSize]);
    if (!chunk) {
        SocketSetLastError(kWsaENoBufs);
        return kSocketError;
    }
    int64_t sent = 0;
    while (sent < length) {
        size_t want = length - sent < (int64_t)kFileChunkSize ? (size_t)(length - sent) : kFileChunkSize;
        ssize_t got = pread((int)file, chunk.get(), want, offset + sent);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SocketSetLastError(kWsaEInval);
            return kSocketError;
        }
        if (got == 0) break;
        if (TlsSend(session, chunk.get(), (int)got) == kSocketError) return kSocketError;
        sent += got;
    }
    return sent;
}

void TlsEnd(TlsSession *session) {
    if (session == nullptr) return;
    // The alert is best effort: a peer that stopped reading does not hold the thread.
    if (!session->failed) {
        int fd = session->fd;
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
            SSL_shutdown(session->library);
            fcntl(fd, F_SETFL, flags);
        }
    }
    ERR_clear_error();
    SSL_free(session->library);
    delete session;
}

const char *TlsVersionName(const TlsSession *session) { return SSL_get_version(session->library); }
