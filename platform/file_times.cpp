// NT file times, and the creation time that the system's code relies on to
// stay put for the life of a file: kept in an extended attribute written when
// the file is made, because POSIX has no settable birth time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/file_internal.h"

static const char kCreationAttribute[] = "user.orvex.ctime";
// Seconds from 1601-01-01 to 1970-01-01.
static constexpr int64_t kEpochDifference = 11644473600LL;
static constexpr int64_t kTicksPerSecond = 10000000LL;

FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    int64_t ticks = (seconds + kEpochDifference) * kTicksPerSecond + nanoseconds / 100;
    return ticks < 0 ? 0 : (FileTime)ticks;
}

int64_t FileTimeToUnixSeconds(FileTime time) {
    return (int64_t)(time / kTicksPerSecond) - kEpochDifference;
}

FileTime FileTimeNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

FileTime LastWriteTimeOf(const struct stat &st) {
    return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

static void EncodeTime(FileTime time, unsigned char out[8]) {
    for (int i = 0; i < 8; i++) out[i] = (unsigned char)(time >> (8 * i));
}

// Returns 1 with the time when value holds exactly one encoded time.
static int DecodeTime(const unsigned char *value, ssize_t length, FileTime *time_r) {
    if (length != 8) return 0;
    FileTime time = 0;
    for (int i = 0; i < 8; i++) time |= (FileTime)value[i] << (8 * i);
    *time_r = time;
    return 1;
}

int CreationTimeWrite(int fd, FileTime creation) {
    unsigned char value[8];
    EncodeTime(creation, value);
    if (fsetxattr(fd, kCreationAttribute, value, sizeof value, 0) != 0) {
        SetLastErrorCode(errno == ENOTSUP ? kErrorNotSupported : ErrorFromErrno(errno));
        return 0;
    }
    return 1;
}

// The file system's birth time, else the last-write time, for a file made by other means.
static FileTime BirthTimeOf(int dirFd, const char *name, int flags, const struct stat &st) {
    struct statx sx;
    if (statx(dirFd, name, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return LastWriteTimeOf(st);
}

FileTime CreationTimeOfFile(int fd, const struct stat &st) {
    unsigned char value[16];
    FileTime time;
    if (DecodeTime(value, fgetxattr(fd, kCreationAttribute, value, sizeof value), &time)) return time;
    return BirthTimeOf(fd, "", AT_EMPTY_PATH, st);
}

FileTime CreationTimeOfPath(const char *native, const struct stat &st) {
    unsigned char value[16];
    FileTime time;
    if (DecodeTime(value, getxattr(native, kCreationAttribute, value, sizeof value), &time)) return time;
    return BirthTimeOf(AT_FDCWD, native, 0, st);
}

int PathGetTimes(const char *path, FileTime *creation_r, FileTime *lastWrite_r) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return 0;
    struct stat st;
    if (parent.guarded) {
        // Read from the file itself, reached without a link.
        int fd = openat(parent.fd, parent.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (errno == ENOENT) SetNotFoundError(native);
            else if (errno == ELOOP) SetLastErrorCode(kErrorAccessDenied);
            else SetLastErrorFromErrno();
            if (fd >= 0) close(fd);
            return 0;
        }
        if (creation_r) *creation_r = CreationTimeOfFile(fd, st);
        if (lastWrite_r) *lastWrite_r = LastWriteTimeOf(st);
        close(fd);
        return 1;
    }
    if (stat(native, &st) != 0) {
        if (errno == ENOENT) SetNotFoundError(native);
        else SetLastErrorFromErrno();
        return 0;
    }
    if (creation_r) *creation_r = CreationTimeOfPath(native, st);
    if (lastWrite_r) *lastWrite_r = LastWriteTimeOf(st);
    return 1;
}
