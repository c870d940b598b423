/*
 * Gives the server's shared values their storage and idle start: nothing running, traced,
 * connected or listening.
 */
#include "server/server_state.h"

CriticalSection serverLock;
std::atomic<int> serverRunning{0};
std::atomic<int> protocolTrace{0};
uint32_t totalConnections = 0;
uint32_t currentConnections = 0;
std::atomic<Socket> listenSocket{kInvalidSocket};
std::atomic<uint32_t> statusWindow{0};
char serviceName[64];
uint32_t userDatabaseHandle = 0;
