// The listener's hand-over of an accepted socket and the thread that serves it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"
#include "server/connection.h"

// Made by the listener thread, released by the connection thread as its first act.
struct AcceptBlock {
    Socket socket;
    SocketAddressV4 peerAddress;
    SocketAddressV4 localAddress;
    int implicitTls;  // accepted on the IMAPS port: TLS begins before the greeting
};

// The accept loop on the configured port; the argument is the window handle.
uint32_t ListenerThread(void *window);
// The accept loop on the IMAPS port, whose connections begin with TLS.
uint32_t ImapsListenerThread(void *window);
// Connects to the listeners once so that a pending accept returns.
void WakeListener();
// 1 when a thread was started for the socket, 0 otherwise (the socket is then
// closed); implicitTls 1 for a socket of the IMAPS port.
int StartConnectionThread(Socket socket, const SocketAddressV4 *peerAddress, uint32_t window,
                          int implicitTls);
// Serves one connection from greeting to close; the argument is its AcceptBlock. Returns 0.
uint32_t ConnectionThread(void *acceptBlock);
// recv after waiting at most seconds for data. Returns what recv returns, or
// kSocketError with kWsaETimedOut when the wait expired, or the failed wait's result.
int ReceiveWithTimeout(Socket socket, char *buffer, int size, int flags, uint32_t seconds);
// Writes newly received bytes (placed at input + inputLength) to the protocol
// trace, with any password masked.
void TraceReceivedData(const Connection *connection, const char *data, int length);
