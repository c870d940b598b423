// The mailbox lock, a marker file beside the mailbox that every writer of the
// mailbox creates before and removes after its change, across processes; and
// the retried open of the UID index.
#pragma once
#include <cstddef>

#include "platform/files.h"
#include "store/selection.h"

constexpr int kLockPolls = 500;
constexpr unsigned kLockPollMs = 100;
constexpr int64_t kStaleLockSeconds = 3600;
constexpr int kOpenAttempts = 40;
constexpr unsigned kOpenRetryMs = 100;

// Places the lock file name of path in out: main.mbx is locked by main.~bx, a
// longer extension gets ".l" added, a name without one ".~lk". Returns 1 when it fit.
int LockFileName(const char *path, char *out, size_t size);
// Takes the lock of path, waiting up to 50 s for a holder and removing a lock
// older than an hour. Returns 1 when the caller now holds it, 0 otherwise.
int LockMailbox(const char *path);
// Removes the lock of path, held or not. Returns 1.
int UnlockMailbox(const char *path);

// Releases a lock taken with LockMailbox once, on every way out of a scope or
// earlier when asked.
struct MailboxLockGuard {
    const char *path;
    void Release() {
        if (path != nullptr) UnlockMailbox(path);
        path = nullptr;
    }
    ~MailboxLockGuard() { Release(); }
};

enum IndexOpenMode : int {
    kIndexOpenRead = 0,   // reading, sharing reading and writing
    kIndexOpenWrite = 1,  // reading and writing, sharing only reading
};
// Opens the selection's indexPath in mode, retrying a conflicting open for
// about 4 s. Returns the file, or kInvalidFile (logged) after the last attempt;
// write mode fails at once without a selection or an indexPath.
FileHandle OpenWithRetry(Selection *selection, int mode);
