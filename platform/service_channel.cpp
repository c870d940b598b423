/*
 * Gives each service a directory under the machine root, where its process and the manager meet
 * through a status file, a control socket and a lock, and ties that directory to the service's
 * registry key. The path builders come first and the other functions go through them, so a path
 * that does not fit ends an operation early. The status file is replaced by rename, so it can be
 * read without the lock. A process is recognised by pid and start time together, and removal takes
 * the registry key before the channel's files.
 */
#include "platform/service_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

// The name becomes a directory name and a registry key name, so the separators of both are
// refused, as are . and .., which would lead out of the service's own directory. Bytes from 0x80
// up pass, which lets UTF-8 names through.
int ServiceNameValid(const char *name) {
    if (!name || !name[0]) return 0;
    // Looks at most one byte past the limit, enough to tell that a name is too long.
    size_t length = strnlen(name, kMaxServiceName + 1);
    if (length > kMaxServiceName) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return 0;
    }
    return 1;
}

int ServiceKeyPath(const char *name, char *out, size_t size) {
    int n = snprintf(out, size, "SYSTEM\\CurrentControlSet\\Services\\%s", name);
    // snprintf returns the length it needed without the terminator, so n == size already means a
    // cut path: the 34 characters of prefix and a 5-letter name give 39 and need a size of 40.
    return n > 0 && (size_t)n < size;
}

int ServiceChannelDirectory(const char *name, char *out, size_t size) {
    int n = snprintf(out, size, "%s/services/", MachineRoot());
    if (n <= 0 || (size_t)n >= size) return 0;
    size_t at = (size_t)n;
    // Lower case gives Foo and foo one channel, in step with the dispatcher's caseless name match.
    // The cast keeps bytes above 0x7f from reaching tolower as negative values.
    for (const char *c = name; *c; c++) {
        // Keeps a byte free for the terminator; after a 0 the text in out is not usable.
        if (at + 1 >= size) return 0;
        out[at++] = (char)tolower((unsigned char)*c);
    }
    out[at] = '\0';
    return 1;
}

int ServiceChannelFile(const char *name, const char *file, char *out, size_t size) {
    char directory[kMaxPath * 2];
    if (!ServiceChannelDirectory(name, directory, sizeof directory)) return 0;
    int n = snprintf(out, size, "%s/%s", directory, file);
    return n > 0 && (size_t)n < size;
}

static int MakeDirectory(const char *path) {
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

int ServiceChannelCreate(const char *name) {
    char path[kMaxPath * 2];
    // mkdir makes one level at a time, so the root and services must exist before the service's
    // own directory.
    if (FormatTextCut(path, sizeof path, "%s", MachineRoot()) == 0 || !MakeDirectory(path) ||
        FormatTextCut(path, sizeof path, "%s/services", MachineRoot()) == 0 ||
        !MakeDirectory(path)) {
        SetLastErrorFromErrno();
        return 0;
    }
    if (!ServiceChannelDirectory(name, path, sizeof path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    if (!MakeDirectory(path)) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int ServiceChannelReadStatus(const char *name, ServiceChannelStatus *status_r) {
    char path[kMaxPath * 2];
    if (!ServiceChannelFile(name, "status", path, sizeof path)) return 0;
    FILE *file = fopen(path, "r");
    if (!file) return 0;
    // Filled locally and copied out at the end, so the caller's record stays untouched unless all
    // ten numbers were read.
    ServiceChannelStatus s = {};
    int pid = 0, ready = 0;
    // fscanf stops right behind the last number, so the line break is still to be read before the
    // text line. A file without that line still gives a valid status, with empty text.
    int fields = fscanf(file,
                        "%d %" SCNu64 " %d %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32
                        " %" SCNu32 " %" SCNu32,
                        &pid, &s.startTime, &ready, &s.status.type, &s.status.currentState,
                        &s.status.controlsAccepted, &s.status.win32ExitCode,
                        &s.status.serviceSpecificExitCode, &s.status.checkPoint,
                        &s.status.waitHint);
    // The status text, on a line of its own.
    if (fields == 10 && fgetc(file) == '\n' && fgets(s.text, sizeof s.text, file))
        s.text[strcspn(s.text, "\r\n")] = '\0';
    fclose(file);
    if (fields != 10) return 0;
    s.pid = pid;
    s.ready = ready;
    *status_r = s;
    return 1;
}

int ServiceChannelWriteStatus(const char *name, const ServiceChannelStatus *s) {
    char path[kMaxPath * 2], temporary[kMaxPath * 2 + 32];
    if (!ServiceChannelFile(name, "status", path, sizeof path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    // The pid keeps the temporary files of two processes apart. Threads of one process share the
    // name and need their own lock, as the dispatcher has in statusMutex.
    FormatTextCut(temporary, sizeof temporary, "%s.%d.tmp", path, (int)getpid());
    FILE *file = fopen(temporary, "w");
    if (!file) {
        SetLastErrorFromErrno();
        return 0;
    }
    fprintf(file, "%d %" PRIu64 " %d %u %u %u %u %u %u %u\n", (int)s->pid, s->startTime, s->ready,
            s->status.type, s->status.currentState, s->status.controlsAccepted,
            s->status.win32ExitCode, s->status.serviceSpecificExitCode, s->status.checkPoint,
            s->status.waitHint);
    fprintf(file, "%.*s\n", (int)strcspn(s->text, "\r\n"), s->text);
    int written = fflush(file) == 0;
    // fclose runs whatever fflush returned; a failure of either leaves the old status file in
    // place.
    written = (fclose(file) == 0) && written;
    if (!written || rename(temporary, path) != 0) {
        SetLastErrorFromErrno();
        unlink(temporary);
        return 0;
    }
    return 1;
}

// Empties the directory but leaves it and the lock file standing. If the lock were unlinked, the
// next open would create a second file, and two processes could both believe they hold the lock.
void ServiceChannelRemove(const char *name) {
    char directory[kMaxPath * 2];
    if (!ServiceChannelDirectory(name, directory, sizeof directory)) return;
    DIR *listing = opendir(directory);
    if (listing) {
        while (struct dirent *entry = readdir(listing)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            // The lock file stays: another process may hold it right now.
            if (strcmp(entry->d_name, "lock") == 0) continue;
            char path[kMaxPath * 3];
            FormatTextCut(path, sizeof path, "%s/%s", directory, entry->d_name);
            unlink(path);
        }
        closedir(listing);
    }
}

int ServiceChannelLock(const char *name) {
    char path[kMaxPath * 2];
    if (!ServiceChannelCreate(name)) return -1;
    if (!ServiceChannelFile(name, "lock", path, sizeof path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return -1;
    }
    int lock = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    // Blocks until the present holder lets go; a wait broken by a signal is taken up again.
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            SetLastErrorFromErrno();
            close(lock);
            return -1;
        }
    }
    return lock;
}

void ServiceChannelUnlock(int lock) {
    if (lock >= 0) close(lock);
}

uint64_t ProcessStartTime(ProcessId pid) {
    if (pid <= 0) return 0;
    char path[64], text[1024];
    FormatTextCut(path, sizeof path, "/proc/%d/stat", (int)pid);
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    ssize_t n = read(file, text, sizeof text - 1);
    close(file);
    if (n <= 0) return 0;
    text[n] = '\0';
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    char *field = strrchr(text, ')');
    if (!field) return 0;
    field++;
    // With "7 (a) b) S 1 ..." the scan starts at " S 1": the state is kept, 18 fields are skipped
    // and the next number is the start time. Skipped fields are not counted, so success is 2.
    char state = 0;
    unsigned long long startTime = 0;
    // Fields 3 (state) to 22 (start time).
    if (sscanf(field, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &state, &startTime) != 2)
        return 0;
    if (state == 'Z' || state == 'X' || state == 'x') return 0;
    // 0 means "not running" to callers, so a start time of 0 ticks is returned as 1.
    return startTime ? startTime : 1;
}

int ServiceProcessAlive(const ServiceChannelStatus *status) {
    if (status->pid <= 0) return 0;
    uint64_t startTime = ProcessStartTime(status->pid);
    if (startTime == 0) return 0;
    // Without a recorded start time the pid alone decides. Otherwise a record of 5000 against 9000
    // for the running process means that the pid was reused.
    return status->startTime == 0 || status->startTime == startTime;
}

int ServiceMarkedForDelete(const char *name) {
    char keyPath[kMaxKeyPath + 1];
    if (!ServiceKeyPath(name, keyPath, sizeof keyPath)) return 0;
    RegistryKey key;
    if (!RegistryOpenKey(keyPath, &key)) return 0;
    uint32_t type = 0, flag = 0, size = sizeof flag;
    int marked = RegistryQueryValue(key, "DeleteFlag", &type, &flag, &size) && type == kRegDword &&
                 flag != 0;
    RegistryCloseKey(key);
    return marked;
}

// Deletes a key after its subkeys, deepest first.
static int DeleteKeyTree(const char *path, int depth) {
    // The service key is depth 0, so a key at depth 33 makes the whole removal fail.
    if (depth > 32) return 0;
    RegistryKey key;
    // A key that is already gone counts as deleted, so a removal can be repeated.
    if (!RegistryOpenKey(path, &key)) return GetLastErrorCode() == kErrorFileNotFound;
    char child[kMaxKeyPath + 1], childPath[kMaxKeyPath + 1];
    int ok = 1;
    // Always take the first subkey: each one found is deleted before the next look.
    while (ok && RegistryEnumKey(key, 0, child, sizeof child)) {
        int n = snprintf(childPath, sizeof childPath, "%s\\%s", path, child);
        ok = n > 0 && (size_t)n < sizeof childPath && DeleteKeyTree(childPath, depth + 1);
    }
    RegistryCloseKey(key);
    return ok && RegistryDeleteKey(path);
}

int ServiceRemoveFromDatabase(const char *name) {
    char keyPath[kMaxKeyPath + 1];
    if (!ServiceKeyPath(name, keyPath, sizeof keyPath)) {
        SetLastErrorCode(kErrorInvalidName);
        return 0;
    }
    // While the key cannot be deleted, the channel's files stay too.
    if (!DeleteKeyTree(keyPath, 0)) return 0;
    ServiceChannelRemove(name);
    return 1;
}
