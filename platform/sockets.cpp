#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

std::atomic<int> startupCount{0};

uint32_t WsaErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case 0: return 0;
    case EINTR: return kWsaEIntr;
    case EBADF:
    case ENOTSOCK: return kWsaENotSock;
    case EACCES:
    case EPERM: return kWsaEAcces;
    case EFAULT: return kWsaEFault;
    case EINVAL: return kWsaEInval;
    case EMFILE:
    case ENFILE: return kWsaEMFile;
    case EAGAIN: return kWsaEWouldBlock;
    case EINPROGRESS: return kWsaEInProgress;
    case EALREADY: return kWsaEAlready;
    case EMSGSIZE: return kWsaEMsgSize;
    case EOPNOTSUPP: return kWsaEOpNotSupp;
    case EAFNOSUPPORT: return kWsaEAfNoSupport;
    case EADDRINUSE: return kWsaEAddrInUse;
    case EADDRNOTAVAIL: return kWsaEAddrNotAvail;
    case ENETDOWN: return kWsaENetDown;
    case ENETUNREACH: return kWsaENetUnreach;
    case ECONNABORTED: return kWsaEConnAborted;
    case ECONNRESET:
    case EPIPE: return kWsaEConnReset;  // a write to a peer that went away
    case ENOBUFS:
    case ENOMEM: return kWsaENoBufs;
    case EISCONN: return kWsaEIsConn;
    case ENOTCONN: return kWsaENotConn;
    case ESHUTDOWN: return kWsaEShutdown;
    case ETIMEDOUT: return kWsaETimedOut;
    case ECONNREFUSED: return kWsaEConnRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN: return kWsaEHostUnreach;
    default: return kWsaEInval;
    }
}

// Keeps the WSA code for the current errno and returns kSocketError.
int FailFromErrno(Socket s) {
    int saved = errno;
    uint32_t code = WsaErrorFromErrno(saved);
    // Our sockets are blocking, so EAGAIN can only be a send or receive time-out,
    // which Winsock reports as such.
    if (saved == EAGAIN && s >= 0) {
        int flags = fcntl((int)s, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK)) code = kWsaETimedOut;
    }
    SocketSetLastError(code);
    return kSocketError;
}

int Fail(uint32_t code) {
    SocketSetLastError(code);
    return kSocketError;
}

void ToNative(const SocketAddressV4 *address, struct sockaddr_in *native_r) {
    memset(native_r, 0, sizeof *native_r);
    native_r->sin_family = AF_INET;
    native_r->sin_port = address->port;
    native_r->sin_addr.s_addr = address->address;
}

void FromNative(const struct sockaddr_in &native, SocketAddressV4 *address_r) {
    memset(address_r, 0, sizeof *address_r);
    address_r->family = kAddressFamilyInet;
    address_r->port = native.sin_port;
    address_r->address = native.sin_addr.s_addr;
}

int IsNonBlocking(Socket s) {
    int flags = fcntl((int)s, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK);
}

// The send time-out of s in milliseconds, 0 for none.
uint64_t SendTimeoutMs(Socket s) {
    struct timeval limit = {0, 0};
    socklen_t length = sizeof limit;
    if (getsockopt((int)s, SOL_SOCKET, SO_SNDTIMEO, &limit, &length) != 0) return 0;
    return (uint64_t)limit.tv_sec * 1000u + (uint64_t)limit.tv_usec / 1000u;
}

// 1 when limitMs is a time-out (not 0) and passedMs has reached it.
int TimeoutReached(uint64_t limitMs, uint64_t passedMs) {
    // The kernel counts in ticks: a wait it ended at the limit may read a little short.
    return limitMs > 0 && passedMs + 10 >= limitMs;
}

// 1 when s has a send time-out and it has run out since began (a short send
// may also come from a signal, which does not end the connection).
int SendTimeoutPassed(Socket s, uint64_t began) { return TimeoutReached(SendTimeoutMs(s), TickCountMs() - began); }

// Winsock knows only MSG_OOB and MSG_PEEK for these calls; both have the same bits here.
int NativeFlags(int flags) { return flags & (MSG_OOB | MSG_PEEK); }

}  // namespace

int SocketStartup(uint16_t version) {
    uint8_t major = (uint8_t)(version & 0xff);
    if (major == 0) return (int)kWsaVerNotSupported;
    startupCount++;
    return 0;
}

int SocketCleanup() {
    int count = startupCount.load();
    while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) return Fail(kWsaNotInitialised);
    return 0;
}

Socket SocketCreate(int type) {
    int nativeType;
    if (type == kSocketStream)
        nativeType = SOCK_STREAM;
    else if (type == kSocketDatagram)
        nativeType = SOCK_DGRAM;
    else
        return Fail(kWsaEInval);
    int fd = socket(AF_INET, nativeType | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailFromErrno(kInvalidSocket);
    return fd;
}

int SocketClose(Socket s) {
    if (s < 0) return Fail(kWsaENotSock);
    // On NT closing a listener ends a blocked accept in another thread; a plain
    // close does not wake it here, a shutdown does.
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt((int)s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
        shutdown((int)s, SHUT_RDWR);
    // After EINTR Linux has closed the descriptor already; retrying would close another.
    if (close((int)s) != 0 && errno != EINTR) return FailFromErrno(kInvalidSocket);
    return 0;
}

int SocketBind(Socket s, const SocketAddressV4 *address) {
    if (!address) return Fail(kWsaEFault);
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt((int)s, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0)
        return FailFromErrno(s);
    // Lets a restarted listener take its port while old connections linger in
    // TIME_WAIT; two live listeners on one port still conflict. Datagram sockets
    // keep exclusive binds.
    if (type == SOCK_STREAM) {
        int on = 1;
        setsockopt((int)s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    struct sockaddr_in native;
    ToNative(address, &native);
    if (bind((int)s, (struct sockaddr *)&native, sizeof native) != 0) return FailFromErrno(s);
    return 0;
}

int SocketListen(Socket s, int backlog) {
    if (listen((int)s, backlog > 0 ? backlog : SOMAXCONN) != 0) return FailFromErrno(s);
    return 0;
}

Socket SocketAccept(Socket s, SocketAddressV4 *peer_r) {
    struct sockaddr_in native;
    for (;;) {
        socklen_t length = sizeof native;
        int fd = accept4((int)s, (struct sockaddr *)&native, &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (peer_r) FromNative(native, peer_r);
            return fd;
        }
        if (errno != EINTR) return FailFromErrno(s);
    }
}

int SocketConnect(Socket s, const SocketAddressV4 *address) {
    if (!address) return Fail(kWsaEFault);
    struct sockaddr_in native;
    ToNative(address, &native);
    if (connect((int)s, (struct sockaddr *)&native, sizeof native) == 0) return 0;
    if (errno != EINTR) return FailFromErrno(s);
    // An interrupted connect goes on in the background; wait for its outcome.
    struct pollfd waiter = {(int)s, POLLOUT, 0};
    while (poll(&waiter, 1, -1) < 0)
        if (errno != EINTR) return FailFromErrno(s);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt((int)s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailFromErrno(s);
    if (error) {
        errno = error;
        return FailFromErrno(s);
    }
    return 0;
}

int SocketRecv(Socket s, void *buffer, int size, int flags) {
    if (size < 0 || (!buffer && size > 0)) return Fail(kWsaEFault);
    for (;;) {
        ssize_t n = recv((int)s, buffer, (size_t)size, NativeFlags(flags));
        if (n >= 0) return (int)n;
        if (errno != EINTR) return FailFromErrno(s);
    }
}

int SocketSend(Socket s, const void *buffer, int size, int flags) {
    if (size < 0 || (!buffer && size > 0)) return Fail(kWsaEFault);
    // A blocking send gives back only when all of it is queued, as on Winsock;
    // one that times out fails, even after a part, as there: the peer stopped
    // reading and the connection is beyond use.
    const char *data = (const char *)buffer;
    size_t sent = 0;
    while (sent < (size_t)size) {
        uint64_t began = TickCountMs();
        ssize_t n = send((int)s, data + sent, (size_t)size - sent,
                         NativeFlags(flags) | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (sent > 0 && errno == EAGAIN && IsNonBlocking(s)) break;  // report the part
            return FailFromErrno(s);
        }
        sent += (size_t)n;
        // A short send waited out the time-out; asking again would wait as long once more.
        if (sent < (size_t)size && !IsNonBlocking(s) && SendTimeoutPassed(s, began))
            return Fail(kWsaETimedOut);
    }
    return (int)sent;
}

int64_t SocketSendFileRange(Socket s, FileHandle file, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0) return Fail(kWsaEInval);
    int flags = fcntl((int)s, F_GETFL);
    if (flags < 0) return FailFromErrno(s);
    int nonBlocking = (flags & O_NONBLOCK) != 0;
    // The kernel waits out the send time-out afresh for each piece of a
    // sendfile, so a blocking one could hang on a peer that never reads for
    // many time-outs. The waits are made here instead, with one time-out for
    // the whole range as a blocking send has it.
    uint64_t limitMs = 0;
    if (!nonBlocking) {
        limitMs = SendTimeoutMs(s);
        if (fcntl((int)s, F_SETFL, flags | O_NONBLOCK) != 0) return FailFromErrno(s);
    }
    // sendfile has no MSG_NOSIGNAL: a peer gone away would raise SIGPIPE on
    // the whole process. The signal is held back for this thread and taken
    // off again, unless one was already pending before.
    sigset_t pipeSignal, oldMask, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    int pipeWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    int brokePipe = 0;
    uint64_t began = TickCountMs();
    int64_t sent = 0;
    uint32_t error = 0;
    while (sent < length) {
        off_t at = (off_t)(offset + sent);
        int64_t want = length - sent;
        // Linux moves at most about 2 GB in one call.
        if (want > INT32_MAX) want = INT32_MAX;
        ssize_t n = sendfile((int)s, (int)file, &at, (size_t)want);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == 0) break;  // the file ended
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            brokePipe = errno == EPIPE;
            error = WsaErrorFromErrno(errno);
            break;
        }
        if (nonBlocking) {
            if (sent == 0) error = kWsaEWouldBlock;
            break;  // report the part
        }
        uint64_t passed = TickCountMs() - began;
        if (TimeoutReached(limitMs, passed)) {
            error = kWsaETimedOut;
            break;
        }
        int waitMs = limitMs > 0 ? (int)(limitMs - passed) : -1;
        struct pollfd waiter = {(int)s, POLLOUT, 0};
        if (poll(&waiter, 1, waitMs) < 0 && errno != EINTR) {
            error = WsaErrorFromErrno(errno);
            break;
        }
    }
    if (brokePipe && !pipeWasPending) {
        struct timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (!nonBlocking) fcntl((int)s, F_SETFL, flags);
    if (error != 0) return Fail(error);
    return sent;
}

int SocketSendTo(Socket s, const void *buffer, int size, int flags, const SocketAddressV4 *to) {
    if (size < 0 || (!buffer && size > 0) || !to) return Fail(kWsaEFault);
    struct sockaddr_in native;
    ToNative(to, &native);
    for (;;) {
        ssize_t n = sendto((int)s, buffer, (size_t)size, NativeFlags(flags) | MSG_NOSIGNAL,
                           (struct sockaddr *)&native, sizeof native);
        if (n >= 0) return (int)n;
        if (errno != EINTR) return FailFromErrno(s);
    }
}

int SocketRecvFrom(Socket s, void *buffer, int size, int flags, SocketAddressV4 *from_r) {
    if (size < 0 || (!buffer && size > 0)) return Fail(kWsaEFault);
    struct sockaddr_in native;
    for (;;) {
        socklen_t length = sizeof native;
        memset(&native, 0, sizeof native);
        // MSG_TRUNC makes a datagram socket report the datagram's whole length, so
        // one that did not fit fails with WSAEMSGSIZE as on Winsock (its start is kept).
        ssize_t n = recvfrom((int)s, buffer, (size_t)size, NativeFlags(flags) | MSG_TRUNC,
                             (struct sockaddr *)&native, &length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailFromErrno(s);
        }
        if (from_r) FromNative(native, from_r);
        if (n > size) return Fail(kWsaEMsgSize);
        return (int)n;
    }
}

int SocketGetName(Socket s, SocketAddressV4 *address_r) {
    if (!address_r) return Fail(kWsaEFault);
    struct sockaddr_in native;
    socklen_t length = sizeof native;
    if (getsockname((int)s, (struct sockaddr *)&native, &length) != 0) return FailFromErrno(s);
    if (native.sin_family != AF_INET) return Fail(kWsaEAfNoSupport);
    FromNative(native, address_r);
    return 0;
}

int SocketWaitReadable(Socket s, uint32_t seconds, uint32_t microseconds) {
    uint64_t totalMs = (uint64_t)seconds * 1000u + (microseconds + 999u) / 1000u;
    if (totalMs > 0xfffffffeu) totalMs = 0xfffffffeu;
    uint32_t scaled = ScaledMs((uint32_t)totalMs);
    uint64_t deadline = TickCountMs() + scaled;
    for (;;) {
        uint64_t now = TickCountMs();
        uint64_t left = now < deadline ? deadline - now : 0;
        struct pollfd waiter = {(int)s, POLLIN, 0};
        int n = poll(&waiter, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailFromErrno(s);
        }
        if (n == 0) {
            if (left > INT_MAX) continue;
            return 0;
        }
        if (waiter.revents & POLLNVAL) return Fail(kWsaENotSock);
        // A closed or failed connection counts as readable, as select has it: the
        // next recv tells which.
        return 1;
    }
}

int SocketSetTimeouts(Socket s, uint32_t receiveMs, uint32_t sendMs) {
    struct timeval receive = {(time_t)(ScaledMs(receiveMs) / 1000),
                              (suseconds_t)(ScaledMs(receiveMs) % 1000) * 1000};
    struct timeval sending = {(time_t)(ScaledMs(sendMs) / 1000),
                              (suseconds_t)(ScaledMs(sendMs) % 1000) * 1000};
    if (setsockopt((int)s, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0 ||
        setsockopt((int)s, SOL_SOCKET, SO_SNDTIMEO, &sending, sizeof sending) != 0)
        return FailFromErrno(s);
    return 0;
}

int SocketSetNoDelay(Socket s, int on) {
    int value = on ? 1 : 0;
    if (setsockopt((int)s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return FailFromErrno(s);
    return 0;
}

int SocketAcknowledgeNow(Socket s) {
    int value = 1;
    if (setsockopt((int)s, IPPROTO_TCP, TCP_QUICKACK, &value, sizeof value) != 0) return FailFromErrno(s);
    return 0;
}

uint32_t SocketLastError() { return GetLastErrorCode(); }

// Winsock keeps its error in the thread's last error, so both read the same code.
void SocketSetLastError(uint32_t code) { SetLastErrorCode(code); }

int SocketParseDotted(const char *text, uint32_t *address_r) {
    if (!text) return 0;
    struct in_addr parsed;
    // Only the plain four-part form: no octal or shortened forms that could surprise.
    if (inet_pton(AF_INET, text, &parsed) != 1) return 0;
    *address_r = parsed.s_addr;
    return 1;
}

size_t SocketFormatDotted(uint32_t address, char *out, size_t size) {
    const uint8_t *bytes = (const uint8_t *)&address;
    return FormatTextCut(out, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int SocketResolveV4(const char *name, uint32_t *address_r) {
    if (!name || !*name) {
        SocketSetLastError(kWsaHostNotFound);
        return 0;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0 || !found) {
        uint32_t code = kWsaHostNotFound;
        if (result == EAI_AGAIN) code = kWsaTryAgain;
#ifdef EAI_NODATA
        if (result == EAI_NODATA) code = kWsaNoData;
#endif
        if (result == EAI_SYSTEM) code = WsaErrorFromErrno(errno);
        SocketSetLastError(code);
        if (found) freeaddrinfo(found);
        return 0;
    }
    *address_r = ((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}

int SocketHostName(char *out, size_t size) {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof name) != 0) return FailFromErrno(kInvalidSocket);
    name[sizeof name - 1] = '\0';
    // Winsock refuses a buffer that is too small rather than cutting the name.
    if (!out || strlen(name) >= size) return Fail(kWsaEFault);
    CopyTextCut(out, size, name);
    return 0;
}

uint16_t SocketHtons(uint16_t value) { return htons(value); }
uint16_t SocketNtohs(uint16_t value) { return ntohs(value); }
uint32_t SocketHtonl(uint32_t value) { return htonl(value); }
uint32_t SocketNtohl(uint32_t value) { return ntohl(value); }
