#include "platform/file_watch.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"

// What changes a watched name: writes in place, attributes (a touch), and a
// file made, removed or moved to or from it; the directory's own end too.
constexpr uint32_t kDirectoryEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One notice descriptor serves the whole process, however many watches are
// open: the system gives each user only so many (128 on many systems). Each
// watch has an event counter of its own that the notices concerning it
// raise; whoever reads the shared descriptor first hands its notices out.
// A thread of its own reads it as notices come, so that a watch's counter is
// raised while its owner waits on the counter alone.
struct WatchHub {
    std::mutex lock;
    int notices = -1;
    std::vector<FileWatch *> watches;          // open watches
    std::vector<std::pair<int, int>> counts;  // directory watch -> watches using it
};

static WatchHub &Hub() {
    static WatchHub *hub = new WatchHub;  // lives as long as the process: its reader may run to the end
    return *hub;
}

static void Raise(const FileWatch *watch) {
    uint64_t one = 1;
    ssize_t written = write(watch->descriptor, &one, sizeof one);
    (void)written;  // a full counter is raised already
}

// 1 when the notice concerns one of the watch's names, or its directory went away.
static int ConcernsWatch(const FileWatch *watch, const struct inotify_event *event) {
    for (int i = 0; i < watch->count; ++i) {
        if (watch->entries[i].directory != event->wd) continue;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return 1;
        if (event->len > 0 && EqualNoCase(event->name, watch->entries[i].name)) return 1;
    }
    return 0;
}

// Reads every notice waiting and raises the watches they concern. Holds the hub's lock.
static void HandOutNotices(WatchHub &hub) {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(hub.notices, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return;
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= length;) {
            const struct inotify_event *event = (const struct inotify_event *)(buffer + at);
            for (const FileWatch *watch : hub.watches)
                // Notices were lost: any may have been a watch's.
                if ((event->mask & IN_Q_OVERFLOW) || ConcernsWatch(watch, event)) Raise(watch);
            at += (ssize_t)sizeof(struct inotify_event) + event->len;
        }
    }
}

static void ReadNoticesForever(WatchHub *hub) {
    struct pollfd waiter = {hub->notices, POLLIN, 0};
    for (;;) {
        if (poll(&waiter, 1, -1) < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> held(hub->lock);
        HandOutNotices(*hub);
    }
}

// Opens the shared descriptor and its reader once. Holds the hub's lock.
static int StartHub(WatchHub &hub) {
    if (hub.notices >= 0) return 1;
    int notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0) return 0;
    hub.notices = notices;
    std::thread(ReadNoticesForever, &hub).detach();
    return 1;
}

int FileWatchOpen(FileWatch *watch) {
    watch->count = 0;
    WatchHub &hub = Hub();
    std::lock_guard<std::mutex> held(hub.lock);
    if (!StartHub(hub) || (watch->descriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
        watch->descriptor = -1;
        SetLastErrorCode(errno == EMFILE || errno == ENFILE ? kErrorTooManyOpenFiles : kErrorNotEnoughMemory);
        return 0;
    }
    hub.watches.push_back(watch);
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
    WatchHub &hub = Hub();
    std::lock_guard<std::mutex> held(hub.lock);
    // A directory watched already, by this watch or another, gets its watch again.
    int directory = inotify_add_watch(hub.notices, native[0] ? native : "/", kDirectoryEvents);
    if (directory < 0) {
        SetLastErrorCode(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorNotEnoughMemory);
        return 0;
    }
    auto used = std::find_if(hub.counts.begin(), hub.counts.end(),
                             [directory](const std::pair<int, int> &c) { return c.first == directory; });
    if (used == hub.counts.end())
        hub.counts.push_back({directory, 1});
    else
        used->second++;
    entry->directory = directory;
    ++watch->count;
    return 1;
}

int FileWatchTakeChanges(FileWatch *watch) {
    if (watch->descriptor < 0) return 0;
    {
        // Notices not handed out yet are taken now, so that a change made
        // before this call is always found.
        WatchHub &hub = Hub();
        std::lock_guard<std::mutex> held(hub.lock);
        HandOutNotices(hub);
    }
    uint64_t raised = 0;
    return read(watch->descriptor, &raised, sizeof raised) == (ssize_t)sizeof raised && raised > 0;
}

void FileWatchClose(FileWatch *watch) {
    if (watch->descriptor < 0) {
        watch->count = 0;
        return;
    }
    WatchHub &hub = Hub();
    {
        std::lock_guard<std::mutex> held(hub.lock);
        hub.watches.erase(std::remove(hub.watches.begin(), hub.watches.end(), watch), hub.watches.end());
        // A directory no other watch uses is watched no more.
        for (int i = 0; i < watch->count; ++i) {
            int directory = watch->entries[i].directory;
            for (size_t c = 0; c < hub.counts.size(); ++c) {
                if (hub.counts[c].first != directory) continue;
                if (--hub.counts[c].second == 0) {
                    inotify_rm_watch(hub.notices, directory);
                    hub.counts.erase(hub.counts.begin() + (ptrdiff_t)c);
                }
                break;
            }
        }
    }
    close(watch->descriptor);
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
