// For tests: a Connection whose socket is the server end of a loopback TCP
// pair, the client end left to the test to read the replies from.
#pragma once
#include <gtest/gtest.h>

#include "platform/sockets.h"
#include "server/connection.h"

// Starts the sockets and fills connection as the listener would for a new
// client; client_r is the client's socket. Fails the test on any error.
inline void ConnectLoopback(Connection *connection, Socket *client_r) {
    ASSERT_EQ(SocketStartup(0x0101), 0);
    Socket listener = SocketCreate(kSocketStream);
    SocketAddressV4 address{};
    address.family = kAddressFamilyInet;
    SocketParseDotted("127.0.0.1", &address.address);
    ASSERT_EQ(SocketBind(listener, &address), 0);
    ASSERT_EQ(SocketListen(listener, 1), 0);
    ASSERT_EQ(SocketGetName(listener, &address), 0);
    *client_r = SocketCreate(kSocketStream);
    ASSERT_EQ(SocketConnect(*client_r, &address), 0);
    SocketAddressV4 peer{};
    Socket server = SocketAccept(listener, &peer);
    SocketClose(listener);
    ASSERT_NE(server, kInvalidSocket);
    SocketAddressV4 local{};
    SocketGetName(server, &local);
    InitConnection(connection, server, &peer, &local);
}
