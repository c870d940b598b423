// orvexctl service: start, control, query and run the services of the machine
// root, and create or delete them for administrators and tests.
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tools/orvexctl/orvexctl.h"

// How long start, stop, pause and continue wait for the state they asked for.
constexpr uint64_t kStateWaitMs = 30000;

static const char *const usage =
    "usage: orvexctl service start|stop|pause|continue|query|run|delete NAME | create NAME IMAGEPATH "
    "[DISPLAYNAME]";

static const char *StateName(uint32_t state) {
    switch (state) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    case kServiceContinuePending: return "CONTINUE_PENDING";
    case kServicePausePending: return "PAUSE_PENDING";
    case kServicePaused: return "PAUSED";
    default: return "UNKNOWN";
    }
}

// Why the last service call failed, in words.
static const char *ServiceFailure(char *buffer, size_t size) {
    // Must be read before any other platform call can replace it, so this function has to follow
    // the failed call directly.
    uint32_t code = GetLastErrorCode();
    const char *text = nullptr;
    switch (code) {
    case kErrorServiceDoesNotExist: text = "no such service"; break;
    case kErrorServiceExists: text = "the service exists already"; break;
    case kErrorServiceAlreadyRunning: text = "the service is running already"; break;
    case kErrorServiceNotActive: text = "the service is not running"; break;
    case kErrorServiceCannotAcceptCtrl: text = "the service cannot accept that control now"; break;
    case kErrorServiceMarkedForDelete: text = "the service is marked for deletion"; break;
    case kErrorServiceRequestTimeout: text = "the service did not respond in time"; break;
    case kErrorServiceDisabled: text = "the service is disabled"; break;
    case kErrorInvalidName: text = "invalid service name"; break;
    case kErrorFileNotFound: text = "the service's program was not found"; break;
    case kErrorAccessDenied: text = "access denied"; break;
    default: break;
    }
    // The number is kept beside the words so that a script or a bug report can still name the
    // exact error.
    if (text)
        FormatTextCut(buffer, size, "%s (error %u)", text, (unsigned)code);
    else
        FormatTextCut(buffer, size, "error %u", (unsigned)code);
    return buffer;
}

// For failures of service calls only, since the reason comes from the last error code. Errors that
// set no such code go to ReportToolError directly.
static int Fail(const char *name, const char *what) {
    char reason[160];
    return ReportToolError("service %s: %s: %s", name, what, ServiceFailure(reason, sizeof reason));
}

// Waits until the service reports the wanted state; a service that stops
// on its way there ends the wait. Returns 1 when the state was reached.
static int WaitForState(ServiceHandle service, uint32_t wanted, ServiceStatus *status_r) {
    uint64_t deadline = TickCountMs() + kStateWaitMs;
    while (ServiceQueryStatus(service, status_r)) {
        // The wanted state is compared first, so that waiting for kServiceStopped succeeds instead
        // of being taken for a service that died on its way.
        if (status_r->currentState == wanted) return 1;
        if (status_r->currentState == kServiceStopped) return 0;
        // Tested after a query, so the state is looked at at least once, and then about every 20
        // ms until kStateWaitMs has passed. A failing query also ends the wait with 0.
        if (TickCountMs() > deadline) return 0;
        SleepMs(20);
    }
    return 0;
}

// One line per fact, so that scripts can pick the state line.
static int PrintStatus(ServiceHandle service, const char *name) {
    ServiceStatus status = {};
    ProcessId pid = 0;
    if (!ServiceQueryStatusProcess(service, &status, &pid)) return Fail(name, "query failed");
    printf("service: %s\nstate: %s\n", name, StateName(status.currentState));
    char text[kServiceStatusTextSize];
    // The status text, process id and exit code lines appear only when there is something to show,
    // so a reader must not count on their position.
    if (ServiceQueryStatusText(service, text, sizeof text)) printf("status: %s\n", text);
    if (pid) printf("pid: %d\n", (int)pid);
    if (status.win32ExitCode) printf("exit code: %u\n", (unsigned)status.win32ExitCode);
    return 0;
}

static int ReachState(ServiceHandle service, const char *name, uint32_t wanted) {
    // WaitForState leaves the last status it saw here, which lets the error message name the state
    // where the service got stuck.
    ServiceStatus status = {};
    if (!WaitForState(service, wanted, &status))
        return ReportToolError("service %s: did not reach %s (it is %s)", name, StateName(wanted),
                               StateName(status.currentState));
    return PrintStatus(service, name);
}

static int RunControl(ServiceHandle service, const char *name, uint32_t control, uint32_t wanted) {
    ServiceStatus status = {};
    // Success only means that the control was accepted; the service may still be in a pending
    // state, so ReachState waits for the final one. The status filled in here is not used.
    if (!ServiceControl(service, control, &status)) return Fail(name, "control failed");
    return ReachState(service, name, wanted);
}

static int RunCreate(ServiceHandle manager, int argc, char **argv) {
    // argv[0] is still "create", so argc 3 means NAME and IMAGEPATH, and argc 4 adds the display
    // name. Without one, the service name is shown in its place.
    if (argc < 3 || argc > 4) return ReportToolError("%s", usage);
    const char *name = argv[1];
    ServiceHandle service = 0;
    if (!ServiceCreate(manager, name, argc == 4 ? argv[3] : name, kServiceAllAccess,
                       kServiceOwnProcess, kServiceDemandStart, kServiceErrorNormal, argv[2], nullptr,
                       &service))
        return Fail(name, "create failed");
    // Only the handle is given up; the new service stays registered and is not started, as
    // kServiceDemandStart leaves that to a later request.
    ServiceCloseHandle(service);
    printf("%s: created\n", name);
    return 0;
}

static int RunOnService(ServiceHandle manager, const char *verb, const char *name) {
    ServiceHandle service = 0;
    if (!ServiceOpen(manager, name, kServiceAllAccess, &service)) return Fail(name, "cannot open");
    // Closes the handle on every return below. A return value is computed before the destructor
    // runs, so Fail reads the error code before ServiceCloseHandle can change it.
    struct Closer {
        ServiceHandle service;
        ~Closer() { ServiceCloseHandle(service); }
    } closer{service};
    if (strcmp(verb, "start") == 0) {
        if (!ServiceStart(service)) return Fail(name, "start failed");
        return ReachState(service, name, kServiceRunning);
    }
    if (strcmp(verb, "stop") == 0) return RunControl(service, name, kServiceControlStop, kServiceStopped);
    if (strcmp(verb, "pause") == 0) return RunControl(service, name, kServiceControlPause, kServicePaused);
    if (strcmp(verb, "continue") == 0) return RunControl(service, name, kServiceControlContinue, kServiceRunning);
    if (strcmp(verb, "query") == 0) return PrintStatus(service, name);
    if (strcmp(verb, "delete") == 0) {
        if (!ServiceDelete(service)) return Fail(name, "delete failed");
        printf("%s: deleted\n", name);
        return 0;
    }
    if (strcmp(verb, "run") == 0) {
        uint32_t exitCode = 0;
        if (!ServiceRunForeground(service, &exitCode)) return Fail(name, "run failed");
        // The service's own exit code becomes the result of orvexctl, so after "run" a nonzero
        // status need not mean that the tool failed.
        return (int)exitCode;
    }
    return ReportToolError("%s", usage);
}

int RunServiceVerb(int argc, char **argv) {
    if (argc < 2) return ReportToolError("%s", usage);
    ServiceHandle manager = 0;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager))
        return ReportToolError("cannot open the service manager");
    // Outlives the call to RunOnService, so a service handle is closed before the manager handle
    // it was opened from.
    struct Closer {
        ServiceHandle manager;
        ~Closer() { ServiceManagerClose(manager); }
    } closer{manager};
    // create is handled before the count test, because it takes more words than the other verbs,
    // which need exactly a verb and a NAME.
    if (strcmp(argv[0], "create") == 0) return RunCreate(manager, argc, argv);
    if (argc != 2) return ReportToolError("%s", usage);
    return RunOnService(manager, argv[0], argv[1]);
}
