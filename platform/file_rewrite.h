// What rewriting a large file into a new one needs: copies that leave the
// bytes in the kernel, writing to disk started early, and the old file let go
// of without waiting while the system frees its blocks.
#pragma once
#include <cstdint>

#include "platform/files.h"

enum FileCopyResult : int {
    kFileCopyFailed = 0,    // a read or write failed (the last error says why)
    kFileCopyInKernel = 1,  // every byte moved inside the kernel
    kFileCopyBuffered = 2,  // the file systems could not copy between them: some went through a buffer
};
// Appends up to length bytes of source, from offset on, to target at its
// position, which moves on past them; source's position stays. Counts as a
// FileWrite for each step of up to 64 MB. Returns a FileCopyResult, with the
// bytes written in copied_r (fewer than length when source ended first).
int FileCopyRange(FileHandle source, int64_t offset, FileHandle target, uint64_t length, uint64_t *copied_r);

// Starts writing length bytes of file from offset to disk without waiting,
// so that a later FileFlush has less left to wait for. It promises nothing:
// only FileFlush makes the bytes durable. Returns 1 when started.
int FileStartWriteBack(FileHandle file, int64_t offset, int64_t length);

// Closes file on a thread of its own: the last close of a large file that has
// been replaced frees its blocks, which takes long on some file systems.
// Returns 1 when handed over, 0 when it was closed here instead.
int FileCloseInBackground(FileHandle file);
