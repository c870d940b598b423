#include "platform/faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/errors.h"

enum FaultKind { kFaultNone, kFaultWriteFailure, kFaultDiskFull };

struct FaultState {
    FaultKind kind;
    uint64_t remaining;  // writes (write failure) or bytes (disk full) left before it strikes
    uint32_t error;
    int struck;          // once a fault has struck, it stays until cleared, as a dead disk would
};

// The counted fault: which operations it sees, how many it has seen, which one fails.
struct CountedFault {
    uint32_t kinds;
    uint32_t seen;
    uint32_t nth;  // 0 counts without failing
    uint32_t error;
    int lasting;
};

static std::mutex faultLock;
static FaultState faultState;
static CountedFault countedFault;
// Set while a filling disk is armed: only then does a write need to know whether it grows its file.
static std::atomic<int> fillingDisk{0};

void FaultSetWriteFailure(uint32_t afterWrites, uint32_t error) {
    std::lock_guard<std::mutex> guard(faultLock);
    faultState = {kFaultWriteFailure, afterWrites, error ? error : kErrorWriteFault, 0};
}

void FaultSetDiskFull(uint64_t afterBytes) {
    std::lock_guard<std::mutex> guard(faultLock);
    faultState = {kFaultDiskFull, afterBytes, kErrorDiskFull, 0};
}

void FaultClear() {
    std::lock_guard<std::mutex> guard(faultLock);
    faultState = {kFaultNone, 0, 0, 0};
    countedFault = {0, 0, 0, 0, 0};
    fillingDisk = 0;
}

void FaultSetNthOperation(uint32_t kinds, uint32_t nth, uint32_t error, int lasting) {
    std::lock_guard<std::mutex> guard(faultLock);
    countedFault = {kinds, 0, nth, error ? error : kErrorDiskFull, lasting};
    fillingDisk = lasting;
}

void FaultStartCounting(uint32_t kinds) { FaultSetNthOperation(kinds, 0, 0, 0); }

uint32_t FaultOperationCount() {
    std::lock_guard<std::mutex> guard(faultLock);
    return countedFault.seen;
}

// Counts an operation of kind (takesRoom: it would need room on the disk);
// the caller holds faultLock.
static uint32_t CountOperation(uint32_t kind, int takesRoom) {
    if (!(countedFault.kinds & kind)) return 0;
    if (countedFault.lasting && !takesRoom) return 0;
    uint32_t n = ++countedFault.seen;
    if (countedFault.nth == 0 || n < countedFault.nth) return 0;
    if (n == countedFault.nth || countedFault.lasting) return countedFault.error;
    return 0;
}

uint32_t FaultCheckOperation(uint32_t kind) {
    std::lock_guard<std::mutex> guard(faultLock);
    return CountOperation(kind, kind == kFaultCreate);
}

// FaultCheckFileWrite for a write that grows its file when grows is set.
static uint32_t CheckWrite(uint32_t size, int grows, uint32_t *allowed_r) {
    std::lock_guard<std::mutex> guard(faultLock);
    *allowed_r = size;
    if (uint32_t error = CountOperation(kFaultWrite, grows)) {
        *allowed_r = 0;
        return error;
    }
    if (faultState.kind == kFaultNone) return 0;
    if (!faultState.struck && faultState.kind == kFaultWriteFailure && faultState.remaining > 0) {
        faultState.remaining--;
        return 0;
    }
    if (!faultState.struck && faultState.kind == kFaultDiskFull && faultState.remaining >= size) {
        faultState.remaining -= size;
        return 0;
    }
    *allowed_r = faultState.struck || faultState.kind != kFaultDiskFull
                     ? 0
                     : (uint32_t)faultState.remaining;
    faultState.remaining = 0;
    faultState.struck = 1;
    return faultState.error;
}

uint32_t FaultCheckFileWrite(int fd, uint32_t size, uint32_t *allowed_r) {
    int grows = 1;
    if (fillingDisk) {
        struct stat st;
        off_t at = lseek(fd, 0, SEEK_CUR);
        grows = at < 0 || fstat(fd, &st) != 0 || (uint64_t)at + size > (uint64_t)st.st_size;
    }
    return CheckWrite(size, grows, allowed_r);
}

uint32_t FaultCheckRead() {
    std::lock_guard<std::mutex> guard(faultLock);
    return CountOperation(kFaultRead, 0);
}

uint32_t FaultCheckFlush() {
    std::lock_guard<std::mutex> guard(faultLock);
    if (uint32_t error = CountOperation(kFaultFlush, 0)) return error;
    return faultState.struck ? faultState.error : 0;
}
