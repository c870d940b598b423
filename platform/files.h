// Files with NT access, share modes and dispositions, enforced between
// threads and between processes; file times; directories and listings.
// Every function sets the thread's last error (errors.h) when it fails.
#pragma once
#include <cstddef>
#include <cstdint>

typedef intptr_t FileHandle;
constexpr FileHandle kInvalidFile = -1;

enum : uint32_t { kAccessRead = 1, kAccessWrite = 2, kAccessReadWrite = 3 };
enum : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareReadWrite = 3 };
enum : uint32_t {
    kCreateNew = 1,        // fails when the file exists (exclusive)
    kCreateAlways = 2,     // creates or truncates
    kOpenExisting = 3,
    kOpenAlways = 4,       // opens or creates
    kTruncateExisting = 5,
};
enum : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
enum : uint32_t {
    kAttributeReadOnly = 0x01,
    kAttributeDirectory = 0x10,
    kAttributeNormal = 0x80,
};

// File times are NT file times: 100-nanosecond intervals since 1601-01-01 UTC.
typedef uint64_t FileTime;

// Closes a file on every way out of a scope; setting file to kInvalidFile
// takes it back from the guard.
struct FileCloser {
    FileHandle file = kInvalidFile;
    ~FileCloser();
};

// Opens path (Windows or native). Returns kInvalidFile on failure; a conflict
// with a handle already open gives kErrorSharingViolation.
FileHandle FileOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition);
// Opens a new, nameless file for reading and writing in directory, on the
// file system of what lies there; it is gone once closed, or once its process
// ends however it ends. Returns kInvalidFile on failure.
FileHandle FileOpenTemporary(const char *directory);
// Returns 1 on success, 0 on failure.
int FileClose(FileHandle file);
// Takes the owner lock of an open file: an exclusive lock of the operating
// system on its first byte, held by this open (not this process, so threads
// exclude each other) until it is closed or its process ends. With wait set
// it waits for another holder. Returns 1 when taken, 0 when another open holds
// it (kErrorLockViolation) or it cannot be taken.
int FileTakeOwnerLock(FileHandle file, int wait);
// Returns 1 when path names the open file (not a file that replaced it, nor
// nothing after a delete), 0 otherwise.
int FileNamedBy(FileHandle file, const char *path);
// Returns 1 on success (bytesRead_r 0 at end of file), 0 on failure.
int FileRead(FileHandle file, void *buffer, uint32_t size, uint32_t *bytesRead_r);
// Returns 1 when all bytes were written, 0 on failure.
int FileWrite(FileHandle file, const void *buffer, uint32_t size, uint32_t *bytesWritten_r);
// Returns the new position, or -1 on failure.
int64_t FileSeek(FileHandle file, int64_t offset, int origin);
// Returns the size in bytes, or -1 on failure.
int64_t FileSize(FileHandle file);
// Truncates or extends the file at the current position. Returns 1 on success.
int FileSetEnd(FileHandle file);
// Writes the file's data to the disk (fsync). Returns 1 on success.
int FileFlush(FileHandle file);
// Writes the file's data to the disk with what reading it back needs (its
// size), but not its times (fdatasync): enough after an append. Fails where
// FileFlush fails under an injected fault. Returns 1 on success.
int FileFlushData(FileHandle file);
// Creation and last-write times of an open file. Returns 1 on success.
int FileGetTimes(FileHandle file, FileTime *creation_r, FileTime *lastWrite_r);
// Sets the creation time, which then survives rewrites in place. Returns 1 on success.
int FileSetCreationTime(FileHandle file, FileTime creation);
// Sets the last-write time. Returns 1 on success.
int FileSetLastWriteTime(FileHandle file, FileTime lastWrite);

// Attributes of a path (kAttribute* bits). Returns 1 on success.
int PathGetAttributes(const char *path, uint32_t *attributes_r);
// Sets or clears the read-only attribute. Returns 1 on success.
int PathSetReadOnly(const char *path, int readOnly);
// Creation and last-write times by path. Returns 1 on success.
int PathGetTimes(const char *path, FileTime *creation_r, FileTime *lastWrite_r);
// Returns 1 when path exists (file or directory).
int PathExists(const char *path);
// Deletes a file (fails on a read-only one, as on NT). Returns 1 on success.
int PathDelete(const char *path);
// Moves a file or directory; fails with kErrorAlreadyExists when target exists.
int PathMove(const char *from, const char *to);
// Gives the file from the second name to, at once and whole; fails with
// kErrorFileExists when to exists, as an exclusive create would.
int PathLinkNew(const char *from, const char *to);
// Moves a file over an existing target atomically.
int PathMoveReplace(const char *from, const char *to);
// Copies a file; with failIfExists set an existing target is an error.
int PathCopy(const char *from, const char *to, int failIfExists);
// Creates one directory. Returns 1 on success (kErrorAlreadyExists when it exists).
int DirCreate(const char *path);
// Makes path and each missing parent. Returns 1 when the directory is there afterwards.
int DirCreateAll(const char *path);
// Removes an empty directory. Returns 1 on success.
int DirRemove(const char *path);

// One entry of a directory listing.
struct FindData {
    char name[256];
    uint32_t attributes;
    uint64_t size;
    FileTime creationTime;
    FileTime lastWriteTime;
};
typedef intptr_t FindHandle;
constexpr FindHandle kInvalidFind = -1;

// Lists the entries of a directory that match the last component of pattern
// (NT wildcards '*' and '?', without case; "*.*" matches every name), the
// entries "." and ".." included. Returns kInvalidFind when nothing matches
// (kErrorFileNotFound) or the directory does not exist (kErrorPathNotFound).
FindHandle DirFindFirst(const char *pattern, FindData *entry_r);
// Returns 1 with the next entry, 0 at the end (kErrorNoMoreFiles).
int DirFindNext(FindHandle find, FindData *entry_r);
int DirFindClose(FindHandle find);

// Returns 1 when name matches the NT wildcard pattern, without case.
int WildcardMatch(const char *pattern, const char *name);

// NT file time conversions.
FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
int64_t FileTimeToUnixSeconds(FileTime time);
// The current time as a file time.
FileTime FileTimeNow();
