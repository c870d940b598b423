// Symbolic links: a walk of a directory tree asks before it descends, so that
// a link cannot lead it out of the tree it was given.
#pragma once

// Returns 1 when path (Windows or native) names a symbolic link itself, 0 when
// it names anything else or does not exist.
int PathIsSymbolicLink(const char *path);
