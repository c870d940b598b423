// Messages with numbered inserts ("%1", "%2!u!", "%1!08x!") and the escapes
// %% %n %r %t %. %! %0, as the NT message texts and log formats write them.
#pragma once
#include <cstddef>
#include <cstdint>

// One insert: a text, or a number that the conversion reads at the width its
// length modifier names (none or l: 32 bits, h: 16, ll or I64: 64).
struct MessageInsert {
    const char *text;  // used when isText is set; null prints "(null)"
    uint64_t number;
    int isText;
};

inline MessageInsert InsertText(const char *text) { return MessageInsert{text, 0, 1}; }
inline MessageInsert InsertNumber(uint64_t number) { return MessageInsert{nullptr, number, 0}; }
inline MessageInsert InsertSigned(int64_t number) {
    return MessageInsert{nullptr, (uint64_t)number, 0};
}

// Formats format with inserts into out (size bytes, NUL included), cut to fit.
// Returns the length placed; 0 (and an empty out) on failure: an insert beyond
// insertCount, a malformed "!...!" conversion, or a text given to a numeric
// conversion (a number given to "s" is printed in decimal).
size_t FormatMessageText(const char *format, const MessageInsert *inserts, size_t insertCount,
                         char *out, size_t size);
