/*
 * Cuts text to fit fixed buffers and compares it without ASCII case. Appending builds on copying
 * and the prefix test on the equality test, so each rule is kept in one place. A size of 0 leaves
 * the buffer untouched.
 */
#include "platform/text.h"

#include <cstdio>
#include <cstring>

size_t CopyTextCut(char *dst, size_t size, std::string_view src) {
    if (size == 0) return 0;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    if (n) memmove(dst, src.data(), n);
    dst[n] = '\0';
    return n;
}

size_t AppendTextCut(char *dst, size_t size, std::string_view src) {
    if (size == 0) return 0;
    // Looking at no more than size - 1 bytes keeps used below size, so there is room for a NUL
    // even if dst had none.
    size_t used = strnlen(dst, size - 1);
    return used + CopyTextCut(dst + used, size - used, src);
}

size_t FormatTextCutV(char *dst, size_t size, const char *format, va_list args) {
    if (size == 0) return 0;
    int n = vsnprintf(dst, size, format, args);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf returns the uncut length: 10 characters for 8 bytes give n = 10, but 7 are stored.
    return (size_t)n < size ? (size_t)n : size - 1;
}

size_t FormatTextCut(char *dst, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatTextCutV(dst, size, format, args);
    va_end(args);
    return n;
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

int EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); i++)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return 0;
    return 1;
}

int StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}
