// Bounded text helpers: every copy into a fixed buffer goes through these,
// so a text that does not fit is cut, never overflows.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string_view>

// Copies src into dst (size bytes, NUL included), cut to fit; returns the length copied.
size_t CopyTextCut(char *dst, size_t size, std::string_view src);

// Appends src to the NUL-terminated text in dst, cut to fit; returns the new length.
size_t AppendTextCut(char *dst, size_t size, std::string_view src);

// printf into dst, cut to fit; returns the length placed in dst (never more than size - 1).
size_t FormatTextCut(char *dst, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t FormatTextCutV(char *dst, size_t size, const char *format, va_list args);

// Returns 1 when a and b are equal without regard to ASCII case.
int EqualNoCase(std::string_view a, std::string_view b);

// Returns 1 when text begins with prefix without regard to ASCII case.
int StartsWithNoCase(std::string_view text, std::string_view prefix);
