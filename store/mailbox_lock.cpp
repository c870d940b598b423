#include "store/mailbox_lock.h"

#include <cstring>
#include <string_view>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "store/store_log.h"

// A mailbox path and the longest suffix a lock name adds.
static constexpr size_t kLockNameSize = kMaxPath + 8;

int LockFileName(const char *path, char *out, size_t size) {
    std::string_view text(path);
    size_t nameStart = text.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) {
        if (text.size() + 4 + 1 > size) return 0;
        FormatTextCut(out, size, "%s.~lk", path);
        return 1;
    }
    size_t extension = text.size() - dot;
    if (text.size() + 2 + 1 > size) return 0;
    if (extension == 1) {
        // A bare trailing dot: the name would be the path itself.
        FormatTextCut(out, size, "%s~", path);
    } else if (extension <= 4) {
        CopyTextCut(out, size, text);
        out[dot + 1] = '~';
    } else {
        FormatTextCut(out, size, "%s.l", path);
    }
    return 1;
}

// Logs numbered text 3:number with the lock file name when the trace is on.
static void TraceLock(uint32_t number, const char *lockName) { StoreTraceNumbered(number, {InsertText(lockName)}); }

static void RemoveLockFile(const char *lockName) {
    PathSetReadOnly(lockName, 0);
    // A lock left behind stops every writer of the mailbox for an hour: try again.
    for (int attempt = 0; attempt < 3 && !PathDelete(lockName) && PathExists(lockName); attempt++) {
    }
}

// Creates the lock file, failing when it exists. Returns 1 when made.
static int MakeLockFile(const char *lockName) {
    FileHandle file = FileOpen(lockName, kAccessWrite, kShareNone, kCreateNew);
    if (file == kInvalidFile) return 0;
    static const char kContent[] = "imapsd\n";
    uint32_t wrote = 0;
    FileWrite(file, kContent, sizeof kContent - 1, &wrote);
    FileClose(file);
    return 1;
}

int LockMailbox(const char *path) {
    char lockName[kLockNameSize];
    if (!LockFileName(path, lockName, sizeof lockName)) return 0;
    TraceLock(11222, lockName);
    // Mostly nobody holds it: made at once, without first looking for it.
    if (MakeLockFile(lockName)) return 1;
    int polls = 0;
    for (;;) {
        while (PathExists(lockName) && polls < kLockPolls) {
            SleepMs(kLockPollMs);
            polls++;
        }
        if (polls >= kLockPolls) {
            FileTime creation = 0;
            if (PathGetTimes(lockName, &creation, nullptr) &&
                FileTimeToUnixSeconds(FileTimeNow()) - FileTimeToUnixSeconds(creation) > kStaleLockSeconds) {
                TraceLock(11270, lockName);
                RemoveLockFile(lockName);
            }
        }
        if (PathExists(lockName)) {
            // Taken again by another writer before this one could: wait on.
            if (polls < kLockPolls) continue;
            TraceLock(11249, lockName);
            return 0;
        }
        if (MakeLockFile(lockName)) return 1;
        // Another writer made it between the test and the create: wait for it
        // like for any holder, within the same time.
        uint32_t error = GetLastErrorCode();
        if (error != kErrorFileExists && error != kErrorAlreadyExists && error != kErrorSharingViolation &&
            error != kErrorAccessDenied) {
            TraceLock(11251, lockName);
            return 0;
        }
        if (polls >= kLockPolls) {
            TraceLock(11251, lockName);
            return 0;
        }
        SleepMs(kLockPollMs);
        polls++;
    }
}

int UnlockMailbox(const char *path) {
    char lockName[kLockNameSize];
    if (!LockFileName(path, lockName, sizeof lockName)) return 1;
    TraceLock(11270, lockName);
    RemoveLockFile(lockName);
    return 1;
}

FileHandle OpenWithRetry(Selection *selection, int mode) {
    int write = mode == kIndexOpenWrite;
    if (write && (!selection || selection->indexPath[0] == '\0')) return kInvalidFile;
    if (!selection) return kInvalidFile;
    uint32_t access = write ? kAccessReadWrite : kAccessRead;
    uint32_t share = write ? kShareRead : kShareReadWrite;
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        FileHandle file = FileOpen(selection->indexPath, access, share, kOpenExisting);
        if (file != kInvalidFile) return file;
        SleepMs(kOpenRetryMs);
    }
    char text[kStoreTextSize];
    StoreMessageText(11276, text);
    char *cut = strchr(text, '\r');
    if (cut) *cut = '\0';
    StoreLogLine("(%1!08X!) %2!s! %3!s!\r\n",
               {InsertNumber(CurrentThreadId()), InsertText(text), InsertText(selection->indexPath)});
    return kInvalidFile;
}
