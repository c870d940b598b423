// The message block of the Telocator Alphanumeric Protocol: STX, the pager
// ID's digits, CR, the message's printable characters, CR, ETX, three
// checksum characters and CR.
#pragma once
#include <cstddef>

// A block, NUL included, is built in this many bytes.
constexpr size_t kTapBlockSize = 512;

// Builds the block up to and including ETX into block (kTapBlockSize bytes):
// only the digits of pagerId; of message the characters 32 to 127, each CR as a
// space. Returns the length, or 0 when the block would not fit.
size_t BuildTapBlock(char *block, const char *pagerId, const char *message);
// Appends the checksum of everything from STX through ETX and the closing CR.
// Returns the new length, or 0 when block holds no ETX or has no room.
size_t AppendTapChecksum(char *block);
