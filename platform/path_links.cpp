// Links: the test a tree walk asks, and the guarded trees below which the
// file functions reach every name without following one.
#include "platform/path_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/errors.h"
#include "platform/file_internal.h"
#include "platform/text.h"

int PathIsSymbolicLink(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    struct stat st;
    if (lstat(native, &st) != 0) return 0;
    return S_ISLNK(st.st_mode) ? 1 : 0;
}

// The guarded directories, native. Entries are only ever added: a reader
// takes the count and reads the entries below it without a lock.
static constexpr int kGuardedTrees = 64;
static char guardedTrees[kGuardedTrees][PATH_MAX];
static std::atomic<int> guardedCount{0};
static std::mutex guarding;

// Length of the guarded directory that native lies at or below (the longest
// that contains it), 0 when there is none.
static size_t GuardedRootOf(std::string_view native) {
    size_t best = 0;
    int count = guardedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++) {
        std::string_view root(guardedTrees[i]);
        if (root.size() <= best || native.substr(0, root.size()) != root) continue;
        if (native.size() == root.size() || native[root.size()] == '/' || root == "/") best = root.size();
    }
    return best;
}

int GuardDirectoryTree(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    size_t length = strlen(native);
    while (length > 1 && native[length - 1] == '/') native[--length] = '\0';
    std::lock_guard<std::mutex> hold(guarding);
    // Inside a guarded tree already: the outer directory guards it, its own name too.
    if (GuardedRootOf(native) > 0) return 1;
    int count = guardedCount.load(std::memory_order_relaxed);
    if (count >= kGuardedTrees) {
        SetLastErrorCode(kErrorNotEnoughMemory);
        return 0;
    }
    CopyTextCut(guardedTrees[count], sizeof guardedTrees[count], native);
    guardedCount.store(count + 1, std::memory_order_release);
    return 1;
}

int IsGuardedPath(const char *native) { return GuardedRootOf(native) > 0; }

NativeParent::~NativeParent() {
    if (fd != AT_FDCWD && fd >= 0) close(fd);
}

// Sets the error for a component that could not be opened as a directory
// below dir: a link is refused, anything else is a missing path.
static int FailComponent(int dir, const char *component, int error) {
    struct stat st;
    if (error == ENOENT) SetLastErrorCode(kErrorPathNotFound);
    else if (fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        SetLastErrorCode(kErrorAccessDenied);
    else if (error == ENOTDIR || error == ELOOP) SetLastErrorCode(kErrorPathNotFound);
    else SetLastErrorCode(ErrorFromErrno(error));
    return 0;
}

int OpenNativeParent(const char *native, NativeParent *parent_r) {
    parent_r->fd = AT_FDCWD;
    parent_r->name = native;
    parent_r->guarded = 0;
    std::string_view path(native);
    size_t root = GuardedRootOf(path);
    // Outside every guarded tree, or the guarded directory itself: as given.
    if (root == 0 || root == path.size()) return 1;
    size_t last = path.find_last_of('/');
    if (last == std::string_view::npos || last < root) return 1;

    char rootText[PATH_MAX];
    CopyTextCut(rootText, sizeof rootText, path.substr(0, root == 1 ? 1 : root));
    int dir = open(rootText, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        SetLastErrorCode(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errno));
        return 0;
    }
    // Each folder between the guarded directory and the last component.
    size_t at = root == 1 ? 1 : root + 1;
    while (at < last) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos || end > last) end = last;
        if (end > at) {
            char component[NAME_MAX + 1];
            if (end - at > NAME_MAX) {
                close(dir);
                SetLastErrorCode(kErrorFilenameExcedRange);
                return 0;
            }
            CopyTextCut(component, sizeof component, path.substr(at, end - at));
            int next = openat(dir, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                int error = errno;
                FailComponent(dir, component, error);
                close(dir);
                return 0;
            }
            close(dir);
            dir = next;
        }
        at = end + 1;
    }
    parent_r->fd = dir;
    parent_r->name = native + last + 1;
    parent_r->guarded = 1;
    return 1;
}
