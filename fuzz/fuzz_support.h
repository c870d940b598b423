// Shared by the fuzz targets: a scratch machine root removed at exit, and a
// loopback connection whose client end a thread drains, so that a large
// reply never blocks the server end.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "server/connection.h"
#include "store/index_check.h"
#include "store/uid_index.h"

inline void FuzzFail(const char *target, const char *what) {
    fprintf(stderr, "%s: %s\n", target, what);
    abort();
}

inline int RemoveFuzzEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// Removes a directory tree, links not followed.
inline void RemoveTree(const std::string &path) { nftw(path.c_str(), RemoveFuzzEntry, 16, FTW_DEPTH | FTW_PHYS); }

// Makes a scratch machine root, sets ORVEX_ROOT to it and removes it at exit.
inline std::string MakeScratchRoot(const char *target) {
    static std::string root;
    char pattern[] = "/tmp/orvex-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) FuzzFail(target, "no scratch root");
    root = pattern;
    setenv("ORVEX_ROOT", root.c_str(), 1);
    atexit([] { RemoveTree(root); });
    return root;
}

// Connects a loopback pair, starts the drain of its client end and gives the
// server end to connection (InitConnection).
// Sets connection up as from stands, with a told table of its own: the
// record owns its table and cannot be copied.
inline void StartConnectionAs(Connection *connection, const Connection &from) {
    InitConnection(connection, from.socket, &from.peerAddress, &from.localAddress);
    connection->host = from.host;
    connection->state = from.state;
    memcpy(connection->userName, from.userName, sizeof connection->userName);
    memcpy(connection->password, from.password, sizeof connection->password);
    const Selection &selection = from.selection;
    memcpy(connection->selection.mailboxName, selection.mailboxName, sizeof selection.mailboxName);
    AimSelection(&connection->selection, selection.mailDirectory, selection.mailboxPath, selection.indexPath,
                 selection.popPath);
    connection->selection.readWrite = selection.readWrite;
}

inline void OpenDrainedConnection(const char *target, Connection *connection) {
    if (SocketStartup(0x0101) != 0) FuzzFail(target, "no sockets");
    Socket listener = SocketCreate(kSocketStream);
    SocketAddressV4 address{};
    address.family = kAddressFamilyInet;
    SocketParseDotted("127.0.0.1", &address.address);
    if (SocketBind(listener, &address) != 0 || SocketListen(listener, 1) != 0 ||
        SocketGetName(listener, &address) != 0)
        FuzzFail(target, "no listener");
    Socket client = SocketCreate(kSocketStream);
    if (SocketConnect(client, &address) != 0) FuzzFail(target, "no connection");
    SocketAddressV4 peer{};
    Socket server = SocketAccept(listener, &peer);
    SocketClose(listener);
    if (server == kInvalidSocket) FuzzFail(target, "no accept");
    // ORVEX_FUZZ_ECHO=1 shows the replies, for checking what a seed reaches.
    int echo = getenv("ORVEX_FUZZ_ECHO") != nullptr;
    std::thread([client, echo] {
        static char buffer[65536];
        int n;
        while ((n = SocketRecv(client, buffer, sizeof buffer, 0)) > 0) {
            if (echo) fwrite(buffer, 1, (size_t)n, stderr);
        }
    }).detach();
    SocketAddressV4 local{};
    SocketGetName(server, &local);
    InitConnection(connection, server, &peer, &local);
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Checks the index beside mailboxPath as a reader trusts it (CheckMailboxIndex).
// Calls Fail with what is wrong.
inline void CheckIndex(const std::string &mailboxPath, const std::string &indexPath, void (*Fail)(const char *)) {
    char problem[768];
    if (!CheckMailboxIndex(mailboxPath.c_str(), indexPath.c_str(), 0, problem, sizeof problem)) Fail(problem);
}
