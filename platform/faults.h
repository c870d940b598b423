// Fault points for tests: make file writes and flushes fail on purpose, as a
// failing or full disk would, to prove that callers never lose data. Process-wide;
// nothing outside tests sets them.
#pragma once
#include <cstdint>

// After afterWrites more successful FileWrite calls, every write and flush fails with error.
void FaultSetWriteFailure(uint32_t afterWrites, uint32_t error);
// After afterBytes more bytes, writes stop short and fail with kErrorDiskFull, as do flushes.
void FaultSetDiskFull(uint64_t afterBytes);
// Removes every fault.
void FaultClear();

// For the file layer. Returns 0 when a write of size bytes may go ahead; otherwise the
// NT error to report, with allowed_r the bytes that may still be written before it.
uint32_t FaultCheckWrite(uint32_t size, uint32_t *allowed_r);
// Returns 0 when a flush may go ahead, otherwise the NT error to report.
uint32_t FaultCheckFlush();
