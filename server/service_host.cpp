// IMAPHOST's life as a service: installing and removing it, the service main
// function, the control handler and the worker thread that runs the status
// window.
#include "server/service_host.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "security/orvexsec.h"
#include "server/language.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/status_window.h"

// Stays 0 until ReportServiceError runs, so a stop without an error reports exit code 0.
uint32_t lastServiceError = 0;

static char displayName[kMessageTextSize];
static ServiceStatusHandle statusHandle = 0;
static std::mutex statusMutex;  // the dispatcher's and the main thread's reports
// Holds the last report made; CurrentState reads it back, and currentState is 0 before the first
// one.
static ServiceStatus serviceStatus = {kServiceOwnProcess, 0, 0, 0, 0, 0, 0};
static std::mutex stopEventMutex;  // the handler may signal while the main function closes it
// Null except between ServiceMain's creation of the event and its clean-up; read and changed under
// stopEventMutex.
static Event *stopEvent = nullptr;
static uint32_t workerThread = 0;

void ShowServiceMessage(uint32_t selector, uint32_t number, uint32_t style) {
    char text[kMessageTextSize];
    LoadMessageText(selector, number, text);
    MessageBoxShow(0, text, serviceName, style);
}

// The service's own file name, quoted when it holds blanks so the manager reads it as one word.
static void ImagePath(char *out, size_t size) {
    char program[kMaxPath * 2];
    ProgramFileName(program, sizeof program);
    if (strchr(program, ' '))
        FormatTextCut(out, size, "\"%s\"", program);
    else
        CopyTextCut(out, size, program);
}

// Each step runs only when the one before it worked. A service that was created but did not start
// stays registered, and the result is still 0.
int InstallService(int confirm) {
    ServiceHandle manager = 0;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager)) {
        ShowServiceMessage(kLibraryCdl, 10231, kBoxIconError);
        return 0;
    }
    LoadMessageText(kLibraryImap, 10010, displayName);
    // Two bytes more than ImagePath's own buffer: a name of kMaxPath * 2 - 1 characters still fits
    // with both quotes and the terminator.
    char imagePath[kMaxPath * 2 + 2];
    ImagePath(imagePath, sizeof imagePath);
    ServiceHandle service = 0;
    int installed = 0;
    if (!ServiceCreate(manager, serviceName, displayName, kServiceAllAccess, kServiceOwnProcess,
                       kServiceAutoStart, kServiceErrorNormal, imagePath, nullptr, &service)) {
        ShowServiceMessage(kLibraryCdl, 10215, kBoxIconError);
    } else if (!ServiceStart(service)) {
        ShowServiceMessage(kLibraryCdl, 11603, kBoxOk);
    } else {
        installed = 1;
        if (confirm) ShowServiceMessage(kLibraryCdl, 11592, kBoxOk);
    }
    if (service) ServiceCloseHandle(service);
    ServiceManagerClose(manager);
    return installed;
}

int RemoveService() {
    ServiceHandle manager = 0, service = 0;
    if (!ServiceManagerOpen(kManagerAllAccess, &manager) ||
        !ServiceOpen(manager, serviceName, kServiceAllAccess, &service)) {
        ShowServiceMessage(kLibraryCdl, 10236, kBoxIconError);
        // ServiceOpen is tried only with an open manager, so the manager may be open here while
        // the service is not.
        if (manager) ServiceManagerClose(manager);
        return 0;
    }
    int removed = ServiceDelete(service);
    ShowServiceMessage(kLibraryCdl, removed ? 11607 : 11608, removed ? kBoxOk : kBoxIconError);
    ServiceCloseHandle(service);
    ServiceManagerClose(manager);
    return removed;
}

// The lock spans the test and the signal. ServiceMain takes the pointer out under the same lock
// before it closes the event, so the event cannot be closed in between.
void SignalServiceStop() {
    std::lock_guard<std::mutex> guard(stopEventMutex);
    if (stopEvent) EventSet(stopEvent);
}

void ReportServiceError(const char *text) {
    // Taken first, since the event log calls below can replace the last error.
    lastServiceError = GetLastErrorCode();
    EventSourceHandle source = EventSourceRegister(serviceName);
    if (source) {
        char first[128];
        FormatTextCut(first, sizeof first, "%s error: %d", serviceName, (int)lastServiceError);
        const char *strings[] = {first, text};
        EventSourceReport(source, kEventError, 0, 0, strings, 2);
        EventSourceDeregister(source);
    }
    // Signals even when no event source could be opened. This ends ServiceMain's wait, and the
    // saved error becomes the exit code it reports.
    SignalServiceStop();
}

int ReportStatus(uint32_t state, uint32_t exitCode, uint32_t checkPoint, uint32_t waitHint) {
    int reported;
    {
        std::lock_guard<std::mutex> guard(statusMutex);
        serviceStatus.type = kServiceOwnProcess;
        serviceStatus.currentState = state;
        // While starting, no control is accepted; the other states, STOP_PENDING and STOPPED
        // included, list stop, pause and continue.
        serviceStatus.controlsAccepted =
            state == kServiceStartPending ? 0 : kServiceAcceptStop | kServiceAcceptPauseContinue;
        serviceStatus.win32ExitCode = exitCode;
        serviceStatus.serviceSpecificExitCode = 0;
        serviceStatus.checkPoint = checkPoint;
        serviceStatus.waitHint = waitHint;
        reported = ServiceSetStatus(statusHandle, &serviceStatus);
    }
    // Done after statusMutex is released, so it is not held while ReportServiceError takes
    // stopEventMutex.
    if (!reported) ReportServiceError("Set service status");
    return reported;
}

void ReportStatusText(const char *text) {
    if (statusHandle) ServiceSetStatusText(statusHandle, text);
}

static uint32_t CurrentState() {
    std::lock_guard<std::mutex> guard(statusMutex);
    return serviceStatus.currentState;
}

// Controls that do not change the state report the current one again: a
// paused service that reported RUNNING would never be resumed.
void ServiceControlHandler(uint32_t control) {
    uint32_t state = CurrentState();
    switch (control) {
    case kServiceControlStop:
        // STOP_PENDING goes out before the signal: once woken, ServiceMain reports STOPPED, and a
        // pending report sent after that would overwrite it.
        ReportStatus(kServiceStopPending, 0, 1, 3000);
        SignalServiceStop();
        break;
    case kServiceControlPause:
        // PAUSED is reported only when a running service's worker was really suspended; otherwise
        // the state read above is repeated.
        if (state == kServiceRunning && ThreadQueueSuspend(workerThread))
            ReportStatus(kServicePaused, 0, 0, 0);
        else
            ReportStatus(state, 0, 0, 0);
        break;
    case kServiceControlContinue:
        if (state == kServicePaused) {
            ThreadQueueResume(workerThread);
            ReportStatus(kServiceRunning, 0, 0, 0);
        } else {
            ReportStatus(state, 0, 0, 0);
        }
        break;
    default: ReportStatus(state, 0, 0, 0); break;
    }
}

// Each start step depends on the one before it, and a failed step falls through to the clean-up at
// the end, so a failed start and a normal stop both drop the event, clear serverRunning and, if
// registered, report STOPPED.
void ServiceMain(int, char **) {
    statusHandle = ServiceRegisterControlHandler(serviceName, ServiceControlHandler);
    int registered = statusHandle != 0;
    if (registered && ReportStatus(kServiceStartPending, 0, 1, 3000)) {
        Event *event = EventCreate(1, 0);
        {
            // Published before RUNNING is reported, so a stop that arrives between that report and
            // the wait still finds an event to set.
            std::lock_guard<std::mutex> guard(stopEventMutex);
            stopEvent = event;
        }
        // The higher check point, 2 after 1, tells the service manager that the start is moving
        // on.
        if (event && ReportStatus(kServiceStartPending, 0, 2, 3000)) {
            if (!ThreadStart(WorkerThread, nullptr, &workerThread)) {
                ReportServiceError("Start worker thread");
            } else if (ReportStatus(kServiceRunning, 0, 0, 0)) {
                EventWait(event, kInfinite);
            }
        }
    }
    Event *event;
    {
        // Emptied under the lock and closed outside it: a later SignalServiceStop finds null
        // instead of a closed event.
        std::lock_guard<std::mutex> guard(stopEventMutex);
        event = stopEvent;
        stopEvent = nullptr;
    }
    if (event) EventClose(event);
    serverRunning.store(0);
    if (registered) ReportStatus(kServiceStopped, lastServiceError, 0, 0);
    // 0 when no handle was filled or WorkerThread has closed it already.
    if (userDatabaseHandle != 0) {
        CloseUserDatabase(userDatabaseHandle);
        userDatabaseHandle = 0;
        ReleaseLanguageLibraries();
    }
}

// Loads the language libraries not yet loaded; on failure shows the box the
// entry point shows and releases what was loaded. Returns 1 when all are loaded.
int LoadLanguageLibrariesOrShow(const char *cdlFailureText) {
    char failedPath[kMaxPath];
    uint32_t failedSelector = 0;
    if (LoadLanguageLibraries(failedPath, sizeof failedPath, &failedSelector)) return 1;
    // Text 10826 would come from the very library that failed here, so the caller supplies the
    // words.
    if (failedSelector == kLibraryCdl) {
        ReleaseLanguageLibraries();
        MessageBoxShow(0, cdlFailureText, failedPath, kBoxOk);
    } else {
        char text[kMessageTextSize];
        // Copied into the local buffer before the release drops the library it comes from.
        LoadMessageText(kLibraryCdl, 10826, text);
        ReleaseLanguageLibraries();
        MessageBoxShow(0, text, failedPath, kBoxOk);
    }
    return 0;
}

uint32_t WorkerThread(void *) {
    // serverLock needs no set-up: it is ready from program start.
    ProgramFileName(statusText, sizeof statusText);
    // Comes first because the service name and the window's texts are loaded from these libraries.
    if (!LoadLanguageLibrariesOrShow("Unable to load DLL")) return 0;
    char text[kMessageTextSize];
    LoadMessageText(kLibraryImap, 10009, text);
    CopyTextCut(serviceName, sizeof serviceName, text);

    // Uses the serviceName set just above as its window class and event source. Blocks until the
    // message loop ends, or returns at once when a status window exists already.
    uint32_t result = (uint32_t)RunStatusWindow();

    if (userDatabaseHandle != 0) {
        CloseUserDatabase(userDatabaseHandle);
        userDatabaseHandle = 0;
    }
    ReleaseLanguageLibraries();
    return result;
}
