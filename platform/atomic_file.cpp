/*
 * Reads small files whole and replaces them through a temporary file and a rename, with locks
 * between processes and stat snapshots for noticing changes. A writer takes a lock into a
 * FileLockGuard, calls ReplaceFileAtomically and lets the guard's destructor release the lock. A
 * reader needs no lock, because the rename swaps the complete file in one step. Failures leave
 * their cause in the last error, translated from errno or set directly.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/errors.h"
#include "platform/text.h"

// Both times are kept because a program can set the modification time back, while the change time
// moves with any such call.
static void IdentityFromStat(const struct stat &st, FileIdentity *identity) {
    identity->device = (uint64_t)st.st_dev;
    identity->inode = (uint64_t)st.st_ino;
    identity->size = (int64_t)st.st_size;
    identity->modifiedSeconds = (int64_t)st.st_mtim.tv_sec;
    identity->modifiedNanoseconds = (int64_t)st.st_mtim.tv_nsec;
    identity->changedSeconds = (int64_t)st.st_ctim.tv_sec;
    identity->changedNanoseconds = (int64_t)st.st_ctim.tv_nsec;
}

int StatFileIdentity(const char *path, FileIdentity *identity_r) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) {
            SetLastErrorCode(kErrorFileNotFound);
            return 0;
        }
        SetLastErrorFromErrno();
        return -1;
    }
    IdentityFromStat(st, identity_r);
    return 1;
}

int SameFileIdentity(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedSeconds == b.changedSeconds &&
           a.changedNanoseconds == b.changedNanoseconds;
}

int FileIdentityIsRecent(const FileIdentity &identity) {
    // Inode numbers are reused and time stamps are coarse, so a file written
    // in the last two seconds is not trusted to be the one cached.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds are compared: changed at 100 and now 101 is recent, now 102 is not. A time
    // stamp in the future gives a negative difference and also counts as recent.
    return now.tv_sec - identity.changedSeconds < 2 || now.tv_sec - identity.modifiedSeconds < 2;
}

int ReadWholeFile(const char *path, size_t limit, std::string *text_r, FileIdentity *identity_r) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            SetLastErrorCode(kErrorFileNotFound);
            return 0;
        }
        SetLastErrorFromErrno();
        return -1;
    }
    // Asking the open descriptor rather than the path ties size and identity to the file being
    // read, even if another one is renamed over the path meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastErrorCode(kErrorAccessDenied);
        close(fd);
        return -1;
    }
    // Checked before the buffer is allocated; a file of exactly limit bytes is accepted.
    if ((uint64_t)st.st_size > limit) {
        SetLastErrorCode(kErrorInvalidData);
        close(fd);
        return -1;
    }
    std::string text;
    text.resize((size_t)st.st_size);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = read(fd, &text[done], text.size() - done);
        // A signal can interrupt the read before any byte arrives, which is no failure. This test
        // must come before the general error branch.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastErrorFromErrno();
            close(fd);
            return -1;
        }
        if (n == 0) break;  // shrunk while reading: keep what is there
        done += (size_t)n;
    }
    text.resize(done);
    close(fd);
    // The snapshot predates the read, so a write during the read can show up as a difference at
    // the next stat. Outputs are touched on success alone.
    if (identity_r) IdentityFromStat(st, identity_r);
    if (text_r) *text_r = std::move(text);
    return 1;
}

FileLockGuard::~FileLockGuard() {
    if (fd >= 0) close(fd);  // closing the descriptor releases the lock
}

// flock is released by the kernel when a holder dies, so a killed writer never blocks the rest.
static int LockDescriptor(int fd, FileLockGuard *guard) {
    // The callers pass the result of open directly, so errno still describes a failed open here.
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        close(fd);
        return 0;
    }
    // The guard now owns the descriptor. It must not hold one already, since the old value is
    // overwritten without being closed.
    guard->fd = fd;
    return 1;
}

int LockFileExclusive(const char *path, FileLockGuard *guard) {
    return LockDescriptor(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644), guard);
}

int LockDirectoryExclusive(const char *path, FileLockGuard *guard) {
    return LockDescriptor(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), guard);
}

// A rename is an entry in the directory, so the directory itself has to be flushed for it to
// survive a power loss.
static int SyncParentDirectory(const char *path) {
    char dir[PATH_MAX];
    CopyTextCut(dir, sizeof dir, path);
    char *slash = strrchr(dir, '/');
    if (!slash) return 1;
    // For "/hive" the slash is kept, giving "/"; "/etc/hive" becomes "/etc".
    if (slash == dir) slash[1] = '\0';
    else *slash = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    fsync(fd);
    close(fd);
    return 1;
}

int ReplaceFileAtomically(const char *path, const char *tempPath, std::string_view text,
                          mode_t mode, FileIdentity *identity_r) {
    struct stat existing;
    // An existing file keeps its own permission bits in place of the mode passed in.
    if (stat(path, &existing) == 0) mode = existing.st_mode & 07777;
    int fd = open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    // open applies the umask and ignores mode when the temporary file already exists, so the bits
    // are set explicitly.
    fchmod(fd, mode);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the translation.
            if (n == 0) errno = EIO;
            SetLastErrorFromErrno();
            close(fd);
            unlink(tempPath);
            return 0;
        }
        done += (size_t)n;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd) != 0) {
        SetLastErrorFromErrno();
        close(fd);
        unlink(tempPath);
        return 0;
    }
    close(fd);
    // rename works within one file system, so tempPath has to be on the same one as path.
    if (rename(tempPath, path) != 0) {
        SetLastErrorFromErrno();
        unlink(tempPath);
        return 0;
    }
    SyncParentDirectory(path);
    if (identity_r) {
        // After the rename: renaming may change the file's change time.
        struct stat st;
        if (stat(path, &st) == 0) IdentityFromStat(st, identity_r);
        else memset(identity_r, 0, sizeof *identity_r);
    }
    return 1;
}

int CreateNativeDirectories(const char *path) {
    char partial[PATH_MAX];
    size_t length = CopyTextCut(partial, sizeof partial, path);
    // A path cut to the buffer would create some other directory, so it is refused.
    if (length != strlen(path)) {
        SetLastErrorCode(kErrorFilenameExcedRange);
        return 0;
    }
    // For "/a/b" the text is cut at 2 and at 4, creating "/a" and then "/a/b". Starting at 1 skips
    // the leading slash, which would give an empty name.
    for (size_t i = 1; i <= length; i++) {
        if (i < length && partial[i] != '/') continue;
        char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0755) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return 0;
        }
        partial[i] = saved;
    }
    return 1;
}
