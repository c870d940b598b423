// What the manager side and the dispatcher side of a service share: the
// channel directory under the machine root, its status file, the control
// socket's wire format, the environment marker, and the database key.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/services.h"

// The environment variable the manager sets in a service it starts: its name.
constexpr const char *kServiceMarkerVariable = "ORVEX_SERVICE";

// The last status a service reported, with the process that reported it.
struct ServiceChannelStatus {
    ServiceStatus status;
    ProcessId pid;
    uint64_t startTime;  // the process's start time, so a reused pid is not taken for it
    int ready;           // 1 once the dispatcher serves the control socket
    char text[kServiceStatusTextSize];  // what the service says about its work, one line
};

// One control on the socket, and the answer to it.
struct ServiceControlRequest {
    uint32_t control;
};
struct ServiceControlReply {
    uint32_t result;  // 1 when the handler ran, else 0 with error
    uint32_t error;
    ServiceStatus status;
};

// Returns 1 when name can name a service (not empty, no separators or controls).
int ServiceNameValid(const char *name);
// "SYSTEM\CurrentControlSet\Services\NAME". Returns 1 when it fits.
int ServiceKeyPath(const char *name, char *out, size_t size);
// $ORVEX_ROOT/services/name (lower case), and the files in it. Return 1 when they fit.
int ServiceChannelDirectory(const char *name, char *out, size_t size);
int ServiceChannelFile(const char *name, const char *file, char *out, size_t size);
// Creates the channel directory. Returns 1 on success.
int ServiceChannelCreate(const char *name);
// Reads the status file. Returns 1 when there is one.
int ServiceChannelReadStatus(const char *name, ServiceChannelStatus *status_r);
// Replaces the status file atomically. Returns 1 on success.
int ServiceChannelWriteStatus(const char *name, const ServiceChannelStatus *status);
// Removes the channel directory and what it holds.
void ServiceChannelRemove(const char *name);
// Takes the channel's cross-process lock; returns the lock descriptor, -1 on failure.
int ServiceChannelLock(const char *name);
void ServiceChannelUnlock(int lock);

// A process's start time in clock ticks; 0 when it does not run (zombies included).
uint64_t ProcessStartTime(ProcessId pid);
// Returns 1 while the process the status names still runs.
int ServiceProcessAlive(const ServiceChannelStatus *status);

// Returns 1 when the service key carries the delete mark.
int ServiceMarkedForDelete(const char *name);
// Removes the service key with its subkeys and the channel. Returns 1 on success.
int ServiceRemoveFromDatabase(const char *name);
