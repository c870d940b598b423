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

// Forgets the held header; every command that opens the files calls it first.
void ForgetHeaderCache();
