// Operations on files and folders by name: attributes, delete, move, copy,
// folders. Every name goes through TranslatePath.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_internal.h"
#include "platform/paths.h"
#include "platform/text.h"

// Carries out file and folder operations with NT results on a POSIX file system. Public calls turn
// the caller's path into a native one first, then mostly open its parent with OpenNativeParent and
// act on the last name relative to that descriptor. Failures usually pass through the two small
// helpers that store an error code and return 0, so callers can return their result directly.
// Where a fault check is made here, it comes before the file system is changed. Moves try a rename
// first and fall back on copying and then deleting when source and target lie on different file
// systems.
static int Fail(uint32_t code) {
    SetLastErrorCode(code);
    return 0;
}

// Sets the NT error for a failed call on native and returns 0.
static int FailFromErrno(const char *native) {
    // errno must still be the failed call's own here. ENOENT alone cannot tell a missing file from
    // a missing folder, so the path is looked at again.
    if (errno == ENOENT) SetNotFoundError(native);
    else SetLastErrorFromErrno();
    return 0;
}

// stat of native. Below a guarded tree a link is not followed and counts
// as nothing there, so no command takes it for a mailbox or a folder.
// Returns 1, 0 with errno set.
static int StatNative(const char *native, struct stat *st) {
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) {
        // OpenNativeParent reports through the last error code, while callers of this function
        // read errno, so the result is carried over. Failures other than access denied become
        // ENOENT, and FailFromErrno then works out the code from the path.
        errno = GetLastErrorCode() == kErrorAccessDenied ? EACCES : ENOENT;
        return 0;
    }
    if (fstatat(parent.fd, parent.name, st, parent.guarded ? AT_SYMLINK_NOFOLLOW : 0) != 0) return 0;
    // True only in a guarded tree: elsewhere the call above has followed the link and describes
    // its target.
    if (S_ISLNK(st->st_mode)) {
        errno = ENOENT;
        return 0;
    }
    return 1;
}

// native must have room for PATH_MAX bytes.
int TranslateFilePath(const char *path, char *native) {
    if (!path) return Fail(kErrorInvalidParameter);
    return TranslatePath(path, native, PATH_MAX);
}

// Cuts native back to its parent and sees whether that is a folder. "/a/b/c" stops after "/a/b/"
// with n = 5, then drops the slash to give "/a/b"; "/c" keeps n = 1, the root. A name without a
// slash gives n = 0, and its parent counts as present.
void SetNotFoundError(const char *native) {
    char parent[PATH_MAX];
    size_t n = CopyTextCut(parent, sizeof parent, native);
    while (n > 0 && parent[n - 1] != '/') n--;
    if (n > 1) n--;
    parent[n] = '\0';
    struct stat st;
    int parentIsFolder = n == 0 ? 1 : (stat(parent, &st) == 0 && S_ISDIR(st.st_mode));
    SetLastErrorCode(parentIsFolder ? kErrorFileNotFound : kErrorPathNotFound);
}

// One write bit, whoever it is for, makes the file writable. This looks at the mode alone, not at
// what the calling process may do.
int IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

uint32_t AttributesOf(const struct stat &st) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
    if (IsReadOnlyMode(st.st_mode)) attributes |= kAttributeReadOnly;
    // The normal attribute stands alone: it is given only when no other applies.
    return attributes ? attributes : kAttributeNormal;
}

int PathGetAttributes(const char *path, uint32_t *attributes_r) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    struct stat st;
    if (!StatNative(native, &st)) return FailFromErrno(native);
    *attributes_r = AttributesOf(st);
    return 1;
}

int PathSetReadOnly(const char *path, int readOnly) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return 0;
    struct stat st;
    if (fstatat(parent.fd, parent.name, &st, parent.guarded ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return FailFromErrno(native);
    // A link's mode is its target's: not to be changed from a guarded tree.
    if (S_ISLNK(st.st_mode)) return Fail(kErrorAccessDenied);
    // Drops the file type but keeps the set-id and sticky bits, so that the change below leaves
    // them as they are.
    mode_t mode = st.st_mode & 07777;
    // Setting takes the write bit from everyone, clearing gives it back to the owner only: 0664
    // becomes 0444, then 0644.
    mode = readOnly ? (mode & ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (fchmodat(parent.fd, parent.name, mode, 0) != 0) return FailFromErrno(native);
    return 1;
}

int PathExists(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    struct stat st;
    if (!StatNative(native, &st)) return FailFromErrno(native);
    return 1;
}

int PathDelete(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultDelete)) return Fail(fault);
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return 0;
    struct stat st;
    // The name itself is examined, so a link is deleted as a link and its target stays.
    if (fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno(native);
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    // POSIX asks for write permission on the folder, not the file, when unlinking; without this
    // test a read-only file would be deleted.
    if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(kErrorAccessDenied);
    if (unlinkat(parent.fd, parent.name, 0) != 0) return FailFromErrno(native);
    return 1;
}

// Copies the file from into to, both native. The copy gets a new creation time
// unless keepCreation asks for the source's (a move between file systems).
// Returns 1 on success; a failed copy leaves no partial target behind.
static int CopyNativeFile(const char *from, const char *to, int failIfExists, int keepCreation) {
    FileHandle source = FileOpen(from, kAccessRead, kShareRead, kOpenExisting);
    if (source == kInvalidFile) return 0;
    struct stat st;
    FileTime creation = 0;
    if (fstat((int)source, &st) != 0) {
        // Taken before FileClose, which may change errno.
        uint32_t code = ErrorFromErrno(errno);
        FileClose(source);
        return Fail(code);
    }
    if (keepCreation) creation = CreationTimeOfFile((int)source, st);
    // Opened only after the source, so a missing source neither creates nor empties a target.
    FileHandle target = FileOpen(to, kAccessWrite, kShareNone, failIfExists ? kCreateNew : kCreateAlways);
    if (target == kInvalidFile) {
        uint32_t code = GetLastErrorCode();
        FileClose(source);
        return Fail(code);
    }
    int ok = 1;
    char buffer[16384];
    for (;;) {
        uint32_t got = 0;
        uint32_t put = 0;
        if (!FileRead(source, buffer, sizeof buffer, &got)) ok = 0;
        if (!ok || got == 0) break;
        if (!FileWrite(target, buffer, got, &put)) {
            ok = 0;
            break;
        }
    }
    // Saved now because the closes and the unlink below may overwrite the last error.
    uint32_t code = ok ? 0 : GetLastErrorCode();
    if (ok) {
        int fd = (int)target;
        // Must come before fchmod: writing a user attribute needs write permission in the file's
        // mode, which a read-only source would take away. The result is not checked, so a file
        // system without such attributes still gets its copy.
        CreationTimeWrite(fd, keepCreation ? creation : FileTimeNow());
        // Set after the last write, since each write moves the modification time on.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        // The copy keeps the last-write time and the read-only attribute, as NT copies do.
        if (futimens(fd, times) != 0 || fchmod(fd, st.st_mode & 07777) != 0) {
            ok = 0;
            code = ErrorFromErrno(errno);
        }
    }
    FileClose(target);
    FileClose(source);
    if (!ok) {
        NativeParent parent;
        // Reached only once the target was opened here, so a file that made kCreateNew fail is not
        // removed.
        if (OpenNativeParent(to, &parent)) unlinkat(parent.fd, parent.name, 0);
        return Fail(code);
    }
    return 1;
}

int PathCopy(const char *from, const char *to, int failIfExists) {
    char nativeFrom[PATH_MAX];
    char nativeTo[PATH_MAX];
    if (!TranslateFilePath(from, nativeFrom) || !TranslateFilePath(to, nativeTo)) return 0;
    return CopyNativeFile(nativeFrom, nativeTo, failIfExists, 0);
}

// The target of a move. Returns 1, 2 when to names the source itself in another
// case (the move then gives it the case given, as on NT), 0 on failure.
static int MoveTarget(const char *nativeFrom, const char *to, char *nativeTo) {
    if (!TranslateFilePath(to, nativeTo)) return 0;
    // Equal native paths mean that to leads to the source itself. With a source "/d/Inbox" and to
    // ending in "INBOX", the path is cut to "/d/", the name as given is appended, and 2 is
    // returned.
    if (strcmp(nativeFrom, nativeTo) != 0) return 1;
    std::string_view given(to);
    size_t cut = given.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? given : given.substr(cut + 1);
    // These endings give no new spelling for the name, so nativeTo stays equal to the source.
    if (name.empty() || name == "." || name == "..") return 1;
    size_t n = strlen(nativeTo);
    while (n > 0 && nativeTo[n - 1] != '/') n--;
    nativeTo[n] = '\0';
    // Counts the closing NUL, and comes before the append, which would otherwise cut the name
    // short.
    if (n + name.size() + 1 > PATH_MAX) return Fail(kErrorFilenameExcedRange);
    AppendTextCut(nativeTo, PATH_MAX, name);
    return 2;
}

int PathMove(const char *from, const char *to) {
    char nativeFrom[PATH_MAX];
    char nativeTo[PATH_MAX];
    if (!TranslateFilePath(from, nativeFrom)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultMove)) return Fail(fault);
    NativeParent source;
    if (!OpenNativeParent(nativeFrom, &source)) return 0;
    struct stat st;
    if (fstatat(source.fd, source.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno(nativeFrom);
    int target = MoveTarget(nativeFrom, to, nativeTo);
    if (!target) return 0;
    // Comes after the source was found, so moving a missing file onto itself still fails.
    if (strcmp(nativeFrom, nativeTo) == 0) return 1;
    NativeParent goal;
    if (!OpenNativeParent(nativeTo, &goal)) return 0;
    if (target == 2) {
        // Both names lie in the same folder, so there is no need for the copy used between file
        // systems.
        if (renameat(source.fd, source.name, goal.fd, goal.name) != 0) return FailFromErrno(nativeTo);
        return 1;
    }
    // The kernel checks for an existing target and renames in one step.
    if (renameat2(source.fd, source.name, goal.fd, goal.name, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return Fail(kErrorAlreadyExists);
    if (errno == EINVAL) {
        // A file system without the no-replace rename: check, then rename.
        struct stat existing;
        if (fstatat(goal.fd, goal.name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return Fail(kErrorAlreadyExists);
        if (renameat(source.fd, source.name, goal.fd, goal.name) == 0) return 1;
    }
    // errno comes from whichever rename ran last, the plain one included.
    if (errno == EXDEV) {
        if (!S_ISREG(st.st_mode)) return Fail(kErrorNotSameDevice);
        // Refuses an existing target and keeps the creation time, as a rename would. The source
        // goes only after the copy is complete; if removing it fails, both files remain.
        if (!CopyNativeFile(nativeFrom, nativeTo, 1, 1)) return 0;
        if (unlinkat(source.fd, source.name, 0) != 0) return FailFromErrno(nativeFrom);
        return 1;
    }
    return FailFromErrno(nativeTo);
}

int PathLinkNew(const char *from, const char *to) {
    char nativeFrom[PATH_MAX];
    char nativeTo[PATH_MAX];
    if (!TranslateFilePath(from, nativeFrom) || !TranslateFilePath(to, nativeTo)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultCreate)) return Fail(fault);
    NativeParent source, goal;
    if (!OpenNativeParent(nativeFrom, &source) || !OpenNativeParent(nativeTo, &goal)) return 0;
    // Gives the file a second name; an existing target makes the call fail and is not replaced.
    if (linkat(source.fd, source.name, goal.fd, goal.name, 0) != 0) return FailFromErrno(nativeTo);
    return 1;
}

int PathMoveReplace(const char *from, const char *to) {
    char nativeFrom[PATH_MAX];
    char nativeTo[PATH_MAX];
    if (!TranslateFilePath(from, nativeFrom)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultMove)) return Fail(fault);
    NativeParent source;
    if (!OpenNativeParent(nativeFrom, &source)) return 0;
    struct stat st;
    if (fstatat(source.fd, source.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno(nativeFrom);
    int target = MoveTarget(nativeFrom, to, nativeTo);
    if (!target) return 0;
    NativeParent goal;
    if (!OpenNativeParent(nativeTo, &goal)) return 0;
    struct stat existing;
    // Skipped when both paths name the source, or a read-only file could not have its own name's
    // case changed.
    if (target == 1 && strcmp(nativeFrom, nativeTo) != 0 &&
        fstatat(goal.fd, goal.name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // NT replaces neither a folder nor a read-only file.
        if (S_ISDIR(existing.st_mode)) return Fail(kErrorAccessDenied);
        if (!S_ISLNK(existing.st_mode) && IsReadOnlyMode(existing.st_mode)) return Fail(kErrorAccessDenied);
    }
    if (renameat(source.fd, source.name, goal.fd, goal.name) == 0) return 1;
    if (errno != EXDEV) return FailFromErrno(nativeTo);
    if (!S_ISREG(st.st_mode)) return Fail(kErrorNotSameDevice);
    // Between file systems: copy beside the target, then replace it in one step.
    char temporary[PATH_MAX];
    // The same file is named twice: relative to goal.fd for the rename, and in full for
    // CopyNativeFile. A goal "a.box" in process 412 gives "a.box.orvex-move-412". A text that
    // fills the buffer exactly is refused too, since a cut one would look the same.
    if (FormatTextCut(temporary, sizeof temporary, "%s.orvex-move-%d", goal.name, (int)getpid()) + 1 >=
        sizeof temporary)
        return Fail(kErrorFilenameExcedRange);
    char temporaryPath[PATH_MAX];
    if (FormatTextCut(temporaryPath, sizeof temporaryPath, "%s.orvex-move-%d", nativeTo, (int)getpid()) + 1 >=
        sizeof temporaryPath)
        return Fail(kErrorFilenameExcedRange);
    // An existing file of the temporary name is overwritten. A failed copy removes its own partial
    // file.
    if (!CopyNativeFile(nativeFrom, temporaryPath, 0, 1)) return 0;
    if (renameat(goal.fd, temporary, goal.fd, goal.name) != 0) {
        // Stores the error first, because the unlink may change errno.
        FailFromErrno(nativeTo);
        unlinkat(goal.fd, temporary, 0);
        return 0;
    }
    if (unlinkat(source.fd, source.name, 0) != 0) return FailFromErrno(nativeFrom);
    return 1;
}

int DirCreate(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultCreate)) return Fail(fault);
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return 0;
    if (mkdirat(parent.fd, parent.name, 0777) != 0) {
        if (errno == EEXIST) return Fail(kErrorAlreadyExists);
        // mkdirat gives ENOENT when a parent is missing, so no further look at the path is needed.
        if (errno == ENOENT) return Fail(kErrorPathNotFound);
        return FailFromErrno(native);
    }
    // Opened only to record the creation time; the folder counts as made even if this fails.
    int fd = openat(parent.fd, parent.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        CreationTimeWrite(fd, FileTimeNow());
        close(fd);
    }
    return 1;
}

int DirRemove(const char *path) {
    char native[PATH_MAX];
    if (!TranslateFilePath(path, native)) return 0;
    if (uint32_t fault = FaultCheckOperation(kFaultDelete)) return Fail(fault);
    NativeParent parent;
    if (!OpenNativeParent(native, &parent)) return 0;
    struct stat st;
    if (fstatat(parent.fd, parent.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno(native);
    // A link to a folder ends here too, as the link was not followed.
    if (!S_ISDIR(st.st_mode)) return Fail(kErrorDirectory);
    if (unlinkat(parent.fd, parent.name, AT_REMOVEDIR) != 0) {
        // POSIX allows either error for a folder that still has entries.
        if (errno == ENOTEMPTY || errno == EEXIST) return Fail(kErrorDirNotEmpty);
        return FailFromErrno(native);
    }
    return 1;
}

int DirCreateAll(const char *path) {
    if (!path || !path[0]) return 0;
    char native[kMaxPath * 2];
    if (!TranslatePath(path, native, sizeof native)) return 0;
    size_t length = strlen(native);
    while (length > 1 && native[length - 1] == '/') native[--length] = '\0';
    uint32_t attributes = 0;
    // Every login asks for a directory that is almost always there already.
    if (PathGetAttributes(native, &attributes) && (attributes & kAttributeDirectory)) return 1;
    // Each missing parent in turn, then the directory itself.
    for (size_t i = 1; i <= length; i++) {
        // Stops at each slash and at the end: "/a/b" tries "/a" at i = 2 and "/a/b" at i = 4.
        // Starting at 1 keeps the leading slash from being cut to an empty name.
        if (i < length && native[i] != '/') continue;
        char saved = native[i];
        native[i] = '\0';
        // The result is ignored, since another process may make the same folder first; the last
        // check below decides.
        if (!PathGetAttributes(native, &attributes)) DirCreate(native);
        native[i] = saved;
    }
    return PathGetAttributes(native, &attributes) && (attributes & kAttributeDirectory);
}
