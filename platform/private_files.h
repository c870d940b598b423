// Directories and files that only the owning account may read: the user
// store keeps password hashes, which must not be readable by other users.
#pragma once

// Creates the native directory path (its parents with ordinary permissions)
// and makes the directory itself accessible to its owner only.
// Returns 1 on success, 0 on failure (last error set).
int EnsurePrivateDirectory(const char *nativePath);

// Creates the native file path empty when it does not exist, and makes it
// readable and writable by its owner only. Returns 1 on success, 0 on failure.
int EnsurePrivateFile(const char *nativePath);
