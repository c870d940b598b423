// Open files: NT dispositions, access and share modes over POSIX descriptors.
// A handle is the descriptor itself; a table beside it keeps the access the
// handle was opened with, so that a read-only handle cannot write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>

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
int DescriptorOf(FileHandle file, uint32_t need) {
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

// Read-ahead. Callers read lines and even single bytes, so each handle that
// reads keeps a block of the file beside it and serves small reads from it.
// While a handle has one, its position lives here and the descriptor's own
// is moved only before something that uses it (a write, setting the end).
// A block is dropped when any handle of this process changes the file
// (each file has a change count), and a read past its end goes to the file,
// so bytes appended by other processes are seen. Blocks are also dropped
// after every open in this process: another process hands a file over by
// its lock file or share modes, so what it wrote before is read afresh.
static constexpr uint32_t kReadAheadSize = 65536;
// A read after a jump takes this much; reads that go on where the block
// ended take twice as much each time, up to the whole block.
static constexpr uint32_t kReadAheadFirst = 4096;
static constexpr uint32_t kChangeCounts = 4096;

struct ReadAhead {
    std::mutex lock;
    int64_t position;   // the handle's position
    int kernelBehind;   // the descriptor's position may differ from position
    uint32_t key;       // the file's change count
    uint64_t changes;   // that count when the block was read
    uint64_t opens;     // fileOpens when the block was read
    int64_t start;      // file offset of bytes[0]
    uint32_t length;    // bytes held
    uint32_t window;    // bytes the next read takes
    char bytes[kReadAheadSize];
};
static std::atomic<ReadAhead *> readAheads[kHandleSlots];
// Which change count each open handle's file uses, plus one (0: not yet known).
static std::atomic<uint32_t> fileKeys[kHandleSlots];
// Files share counts by hash; a shared count only drops blocks needlessly.
static std::atomic<uint64_t> changeCounts[kChangeCounts];
static std::atomic<uint64_t> fileOpens;

// The change count of the file open as fd.
static uint32_t FileKeyOf(int fd) {
    uint32_t known = fileKeys[fd].load(std::memory_order_relaxed);
    if (known != 0) return known - 1;
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    uint64_t mixed = ((uint64_t)st.st_ino * 0x9E3779B97F4A7C15ULL) ^ ((uint64_t)st.st_dev * 0xC2B2AE3D27D4EB4FULL);
    uint32_t key = (uint32_t)(mixed >> 40) % kChangeCounts;
    fileKeys[fd].store(key + 1, std::memory_order_relaxed);
    return key;
}

// Tells every handle of this process that the file of fd changed.
void NoteFileChanged(int fd) {
    changeCounts[FileKeyOf(fd)].fetch_add(1, std::memory_order_acq_rel);
}

// The read-ahead of fd, made on first use; nullptr when there is no memory for one.
static ReadAhead *ReadAheadFor(int fd) {
    ReadAhead *ahead = readAheads[fd].load(std::memory_order_acquire);
    if (ahead != nullptr) return ahead;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return nullptr;
    ahead = new (std::nothrow) ReadAhead;
    if (ahead == nullptr) return nullptr;
    ahead->position = position;
    ahead->kernelBehind = 0;
    ahead->key = FileKeyOf(fd);
    ahead->changes = 0;
    ahead->opens = 0;
    ahead->start = 0;
    ahead->length = 0;
    ahead->window = kReadAheadFirst;
    // Two threads reading one handle at once share whichever block came first.
    ReadAhead *expected = nullptr;
    if (!readAheads[fd].compare_exchange_strong(expected, ahead, std::memory_order_acq_rel)) {
        delete ahead;
        return expected;
    }
    return ahead;
}

// Gives the descriptor its position back and drops the read-ahead of fd,
// before an operation that uses the descriptor's position. Returns 1, 0 with the last error set.
int DetachReadAhead(int fd) {
    ReadAhead *ahead = readAheads[fd].exchange(nullptr, std::memory_order_acq_rel);
    if (ahead == nullptr) return 1;
    int ok = 1;
    if (ahead->kernelBehind && lseek(fd, (off_t)ahead->position, SEEK_SET) < 0) {
        SetLastErrorFromErrno();
        ok = 0;
    }
    delete ahead;
    return ok;
}

// Reads at offset until size bytes or the end of the file. Returns the count, -1 with errno set.
static int64_t ReadAt(int fd, char *buffer, uint32_t size, int64_t offset) {
    uint32_t total = 0;
    while (total < size) {
        ssize_t n = pread(fd, buffer + total, size - total, (off_t)(offset + total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        total += (uint32_t)n;
    }
    return total;
}

// FileRead through the read-ahead. Returns as FileRead.
static int ReadThroughBlock(ReadAhead *ahead, int fd, char *buffer, uint32_t size, uint32_t *bytesRead_r) {
    std::lock_guard<std::mutex> hold(ahead->lock);
    if (changeCounts[ahead->key].load(std::memory_order_acquire) != ahead->changes ||
        fileOpens.load(std::memory_order_acquire) != ahead->opens)
        ahead->length = 0;
    ahead->kernelBehind = 1;
    uint32_t total = 0;
    while (total < size) {
        int64_t at = ahead->position;
        if (at >= ahead->start && at < ahead->start + (int64_t)ahead->length) {
            uint32_t offset = (uint32_t)(at - ahead->start);
            uint32_t take = ahead->length - offset;
            if (take > size - total) take = size - total;
            memcpy(buffer + total, ahead->bytes + offset, take);
            total += take;
            ahead->position += take;
            continue;
        }
        int64_t got = 0;
        if (size - total >= kReadAheadSize) {
            // A large read goes straight to the caller's buffer.
            got = ReadAt(fd, buffer + total, size - total, at);
            if (got > 0) {
                total += (uint32_t)got;
                ahead->position += got;
            }
        } else {
            int onward = ahead->length > 0 && at == ahead->start + (int64_t)ahead->length;
            ahead->window = !onward ? kReadAheadFirst : ahead->window < kReadAheadSize / 2 ? ahead->window * 2 : kReadAheadSize;
            uint32_t want = ahead->window > size - total ? ahead->window : size - total;
            // The counts are taken before the read, so a change during it drops the block next time.
            uint64_t changes = changeCounts[ahead->key].load(std::memory_order_acquire);
            uint64_t opens = fileOpens.load(std::memory_order_acquire);
            // Reading on, the block grows while it has room and nothing changed
            // since its bytes were read, so a step back is served from it too.
            int grows = onward && ahead->length + want <= kReadAheadSize && changes == ahead->changes &&
                        opens == ahead->opens;
            if (!grows) {
                ahead->length = 0;
                ahead->start = at;
            }
            ahead->changes = changes;
            ahead->opens = opens;
            got = ReadAt(fd, ahead->bytes + ahead->length, want, at);
            if (got > 0) ahead->length += (uint32_t)got;
        }
        if (got < 0) {
            SetLastErrorFromErrno();
            return 0;
        }
        if (got == 0) break;
    }
    if (bytesRead_r) *bytesRead_r = total;
    return 1;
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
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return kInvalidFile;

    int truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
    int mayCreate = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
    // Every open can read, because share modes are recorded with read locks.
    int flags = O_CLOEXEC | ((access & kAccessWrite) || truncates ? O_RDWR : O_RDONLY) |
                (parent.guarded ? O_NOFOLLOW : 0);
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
            fd = openat(parent.fd, parent.name, flags | O_CREAT | O_EXCL, NewFileMode(parent.guarded));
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
            fd = openat(parent.fd, parent.name, flags);
            if (fd < 0) {
                // A link where a guarded tree holds a file is refused, never followed.
                if (errno == ELOOP && parent.guarded) {
                    SetLastErrorCode(kErrorAccessDenied);
                    return kInvalidFile;
                }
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
        fileKeys[fd].store(0);
        fileOpens.fetch_add(1, std::memory_order_acq_rel);
        if (!created && truncates) NoteFileChanged(fd);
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

FileHandle FileOpenTemporary(const char *directory) {
    char native[PATH_MAX];
    if (!TranslateFilePath(directory, native)) return kInvalidFile;
    if (uint32_t fault = FaultCheckOperation(kFaultCreate)) {
        SetLastErrorCode(fault);
        return kInvalidFile;
    }
    int fd = open(native, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without nameless files: a named one, its name gone at once.
        char name[PATH_MAX];
        if (snprintf(name, sizeof name, "%s/.orvex-XXXXXX", native) < (int)sizeof name) {
            fd = mkostemp(name, O_CLOEXEC);
            if (fd >= 0) unlink(name);
        } else {
            errno = ENAMETOOLONG;
        }
    }
    if (fd < 0) {
        if (errno == ENOENT) SetNotFoundError(native);
        else SetLastErrorFromErrno();
        return kInvalidFile;
    }
    if (fd >= kHandleSlots) return CloseAndFail(fd, kErrorTooManyOpenFiles);
    fileKeys[fd].store(0);
    handleSlots[fd].store((uint8_t)(kSlotInUse | kAccessReadWrite));
    SetLastErrorCode(kErrorSuccess);
    return fd;
}

int FileTakeOwnerLock(FileHandle file, int wait) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    // One byte at the start: the share modes' locks lie far beyond it.
    struct flock hold = {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = 0;
    hold.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &hold) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return Fail(kErrorLockViolation);
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int FileNamedBy(FileHandle file, const char *path) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return 0;
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    struct stat opened = {}, named = {};
    if (fstat(fd, &opened) != 0 || lstat(native, &named) != 0) return 0;
    return opened.st_nlink > 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int FileClose(FileHandle file) {
    int fd = DescriptorOf(file, 0);
    if (fd < 0) return 0;
    handleSlots[fd].store(0);
    delete readAheads[fd].exchange(nullptr);
    fileKeys[fd].store(0);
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
    if (uint32_t fault = FaultCheckRead()) return Fail(fault);
    if (ReadAhead *ahead = ReadAheadFor(fd)) return ReadThroughBlock(ahead, fd, (char *)buffer, size, bytesRead_r);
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
    if (!DetachReadAhead(fd)) return 0;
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
    if (total > 0) NoteFileChanged(fd);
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
    if (ReadAhead *ahead = readAheads[fd].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(ahead->lock);
        if (whence == SEEK_END) {
            off_t end = lseek(fd, (off_t)offset, SEEK_END);
            if (end < 0) {
                SetLastErrorFromErrno();
                return -1;
            }
            ahead->position = end;
            ahead->kernelBehind = 0;
            return end;
        }
        // Moves only the handle's own position: reads come from the block or pread.
        int64_t base = whence == SEEK_CUR ? ahead->position : 0;
        if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
            SetLastErrorCode(ErrorFromErrno(EINVAL));
            return -1;
        }
        ahead->position = base + offset;
        ahead->kernelBehind = 1;
        return ahead->position;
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
    if (!DetachReadAhead(fd)) return 0;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(fd, position) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    NoteFileChanged(fd);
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

int FileFlushData(FileHandle file) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    if (uint32_t fault = FaultCheckFlush()) return Fail(fault);
    while (fdatasync(fd) != 0) {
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
