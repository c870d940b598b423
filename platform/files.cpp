// Open files: NT dispositions, access and share modes over POSIX descriptors.
// A handle is the descriptor itself; a table beside it keeps the access the
// handle was opened with, so that a read-only handle cannot write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_internal.h"
#include "platform/paths.h"

static constexpr int kHandleSlots = 65536;
static constexpr uint8_t kSlotInUse = 0x80;
static std::atomic<uint8_t> handleSlots[kHandleSlots];

static int Fail(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

// The descriptor of an open handle whose access includes need; -1 with the last error set.
static int DescriptorOf(FileHandle file, uint32_t need) {
    if (file < 0 || file >= kHandleSlots || !(handleSlots[file].load() & kSlotInUse)) {
        SetLastErrorCode(kErrorInvalidHandle);
        return -1;
    }
    if (need & ~handleSlots[file].load()) {
        SetLastErrorCode(kErrorAccessDenied);
        return -1;
    }
    return (int)file;
}

// Closes fd and reports code; for the failure paths of FileOpen.
static FileHandle CloseAndFail(int fd, uint32_t code) {
    close(fd);
    SetLastErrorCode(code);
    return kInvalidFile;
}

FileHandle FileOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition) {
    if (access < kAccessRead || access > kAccessReadWrite || share > kShareReadWrite ||
        disposition < kCreateNew || disposition > kTruncateExisting) {
        SetLastErrorCode(kErrorInvalidParameter);
        return kInvalidFile;
    }
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return kInvalidFile;

    int truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
    int mayCreate = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
    // Every open can read, because share modes are recorded with read locks.
    int flags = O_CLOEXEC | ((access & kAccessWrite) || truncates ? O_RDWR : O_RDONLY);
    if (mayCreate || truncates) {
        if (uint32_t fault = FaultCheckOperation(kFaultCreate)) {
            SetLastErrorCode(fault);
            return kInvalidFile;
        }
    }

    // A file deleted between our open and our guard is not the file the path names: start again.
    uint32_t lastFailure = kErrorSharingViolation;
    for (int attempt = 0; attempt < 16; attempt++) {
        int created = 0;
        int fd = -1;
        if (mayCreate) {
            fd = open(native, flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                created = 1;
            } else if (errno != EEXIST) {
                if (errno == ENOENT) SetNotFoundError(native);
                else SetLastErrorFromErrno();
                return kInvalidFile;
            } else if (disposition == kCreateNew) {
                SetLastErrorCode(kErrorFileExists);
                return kInvalidFile;
            }
        }
        if (fd < 0) {
            fd = open(native, flags);
            if (fd < 0) {
                if (errno == ENOENT && mayCreate) {
                    lastFailure = kErrorFileNotFound;  // e.g. a link to nowhere: no create, no open
                    continue;
                }
                if (errno == ENOENT) SetNotFoundError(native);
                else SetLastErrorFromErrno();
                return kInvalidFile;
            }
        }
        struct stat st;
        if (fstat(fd, &st) != 0) return CloseAndFail(fd, ErrorFromErrno(errno));
        if (!S_ISREG(st.st_mode)) return CloseAndFail(fd, kErrorAccessDenied);
        // The read-only attribute binds everyone, the superuser too, as on NT.
        if (!created && ((access & kAccessWrite) || truncates) && IsReadOnlyMode(st.st_mode))
            return CloseAndFail(fd, kErrorAccessDenied);

        if (!ShareGuardEnter(fd)) return CloseAndFail(fd, GetLastErrorCode());
        if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ShareGuardLeave(fd);
            close(fd);
            lastFailure = kErrorSharingViolation;
            continue;
        }
        if (ShareConflicts(fd, access, share)) {
            ShareGuardLeave(fd);
            return CloseAndFail(fd, kErrorSharingViolation);
        }
        uint32_t code = 0;
        if (!ShareRecord(fd, access, share)) code = GetLastErrorCode();
        else if (!created && truncates && ftruncate(fd, 0) != 0) code = ErrorFromErrno(errno);
        if (code) {
            ShareGuardLeave(fd);
            return CloseAndFail(fd, code);
        }
        // Without extended attributes the birth time stands in, so a failure here is not fatal.
        if (created) CreationTimeWrite(fd, FileTimeNow());
        ShareGuardLeave(fd);

        if (fd >= kHandleSlots) return CloseAndFail(fd, kErrorTooManyOpenFiles);
        handleSlots[fd].store((uint8_t)(kSlotInUse | access));
        // As on NT, a successful open of a file that was there already says so.
        SetLastErrorCode(!created && (disposition == kCreateAlways || disposition == kOpenAlways)
                             ? kErrorAlreadyExists
                             : kErrorSuccess);
        return fd;
    }
    SetLastErrorCode(lastFailure);
    return kInvalidFile;
}

int FileClose(FileHandle file) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return 0;
    handleSlots[fd].store(0);
    if (close(fd) != 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int FileRead(FileHandle file, void *buffer, uint32_t size, uint32_t *bytesRead_r) {
    if (bytesRead_r) *bytesRead_r = 0;
    int fd = DescriptorOf(file, kAccessRead);
    if (fd < 0) return 0;
    uint32_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, (char *)buffer + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastErrorFromErrno();
            return 0;
        }
        if (n == 0) break;
        total += (uint32_t)n;
    }
    if (bytesRead_r) *bytesRead_r = total;
    return 1;
}

int FileWrite(FileHandle file, const void *buffer, uint32_t size, uint32_t *bytesWritten_r) {
    if (bytesWritten_r) *bytesWritten_r = 0;
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    uint32_t allowed;
    uint32_t fault = FaultCheckFileWrite(fd, size, &allowed);
    uint32_t total = 0;
    uint32_t error = 0;
    while (total < allowed) {
        ssize_t n = write(fd, (const char *)buffer + total, allowed - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? ErrorFromErrno(errno) : kErrorDiskFull;
            break;
        }
        total += (uint32_t)n;
    }
    if (bytesWritten_r) *bytesWritten_r = total;
    if (!error) error = fault;
    if (error) return Fail(error);
    return 1;
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return -1;
    int whence = origin == kSeekBegin ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR
                                                 : origin == kSeekEnd     ? SEEK_END
                                                                          : -1;
    if (whence < 0) {
        SetLastErrorCode(kErrorInvalidParameter);
        return -1;
    }
    off_t position = lseek(fd, (off_t)offset, whence);
    if (position < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    return position;
}

int64_t FileSize(FileHandle file) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    return st.st_size;
}

int FileSetEnd(FileHandle file) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(fd, position) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int FileFlush(FileHandle file) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    if (uint32_t fault = FaultCheckFlush()) return Fail(fault);
    while (fsync(fd) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int FileGetTimes(FileHandle file, FileTime *creation_r, FileTime *lastWrite_r) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    if (creation_r) *creation_r = CreationTimeOfFile(fd, st);
    if (lastWrite_r) *lastWrite_r = LastWriteTimeOf(st);
    return 1;
}

int FileSetCreationTime(FileHandle file, FileTime creation) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    return CreationTimeWrite(fd, creation);
}

int FileSetLastWriteTime(FileHandle file, FileTime lastWrite) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = FileTimeToUnixSeconds(lastWrite);
    times[1].tv_nsec = (long)(lastWrite % 10000000ULL) * 100;
    if (futimens(fd, times) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

FileCloser::~FileCloser() {
    if (file != kInvalidFile) FileClose(file);
}
