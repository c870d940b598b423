// Fault points for tests: make file writes, flushes, moves, creates and deletes
// fail on purpose, as a failing or full disk would, to prove that callers never
// lose data. Process-wide; nothing outside tests sets them.
#pragma once
#include <cstdint>

// After afterWrites more successful FileWrite calls, every write and flush fails with error.
void FaultSetWriteFailure(uint32_t afterWrites, uint32_t error);
// After afterBytes more bytes, writes stop short and fail with kErrorDiskFull, as do flushes.
void FaultSetDiskFull(uint64_t afterBytes);
// Removes every fault and stops counting.
void FaultClear();

// The kinds of file operation that the counted fault points see.
enum : uint32_t {
    kFaultWrite = 0x01,   // FileWrite
    kFaultFlush = 0x02,   // FileFlush, FileFlushData
    kFaultMove = 0x04,    // PathMove, PathMoveReplace
    kFaultCreate = 0x08,  // FileOpen that may create or truncate, DirCreate
    kFaultDelete = 0x10,  // PathDelete, DirRemove
    kFaultAnyKind = 0x1F, // every kind above, the writing ones
    kFaultRead = 0x20,    // FileRead, as a network file system's read may fail once

};
// The nth operation (from 1) among kinds fails with error (kErrorDiskFull when 0),
// the others go ahead; nth 0 only counts. With lasting set it is a disk that
// fills up: only what takes room counts (creates, and writes that grow their
// file), and the nth and every later one fails.
void FaultSetNthOperation(uint32_t kinds, uint32_t nth, uint32_t error, int lasting);
// Counts the operations among kinds from now on and fails none.
void FaultStartCounting(uint32_t kinds);
// The operations counted since FaultStartCounting or FaultSetNthOperation.
uint32_t FaultOperationCount();

// For the file layer. Returns 0 when a write of size bytes on the open
// descriptor fd may go ahead; otherwise the NT error to report, with allowed_r
// the bytes that may still be written before it. A filling disk fails the
// write only where it grows the file.
uint32_t FaultCheckFileWrite(int fd, uint32_t size, uint32_t *allowed_r);
// Returns 0 when a flush may go ahead, otherwise the NT error to report.
uint32_t FaultCheckFlush();
// Returns 0 when a read may go ahead, otherwise the NT error to report.
uint32_t FaultCheckRead();
// Returns 0 when an operation of kind (one kFault* bit) may go ahead, otherwise the NT error.
uint32_t FaultCheckOperation(uint32_t kind);
