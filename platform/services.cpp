// The manager side: the database, starting images, and controls and queries
// through each service's channel.
#include "platform/services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_channel.h"
#include "platform/text.h"

// Implements the manager's half of service control on Linux, on top of registry keys, a
// per-service channel and fork/exec. Callers hold numbered handles; each call copies the handle's
// record, checks its rights, and then works by service name. Starting goes from StartLocked
// through PrepareLaunch and LaunchService to WaitForDispatcher, all under the channel lock, and
// controls go over a Unix socket to the running process. CurrentStatus is the shared view of
// whether a service runs, and decisions on starting, deleting and controlling rest on it. A delete
// of a running service just leaves a mark, which later calls complete through FinishPendingDelete.
extern char **environ;

// How long a start waits for the image's dispatcher, and a control for its handler.
constexpr int kStartWaitMs = 30000;
constexpr int kControlWaitMs = 30000;

enum { kHandleManager = 1, kHandleService = 2 };

// One open handle. The table owns the record; callers work on copies taken by FindHandle. For a
// manager handle the name is empty.
struct HandleRecord {
    int kind;
    uint32_t access;
    char name[kMaxServiceName + 1];
};

// Guards handleTable and the records it points to. It covers this process's handles alone; work on
// a service itself is serialized by the channel lock.
static std::mutex handleMutex;
static std::vector<HandleRecord *> handleTable;  // a handle is its slot + 1

// Reuses the first free slot before growing the table. With slots 0 to 2 filled and slot 1 closed,
// the next handle is 2. Since handles start at 1, 0 stays free for kInvalidServiceHandle. A closed
// handle's number can therefore come back naming something else, so callers must drop a handle
// once they close it.
static ServiceHandle NewHandle(int kind, uint32_t access, const char *name) {
    HandleRecord *record = new HandleRecord{kind, access, {}};
    CopyTextCut(record->name, sizeof record->name, name ? name : "");
    std::lock_guard<std::mutex> guard(handleMutex);
    for (size_t i = 0; i < handleTable.size(); i++) {
        if (!handleTable[i]) {
            handleTable[i] = record;
            return (ServiceHandle)(i + 1);
        }
    }
    handleTable.push_back(record);
    return (ServiceHandle)handleTable.size();
}

// Copies the record a handle names; 0 with kErrorInvalidHandle when it names none of that kind.
static int FindHandle(ServiceHandle handle, int kind, HandleRecord *record_r) {
    std::lock_guard<std::mutex> guard(handleMutex);
    // The range test has to come before the slot is read: handle 0 or a negative one would index
    // outside the table. A handle of the other kind is refused like a closed one.
    if (handle <= 0 || (size_t)handle > handleTable.size() || !handleTable[handle - 1] ||
        handleTable[handle - 1]->kind != kind) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    *record_r = *handleTable[handle - 1];
    return 1;
}

// Deletes the record but leaves an empty slot behind. Erasing the slot would shift the later ones
// and change what their handles name.
static int CloseHandleOfKind(ServiceHandle handle, int kind) {
    std::lock_guard<std::mutex> guard(handleMutex);
    if (handle <= 0 || (size_t)handle > handleTable.size() || !handleTable[handle - 1] ||
        handleTable[handle - 1]->kind != kind) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    delete handleTable[handle - 1];
    handleTable[handle - 1] = nullptr;
    return 1;
}

// The service record a handle names, when it holds every right in access.
static int FindServiceWithAccess(ServiceHandle service, uint32_t access, HandleRecord *record_r) {
    if (!FindHandle(service, kHandleService, record_r)) return 0;
    // All the requested bits must be present, not just one. Asking for kServiceStart |
    // kServiceStop (0x30) with a handle opened for 0x10 gives 0x10, which differs from 0x30, so it
    // fails.
    if ((record_r->access & access) != access) {
        SetLastErrorCode(kErrorAccessDenied);
        return 0;
    }
    return 1;
}

// Holds a channel lock for a scope.
struct ChannelLockGuard {
    // The destructor unlocks on every return path, so the guard must be built only from a lock
    // that was really obtained; callers test for a negative value first.
    int lock;
    ~ChannelLockGuard() { ServiceChannelUnlock(lock); }
};

int ServiceManagerOpen(uint32_t access, ServiceHandle *manager_r) {
    *manager_r = NewHandle(kHandleManager, access, "");
    return 1;
}

int ServiceManagerClose(ServiceHandle manager) { return CloseHandleOfKind(manager, kHandleManager); }

// Accepts either kind of handle: a manager handle fails the first attempt and is closed by the
// second, and a handle that names nothing fails both.
int ServiceCloseHandle(ServiceHandle service) {
    if (CloseHandleOfKind(service, kHandleService)) return 1;
    return CloseHandleOfKind(service, kHandleManager);
}

// The size includes the terminator, so "abc" is stored as 4 bytes.
static int SetStringValue(RegistryKey key, const char *name, uint32_t type, const char *text) {
    return RegistrySetValue(key, name, type, text, (uint32_t)strlen(text) + 1);
}

static int SetDwordValue(RegistryKey key, const char *name, uint32_t value) {
    return RegistrySetValue(key, name, kRegDword, &value, sizeof value);
}

// A value of another type counts as a failure even if it could be read, so value_r may be used
// only when this returns 1.
static int QueryDwordValue(RegistryKey key, const char *name, uint32_t *value_r) {
    uint32_t type = 0, size = sizeof *value_r;
    return RegistryQueryValue(key, name, &type, value_r, &size) && type == kRegDword;
}

// A key is a service once it has an image path: the installer may have
// written the service's Parameters subkey before the service was created.
static int KeyIsService(RegistryKey key) {
    // Asks for the value with no buffer. A value that exists but does not fit in 0 bytes is
    // reported as kErrorMoreData, which proves it is there just as well as a success does.
    uint32_t type = 0, size = 0;
    return RegistryQueryValue(key, "ImagePath", &type, nullptr, &size) ||
           GetLastErrorCode() == kErrorMoreData;
}

// Opens the key of an existing service. Returns 1; 0 with kErrorServiceDoesNotExist.
static int OpenServiceKey(const char *name, RegistryKey *key_r) {
    // On success the caller owns the key and must close it; on failure nothing is left open. A key
    // that exists without an image path is reported exactly like a missing one.
    char keyPath[kMaxKeyPath + 1];
    if (!ServiceKeyPath(name, keyPath, sizeof keyPath) || !RegistryOpenKey(keyPath, key_r)) {
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return 0;
    }
    if (!KeyIsService(*key_r)) {
        RegistryCloseKey(*key_r);
        SetLastErrorCode(kErrorServiceDoesNotExist);
        return 0;
    }
    return 1;
}

// The status as queries see it: STOPPED when the process that reported it is gone.
static void CurrentStatus(const char *name, ServiceChannelStatus *status_r) {
    ServiceChannelStatus s = {};
    if (!ServiceChannelReadStatus(name, &s) || !ServiceProcessAlive(&s)) {
        // The exit code is kept only from a record that has a pid and reported STOPPED itself. A
        // process that died while its record still said RUNNING reads as exit code 0. It has to be
        // saved before the next line clears s.
        uint32_t exitCode = s.pid && s.status.currentState == kServiceStopped ? s.status.win32ExitCode : 0;
        s = {};
        s.status.type = kServiceOwnProcess;
        s.status.currentState = kServiceStopped;
        s.status.win32ExitCode = exitCode;
    }
    *status_r = s;
}

// Everything but STOPPED counts as active, including START_PENDING and STOP_PENDING, so a service
// still on its way up or down blocks a second start.
static int IsActive(const ServiceChannelStatus *s) {
    return s->status.currentState != kServiceStopped;
}

// Completes a delete that waited for the service to stop.
static void FinishPendingDelete(const char *name) {
    // A cheap test without the lock, for the usual case of no mark. It is repeated below under the
    // lock, because another process may have finished the delete, or created the service anew, in
    // between.
    if (!ServiceMarkedForDelete(name)) return;
    int lock = ServiceChannelLock(name);
    if (lock < 0) return;
    ChannelLockGuard guard{lock};
    ServiceChannelStatus s;
    CurrentStatus(name, &s);
    if (!IsActive(&s) && ServiceMarkedForDelete(name)) ServiceRemoveFromDatabase(name);
}

int ServiceCreate(ServiceHandle manager, const char *name, const char *displayName,
                  uint32_t access, uint32_t type, uint32_t startType, uint32_t errorControl,
                  const char *imagePath, const char *account, ServiceHandle *service_r) {
    HandleRecord record;
    if (!FindHandle(manager, kHandleManager, &record)) return 0;
    // The right is tested on the manager handle; the access argument describes the new service
    // handle instead.
    if ((record.access & kManagerCreateService) == 0) {
        SetLastErrorCode(kErrorAccessDenied);
        return 0;
    }
    if (!ServiceNameValid(name)) {
        SetLastErrorCode(kErrorInvalidName);
        return 0;
    }
    if (!imagePath || !imagePath[0]) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    // Lets a name be reused as soon as its old service has stopped. It takes the same channel lock
    // itself, so it must run before the lock is taken below.
    FinishPendingDelete(name);
    char keyPath[kMaxKeyPath + 1];
    if (!ServiceKeyPath(name, keyPath, sizeof keyPath)) {
        SetLastErrorCode(kErrorInvalidName);
        return 0;
    }
    int lock = ServiceChannelLock(name);
    if (lock < 0) return 0;
    ChannelLockGuard guard{lock};
    RegistryKey key;
    if (!RegistryCreateKey(keyPath, &key, nullptr)) return 0;
    // Tested while holding the lock, so that two creators of one name cannot both find it free. A
    // key holding just a Parameters subkey passes and is filled in.
    if (KeyIsService(key)) {
        RegistryCloseKey(key);
        SetLastErrorCode(ServiceMarkedForDelete(name) ? kErrorServiceMarkedForDelete
                                                      : kErrorServiceExists);
        return 0;
    }
    // The chain stops at the first value that cannot be written. An empty or null display name
    // falls back to the service name, and an empty or null account to LocalSystem.
    int ok = SetDwordValue(key, "Type", type) && SetDwordValue(key, "Start", startType) &&
             SetDwordValue(key, "ErrorControl", errorControl) &&
             SetStringValue(key, "ImagePath", kRegExpandSz, imagePath) &&
             SetStringValue(key, "DisplayName", kRegSz, displayName && displayName[0] ? displayName : name) &&
             SetStringValue(key, "ObjectName", kRegSz, account && account[0] ? account : "LocalSystem");
    // Saved now because deleting the value and closing the key can replace the last error before
    // it is reported.
    uint32_t error = GetLastErrorCode();
    // Without its image path the key is no service; what else it holds stays.
    if (!ok) RegistryDeleteValue(key, "ImagePath");
    RegistryCloseKey(key);
    if (!ok) {
        SetLastErrorCode(error);
        return 0;
    }
    ServiceChannelStatus stopped = {};
    stopped.status.type = type;
    stopped.status.currentState = kServiceStopped;
    // The result is not checked: CurrentStatus reports STOPPED for a service whose status cannot
    // be read, so the new service looks the same either way.
    if (ServiceChannelCreate(name)) ServiceChannelWriteStatus(name, &stopped);
    *service_r = NewHandle(kHandleService, access, name);
    return 1;
}

int ServiceOpen(ServiceHandle manager, const char *name, uint32_t access, ServiceHandle *service_r) {
    HandleRecord record;
    if (!FindHandle(manager, kHandleManager, &record)) return 0;
    if (!ServiceNameValid(name)) {
        SetLastErrorCode(kErrorInvalidName);
        return 0;
    }
    FinishPendingDelete(name);
    // A service marked for deletion still opens, so that it can be queried
    // and stopped; its deletion completes when it stops.
    RegistryKey key;
    if (!OpenServiceKey(name, &key)) return 0;
    RegistryCloseKey(key);
    *service_r = NewHandle(kHandleService, access, name);
    return 1;
}

size_t ServiceName(ServiceHandle service, char *out, size_t size) {
    HandleRecord record;
    if (!FindHandle(service, kHandleService, &record)) return 0;
    return CopyTextCut(out, size, record.name);
}

int ServiceDelete(ServiceHandle service) {
    HandleRecord record;
    if (!FindServiceWithAccess(service, kServiceDelete, &record)) return 0;
    int lock = ServiceChannelLock(record.name);
    if (lock < 0) return 0;
    ChannelLockGuard guard{lock};
    RegistryKey key;
    if (!OpenServiceKey(record.name, &key)) return 0;
    ServiceChannelStatus s;
    // This one snapshot decides both branches below: an active service gets the mark, a stopped
    // one is removed at once. The channel lock keeps a start through StartLocked from slipping in
    // between.
    CurrentStatus(record.name, &s);
    int ok = 1;
    if (ServiceMarkedForDelete(record.name)) {
        SetLastErrorCode(kErrorServiceMarkedForDelete);
        ok = 0;
    } else if (IsActive(&s)) {
        // The running service keeps its key until it reports STOPPED.
        ok = SetDwordValue(key, "DeleteFlag", 1);
    }
    RegistryCloseKey(key);
    // Runs after the key is closed, and calls the removal directly because the lock that
    // FinishPendingDelete would take is already held here.
    if (ok && !IsActive(&s)) ok = ServiceRemoveFromDatabase(record.name);
    return ok;
}

int ServiceQueryStatusProcess(ServiceHandle service, ServiceStatus *status_r, ProcessId *pid_r) {
    HandleRecord record;
    if (!FindServiceWithAccess(service, kServiceQueryStatus, &record)) return 0;
    ServiceChannelStatus s;
    CurrentStatus(record.name, &s);
    // A status query also completes a delete that was waiting for the stop. The answer still comes
    // from the snapshot taken before the removal.
    if (!IsActive(&s)) FinishPendingDelete(record.name);
    *status_r = s.status;
    if (pid_r) *pid_r = IsActive(&s) ? s.pid : 0;
    return 1;
}

size_t ServiceQueryStatusText(ServiceHandle service, char *out, size_t size) {
    if (size == 0) return 0;
    // Set before any check, so the caller finds an empty string after a failure too. A return of 0
    // can mean no text, a stopped service or a refused handle.
    out[0] = '\0';
    HandleRecord record;
    if (!FindServiceWithAccess(service, kServiceQueryStatus, &record)) return 0;
    ServiceChannelStatus s;
    CurrentStatus(record.name, &s);
    return IsActive(&s) ? CopyTextCut(out, size, s.text) : 0;
}

int ServiceQueryStatus(ServiceHandle service, ServiceStatus *status_r) {
    return ServiceQueryStatusProcess(service, status_r, nullptr);
}

// Splits an image path into words: the first may be quoted, as may the arguments.
static std::vector<std::string> SplitCommandLine(const char *commandLine) {
    // Quotes switch quoting on and off anywhere in a word and are dropped. The path "C:\My
    // Apps\a.exe" in quotes followed by -n gives two words, C:\My Apps\a.exe and -n. An unclosed
    // quote runs to the end of the line, and an empty pair of quotes yields an empty word.
    // Backslashes are ordinary characters.
    std::vector<std::string> words;
    const char *c = commandLine;
    while (*c) {
        while (*c == ' ' || *c == '\t') c++;
        if (!*c) break;
        std::string word;
        int quoted = 0;
        while (*c && (quoted || (*c != ' ' && *c != '\t'))) {
            if (*c == '"')
                quoted = !quoted;
            else
                word += *c;
            c++;
        }
        words.push_back(word);
    }
    return words;
}

// The native file that the image path's first word names ("X.exe" runs X when there is no X.exe).
static int ResolveImage(const std::string &image, char *native, size_t size) {
    if (image.empty()) {
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    if (image[0] == '/') {
        // A shorter count means the path was cut, and a cut path could name a different file, so
        // it is refused.
        if (CopyTextCut(native, size, image) != image.size()) {
            SetLastErrorCode(kErrorFilenameExcedRange);
            return 0;
        }
    } else if (!TranslatePath(image.c_str(), native, size)) {
        return 0;
    }
    struct stat info;
    if (stat(native, &info) != 0) {
        size_t length = strlen(native);
        // Shortens the path in place: /opt/app/X.exe has 14 characters, so the terminator goes to
        // index 10 and leaves /opt/app/X. Requiring more than 4 characters keeps the result from
        // being empty.
        if (length > 4 && strcasecmp(native + length - 4, ".exe") == 0) {
            native[length - 4] = '\0';
            if (stat(native, &info) == 0) return 1;
        }
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    return 1;
}

// What a launch needs, built before fork so the child calls only async-signal-safe functions.
struct LaunchPlan {
    char image[kMaxPath * 2];
    std::vector<std::string> words;
    // Points into the strings of words, so words must not change once this is filled, and the plan
    // must stay where it is until the fork.
    std::vector<char *> argv;
    std::string marker;
    // Borrows the strings of environ and of marker, and ends with a null as execve requires.
    std::vector<char *> envp;
};

static int PrepareLaunch(const char *name, LaunchPlan *plan) {
    RegistryKey key;
    if (!OpenServiceKey(name, &key)) return 0;
    // Preset because the result of the query is ignored; only a Start value equal to
    // kServiceDisabled refuses the launch.
    uint32_t startType = kServiceDemandStart;
    QueryDwordValue(key, "Start", &startType);
    std::vector<char> imagePath(kMaxPath * 4);
    // One byte less than the buffer is offered, which leaves room for the terminator added below
    // in case the stored value has none.
    uint32_t type = 0, size = (uint32_t)imagePath.size() - 1;
    int found = RegistryQueryValue(key, "ImagePath", &type, imagePath.data(), &size);
    RegistryCloseKey(key);
    if (startType == kServiceDisabled) {
        SetLastErrorCode(kErrorServiceDisabled);
        return 0;
    }
    if (!found || (type != kRegSz && type != kRegExpandSz)) {
        SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    imagePath[size < imagePath.size() ? size : imagePath.size() - 1] = '\0';
    plan->words = SplitCommandLine(imagePath.data());
    if (plan->words.empty() || !ResolveImage(plan->words[0], plan->image, sizeof plan->image)) {
        if (plan->words.empty()) SetLastErrorCode(kErrorFileNotFound);
        return 0;
    }
    for (std::string &word : plan->words) plan->argv.push_back(word.data());
    plan->argv.push_back(nullptr);
    plan->marker = std::string(kServiceMarkerVariable) + "=" + name;
    size_t markerLength = strlen(kServiceMarkerVariable);
    // Drops an inherited marker, which is there when the starter is itself a service, so the child
    // sees just its own. Testing for the '=' keeps variables whose names merely begin with the
    // marker's name.
    for (char **variable = environ; variable && *variable; variable++) {
        if (strncmp(*variable, kServiceMarkerVariable, markerLength) == 0 &&
            (*variable)[markerLength] == '=')
            continue;
        plan->envp.push_back(*variable);
    }
    plan->envp.push_back(plan->marker.data());
    plan->envp.push_back(nullptr);
    return 1;
}

static int WriteAll(int fd, const void *data, size_t size) {
    const char *at = (const char *)data;
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        at += n;
        size -= (size_t)n;
    }
    return 1;
}

// Returns fewer bytes than asked at end of file or on an error. Callers compare the count with the
// full size to tell a complete message from none.
static ssize_t ReadFull(int fd, void *data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, (char *)data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

static void CloseBoth(int pipeFds[2]) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

// The child's part of a launch: wait for the manager's go, then exec. Only
// async-signal-safe calls from here on.
[[noreturn]] static void RunChild(const LaunchPlan *plan, int goRead, int errorWrite, int input,
                                  int output) {
    char go;
    // The image waits for the byte LaunchService sends after recording START_PENDING. Without this
    // wait a fast image could report its own status first and have it overwritten.
    if (read(goRead, &go, 1) != 1) _exit(127);
    // Copies made by dup2 do not inherit close-on-exec, so the standard streams survive the exec
    // while the originals close. In a foreground run both are -1 and the manager's streams stay in
    // use.
    if (input >= 0) dup2(input, 0);
    if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
    }
    execve(plan->image, plan->argv.data(), plan->envp.data());
    // Reached only when execve failed. The errno goes to the parent, which turns it into the
    // start's error code.
    int error = errno;
    ssize_t ignored = write(errorWrite, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Forks the image with the marker set and records it as START_PENDING before
// it may run. Detached: in its own session, never our child. Returns 1 with its pid.
static int LaunchService(const char *name, const LaunchPlan *plan, int detached, ProcessId *pid_r) {
    // A detached service holds neither the starter's terminal nor its pipes:
    // its output goes to the channel's output.log.
    int input = -1, output = -1;
    if (detached) {
        char outputPath[kMaxPath * 2];
        input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (ServiceChannelFile(name, "output.log", outputPath, sizeof outputPath))
            output = open(outputPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    // Closes the parent's copies on every return below; the child's copies go away at exec.
    struct OutputCloser {
        int input, output;
        ~OutputCloser() {
            if (input >= 0) close(input);
            if (output >= 0) close(output);
        }
    } outputCloser{input, output};
    // Starting at -1 lets CloseBoth run on all three pipes even when only the first could be made.
    int goPipe[2] = {-1, -1}, errorPipe[2] = {-1, -1}, pidPipe[2] = {-1, -1};
    if (pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0 ||
        pipe2(pidPipe, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        CloseBoth(goPipe);
        CloseBoth(errorPipe);
        CloseBoth(pidPipe);
        return 0;
    }
    pid_t first = fork();
    if (first < 0) {
        SetLastErrorFromErrno();
        CloseBoth(goPipe);
        CloseBoth(errorPipe);
        CloseBoth(pidPipe);
        return 0;
    }
    if (first == 0) {
        if (detached) {
            // The first child leads the new session and exits at once. The second is then no
            // session leader, so it cannot pick up a controlling terminal, and it is adopted by
            // another process, so the manager need not reap it.
            setsid();
            pid_t second = fork();
            if (second < 0) _exit(127);
            if (second > 0) {
                pid_t child = second;
                ssize_t ignored = write(pidPipe[1], &child, sizeof child);
                (void)ignored;
                _exit(0);
            }
        } else {
            // Its own process group, so a Ctrl-C at the terminal reaches only the manager.
            setpgid(0, 0);
        }
        RunChild(plan, goPipe[0], errorPipe[1], input, output);
    }
    // The parent must give up its own write ends of errorPipe and pidPipe, or the reads below
    // would never see end of file.
    close(goPipe[0]);
    close(errorPipe[1]);
    close(pidPipe[1]);
    goPipe[0] = errorPipe[1] = pidPipe[1] = -1;
    pid_t child = first;
    if (detached) {
        int status;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        // The first child writes the pid before it exits, so it is already in the pipe here. If
        // the second fork failed, nothing was written and the short read becomes kErrorGenFailure.
        if (ReadFull(pidPipe[0], &child, sizeof child) != (ssize_t)sizeof child) {
            SetLastErrorCode(kErrorGenFailure);
            CloseBoth(goPipe);
            CloseBoth(errorPipe);
            CloseBoth(pidPipe);
            return 0;
        }
    }
    close(pidPipe[0]);
    ServiceChannelStatus s = {};
    s.pid = child;
    // A pid can be reused by another process, and the start time stored beside it tells the two
    // apart. The ready field stays 0 until the dispatcher sets it.
    s.startTime = ProcessStartTime(child);
    s.status.type = kServiceOwnProcess;
    s.status.currentState = kServiceStartPending;
    int recorded = ServiceChannelWriteStatus(name, &s);
    uint32_t error = GetLastErrorCode();
    // Without the record the child must not run: closing the go pipe ends it.
    if (recorded) WriteAll(goPipe[1], "g", 1);
    close(goPipe[1]);
    int execError = 0;
    // End of file with no bytes means the exec succeeded, because close-on-exec shut the child's
    // write end. A full int is the errno of a failed exec.
    ssize_t n = ReadFull(errorPipe[0], &execError, sizeof execError);
    close(errorPipe[0]);
    if (!detached && (!recorded || n == (ssize_t)sizeof execError)) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!recorded) {
        SetLastErrorCode(error);
        return 0;
    }
    if (n == (ssize_t)sizeof execError) {
        // Replaces the START_PENDING record, as the image never ran.
        ServiceChannelStatus stopped = {};
        stopped.status.type = kServiceOwnProcess;
        stopped.status.currentState = kServiceStopped;
        ServiceChannelWriteStatus(name, &stopped);
        SetLastErrorCode(ErrorFromErrno(execError));
        return 0;
    }
    *pid_r = child;
    return 1;
}

// Uses the monotonic clock, so changing the system time neither shortens nor stretches a wait. A
// reading of 2 s and 500000000 ns gives 2500.
static uint64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

static void SleepShortly() {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Waits until the launched image's dispatcher serves its channel. Returns 1;
// 0 with kErrorServiceRequestTimeout when it ended first or never got there.
static int WaitForDispatcher(const char *name, ProcessId pid) {
    uint64_t deadline = NowMs() + kStartWaitMs;
    for (;;) {
        ServiceChannelStatus s;
        // The pid must match, so a record left by another run of the service is not taken for this
        // one. The record is polled about every 5 ms for up to 30 seconds.
        if (ServiceChannelReadStatus(name, &s) && s.pid == pid && s.ready) return 1;
        if (ProcessStartTime(pid) == 0 || NowMs() > deadline) break;
        SleepShortly();
    }
    SetLastErrorCode(kErrorServiceRequestTimeout);
    return 0;
}

// Checks and launches under the channel lock, so two starters never both launch.
static int StartLocked(const char *name, int detached, ProcessId *pid_r) {
    // Held through the whole wait for the dispatcher, so a start can keep the lock for about 30
    // seconds.
    int lock = ServiceChannelLock(name);
    if (lock < 0) return 0;
    ChannelLockGuard guard{lock};
    if (ServiceMarkedForDelete(name)) {
        SetLastErrorCode(kErrorServiceMarkedForDelete);
        return 0;
    }
    ServiceChannelStatus s;
    CurrentStatus(name, &s);
    if (IsActive(&s)) {
        SetLastErrorCode(kErrorServiceAlreadyRunning);
        return 0;
    }
    LaunchPlan plan;
    if (!PrepareLaunch(name, &plan)) return 0;
    if (!LaunchService(name, &plan, detached, pid_r)) return 0;
    if (WaitForDispatcher(name, *pid_r)) return 1;
    // Kept aside because the status calls below may change the last error, and the caller should
    // see why the start failed.
    uint32_t error = GetLastErrorCode();
    CurrentStatus(name, &s);
    // Only a process that is gone gets a STOPPED record. One that is merely slow keeps its own
    // record and so still counts as active for later starts.
    if (!ServiceProcessAlive(&s)) {
        ServiceChannelStatus stopped = {};
        stopped.status.type = kServiceOwnProcess;
        stopped.status.currentState = kServiceStopped;
        stopped.status.win32ExitCode = error;
        ServiceChannelWriteStatus(name, &stopped);
    }
    SetLastErrorCode(error);
    return 0;
}

int ServiceStart(ServiceHandle service) {
    HandleRecord record;
    if (!FindServiceWithAccess(service, kServiceStart, &record)) return 0;
    ProcessId pid;
    return StartLocked(record.name, 1, &pid);
}

// Stop needs the stop bit, pause and continue share one bit, and interrogate needs none.
static int ControlAccepted(uint32_t control, const ServiceStatus *status) {
    switch (control) {
    case kServiceControlStop: return (status->controlsAccepted & kServiceAcceptStop) != 0;
    case kServiceControlPause:
    case kServiceControlContinue: return (status->controlsAccepted & kServiceAcceptPauseContinue) != 0;
    default: return 1;
    }
}

// The default stands for interrogate. ServiceControl rejects numbers outside 1 to 4 beforehand, so
// an unknown control does not reach it.
static uint32_t ControlAccess(uint32_t control) {
    switch (control) {
    case kServiceControlStop: return kServiceStop;
    case kServiceControlPause:
    case kServiceControlContinue: return kServicePauseContinue;
    default: return kServiceInterrogate;
    }
}

// Sends one control over the channel socket and reads the handler's answer.
static int SendControl(const char *name, uint32_t control, ServiceStatus *status_r) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (!ServiceChannelFile(name, "control", address.sun_path, sizeof address.sun_path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    int channel = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (channel < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    struct ChannelCloser {
        int fd;
        ~ChannelCloser() { close(fd); }
    } closer{channel};
    // A refused connection means nobody serves the channel, so it is reported as not active.
    // ServiceRunForeground relies on that code to stop repeating its request.
    if (connect(channel, (struct sockaddr *)&address, sizeof address) != 0) {
        SetLastErrorCode(kErrorServiceNotActive);
        return 0;
    }
    ServiceControlRequest request = {control};
    // MSG_NOSIGNAL turns a vanished service into an error return; otherwise SIGPIPE could end the
    // manager.
    if (send(channel, &request, sizeof request, MSG_NOSIGNAL) != (ssize_t)sizeof request) {
        SetLastErrorCode(kErrorServiceNotActive);
        return 0;
    }
    ServiceControlReply reply = {};
    size_t got = 0;
    uint64_t deadline = NowMs() + kControlWaitMs;
    // A stream socket may deliver the reply in pieces, so bytes are gathered until the structure
    // is full. The deadline covers the whole reply, not each piece.
    while (got < sizeof reply) {
        uint64_t now = NowMs();
        if (now >= deadline) {
            SetLastErrorCode(kErrorServiceRequestTimeout);
            return 0;
        }
        struct pollfd wait = {channel, POLLIN, 0};
        // The check above keeps the timeout between 1 and 30000, so it is never negative, which
        // poll would take as no limit. When poll times out, the next pass finds the deadline
        // reached and reports it.
        int ready = poll(&wait, 1, (int)(deadline - now));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = recv(channel, (char *)&reply + got, sizeof reply - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastErrorCode(kErrorServiceNotActive);
            return 0;
        }
        got += (size_t)n;
    }
    // The service's own error is passed on as the last error, and status_r is left untouched.
    if (!reply.result) {
        SetLastErrorCode(reply.error);
        return 0;
    }
    *status_r = reply.status;
    return 1;
}

int ServiceControl(ServiceHandle service, uint32_t control, ServiceStatus *status_r) {
    HandleRecord record;
    if (!FindHandle(service, kHandleService, &record)) return 0;
    // Checked before the rights, because ControlAccess would treat an unknown number as
    // interrogate.
    if (control < kServiceControlStop || control > kServiceControlInterrogate) {
        SetLastErrorCode(kErrorInvalidServiceControl);
        return 0;
    }
    if (!FindServiceWithAccess(service, ControlAccess(control), &record)) return 0;
    ServiceChannelStatus s;
    // Both refusals below still fill status_r from this snapshot, so the caller can see the state
    // that caused them.
    CurrentStatus(record.name, &s);
    if (!IsActive(&s)) {
        *status_r = s.status;
        SetLastErrorCode(kErrorServiceNotActive);
        return 0;
    }
    if (!ControlAccepted(control, &s.status)) {
        *status_r = s.status;
        SetLastErrorCode(kErrorServiceCannotAcceptCtrl);
        return 0;
    }
    return SendControl(record.name, control, status_r);
}

// Made on the first foreground run and kept open afterwards. Both ends are non-blocking: the
// handler cannot hang on a full pipe, and the drain loop ends when the pipe is empty.
static int foregroundSignalPipe[2] = {-1, -1};

static void ForwardStopSignal(int) {
    // The handler may interrupt code that is about to read errno, so it puts the old value back. A
    // write that fails on a full pipe loses nothing, since the bytes already there request the
    // stop.
    int saved = errno;
    ssize_t ignored = write(foregroundSignalPipe[1], "s", 1);
    (void)ignored;
    errno = saved;
}

int ServiceRunForeground(ServiceHandle service, uint32_t *exitCode_r) {
    HandleRecord record;
    // Both rights are needed up front: without kServiceStop, each STOP sent from the loop would be
    // denied and tried again without end.
    if (!FindServiceWithAccess(service, kServiceStart | kServiceStop, &record)) return 0;
    if (foregroundSignalPipe[0] < 0 && pipe2(foregroundSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    struct sigaction stop = {}, oldInterrupt = {}, oldTerminate = {};
    stop.sa_handler = ForwardStopSignal;
    sigemptyset(&stop.sa_mask);
    // Installed before the start, so a Ctrl-C during a slow start waits in the pipe until the loop
    // reads it instead of ending the manager.
    sigaction(SIGINT, &stop, &oldInterrupt);
    sigaction(SIGTERM, &stop, &oldTerminate);
    // Puts the caller's handlers back on every return path, including a failed start.
    struct SignalRestorer {
        struct sigaction interrupt, terminate;
        ~SignalRestorer() {
            sigaction(SIGINT, &interrupt, nullptr);
            sigaction(SIGTERM, &terminate, nullptr);
        }
    } restorer{oldInterrupt, oldTerminate};

    ProcessId pid = 0;
    if (!StartLocked(record.name, 0, &pid)) {
        // A child that never reached its dispatcher is still ours to reap.
        if (pid > 0) {
            int status;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return 0;
    }
    int stopWanted = 0;
    for (;;) {
        int status = 0;
        // Does not block, because the loop must watch the signal pipe too. The poll timeout below
        // sets how soon an exit is noticed, about 100 ms at most while no stop is pending.
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            // An ordinary exit passes its code through. Death by a signal becomes 128 plus its
            // number, so SIGKILL (9) gives 137, as shells report it.
            if (WIFEXITED(status))
                *exitCode_r = (uint32_t)WEXITSTATUS(status);
            else
                *exitCode_r = 128 + (uint32_t)WTERMSIG(status);
            // The child has been reaped by now, so a delete requested while it ran can be
            // completed here.
            FinishPendingDelete(record.name);
            return 1;
        }
        if (ended < 0 && errno != EINTR) {
            SetLastErrorFromErrno();
            return 0;
        }
        struct pollfd wait = {foregroundSignalPipe[0], POLLIN, 0};
        // With a stop pending the timeout drops to 50 ms, which is also the pause between
        // attempts.
        if (poll(&wait, 1, stopWanted ? 50 : 100) > 0) {
            char drained[16];
            while (read(foregroundSignalPipe[0], drained, sizeof drained) > 0) {
            }
            stopWanted = 1;
        }
        if (stopWanted) {
            // A service still starting cannot take STOP yet: try again until it can.
            ServiceStatus current;
            // A delivered STOP, or a service that is no longer active, ends the attempts; other
            // errors leave stopWanted set. The loop then goes on until waitpid reports the exit.
            if (ServiceControl(service, kServiceControlStop, &current) ||
                GetLastErrorCode() == kErrorServiceNotActive)
                stopWanted = 0;
        }
    }
}
