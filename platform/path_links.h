// Symbolic links. A walk of a directory tree asks before it descends, so that
// a link cannot lead it out of the tree it was given; and below a guarded
// directory the file functions of files.h follow no link at all.
#pragma once

// Returns 1 when path (Windows or native) names a symbolic link itself, 0 when
// it names anything else or does not exist.
int PathIsSymbolicLink(const char *path);

// Guards the tree below the directory path (Windows or native; it need not
// exist yet). Below it, every function of files.h walks each component
// without following a symbolic link: a link on the way is refused with
// kErrorAccessDenied, a link at the end is neither opened, listed into nor
// read through. Files created there are readable and writable by their owner
// only. The directory itself and the path that leads to it are trusted as
// given. Returns 1 when path is guarded afterwards, 0 when it does not fit
// or no room is left for another guarded directory.
int GuardDirectoryTree(const char *path);
