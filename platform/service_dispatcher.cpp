// The service side: the dispatcher that serves controls, the control
// handler's registration, and status reports to the manager's channel and,
// under systemd, as notifications.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/errors.h"
#include "platform/service_channel.h"
#include "platform/services.h"
#include "platform/text.h"

// The one service this process serves (own-process services only).
struct DispatchedService {
    char name[kMaxServiceName + 1];
    ServiceMainProc main;
    // Null until the service registers. Atomic because the service's thread stores it while the
    // dispatcher's loop reads it.
    std::atomic<ServiceControlProc> handler;
    std::mutex statusMutex;  // guards status and the status file
    ServiceStatus status;
    char statusText[kServiceStatusTextSize];  // under statusMutex
    ProcessId pid;
    uint64_t startTime;
    // 1 when systemd started the process, 0 when the manager did; notifications go out only when
    // it is 1.
    int systemd;
    char notifySocket[sizeof(sockaddr_un::sun_path)];
    // Kept so that ServiceSetStatus can unlink the socket when the service stops.
    char socketPath[sizeof(sockaddr_un::sun_path)];
    int listenSocket;
    // Set once STOPPED has been recorded. It ends the dispatcher's loop and makes later status
    // reports fail.
    std::atomic<int> stopped;
    // Set by the signal handler and kept until the service accepts a stop.
    std::atomic<int> stopSignalled;
};

static DispatchedService dispatched;
// 1 from the start of dispatching. A failed start resets it, but a finished run does not, so a
// process can serve once.
static std::atomic<int> dispatching{0};
// Wakes the dispatcher's poll from the signal handler and from other threads. The bytes carry no
// meaning; the reason for a wake is in the atomics and the status.
static int wakePipe[2] = {-1, -1};
static char *serviceArguments[2];

// Runs inside a signal handler too, so it restores the errno of the interrupted code. The pipe
// does not block: if it is full, the byte is dropped, and those already in it wake the loop just
// as well.
static void WakeDispatcher() {
    int saved = errno;
    ssize_t ignored = write(wakePipe[1], "w", 1);
    (void)ignored;
    errno = saved;
}

// Stays within what a signal handler may do: an atomic store and a write. The service's own
// handler runs later, on the dispatcher's thread.
static void OnStopSignal(int) {
    dispatched.stopSignalled.store(1);
    WakeDispatcher();
}

// Sends one sd_notify datagram to $NOTIFY_SOCKET ("@name" is an abstract address).
static void NotifySystemd(const char *message) {
    if (!dispatched.systemd || !dispatched.notifySocket[0]) return;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address length ends with the last character of the name. For an abstract address each
    // counted byte belongs to the name, so "@ab" must be sent as a zero byte, a and b, with no
    // zeros behind them.
    size_t length = strlen(dispatched.notifySocket);
    memcpy(address.sun_path, dispatched.notifySocket, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify < 0) return;
    sendto(notify, message, strlen(message), MSG_NOSIGNAL, (struct sockaddr *)&address,
           (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length));
    close(notify);
}

// The unit's status line: the state, and what the service says about its work.
static void StatusLine(const ServiceStatus *status, const char *text, char *out, size_t size) {
    const char *state = "Stopped";
    switch (status->currentState) {
    case kServiceStartPending: state = "Starting"; break;
    case kServiceRunning: state = "Running"; break;
    case kServicePaused: state = "Paused"; break;
    case kServicePausePending: state = "Pausing"; break;
    case kServiceContinuePending: state = "Continuing"; break;
    case kServiceStopPending: state = "Stopping"; break;
    default:
        FormatTextCut(out, size, "Stopped (exit code %u)", status->win32ExitCode);
        return;
    }
    if (text[0])
        FormatTextCut(out, size, "%s: %s", state, text);
    else
        CopyTextCut(out, size, state);
}

// Translates a service state into systemd's fields. Pause states change just the status text,
// since systemd has no such state to set, while STOP_PENDING and STOPPED both send STOPPING=1. A
// wait hint is in milliseconds and EXTEND_TIMEOUT_USEC in microseconds, so 3000 becomes 3000000;
// the ull factor keeps the product from overflowing 32 bits.
static void NotifyStatus(const ServiceStatus *status, const char *text) {
    char line[kServiceStatusTextSize + 64];
    StatusLine(status, text, line, sizeof line);
    char message[256];
    switch (status->currentState) {
    case kServiceStartPending:
        FormatTextCut(message, sizeof message, "MAINPID=%d\nSTATUS=%s", (int)dispatched.pid, line);
        break;
    case kServiceRunning: FormatTextCut(message, sizeof message, "READY=1\nSTATUS=%s", line); break;
    case kServicePaused:
    case kServicePausePending:
    case kServiceContinuePending: FormatTextCut(message, sizeof message, "STATUS=%s", line); break;
    default: FormatTextCut(message, sizeof message, "STOPPING=1\nSTATUS=%s", line); break;
    }
    // A pending state asks systemd for as long as its wait hint promises.
    if ((status->currentState == kServiceStartPending || status->currentState == kServiceStopPending) &&
        status->waitHint)
        FormatTextCut(message + strlen(message), sizeof message - strlen(message),
                      "\nEXTEND_TIMEOUT_USEC=%llu", (unsigned long long)status->waitHint * 1000ull);
    NotifySystemd(message);
}

// Records the status for the manager's queries; under statusMutex.
static int RecordStatus(const ServiceStatus *status) {
    ServiceChannelStatus s = {};
    s.status = *status;
    s.pid = dispatched.pid;
    s.startTime = dispatched.startTime;
    // The dispatcher's first call comes after OpenControlSocket, so a reader who sees 1 finds a
    // socket that is already listening.
    s.ready = 1;
    CopyTextCut(s.text, sizeof s.text, dispatched.statusText);
    return ServiceChannelWriteStatus(dispatched.name, &s);
}

// Decides whether this process may serve; returns 1 with the mode set.
static int FindStarter(const ServiceTableEntry *table, const ServiceTableEntry **entry_r) {
    // A marker settles the matter: if it matches no entry or the recorded pid is another one, the
    // start is refused without trying systemd's variables.
    const char *marker = getenv(kServiceMarkerVariable);
    if (marker && marker[0]) {
        for (const ServiceTableEntry *entry = table; entry->name; entry++) {
            if (!EqualNoCase(entry->name, marker)) continue;
            // The manager recorded the process it launched: an inherited or
            // forged marker does not make a service of any other process.
            ServiceChannelStatus s;
            // Needs the manager to have written this pid into the status file before the process
            // gets here.
            if (!ServiceChannelReadStatus(entry->name, &s) || s.pid != getpid()) return 0;
            dispatched.systemd = 0;
            *entry_r = entry;
            return 1;
        }
        return 0;
    }
    const char *invocation = getenv("INVOCATION_ID");
    const char *notify = getenv("NOTIFY_SOCKET");
    // Either variable is enough. Without NOTIFY_SOCKET the service still runs under systemd, but
    // sends no notifications.
    if ((invocation && invocation[0]) || (notify && notify[0])) {
        dispatched.systemd = 1;
        CopyTextCut(dispatched.notifySocket, sizeof dispatched.notifySocket, notify ? notify : "");
        *entry_r = table;
        // systemd passes no service name, so the first entry is taken; an empty table has none and
        // fails.
        return table->name != nullptr;
    }
    return 0;
}

static int OpenControlSocket() {
    if (!ServiceChannelCreate(dispatched.name)) return 0;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The size of sun_path is the limit here, far shorter than that of ordinary paths, so a deep
    // machine root can fail at this point although the directory was created.
    if (!ServiceChannelFile(dispatched.name, "control", address.sun_path, sizeof address.sun_path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    CopyTextCut(dispatched.socketPath, sizeof dispatched.socketPath, address.sun_path);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // A socket file left by an earlier run would make bind fail, even with no process behind it.
    unlink(address.sun_path);
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
        SetLastErrorFromErrno();
        close(listener);
        return 0;
    }
    dispatched.listenSocket = listener;
    return 1;
}

static ServiceStatus CurrentStatus() {
    std::lock_guard<std::mutex> guard(dispatched.statusMutex);
    return dispatched.status;
}

// Runs on the dispatcher's thread, so a slow handler holds up further controls. statusMutex must
// not be held here, because handlers call ServiceSetStatus, which takes it.
static void DeliverControl(uint32_t control) {
    ServiceControlProc handler = dispatched.handler.load();
    if (handler) handler(control);
}

// Answers one control connection: read the control, run the handler, reply.
static void ServeControl(int listener) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    ServiceControlRequest request = {};
    size_t got = 0;
    while (got < sizeof request) {
        // Connections are served one at a time. The limit of two seconds for each wait keeps a
        // silent client from blocking the loop.
        struct pollfd wait = {connection, POLLIN, 0};
        if (poll(&wait, 1, 2000) <= 0) break;
        ssize_t n = recv(connection, (char *)&request + got, sizeof request - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    // A request that came in incomplete gets no reply; the client just sees the connection close.
    if (got == sizeof request) {
        ServiceControlReply reply = {};
        if (!dispatched.handler.load() || dispatched.stopped.load()) {
            reply.error = dispatched.stopped.load() ? kErrorServiceNotActive : kErrorServiceCannotAcceptCtrl;
        } else {
            DeliverControl(request.control);
            reply.result = 1;
        }
        // Read after the handler has run, so the reply carries what the handler reported: a pause
        // can be answered with PAUSED at once.
        reply.status = CurrentStatus();
        send(connection, &reply, sizeof reply, MSG_NOSIGNAL);
    }
    close(connection);
}

// Runs on a thread of its own, so that the dispatcher can serve controls while main works.
static void RunServiceMain() {
    serviceArguments[0] = dispatched.name;
    serviceArguments[1] = nullptr;
    dispatched.main(1, serviceArguments);
    // A main that ended without registering can never report STOPPED: say it
    // for the service, or the process would wait for ever. (A registered one
    // may go on reporting from other threads.)
    if (!dispatched.handler.load()) {
        ServiceStatus stopped = {kServiceOwnProcess, kServiceStopped, 0, kErrorServiceNoThread, 0, 0, 0};
        ServiceSetStatus((ServiceStatusHandle)&dispatched, &stopped);
    }
}

int ServiceDispatcherStart(const ServiceTableEntry *table) {
    // The null check comes first, so a call without a table does not claim dispatching.
    if (!table || dispatching.exchange(1)) {
        SetLastErrorCode(table ? kErrorServiceAlreadyRunning : kErrorInvalidParameter);
        return 0;
    }
    const ServiceTableEntry *entry = nullptr;
    if (!FindStarter(table, &entry)) {
        dispatching.store(0);
        SetLastErrorCode(kErrorFailedServiceControllerConnect);
        return 0;
    }
    // Children of the service are not services.
    unsetenv(kServiceMarkerVariable);
    CopyTextCut(dispatched.name, sizeof dispatched.name, entry->name);
    dispatched.main = entry->main;
    dispatched.pid = getpid();
    // Recorded along with the pid, so that ServiceProcessAlive can tell this process from a later
    // one with the same pid.
    dispatched.startTime = ProcessStartTime(dispatched.pid);
    dispatched.status = ServiceStatus{kServiceOwnProcess, kServiceStartPending, 0, 0, 0, 0, 0};
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastErrorFromErrno();
        dispatching.store(0);
        return 0;
    }
    if (!OpenControlSocket()) {
        // Kept over the clean-up and set again last, so the caller learns why the socket failed.
        uint32_t error = GetLastErrorCode();
        close(wakePipe[0]);
        close(wakePipe[1]);
        dispatching.store(0);
        SetLastErrorCode(error);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(dispatched.statusMutex);
        RecordStatus(&dispatched.status);
    }
    NotifyStatus(&dispatched.status, "");

    // SIGTERM is the stop control (systemd's and kill's way to end a service).
    struct sigaction stop = {};
    // Installed after the pipe exists, since OnStopSignal writes to it.
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    if (dispatched.systemd) sigaction(SIGINT, &stop, nullptr);

    // Started last, because main may register and report at once and needs the name, pipe and
    // socket in place. Detached, because the loop below ends on STOPPED and not on the return of
    // main.
    std::thread(RunServiceMain).detach();

    while (!dispatched.stopped.load()) {
        struct pollfd waits[2] = {{dispatched.listenSocket, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        // Waits without a time limit, so any change the loop must notice has to call
        // WakeDispatcher.
        int ready = poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents) {
            char drained[64];
            // Reads until the non-blocking pipe is empty; several wakes become one pass, which
            // loses nothing as the atomics are checked below.
            while (read(wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (dispatched.stopped.load()) break;
        if (waits[0].revents) ServeControl(dispatched.listenSocket);
        // A stop signal waits until the service takes STOP (it may still be starting).
        if (dispatched.stopSignalled.load()) {
            // With SIGTERM during START_PENDING and controlsAccepted 0, the flag stays 1 and
            // nothing is delivered. The later RUNNING report with kServiceAcceptStop wakes the
            // loop, which then delivers STOP.
            ServiceStatus status = CurrentStatus();
            if (dispatched.handler.load() && (status.controlsAccepted & kServiceAcceptStop)) {
                // Cleared before the handler runs, so a signal that arrives meanwhile is delivered
                // as another stop.
                dispatched.stopSignalled.store(0);
                DeliverControl(kServiceControlStop);
            }
        }
    }
    // The wake pipe stays open, because ServiceSetStatus and the signal handler may still write to
    // it.
    close(dispatched.listenSocket);
    dispatched.listenSocket = -1;
    // A service marked for deletion while it ran is removed here, by its own process, under the
    // channel lock.
    if (ServiceMarkedForDelete(dispatched.name)) {
        int lock = ServiceChannelLock(dispatched.name);
        if (lock >= 0) {
            ServiceRemoveFromDatabase(dispatched.name);
            ServiceChannelUnlock(lock);
        }
    }
    return 1;
}

// Works once ServiceDispatcherStart has set the name, so in practice from main. The handle is the
// address of dispatched, and 0 means failure. A second call replaces the handler.
ServiceStatusHandle ServiceRegisterControlHandler(const char *name, ServiceControlProc handler) {
    if (!dispatching.load() || !name || !handler || !EqualNoCase(name, dispatched.name)) {
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return 0;
    }
    dispatched.handler.store(handler);
    return (ServiceStatusHandle)&dispatched;
}

// Relies on the state constants running without a gap from STOPPED to PAUSED.
static int ValidState(uint32_t state) { return state >= kServiceStopped && state <= kServicePaused; }

// Keeps the status in memory, writes it to the channel, tells systemd and wakes the loop, which
// may now have to end or deliver a waiting stop. A 0 can also mean that just the file could not be
// written; the new state holds all the same.
int ServiceSetStatus(ServiceStatusHandle handle, const ServiceStatus *status) {
    if (handle != (ServiceStatusHandle)&dispatched || !dispatching.load()) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    if (!status || !ValidState(status->currentState)) {
        SetLastErrorCode(kErrorInvalidData);
        return 0;
    }
    int recorded;
    char text[kServiceStatusTextSize];
    {
        std::lock_guard<std::mutex> guard(dispatched.statusMutex);
        if (dispatched.stopped.load()) {
            SetLastErrorCode(kErrorServiceNotActive);
            return 0;
        }
        if (status->currentState == kServiceStopped) {
            // No new controls from here on; a later start may bind its own socket.
            unlink(dispatched.socketPath);
        }
        dispatched.status = *status;
        recorded = RecordStatus(status);
        CopyTextCut(text, sizeof text, dispatched.statusText);
        // Set after the status file is written, so the loop cannot end and let the process exit
        // before STOPPED is on record.
        if (status->currentState == kServiceStopped) dispatched.stopped.store(1);
    }
    NotifyStatus(status, text);
    WakeDispatcher();
    return recorded;
}

// Changes the text and leaves the state alone; null clears it. Line breaks become blanks because
// the status file gives the text one line and systemd starts a new field at each newline. The loop
// is not woken, as nothing it checks has changed.
int ServiceSetStatusText(ServiceStatusHandle handle, const char *text) {
    if (handle != (ServiceStatusHandle)&dispatched || !dispatching.load()) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    int recorded;
    ServiceStatus status;
    char kept[kServiceStatusTextSize];
    {
        std::lock_guard<std::mutex> guard(dispatched.statusMutex);
        if (dispatched.stopped.load()) {
            SetLastErrorCode(kErrorServiceNotActive);
            return 0;
        }
        CopyTextCut(dispatched.statusText, sizeof dispatched.statusText, text ? text : "");
        for (char *c = dispatched.statusText; *c; c++)
            if (*c == '\r' || *c == '\n') *c = ' ';
        recorded = RecordStatus(&dispatched.status);
        status = dispatched.status;
        CopyTextCut(kept, sizeof kept, dispatched.statusText);
    }
    if (dispatched.systemd) {
        char line[kServiceStatusTextSize + 64], message[256];
        StatusLine(&status, kept, line, sizeof line);
        FormatTextCut(message, sizeof message, "STATUS=%s", line);
        NotifySystemd(message);
    }
    return recorded;
}

// Ends the process without exit handlers or static destructors, which could pull shared objects
// from under a service thread that is still running. _exit does not flush stdio, hence the two
// calls.
void ServiceProcessEnd(int exitCode) {
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the leak check a sanitized program runs at exit; its
    // report goes to the service's output, the exit code stays the service's.
    __lsan_do_recoverable_leak_check();
#endif
    fflush(stdout);
    fflush(stderr);
    _exit(exitCode);
}
