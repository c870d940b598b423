// What the file, time and listing code of the platform layer share; nothing
// outside platform/ includes this.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/files.h"

// The descriptor of an open handle whose access includes need (kAccess* bits);
// -1 with the last error set.
int DescriptorOf(FileHandle file, uint32_t need);
// Tells every handle of this process that the file open as fd changed, so
// that their read-ahead blocks are read afresh.
void NoteFileChanged(int fd);
// Gives the descriptor fd its position back from the handle's read-ahead and
// drops the block, before a write at the descriptor's position. Returns 1, 0
// with the last error set.
int DetachReadAhead(int fd);

// Share modes live as open-file-description locks on bytes far beyond any data,
// so they follow each open (not each process) and vanish when it is closed.
// Takes the file's short exclusive guard; returns 1, or 0 with the last error set.
int ShareGuardEnter(int fd);
void ShareGuardLeave(int fd);
// With the guard held: returns 1 when an open with access and share would conflict with
// one already open on the file.
int ShareConflicts(int fd, uint32_t access, uint32_t share);
// With the guard held: records this open's access and share. Returns 1, or 0 with the last error set.
int ShareRecord(int fd, uint32_t access, uint32_t share);

// Writes a creation time into the file's extended attribute. Returns 1 on success.
int CreationTimeWrite(int fd, FileTime creation);
// The creation time of an open file or of a path: the extended attribute, else the
// file system's birth time, else the last-write time.
FileTime CreationTimeOfFile(int fd, const struct stat &st);
FileTime CreationTimeOfPath(const char *native, const struct stat &st);
// The last-write time of a stat record.
FileTime LastWriteTimeOf(const struct stat &st);

// kAttribute* bits of a stat record.
uint32_t AttributesOf(const struct stat &st);
// Returns 1 when the mode carries none of the write bits (the read-only attribute).
int IsReadOnlyMode(mode_t mode);

// Sets kErrorFileNotFound or kErrorPathNotFound for a native path that is missing,
// as NT tells a missing file from a missing folder.
void SetNotFoundError(const char *native);
// Translates path into native (PATH_MAX bytes) and sets the last error when it cannot.
int TranslateFilePath(const char *path, char *native);

// The folder that holds a native path's last component. Below a guarded tree
// (path_links.h) it is reached without following a link and the caller
// passes O_NOFOLLOW or AT_SYMLINK_NOFOLLOW for the name itself; elsewhere fd
// is AT_FDCWD and name the whole path, so the *at calls act as the plain ones.
struct NativeParent {
    int fd = AT_FDCWD;
    const char *name = nullptr;  // points into the native path given
    int guarded = 0;
    ~NativeParent();
};
// Returns 1, 0 with the last error set (kErrorAccessDenied when a link was met on the way).
int OpenNativeParent(const char *native, NativeParent *parent_r);
// Returns 1 when native is a guarded directory or lies below one.
int IsGuardedPath(const char *native);
// Mode bits for a file created at native: the owner's only in a guarded tree.
inline unsigned NewFileMode(int guarded) { return guarded ? 0600u : 0666u; }
