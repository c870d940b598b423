#include "server/listener.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "server/connection_thread.h"
#include "server/language.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/transport.h"

// Accept failures in a row that stop the listener.
constexpr int kAcceptFailureLimit = 50;
// Connections the kernel may hold ready before they are accepted. Clients
// arrive in bursts (hundreds at once after a network outage); one that finds
// the queue full is not always refused: its last handshake packet can be
// dropped while it believes itself connected, and it then waits in vain for
// the greeting, as an IMAP client says nothing first. The kernel cuts this
// to its own ceiling.
constexpr int kListenBacklog = 4096;

// A connection thread's stack. SEARCH, the deepest command, with its 64 KB
// reply on the stack, runs in 96 KB (instrumented by AddressSanitizer too);
// this leaves more than as much again. Thousands of connections each hold one.
constexpr size_t kConnectionStackSize = 256 * 1024;

// The IMAPS port's listening socket; as listenSocket, closed by whoever takes it out.
static std::atomic<Socket> imapsListenSocket{kInvalidSocket};

static int ImapsConfigured() { return serverSettings.imapsPort != 0 && serverTls != nullptr; }

int StartListener(uint32_t window) {
    if (listenSocket != kInvalidSocket) {
        char format[kMessageTextSize];
        LoadMessageText(kLibraryCst, 11552, format);
        LogMessage(format, {InsertNumber(window)});
        return 0;
    }
    serverRunning = 1;
    if (ImapsConfigured() && imapsListenSocket == kInvalidSocket)
        ThreadStart(ImapsListenerThread, (void *)(uintptr_t)window, nullptr);
    return ThreadStart(ListenerThread, (void *)(uintptr_t)window, nullptr);
}

static void CloseRecorded(std::atomic<Socket> *recorded) {
    Socket socket = recorded->exchange(kInvalidSocket);
    if (socket != kInvalidSocket) SocketClose(socket);
}

void StopListener() {
    serverRunning = 0;
    if (listenSocket == kInvalidSocket && imapsListenSocket == kInvalidSocket) return;
    WakeListener();
    SleepMs(1000);
    // Whoever takes the socket out of listenSocket closes it, so it is closed
    // once even when the listener thread ends at the same time.
    CloseRecorded(&listenSocket);
    CloseRecorded(&imapsListenSocket);
}

static void WakePort(uint32_t port) {
    Socket socket = SocketCreate(kSocketStream);
    if (socket == kInvalidSocket) return;
    SocketAddressV4 address = {};
    address.family = kAddressFamilyInet;
    address.port = SocketHtons((uint16_t)port);
    SocketParseDotted("127.0.0.1", &address.address);
    if (SocketConnect(socket, &address) == 0) SleepMs(100);
    SocketClose(socket);
}

void WakeListener() {
    if (listenSocket != kInvalidSocket) WakePort(serverSettings.port);
    if (imapsListenSocket != kInvalidSocket) WakePort(serverSettings.imapsPort);
}

static void LogListenerFailure(uint32_t textNumber) {
    uint32_t error = SocketLastError();
    char format[kMessageTextSize];
    LoadMessageText(kLibraryCdl, textNumber, format);
    LogMessage(format, {InsertNumber(CurrentThreadId()), InsertNumber(error)});
    LogMessage("(I) TCP listener exiting\n");
}

// The accept loop on port, its socket kept in recorded; implicitTls as for StartConnectionThread.
static uint32_t ListenOn(uint32_t window, uint32_t port, std::atomic<Socket> *recorded, int implicitTls) {
    Socket socket = SocketCreate(kSocketStream);
    if (socket == kInvalidSocket) {
        LogListenerFailure(11679);
        return 0;
    }
    *recorded = socket;
    SocketAddressV4 address = {};
    address.family = kAddressFamilyInet;
    address.port = SocketHtons((uint16_t)port);
    int bound = SocketBind(socket, &address) == 0;
    if (!bound || SocketListen(socket, kListenBacklog) != 0) {
        LogListenerFailure(bound ? 11678 : 11647);
        // Left recorded, the socket would make StartListener refuse for good.
        CloseRecorded(recorded);
        return 0;
    }
    LogMessage(implicitTls ? "(I) IMAPS listener started on %1!u!\r\n" : "(I) TCP listener started on %1!u!\r\n",
               {InsertNumber(port)});

    int failures = 0;
    while (serverRunning) {
        SocketAddressV4 peer = {};
        Socket accepted = SocketAccept(socket, &peer);
        if (accepted == kInvalidSocket) {
            LogMessage("(E) TCP accept error.  %1!u!\r\n", {InsertNumber(SocketLastError())});
            if (++failures > kAcceptFailureLimit) break;
            continue;
        }
        failures = 0;
        StartConnectionThread(accepted, &peer, window, implicitTls);
    }
    CloseRecorded(recorded);
    LogMessage("(I) TCP listener exiting\n");
    return 0;
}

uint32_t ListenerThread(void *windowArgument) {
    return ListenOn((uint32_t)(uintptr_t)windowArgument, serverSettings.port, &listenSocket, 0);
}

uint32_t ImapsListenerThread(void *windowArgument) {
    return ListenOn((uint32_t)(uintptr_t)windowArgument, serverSettings.imapsPort, &imapsListenSocket, 1);
}

int StartConnectionThread(Socket socket, const SocketAddressV4 *peerAddress, uint32_t, int implicitTls) {
    AcceptBlock *block = new (std::nothrow) AcceptBlock{};
    char text[kMessageTextSize];
    if (block == nullptr) {
        LoadMessageText(kLibraryCdl, 10888, text);
        // The text ends in a bare line feed; log lines end in CR LF.
        size_t length = strlen(text);
        char *lastFeed = strrchr(text, '\n');
        if (lastFeed != nullptr && length + 1 < sizeof text) {
            memmove(lastFeed + 1, lastFeed, strlen(lastFeed) + 1);
            *lastFeed = '\r';
        }
        LogMessage(text, {InsertNumber(CurrentThreadId())});
        // Not served, so not left open either.
        SocketClose(socket);
        return 0;
    }
    block->socket = socket;
    block->peerAddress = *peerAddress;
    block->implicitTls = implicitTls;
    SocketGetName(socket, &block->localAddress);
    if (!ThreadStartWithStack(ConnectionThread, block, kConnectionStackSize)) {
        LoadMessageText(kLibraryCst, 10815, text);
        LogMessage("(E) %1!s!\r\n", {InsertText(text)});
        delete block;
        SocketClose(socket);
        return 0;
    }
    return 1;
}
