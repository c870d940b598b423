// What tells one state of a file from another without reading it: device,
// file number, size and the change and write times to the nanosecond.
#pragma once
#include <cstdint>

#include "platform/files.h"

struct FileIdentity {
    uint64_t device;
    uint64_t fileNumber;
    uint64_t size;
    int64_t changeNanoseconds;  // status change: moves with every write and cannot be set back
    int64_t writeNanoseconds;
};

// Returns 1 with the identity of an open file, 0 when it cannot be read.
int FileGetIdentity(FileHandle file, FileIdentity *identity_r);
// Returns 1 when both identities name the same file in the same state.
int SameFileIdentity(const FileIdentity *a, const FileIdentity *b);
// The current time in nanoseconds since 1970, on the clock file times use.
int64_t FileClockNowNanoseconds();
// Returns 1 when the file in this state has been left alone long enough that
// any later change moves its identity: times are kept to the clock's tick, so
// a file written a moment ago may change again under the same identity.
int FileIdentitySettled(const FileIdentity *identity);
