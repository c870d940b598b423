// copy_file_range where both files allow it, pread and write where not (on
// older kernels or across file systems), with the fault points of FileWrite;
// sync_file_range to start writing early; a detached thread for the close.
#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_internal.h"
#include "platform/threads.h"

namespace {

// One step of a copy: the unit the fault points count, and what one kernel call is asked for.
constexpr uint32_t kCopyStep = 64u << 20;
constexpr uint32_t kBufferSize = 1u << 20;

// Errors with which the kernel says it cannot copy between these two files.
int CannotCopyInKernel(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Copies size bytes from in at *offset to out's position through buffer.
// Returns the bytes copied, -1 with errno set.
int64_t CopyThroughBuffer(int in, int64_t *offset, int out, uint32_t size, char *buffer) {
    uint32_t total = 0;
    while (total < size) {
        uint32_t want = size - total < kBufferSize ? size - total : kBufferSize;
        ssize_t got = pread(in, buffer, want, (off_t)*offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        ssize_t put = 0;
        while (put < got) {
            ssize_t n = write(out, buffer + put, (size_t)(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) {
                errno = ENOSPC;
                return -1;
            }
            put += n;
        }
        total += (uint32_t)got;
        *offset += got;
    }
    return total;
}

uint32_t CloseAside(void *argument) {
    FileClose((FileHandle)(intptr_t)argument);
    return 0;
}

}  // namespace

int FileCopyRange(FileHandle source, int64_t offset, FileHandle target, uint64_t length, uint64_t *copied_r) {
    *copied_r = 0;
    int in = DescriptorOf(source, kAccessRead);
    if (in < 0) return kFileCopyFailed;
    int out = DescriptorOf(target, kAccessWrite);
    if (out < 0 || !DetachReadAhead(out)) return kFileCopyFailed;
    if (offset < 0) {
        SetLastErrorCode(kErrorInvalidParameter);
        return kFileCopyFailed;
    }
    int result = kFileCopyInKernel;
    std::unique_ptr<char[]> buffer;
    loff_t at = offset;
    uint64_t total = 0;
    uint32_t error = 0;
    while (total < length && error == 0) {
        uint32_t step = length - total < kCopyStep ? (uint32_t)(length - total) : kCopyStep;
        uint32_t allowed = 0;
        uint32_t fault = FaultCheckFileWrite(out, step, &allowed);
        uint32_t moved = 0;
        int ended = 0;
        while (moved < allowed && !ended) {
            int64_t n;
            if (result == kFileCopyInKernel) {
                n = copy_file_range(in, &at, out, nullptr, allowed - moved, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && CannotCopyInKernel(errno)) {
                    result = kFileCopyBuffered;
                    continue;
                }
            } else {
                if (!buffer) buffer.reset(new (std::nothrow) char[kBufferSize]);
                if (!buffer) {
                    error = kErrorNotEnoughMemory;
                    break;
                }
                int64_t before = at;
                n = CopyThroughBuffer(in, &before, out, allowed - moved, buffer.get());
                if (n > 0) at = before;
            }
            if (n < 0) {
                error = ErrorFromErrno(errno);
                break;
            }
            if (n == 0) ended = 1;
            moved += (uint32_t)n;
        }
        total += moved;
        if (moved > 0) NoteFileChanged(out);
        if (error == 0) error = fault;
        if (ended) break;
    }
    *copied_r = total;
    if (error) {
        SetLastErrorCode(error);
        return kFileCopyFailed;
    }
    return result;
}

int FileStartWriteBack(FileHandle file, int64_t offset, int64_t length) {
    int fd = DescriptorOf(file, kAccessWrite);
    if (fd < 0) return 0;
    if (sync_file_range(fd, (off64_t)offset, (off64_t)length, SYNC_FILE_RANGE_WRITE) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int FileCloseInBackground(FileHandle file) {
    // The thread only closes: a small stack does.
    if (ThreadStartWithStack(CloseAside, (void *)(intptr_t)file, 64 * 1024)) return 1;
    FileClose(file);
    return 0;
}
