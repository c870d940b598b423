// The few values every thread of the server shares. serverLock guards the
// connection counters, the counter display and the hand-over of a new
// connection; serverRunning and protocolTrace are plain flags read without it.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sockets.h"
#include "platform/threads.h"

extern CriticalSection serverLock;
extern std::atomic<int> serverRunning;
extern std::atomic<int> protocolTrace;
extern uint32_t totalConnections;    // under serverLock
extern uint32_t currentConnections;  // under serverLock
extern std::atomic<Socket> listenSocket;
// The status window (a window handle of the window system), 0 before it exists.
extern std::atomic<uint32_t> statusWindow;
// The service's name, text 1:10009; the event source and syslog prefix.
extern char serviceName[64];
// The process-wide handle the user library may fill.
extern uint32_t userDatabaseHandle;
