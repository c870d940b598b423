/*
 * Creates directories and files and forces owner-only modes even on ones that already exist,
 * turning errno into the last error on failure.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"

// mkdir that treats an existing directory as success.
static int MakeOneDirectory(const char *path, mode_t mode) {
    if (mkdir(path, mode) == 0) return 1;
    if (errno != EEXIST) return 0;
    struct stat status;
    if (stat(path, &status) != 0) return 0;
    // The stat succeeded, so errno is set by hand for the caller to report.
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return 0;
    }
    return 1;
}

int EnsurePrivateDirectory(const char *nativePath) {
    char path[PATH_MAX];
    size_t length = CopyTextCut(path, sizeof path, nativePath);
    // A cut copy is shorter than its source, so an overlong path is refused instead of created
    // under a shortened name.
    if (length == 0 || length != strlen(nativePath)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    // For /a/b/c this makes /a, then /a/b; c is left for the 0700 step.
    for (size_t i = 1; i < length; i++) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        int made = MakeOneDirectory(path, 0755);
        path[i] = '/';
        if (!made) {
            SetLastErrorFromErrno();
            return 0;
        }
    }
    if (!MakeOneDirectory(path, 0700) || chmod(path, 0700) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int EnsurePrivateFile(const char *nativePath) {
    // O_NOFOLLOW: a planted symbolic link must not redirect the store.
    int file = open(nativePath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // The mode given to open affects only a new file, so an existing one is tightened here.
    int ok = fchmod(file, 0600) == 0;
    if (!ok) SetLastErrorFromErrno();
    close(file);
    return ok;
}
