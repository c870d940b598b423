#include "platform/file_watch.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"

// What changes a watched name: writes in place, attributes (a touch), and a
// file made, removed or moved to or from it; the directory's own end too.
constexpr uint32_t kDirectoryEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int FileWatchOpen(FileWatch *watch) {
    watch->count = 0;
    watch->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->descriptor < 0) {
        SetLastErrorCode(errno == EMFILE || errno == ENFILE ? kErrorTooManyOpenFiles : kErrorNotEnoughMemory);
        return 0;
    }
    return 1;
}

int FileWatchAdd(FileWatch *watch, const char *path) {
    if (watch->descriptor < 0 || watch->count >= kFileWatchFiles) {
        SetLastErrorCode(kErrorInvalidParameter);
        return 0;
    }
    char native[PATH_MAX];
    if (!TranslatePath(path, native, sizeof native)) return 0;
    char *slash = strrchr(native, '/');
    if (slash == nullptr || slash[1] == '\0') {
        SetLastErrorCode(kErrorInvalidName);
        return 0;
    }
    FileWatch::Entry *entry = &watch->entries[watch->count];
    if (CopyTextCut(entry->name, sizeof entry->name, slash + 1) + 1 >= sizeof entry->name) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    *slash = '\0';
    // A second name in the same directory gets the directory's watch again.
    int directory = inotify_add_watch(watch->descriptor, native[0] ? native : "/", kDirectoryEvents);
    if (directory < 0) {
        SetLastErrorCode(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorNotEnoughMemory);
        return 0;
    }
    entry->directory = directory;
    ++watch->count;
    return 1;
}

// 1 when the notice concerns a watched name, or its directory went away.
static int ConcernsWatch(const FileWatch *watch, const struct inotify_event *event) {
    if (event->mask & IN_Q_OVERFLOW) return 1;  // notices were lost: any may have been ours
    for (int i = 0; i < watch->count; ++i) {
        if (watch->entries[i].directory != event->wd) continue;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return 1;
        if (event->len > 0 && EqualNoCase(event->name, watch->entries[i].name)) return 1;
    }
    return 0;
}

int FileWatchTakeChanges(FileWatch *watch) {
    if (watch->descriptor < 0) return 0;
    alignas(struct inotify_event) char buffer[4096];
    int changed = 0;
    for (;;) {
        ssize_t length = read(watch->descriptor, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return changed;
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= length;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + at);
            if (ConcernsWatch(watch, event)) changed = 1;
            at += (ssize_t)sizeof(struct inotify_event) + event->len;
        }
    }
}

void FileWatchClose(FileWatch *watch) {
    if (watch->descriptor >= 0) close(watch->descriptor);
    watch->descriptor = -1;
    watch->count = 0;
}

int SocketWaitReadableOrChanged(Socket s, FileWatch *watch, uint64_t until) {
    int notices = watch != nullptr ? watch->descriptor : -1;
    for (;;) {
        uint64_t now = TickCountMs();
        uint64_t left = now < until ? until - now : 0;
        struct pollfd waiters[2] = {{(int)s, POLLIN, 0}, {notices, POLLIN, 0}};
        int n = poll(waiters, 2, left > INT_MAX ? INT_MAX : (int)left);
        if (n < 0) {
            if (errno == EINTR) continue;
            SocketSetLastError(errno == EBADF ? kWsaENotSock : kWsaEInval);
            return kWaitFailed;
        }
        if (n == 0) {
            if (left > INT_MAX) continue;
            return kWaitTimedOut;
        }
        if (waiters[0].revents & POLLNVAL) {
            SocketSetLastError(kWsaENotSock);
            return kWaitFailed;
        }
        // A closed or failed connection counts as readable: the next recv tells which.
        if (waiters[0].revents != 0) return kWaitSocketReadable;
        if (FileWatchTakeChanges(watch)) return kWaitFileChanged;
    }
}
