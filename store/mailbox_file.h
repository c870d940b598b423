// The mailbox file: messages one after the other, each opened by a line that
// begins "From ", and the readers every part of the server uses on it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

// Size of the carry buffer a caller of ReadBufferedLine owns.
constexpr uint32_t kCarrySize = 4250;
// Bytes ReadBufferedLine adds to the carry per read.
constexpr uint32_t kCarryRefill = 2048;

// Reads one line byte by byte into buffer (limit + 2 bytes) and cuts its text
// at the first CR, else the first LF. Returns the bytes consumed minus one for
// a line ended by LF, the bytes consumed for a last line without line end, 0
// at the end of the file; a longer line comes in pieces of limit + 1 bytes.
unsigned ReadFileLine(FileHandle file, char *buffer, unsigned limit);

// From the file's position, finds the header line beginning with name (without
// case) and places it in buffer (limit + 2 bytes) with its continuation lines
// joined by a blank. Returns 1 when found, leaving the file at the next line;
// 0 when the header or the file ended first.
int ReadHeaderField(FileHandle file, const char *name, char *buffer, unsigned limit);

// Places the next line (its line end included) of file in line (limit bytes,
// NUL-terminated), refilling carry (kCarrySize bytes, carryCount_r unread
// bytes in front) from the file as needed and adding the bytes taken to
// total_r. Returns the number of bytes placed, -1 when no data are left.
int ReadBufferedLine(FileHandle file, char *line, char *carry, uint32_t *carryCount_r,
                     uint32_t *total_r, uint32_t limit);

// Returns the size of the named file, 0 when it does not exist or cannot be opened.
unsigned MailboxFileSize(const char *path);

// Returns 1 when text of length bytes begins a message (the five bytes "From ").
int IsSeparatorLine(const char *text, size_t length);
