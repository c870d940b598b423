// NT error codes, kept per thread, so that log lines print the numbers an NT
// administrator knows.
#pragma once
#include <cstdint>

enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorBadFormat = 11,
    kErrorInvalidData = 13,
    kErrorOutOfMemory = 14,
    kErrorNotSameDevice = 17,
    kErrorNoMoreFiles = 18,
    kErrorWriteFault = 29,
    kErrorReadFault = 30,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorLockViolation = 33,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorCallNotImplemented = 120,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorModNotFound = 126,
    kErrorProcNotFound = 127,
    kErrorDirNotEmpty = 145,
    kErrorBadPathname = 161,
    kErrorBusy = 170,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorBadExeFormat = 193,
    kErrorMoreData = 234,
    kErrorDirectory = 267,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorBadConfiguration = 1610,
    kErrorRegistryCorrupt = 1015,
    kErrorRegistryIoFailed = 1016,
    kErrorKeyDeleted = 1018,
    kErrorKeyHasChildren = 1020,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceNoThread = 1054,
    kErrorServiceDatabaseLocked = 1055,
    kErrorServiceAlreadyRunning = 1056,
    kErrorInvalidServiceControl = 1052,
    kErrorServiceDisabled = 1058,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceSpecificError = 1066,
    kErrorServiceMarkedForDelete = 1072,
    kErrorServiceExists = 1073,
    kErrorResourceDataNotFound = 1812,
    kErrorResourceTypeNotFound = 1813,
    kErrorResourceNameNotFound = 1814,
    kErrorInvalidWindowHandle = 1400,
    kErrorTimeout = 1460,
};

// The calling thread's last error.
uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

// The NT code for a C library errno value.
uint32_t ErrorFromErrno(int errnoValue);

// Sets the thread's last error from the current errno; returns the NT code.
uint32_t SetLastErrorFromErrno();
