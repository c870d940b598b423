// The message block of the Telocator Alphanumeric Protocol.
#include "pager/tap_block.h"

#include <cstring>

// Builds a message block in two steps: first the text up to ETX, then the checksum over it. The
// second step finds the end by the NUL the first one leaves and refuses text that does not end in
// ETX.
enum : char { kStx = 0x02, kEtx = 0x03, kCr = 0x0d };

size_t BuildTapBlock(char *block, const char *pagerId, const char *message) {
    size_t length = 0;
    // Room for the CR, ETX, checksum, CR and NUL that follow the message.
    constexpr size_t kTail = 1 + 1 + 3 + 1 + 1;
    auto put = [&](char c) {
        // The last character accepted brings length to 505; the 7 bytes of the tail then fill the
        // 512 exactly.
        if (length + kTail >= kTapBlockSize) return 0;
        block[length++] = c;
        return 1;
    };
    block[0] = '\0';
    put(kStx);
    for (const char *c = pagerId; *c; c++)
        if (*c >= '0' && *c <= '9' && !put(*c)) return 0;
    if (!put(kCr)) return 0;
    for (const unsigned char *c = (const unsigned char *)message; *c; c++) {
        if (*c == kCr) {
            if (!put(' ')) return 0;
        } else if (*c >= 32 && *c <= 127 && !put((char)*c)) {
            return 0;
        }
    }
    block[length++] = kCr;
    block[length++] = kEtx;
    block[length] = '\0';
    return length;
}

size_t AppendTapChecksum(char *block) {
    size_t length = strnlen(block, kTapBlockSize);
    if (length == 0 || block[length - 1] != kEtx || length + 5 > kTapBlockSize) return 0;
    unsigned sum = 0;
    for (size_t i = 0; i < length; i++) sum += (unsigned char)block[i];
    // Each character carries four bits of the sum, highest first, added to 0x30: a sum of 326 is
    // 0x146 and gives "146".
    block[length++] = (char)(0x30 + ((sum >> 8) & 0xf));
    block[length++] = (char)(0x30 + ((sum >> 4) & 0xf));
    block[length++] = (char)(0x30 + (sum & 0xf));
    block[length++] = kCr;
    block[length] = '\0';
    return length;
}
