// Whether a path lies on a file system that other machines also write: a
// network or cluster file system (NFS, SMB, a FUSE mount such as a
// replicated volume's). Their change notices see this machine's changes
// only, and shared memory mapped from their files is not shared between
// machines.
#pragma once

// 1 when path (Windows or native) is on such a file system, 0 when it is on
// a local one or cannot be told (a path not found counts as local).
int OnSharedFileSystem(const char *path);
