// Whether a text names a directory the setup program can install into.
#pragma once

// Returns 1 when path is a full directory name: a drive ("C:\"), or a native
// path from "/", then names without control characters or any of <>:"|?*,
// none empty, ".", "..", or ending in a dot or blank; at most one trailing
// separator; shorter than 256 characters. 0 otherwise.
int FValidDir(const char *path);
