// Header field lookups of one entity served from a copy of its header held
// in memory, so that the many lookups of an envelope or a structure read the
// file once instead of byte by byte.
#pragma once
#include <cstdint>

#include "platform/files.h"

constexpr uint32_t kHeaderCacheSize = 32768;

// Finds the field name (compared without case over its length) in the header
// of the entity at start, as ReadHeaderField does from there, and leaves the
// file where ReadHeaderField would. Returns 1 found, 0 not.
int FindHeaderField(FileHandle file, uint32_t start, const char *name, char *buffer, unsigned limit);

// FindHeaderField's walk over a header held whole in bytes[0, length), its
// ending line included. Returns 1 found, 0 not, with end_r where the byte
// reader would leave the file (from bytes[0]); -1 when a line is one the byte
// reader takes in pieces, so that it must answer instead.
int FindHeldField(const char *bytes, uint32_t length, const char *name, char *buffer, unsigned limit,
                  uint32_t *end_r);

// Where the header of the entity at start ends, from the held copy (read
// when needed): its empty line, which must be a bare "\n" or "\r\n", from
// lineStart_r to end_r. Returns 1 known, 0 when the copy cannot tell.
int HeldHeaderEnd(FileHandle file, uint32_t start, int64_t *lineStart_r, int64_t *end_r);

// Forgets the held header; every command that opens the files calls it first.
void ForgetHeaderCache();
