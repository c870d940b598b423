// Winsock 1.1 over BSD sockets: TCP and UDP, select with a time-out, names.
// Errors are kept per thread as WSA codes (SocketLastError).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

typedef intptr_t Socket;
constexpr Socket kInvalidSocket = -1;
constexpr int kSocketError = -1;

enum : uint32_t {
    kWsaEIntr = 10004,
    kWsaEBadF = 10009,
    kWsaEAcces = 10013,
    kWsaEFault = 10014,
    kWsaEInval = 10022,
    kWsaEMFile = 10024,
    kWsaEWouldBlock = 10035,
    kWsaEInProgress = 10036,
    kWsaEAlready = 10037,
    kWsaENotSock = 10038,
    kWsaEMsgSize = 10040,
    kWsaEOpNotSupp = 10045,
    kWsaEAfNoSupport = 10047,
    kWsaEAddrInUse = 10048,
    kWsaEAddrNotAvail = 10049,
    kWsaENetDown = 10050,
    kWsaENetUnreach = 10051,
    kWsaEConnAborted = 10053,
    kWsaEConnReset = 10054,
    kWsaENoBufs = 10055,
    kWsaEIsConn = 10056,
    kWsaENotConn = 10057,
    kWsaEShutdown = 10058,
    kWsaETimedOut = 10060,
    kWsaEConnRefused = 10061,
    kWsaEHostUnreach = 10065,
    kWsaSysNotReady = 10091,
    kWsaVerNotSupported = 10092,
    kWsaNotInitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoData = 11004,
};

enum : int { kSocketStream = 1, kSocketDatagram = 2 };
constexpr uint16_t kAddressFamilyInet = 2;

// The 16-byte IPv4 socket address as Winsock lays it out; port and address
// in network byte order.
struct SocketAddressV4 {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};
static_assert(sizeof(SocketAddressV4) == 16);

// Version 1.1 is 0x0101. Returns 0 on success, else a WSA code.
int SocketStartup(uint16_t version);
int SocketCleanup();

Socket SocketCreate(int type);
int SocketClose(Socket s);
// The bind may be repeated at once after a restart (address reuse). 0 or kSocketError.
int SocketBind(Socket s, const SocketAddressV4 *address);
int SocketListen(Socket s, int backlog);
Socket SocketAccept(Socket s, SocketAddressV4 *peer_r);
int SocketConnect(Socket s, const SocketAddressV4 *address);
// Bytes received, 0 when the peer closed, kSocketError on failure.
int SocketRecv(Socket s, void *buffer, int size, int flags);
// Bytes sent, or kSocketError; never raises SIGPIPE.
int SocketSend(Socket s, const void *buffer, int size, int flags);
// Sends length bytes of file from offset straight from the file (the file's
// position does not move), as SocketSend sends a buffer: a blocking send gives
// back when all of it is queued, one that times out fails even after a part.
// Returns the bytes sent, fewer only where the file ends first (or a
// non-blocking socket took a part), or kSocketError.
int64_t SocketSendFileRange(Socket s, FileHandle file, int64_t offset, int64_t length);
int SocketSendTo(Socket s, const void *buffer, int size, int flags, const SocketAddressV4 *to);
int SocketRecvFrom(Socket s, void *buffer, int size, int flags, SocketAddressV4 *from_r);
int SocketGetName(Socket s, SocketAddressV4 *address_r);
// Waits until s is readable: 1 readable, 0 time-out, kSocketError on failure.
// The time is scaled by ORVEX_TIME_SCALE.
int SocketWaitReadable(Socket s, uint32_t seconds, uint32_t microseconds);
// Sets a send or receive time-out in milliseconds (scaled). 0 or kSocketError.
int SocketSetTimeouts(Socket s, uint32_t receiveMs, uint32_t sendMs);

// Sends each write at once instead of holding small ones back until the last
// is acknowledged (TCP_NODELAY). 0 or kSocketError.
int SocketSetNoDelay(Socket s, int on);
// Acknowledges what was received at once rather than after the delayed-ACK
// time (TCP_QUICKACK, which the kernel clears again itself: call it after
// each receive). A peer that holds its next write until the last is
// acknowledged then does not wait on a read the server answers with nothing.
// 0 or kSocketError.
int SocketAcknowledgeNow(Socket s);

uint32_t SocketLastError();
void SocketSetLastError(uint32_t code);

// A dotted IPv4 text to a network-order address; returns 1 when it was one.
int SocketParseDotted(const char *text, uint32_t *address_r);
// Formats a network-order address as "%u.%u.%u.%u". Returns the length.
size_t SocketFormatDotted(uint32_t address, char *out, size_t size);
// The first IPv4 address of a host name (gethostbyname). Returns 1 on success.
int SocketResolveV4(const char *name, uint32_t *address_r);
// The machine's host name. Returns 0 or kSocketError.
int SocketHostName(char *out, size_t size);
// host to network order
uint16_t SocketHtons(uint16_t value);
uint16_t SocketNtohs(uint16_t value);
uint32_t SocketHtonl(uint32_t value);
uint32_t SocketNtohl(uint32_t value);
