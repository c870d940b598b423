/*
 * Takes a file's identity from one fstat of an open descriptor, compares identities field by
 * field, and judges by the newer of the two times whether a state is old enough to rely on.
 * Equality alone can miss a rewrite of the same size within one clock tick, so the age test goes
 * with it.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <time.h>

#include "platform/errors.h"

int FileGetIdentity(FileHandle file, FileIdentity *identity_r) {
    *identity_r = FileIdentity{};
    struct stat st;
    if (file < 0 || fstat((int)file, &st) != 0) {
        SetLastErrorCode(kErrorInvalidHandle);
        return 0;
    }
    identity_r->device = (uint64_t)st.st_dev;
    identity_r->fileNumber = (uint64_t)st.st_ino;
    identity_r->size = (uint64_t)st.st_size;
    // Widened before the multiplication: 2 s and 5 ns give 2000000005.
    identity_r->changeNanoseconds = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
    identity_r->writeNanoseconds = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    return 1;
}

int SameFileIdentity(const FileIdentity *a, const FileIdentity *b) {
    return a->device == b->device && a->fileNumber == b->fileNumber && a->size == b->size &&
           a->changeNanoseconds == b->changeNanoseconds && a->writeNanoseconds == b->writeNanoseconds;
}

int64_t FileClockNowNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int FileIdentitySettled(const FileIdentity *identity) {
    constexpr int64_t kSettledNanoseconds = 100000000;  // far above any file clock's tick
    // A write time set ahead of the clock makes the difference below negative, so that file counts
    // as unsettled.
    int64_t changed = identity->changeNanoseconds > identity->writeNanoseconds ? identity->changeNanoseconds
                                                                              : identity->writeNanoseconds;
    return FileClockNowNanoseconds() - changed > kSettledNanoseconds;
}
