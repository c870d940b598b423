// Change notices for files named by path, and a wait on a socket that also
// ends when one of them changes.
//
// A file is watched by its name in its directory, not by the file itself: a
// rewrite that moves a new file over the old name is then still seen, where
// a watch on the old file would follow it out of use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

constexpr int kFileWatchFiles = 4;
constexpr int kFileWatchNameSize = 256;

struct FileWatch {
    int descriptor = -1;
    int count = 0;
    struct Entry {
        int directory;  // the system's number of the directory's watch
        char name[kFileWatchNameSize];
    } entries[kFileWatchFiles];
};

// Makes an empty watch. Returns 1, or 0 (last error set) when the system
// gives no more change notices to this process.
int FileWatchOpen(FileWatch *watch);
// Watches path (Windows or native) for writes, attribute changes, creation,
// removal and renames to or from its name; the file need not exist, its
// directory must. Returns 1 when watched, 0 when the table is full, the path
// does not fit or the directory cannot be watched (last error set).
int FileWatchAdd(FileWatch *watch, const char *path);
// Takes every notice waiting, without waiting for more. Returns 1 when one
// of them concerned a watched file (or a watched directory went away), 0
// when none did.
int FileWatchTakeChanges(FileWatch *watch);
// Ends the watch; an unopened or closed one is left as it is.
void FileWatchClose(FileWatch *watch);

enum SocketOrChangeResult : int {
    kWaitFailed = -1,        // the wait failed: the socket's last error says why
    kWaitTimedOut = 0,
    kWaitSocketReadable = 1,  // data, a close or an error waits on the socket
    kWaitFileChanged = 2,     // a watched file changed (its notices are taken); the socket is not readable
};
// Waits until s is readable or a notice concerns a watched file (notices
// about other names are taken and passed over), at most until the TickCountMs
// time until; a null or unopened watch is not waited on. Returns a
// SocketOrChangeResult.
int SocketWaitReadableOrChanged(Socket s, FileWatch *watch, uint64_t until);
