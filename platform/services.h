// The service control manager: a service database in the registry
// (SYSTEM\CurrentControlSet\Services\NAME), and for each running service a
// control channel under the machine root ($ORVEX_ROOT/services/name/: the
// control socket and the last reported status), so that any process can
// start, control and query it. Functions set the last error on failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/process.h"

typedef intptr_t ServiceHandle;
constexpr ServiceHandle kInvalidServiceHandle = 0;
typedef intptr_t ServiceStatusHandle;

// Service states, controls and accept bits, with NT's numbers.
enum : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};
enum : uint32_t {
    kServiceControlStop = 1,
    kServiceControlPause = 2,
    kServiceControlContinue = 3,
    kServiceControlInterrogate = 4,
};
enum : uint32_t {
    kServiceAcceptStop = 1,
    kServiceAcceptPauseContinue = 2,
};
// Service types, start types and error controls as the database stores them.
enum : uint32_t {
    kServiceOwnProcess = 0x10,
    kServiceBootStart = 0,
    kServiceSystemStart = 1,
    kServiceAutoStart = 2,
    kServiceDemandStart = 3,
    kServiceDisabled = 4,
    kServiceErrorIgnore = 0,
    kServiceErrorNormal = 1,
};
// Access rights of manager and service handles.
enum : uint32_t {
    kManagerConnect = 0x0001,
    kManagerCreateService = 0x0002,
    kManagerAllAccess = 0xf003f,
    kServiceQueryConfig = 0x0001,
    kServiceQueryStatus = 0x0004,
    kServiceStart = 0x0010,
    kServiceStop = 0x0020,
    kServicePauseContinue = 0x0040,
    kServiceInterrogate = 0x0080,
    kServiceDelete = 0x10000,
    kServiceAllAccess = 0xf01ff,
};

struct ServiceStatus {
    uint32_t type;
    uint32_t currentState;
    uint32_t controlsAccepted;
    uint32_t win32ExitCode;
    uint32_t serviceSpecificExitCode;
    uint32_t checkPoint;
    uint32_t waitHint;
};

// Longest service name; names never hold '/' or '\'.
constexpr size_t kMaxServiceName = 256;
// Room for a service's status text, with its terminator.
constexpr size_t kServiceStatusTextSize = 128;

// Opens the service manager. Returns 1 with the handle.
int ServiceManagerOpen(uint32_t access, ServiceHandle *manager_r);
int ServiceManagerClose(ServiceHandle manager);

// Adds a service to the database (account null: LocalSystem). Returns 1 with
// a handle; kErrorServiceExists when present, kErrorServiceMarkedForDelete
// while an old one of that name is still stopping.
int ServiceCreate(ServiceHandle manager, const char *name, const char *displayName,
                  uint32_t access, uint32_t type, uint32_t startType, uint32_t errorControl,
                  const char *imagePath, const char *account, ServiceHandle *service_r);
// Opens a service, one marked for deletion included (it can still be
// queried and stopped). Returns 1 with a handle; kErrorServiceDoesNotExist.
int ServiceOpen(ServiceHandle manager, const char *name, uint32_t access,
                ServiceHandle *service_r);
// Removes the service; a running one is marked and removed when it stops.
// Returns 1 on success (kErrorServiceMarkedForDelete when already marked).
int ServiceDelete(ServiceHandle service);
// Launches the service's image detached, marked as started by the manager,
// with the caller's environment; returns 1 once its dispatcher is up
// (kErrorServiceAlreadyRunning, kErrorServiceMarkedForDelete, kErrorServiceRequestTimeout
// when the image never reached its dispatcher).
int ServiceStart(ServiceHandle service);
// Sends a control and returns 1 with the status after the handler ran
// (kErrorServiceNotActive, kErrorServiceCannotAcceptCtrl, kErrorInvalidServiceControl).
int ServiceControl(ServiceHandle service, uint32_t control, ServiceStatus *status_r);
// The last reported status; a service whose process is gone is STOPPED. Returns 1.
int ServiceQueryStatus(ServiceHandle service, ServiceStatus *status_r);
// As ServiceQueryStatus, with the service's process id (0 when stopped).
int ServiceQueryStatusProcess(ServiceHandle service, ServiceStatus *status_r, ProcessId *pid_r);
// The text the running service last kept with ServiceSetStatusText; empty
// when it kept none or no longer runs. Returns its length.
size_t ServiceQueryStatusText(ServiceHandle service, char *out, size_t size);
// The service's key name as the database spells it.
size_t ServiceName(ServiceHandle service, char *out, size_t size);
int ServiceCloseHandle(ServiceHandle service);

// Runs the service's image in the foreground as the manager would start it;
// SIGINT and SIGTERM become the STOP control. Returns 1 with the image's exit
// code once it has ended.
int ServiceRunForeground(ServiceHandle service, uint32_t *exitCode_r);

// The service side.
typedef void (*ServiceMainProc)(int argc, char **argv);
typedef void (*ServiceControlProc)(uint32_t control);
struct ServiceTableEntry {
    const char *name;
    ServiceMainProc main;
};

// Serves the table (ended by a null name) in a process the manager or systemd
// started: runs the service main on a new thread and the controls on this
// one. Returns 1 when the service has reported STOPPED; 0 at once with
// kErrorFailedServiceControllerConnect in any other process.
int ServiceDispatcherStart(const ServiceTableEntry *table);
// Registers the control handler of a service this process serves. Returns its
// status handle, 0 on failure (kErrorServiceDoesNotExist).
ServiceStatusHandle ServiceRegisterControlHandler(const char *name, ServiceControlProc handler);
// Reports the service's status to the manager (and to systemd). Returns 1.
int ServiceSetStatus(ServiceStatusHandle handle, const ServiceStatus *status);
// Keeps a short text about the service's work beside its status, for the
// manager's queries (one line: cut to fit, line breaks become blanks); under
// systemd it also becomes the unit's status line. Returns 1; 0 once the
// service has reported STOPPED (kErrorServiceNotActive).
int ServiceSetStatusText(ServiceStatusHandle handle, const char *text);

// Ends the service process at once, with all its threads, once its dispatcher
// has returned: the other threads may still be at work, so no static
// destructors run under them.
[[noreturn]] void ServiceProcessEnd(int exitCode);
