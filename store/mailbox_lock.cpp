#include "store/mailbox_lock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/crash_points.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "store/lock_recovery.h"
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

// The first line is what other programs know a lock of ours by; the second
// says that its holder holds the owner lock while it lives.
static constexpr char kLockMark[] = "imapsd\n";
static constexpr char kHeldLine[] = "held\n";

// The lock files this process holds, open with their owner lock. A thread
// holds few at a time and each is released by the thread that took it.
struct HeldLock {
    char name[kLockNameSize];
    FileHandle file;
    int ownerLocked;
};
static std::mutex heldLocksMutex;
static std::vector<HeldLock> heldLocks;

static void RememberHeldLock(const char *lockName, FileHandle file, int ownerLocked) {
    std::lock_guard<std::mutex> guard(heldLocksMutex);
    for (HeldLock &held : heldLocks)
        if (strcmp(held.name, lockName) == 0) {
            // A lock of ours removed as stale: its file is gone, its handle goes too.
            FileClose(held.file);
            held.file = file;
            held.ownerLocked = ownerLocked;
            return;
        }
    HeldLock held;
    CopyTextCut(held.name, sizeof held.name, lockName);
    held.file = file;
    held.ownerLocked = ownerLocked;
    heldLocks.push_back(held);
}

// Takes the held lock file of lockName out of the table. Returns kInvalidFile when none.
static FileHandle ForgetHeldLock(const char *lockName) {
    std::lock_guard<std::mutex> guard(heldLocksMutex);
    for (size_t i = 0; i < heldLocks.size(); i++)
        if (strcmp(heldLocks[i].name, lockName) == 0) {
            FileHandle file = heldLocks[i].file;
            heldLocks[i] = heldLocks.back();
            heldLocks.pop_back();
            return file;
        }
    return kInvalidFile;
}

// Writes the lock's text from its start: the mark, the held line when the
// owner lock is ours, and the note of the mailbox's end when given. Written
// over the old text and then cut to length, never emptied first: a writer
// killed between the two leaves its mark and held line, which every text of
// ours begins with, and a note ended by its line end.
static int WriteLockText(FileHandle file, int ownerLocked, const uint32_t *end) {
    char text[64];
    size_t used = FormatTextCut(text, sizeof text, "%s%s", kLockMark, ownerLocked ? kHeldLine : "");
    if (end != nullptr) used += FormatTextCut(text + used, sizeof text - used, "end %u\n", *end);
    uint32_t wrote = 0;
    // Written over and then cut to its length, never emptied first: a file
    // cut to nothing and written again is flushed to the disk when it is
    // closed (the file system guards a rewrite that way), a wait on every lock.
    if (FileSeek(file, 0, kSeekBegin) != 0 || !FileWrite(file, text, (uint32_t)used, &wrote) || wrote != used) return 0;
    CrashPoint("lock-noting");
    return FileSetEnd(file);
}

// Creates the lock file under lockName at once, failing when it exists.
// Returns the file, or kInvalidFile.
static FileHandle CreateLockFile(const char *lockName) {
    return FileOpen(lockName, kAccessReadWrite, kShareReadWrite, kCreateNew);
}

// Makes the lock whole, its owner lock held and its text written, under a
// name of this thread's own, and then gives it lockName at once, failing
// when that exists: a writer killed while making it never leaves a lock
// file without both, which no other writer could tell from another
// program's and take over. Returns the file with ownerLocked_r set, or
// kInvalidFile with the error of the name (kErrorFileExists when taken) or,
// when the file system cannot give a second name, kErrorNotSupported.
static FileHandle MakeWholeLockFile(const char *lockName, int *ownerLocked_r) {
    static std::atomic<uint32_t> made{0};
    char privateName[kLockNameSize + 40];
    FormatTextCut(privateName, sizeof privateName, "%s.%08X.%08X.%08X", lockName, (uint32_t)ProcessCurrentId(),
                  CurrentThreadId(), made++);
    FileHandle file = FileOpen(privateName, kAccessReadWrite, kShareReadWrite, kCreateNew);
    if (file == kInvalidFile) {
        SetLastErrorCode(kErrorNotSupported);
        return kInvalidFile;
    }
    // Nobody else knows the name yet: the owner lock is free.
    *ownerLocked_r = FileTakeOwnerLock(file, 0);
    int written = WriteLockText(file, *ownerLocked_r, nullptr);
    CrashPoint("lock-making");
    int named = written && PathLinkNew(privateName, lockName);
    uint32_t error = written ? GetLastErrorCode() : kErrorNotSupported;
    // Tried again: a name left would hold the lock's file open to no one's knowledge.
    RemoveLockFile(privateName);
    if (named) return file;
    FileClose(file);
    if (error != kErrorFileExists && error != kErrorAlreadyExists) error = kErrorNotSupported;
    SetLastErrorCode(error);
    return kInvalidFile;
}

// Creates the lock file, failing when it exists, and holds it. Returns 1 when made.
static int MakeLockFile(const char *lockName) {
    int ownerLocked = 0;
    FileHandle file = MakeWholeLockFile(lockName, &ownerLocked);
    if (file == kInvalidFile) {
        if (GetLastErrorCode() != kErrorNotSupported) return 0;
        // No second name here: the lock is made in place, its owner lock and
        // text following at once.
        file = CreateLockFile(lockName);
        if (file == kInvalidFile) return 0;
        CrashPoint("lock-making");
        // Another writer may be looking at the new file for a moment: wait for it.
        // Without the owner lock it is a lock all the same, one that only ages out.
        ownerLocked = FileTakeOwnerLock(file, 1);
        WriteLockText(file, ownerLocked, nullptr);
    }
    RememberHeldLock(lockName, file, ownerLocked);
    SetLastErrorCode(kErrorSuccess);
    return 1;
}

int ReadLockFileNote(FileHandle file, LockFileNote *note_r) {
    *note_r = LockFileNote{};
    char text[128];
    uint32_t got = 0;
    if (FileSeek(file, 0, kSeekBegin) != 0 || !FileRead(file, text, sizeof text, &got)) return 0;
    std::string_view rest(text, got);
    constexpr std::string_view mark(kLockMark), held(kHeldLine);
    if (rest.substr(0, mark.size()) != mark) return 1;
    rest.remove_prefix(mark.size());
    if (rest.substr(0, held.size()) != held) return 1;
    rest.remove_prefix(held.size());
    note_r->ours = 1;
    constexpr std::string_view endWord("end ");
    if (rest.substr(0, endWord.size()) != endWord) return 1;
    rest.remove_prefix(endWord.size());
    uint64_t end = 0;
    size_t digits = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
        end = end * 10 + (uint64_t)(rest[digits++] - '0');
    // A note cut short by the death of its writer is no note.
    if (digits == 0 || digits >= rest.size() || rest[digits] != '\n' || end > 0xFFFFFFFFull) return 1;
    note_r->hasEnd = 1;
    note_r->end = (uint32_t)end;
    return 1;
}

// Takes over a lock file of ours whose holder is gone: its owner lock is
// free, the file is still the one the name gives, and it says it is ours.
// What the holder was adding to the mailbox is cut off first. Returns 1 when
// the caller now holds the lock.
static int TakeLeftLock(const char *path, const char *lockName) {
    FileHandle file = FileOpen(lockName, kAccessReadWrite, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    LockFileNote note;
    if (!FileTakeOwnerLock(file, 0) || !FileNamedBy(file, lockName) || !ReadLockFileNote(file, &note) || !note.ours) {
        FileClose(file);
        return 0;
    }
    StoreLogLine("(%1!08X!) taking over lock %2!s!, left by a writer that ended\r\n",
                 {InsertNumber(CurrentThreadId()), InsertText(lockName)});
    if (note.hasEnd && !CutBackLeftAddition(path, note.end)) {
        // The mailbox keeps what it cannot be cut back from; the lock stays
        // for the next writer to try again.
        FileClose(file);
        return 0;
    }
    WriteLockText(file, 1, nullptr);
    RememberHeldLock(lockName, file, 1);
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
            if (TakeLeftLock(path, lockName)) return 1;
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
    // Removed before its owner lock ends: a free owner lock on a file that
    // still bears the name would read as a holder that died.
    FileHandle file = ForgetHeldLock(lockName);
    RemoveLockFile(lockName);
    if (file != kInvalidFile) FileClose(file);
    return 1;
}

int NoteMailboxEnd(const char *path, uint32_t end) {
    char lockName[kLockNameSize];
    if (!LockFileName(path, lockName, sizeof lockName)) return 0;
    std::lock_guard<std::mutex> guard(heldLocksMutex);
    for (const HeldLock &held : heldLocks)
        if (strcmp(held.name, lockName) == 0) return held.ownerLocked && WriteLockText(held.file, 1, &end);
    return 0;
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
