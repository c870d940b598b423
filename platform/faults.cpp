#include "platform/faults.h"

#include <mutex>

#include "platform/errors.h"

enum FaultKind { kFaultNone, kFaultWriteFailure, kFaultDiskFull };

struct FaultState {
    FaultKind kind;
    uint64_t remaining;  // writes (write failure) or bytes (disk full) left before it strikes
    uint32_t error;
    int struck;          // once a fault has struck, it stays until cleared, as a dead disk would
};

static std::mutex faultLock;
static FaultState faultState;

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
}

uint32_t FaultCheckWrite(uint32_t size, uint32_t *allowed_r) {
    std::lock_guard<std::mutex> guard(faultLock);
    *allowed_r = size;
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

uint32_t FaultCheckFlush() {
    std::lock_guard<std::mutex> guard(faultLock);
    return faultState.struck ? faultState.error : 0;
}
