// Weak stand-ins for the server's shared values, so that these tests link
// on their own; the server's real definitions take their place when linked.
#include "server/server_state.h"

__attribute__((weak)) CriticalSection serverLock;
__attribute__((weak)) std::atomic<int> serverRunning;
__attribute__((weak)) std::atomic<int> protocolTrace;
__attribute__((weak)) uint32_t totalConnections;
__attribute__((weak)) uint32_t currentConnections;
__attribute__((weak)) std::atomic<Socket> listenSocket{kInvalidSocket};
__attribute__((weak)) std::atomic<uint32_t> statusWindow;
__attribute__((weak)) char serviceName[64];
__attribute__((weak)) uint32_t userDatabaseHandle;
