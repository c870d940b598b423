// A small service for the service manager's tests: it reports RUNNING,
// answers PAUSE, CONTINUE, INTERROGATE and STOP, and leaves what it saw of
// its environment in $ORVEX_ROOT/NAME.env.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/services.h"

static ServiceStatusHandle statusHandle;
static ServiceStatus status = {kServiceOwnProcess, kServiceStartPending, 0, 0, 0, 0, 0};
static std::mutex stopMutex;
static std::condition_variable stopSignal;
// Guarded by stopMutex; set by the control handler and awaited by ProbeMain.
static int stopWanted;

static void Report(uint32_t state) {
    status.currentState = state;
    // Accepting nothing while starting makes the dispatcher hold back a SIGTERM until RUNNING is
    // reported.
    status.controlsAccepted =
        state == kServiceStartPending ? 0 : kServiceAcceptStop | kServiceAcceptPauseContinue;
    ServiceSetStatus(statusHandle, &status);
}

static void ProbeControl(uint32_t control) {
    switch (control) {
    case kServiceControlPause: Report(kServicePaused); break;
    case kServiceControlContinue: Report(kServiceRunning); break;
    case kServiceControlStop: {
        // Reported before the wake: ProbeMain answers with STOPPED, after which the dispatcher
        // refuses any further status.
        Report(kServiceStopPending);
        std::lock_guard<std::mutex> guard(stopMutex);
        stopWanted = 1;
        stopSignal.notify_all();
        break;
    }
    // INTERROGATE ends up here and repeats the current state.
    default: Report(status.currentState); break;
    }
}

static void WriteEnvironment(const char *name) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s.env", MachineRoot(), name);
    FILE *file = fopen(path, "w");
    if (!file) return;
    const char *value = getenv("ORVEX_PROBE_VALUE");
    const char *marker = getenv("ORVEX_SERVICE");
    // The marker should come out empty, since the dispatcher removes that variable before it
    // starts ProbeMain.
    fprintf(file, "value=%s\nmarker=%s\n", value ? value : "", marker ? marker : "");
    fclose(file);
}

static void ProbeMain(int, char **argv) {
    const char *mode = getenv("ORVEX_PROBE_MODE");
    // Returns without registering, which makes the dispatcher report STOPPED on the service's
    // behalf.
    if (mode && strcmp(mode, "return-at-once") == 0) return;
    statusHandle = ServiceRegisterControlHandler(argv[0], ProbeControl);
    if (!statusHandle) return;
    Report(kServiceStartPending);
    WriteEnvironment(argv[0]);
    Report(kServiceRunning);
    std::unique_lock<std::mutex> lock(stopMutex);
    // The condition is checked before waiting, so a stop that came in earlier is not missed.
    stopSignal.wait(lock, [] { return stopWanted != 0; });
    lock.unlock();
    Report(kServiceStopped);
}

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "probe";
    // The null name ends the table for the dispatcher's search.
    ServiceTableEntry table[] = {{name, ProbeMain}, {nullptr, nullptr}};
    // Returns 1 after the service has stopped; a 0 means it never started, as when run by hand
    // from a shell.
    if (!ServiceDispatcherStart(table)) {
        fprintf(stderr, "service_probe: dispatcher failed: %u\n", GetLastErrorCode());
        return 3;
    }
    return 0;
}
