// Share modes between every open of a file, in this process or any other.
// Each open holds shared locks on one byte per access it has and one byte per
// access it denies; an open checks the opposite bytes for locks held by other
// opens. The check and the record happen under an exclusive flock guard, so two
// opens never both pass the check before either records.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/file_internal.h"

// Far beyond any data the system writes, and below the largest offset a lock may name.
static constexpr off_t kShareBase = (off_t)0x7fffffff00000000LL;
enum : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

int ShareGuardEnter(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

void ShareGuardLeave(int fd) { flock(fd, LOCK_UN); }

// Returns 1 when another open holds a lock on the byte.
static int ByteHeldByOther(int fd, off_t which) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShareBase + which;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return 1;  // cannot tell: refuse rather than share wrongly
    return probe.l_type != F_UNLCK;
}

static int HoldByte(int fd, off_t which) {
    struct flock hold = {};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = kShareBase + which;
    hold.l_len = 1;
    while (fcntl(fd, F_OFD_SETLK, &hold) != 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return 0;
    }
    return 1;
}

int ShareConflicts(int fd, uint32_t access, uint32_t share) {
    if ((access & kAccessRead) && ByteHeldByOther(fd, kDeniesRead)) return 1;
    if ((access & kAccessWrite) && ByteHeldByOther(fd, kDeniesWrite)) return 1;
    if (!(share & kShareRead) && ByteHeldByOther(fd, kHasRead)) return 1;
    if (!(share & kShareWrite) && ByteHeldByOther(fd, kHasWrite)) return 1;
    return 0;
}

int ShareRecord(int fd, uint32_t access, uint32_t share) {
    if ((access & kAccessRead) && !HoldByte(fd, kHasRead)) return 0;
    if ((access & kAccessWrite) && !HoldByte(fd, kHasWrite)) return 0;
    if (!(share & kShareRead) && !HoldByte(fd, kDeniesRead)) return 0;
    if (!(share & kShareWrite) && !HoldByte(fd, kDeniesWrite)) return 0;
    return 1;
}
