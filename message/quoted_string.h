// Bounded response text and the IMAP string writer every FETCH item uses.
#pragma once
#include <cstddef>
#include <string_view>

// A response text built in a caller's fixed buffer. A piece that does not
// fit is left out whole and overflow is set, so the text never holds half a
// string or a literal whose count disagrees with its bytes.
struct TextOutput {
    char *text;
    size_t size;    // bytes of text, NUL included
    size_t length;
    int overflow;
};

// Starts an empty text in buffer.
void StartTextOutput(TextOutput *output, char *buffer, size_t size);
// Returns the bytes still free, NUL excluded.
size_t TextRoom(const TextOutput *output);
// Appends piece whole. Returns 1 when appended, 0 when it did not fit.
int AppendWhole(TextOutput *output, std::string_view piece);
// Appends a formatted piece whole. Returns 1 when appended, 0 when it did not fit.
int AppendFormat(TextOutput *output, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The IMAP form a value needs: quoted as it stands, quoted with "\" escapes
// for '"' and '\', or a literal for CR, LF, NUL or 8-bit bytes.
enum ImapStringForm : int { kStringQuoted = 0, kStringEscaped = 1, kStringLiteral = 2 };
ImapStringForm ImapStringFormOf(std::string_view value);
// Returns the bytes AppendImapString would append for value.
size_t ImapStringLength(std::string_view value);
// Appends value as an IMAP string in the form it needs. Returns 1 when
// appended, 0 when it did not fit (nothing appended).
int AppendImapString(TextOutput *output, std::string_view value);
// Appends value as an IMAP astring: as it stands when it is an atom (a
// mailbox name mostly is), else as AppendImapString writes it. Returns as
// AppendImapString.
int AppendImapAstring(TextOutput *output, std::string_view value);
// As AppendImapString, then one blank. Returns 1 when both fit.
int AppendImapStringBlank(TextOutput *output, std::string_view value);
