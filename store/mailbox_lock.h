// The mailbox lock, a marker file beside the mailbox that every writer of the
// mailbox creates before and removes after its change, across processes; and
// the retried open of the UID index. Our holders also hold the lock file's
// owner lock (an operating-system lock that ends with its process) and say
// so in it, so that a lock file left by a writer that died is taken over at
// once; other programs' lock files only age out. A holder about to add to
// the mailbox file notes its size first, and a takeover cuts the file back.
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
// Takes the lock of path, waiting up to 50 s for a holder, taking over one
// left by a holder of ours that died (after undoing its unfinished addition)
// and removing another lock older than an hour. Returns 1 when the caller now
// holds it, 0 otherwise.
int LockMailbox(const char *path);
// Removes the lock of path, held or not. Returns 1.
int UnlockMailbox(const char *path);
// Notes in the held lock of path that the mailbox file is end bytes long
// before the holder adds to it: should the holder die before the index counts
// the addition, the next holder cuts it off. Returns 1 when noted.
int NoteMailboxEnd(const char *path, uint32_t end);

// What a lock file says of its holder.
struct LockFileNote {
    int ours;       // its holder holds the owner lock while the lock lives
    int hasEnd;     // its holder was adding to the mailbox file, which was
    uint32_t end;   // this long before
};
// Reads what the open lock file says. Returns 1 when it could be read.
int ReadLockFileNote(FileHandle file, LockFileNote *note_r);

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
