/*
 * Holds the last error code of each thread and maps errno values to NT codes for it.
 */
#include "platform/errors.h"

#include <cerrno>

static thread_local uint32_t lastErrorCode = kErrorSuccess;

uint32_t GetLastErrorCode() { return lastErrorCode; }

void SetLastErrorCode(uint32_t code) { lastErrorCode = code; }

// Several errno values share one code, so the mapping cannot be reversed; values not listed become
// kErrorGenFailure.
uint32_t ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EINVAL: return kErrorInvalidParameter;
    case EAGAIN: return kErrorSharingViolation;
    case EBUSY: return kErrorBusy;
    case EPIPE: return kErrorBrokenPipe;
    case EIO: return kErrorGenFailure;
    case ETIMEDOUT: return kErrorTimeout;
    case ENOSYS:
    case ENOTSUP: return kErrorNotSupported;
    default: return kErrorGenFailure;
    }
}

// Call it right after the failing call, since another library call in between may change errno.
// The code is returned as well, so a caller can pass it on without reading it back.
uint32_t SetLastErrorFromErrno() {
    uint32_t code = ErrorFromErrno(errno);
    SetLastErrorCode(code);
    return code;
}
