// Whole-file reads and atomic replacement, for the small text files that
// several processes rewrite (the registry hive, profile files).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Identity of a file's contents as seen by stat: a rewrite by rename changes it.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modifiedSeconds;
    int64_t modifiedNanoseconds;
    int64_t changedSeconds;
    int64_t changedNanoseconds;
};

// Identity of the file at path. Returns 1, 0 when it does not exist, -1 on an error.
int StatFileIdentity(const char *path, FileIdentity *identity_r);

// Returns 1 when a and b name the same contents.
int SameFileIdentity(const FileIdentity &a, const FileIdentity &b);

// Returns 1 when the file was modified so recently that a later change within
// the clock's granularity could keep its identity; such a file is re-read.
int FileIdentityIsRecent(const FileIdentity &identity);

// Reads the whole file. Returns 1 with text and identity (either may be null),
// 0 when the file does not exist, -1 on an error or when it is larger than
// limit (last error set).
int ReadWholeFile(const char *path, size_t limit, std::string *text_r, FileIdentity *identity_r);

// Holds an exclusive cross-process lock on a lock file until it goes out of scope.
struct FileLockGuard {
    int fd = -1;
    FileLockGuard() = default;
    FileLockGuard(const FileLockGuard &) = delete;
    FileLockGuard &operator=(const FileLockGuard &) = delete;
    ~FileLockGuard();
};

// Takes the lock on path (created when missing), waiting for other holders.
// Returns 1 on success, 0 with the last error set.
int LockFileExclusive(const char *path, FileLockGuard *guard);
// The same lock taken on an existing directory.
int LockDirectoryExclusive(const char *path, FileLockGuard *guard);

// Replaces path by text: writes tempPath, flushes it to disk and renames it
// over path, so readers see the old or the new file, never a torn one. The
// caller holds the lock that orders writers. mode is used for a new file.
// Returns 1 on success (identity_r, may be null, names the new file), 0 with the last error set.
int ReplaceFileAtomically(const char *path, const char *tempPath, std::string_view text,
                          mode_t mode, FileIdentity *identity_r);

// Creates a directory and its missing parents (native path). Returns 1 on success.
int CreateNativeDirectories(const char *path);
