/*
 * Appends text and IMAP strings to a caller's fixed buffer, a piece going in whole or not at all.
 * StartTextOutput must come first; a piece that does not fit leaves the text as it was and sets
 * overflow, which stays set although a shorter piece may still go in later. For strings,
 * ImapStringFormOf picks the form, ImapStringLength counts its exact bytes, and AppendImapString
 * checks that count against the room before writing.
 */
#include "message/quoted_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void StartTextOutput(TextOutput *output, char *buffer, size_t size) {
    output->text = buffer;
    output->size = size;
    output->length = 0;
    output->overflow = 0;
    if (size > 0) buffer[0] = '\0';
}

// One byte is kept back for the NUL: with size 10 and length 4 the room is 5.
size_t TextRoom(const TextOutput *output) {
    if (output->size == 0 || output->length + 1 >= output->size) return 0;
    return output->size - 1 - output->length;
}

int AppendWhole(TextOutput *output, std::string_view piece) {
    if (piece.size() > TextRoom(output)) {
        output->overflow = 1;
        return 0;
    }
    memcpy(output->text + output->length, piece.data(), piece.size());
    output->length += piece.size();
    output->text[output->length] = '\0';
    return 1;
}

int AppendFormat(TextOutput *output, const char *format, ...) {
    char piece[1100];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so 1100 or more means it was cut,
    // and nothing is appended.
    if (n < 0 || (size_t)n >= sizeof piece) {
        output->overflow = 1;
        return 0;
    }
    return AppendWhole(output, std::string_view(piece, (size_t)n));
}

ImapStringForm ImapStringFormOf(std::string_view value) {
    ImapStringForm form = kStringQuoted;
    for (char c : value) {
        unsigned char byte = (unsigned char)c;
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80) return kStringLiteral;
        // There is no early return here, since a later byte may still call for a literal.
        if (byte == '"' || byte == '\\') form = kStringEscaped;
    }
    return form;
}

static size_t DecimalLength(size_t n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        digits++;
    }
    return digits;
}

size_t ImapStringLength(std::string_view value) {
    switch (ImapStringFormOf(value)) {
    case kStringQuoted:
        return value.size() + 2;
    case kStringEscaped: {
        size_t length = value.size() + 2;
        for (char c : value)
            if (c == '"' || c == '\\') length++;
        return length;
    }
    case kStringLiteral:
        // The 4 covers the two braces, CR and LF: a value of 12 bytes takes 2 + 4 + 12 = 18.
        return DecimalLength(value.size()) + 4 + value.size();
    }
    return 0;
}

int AppendImapString(TextOutput *output, std::string_view value) {
    size_t need = ImapStringLength(value);
    if (need > TextRoom(output)) {
        output->overflow = 1;
        return 0;
    }
    char *out = output->text + output->length;
    switch (ImapStringFormOf(value)) {
    case kStringQuoted:
    case kStringEscaped:
        *out++ = '"';
        for (char c : value) {
            if (c == '"' || c == '\\') *out++ = '\\';
            *out++ = c;
        }
        *out++ = '"';
        break;
    case kStringLiteral: {
        // The extra 1 gives snprintf a place for its NUL, which the first byte of value then
        // overwrites.
        int n = snprintf(out, TextRoom(output) + 1, "{%zu}\r\n", value.size());
        out += n;
        // A literal cannot carry NUL either; header texts never hold one.
        for (char c : value) *out++ = c == '\0' ? ' ' : c;
        break;
    }
    }
    // need stands in for the bytes written, so the writing above and ImapStringLength must change
    // together.
    output->length += need;
    output->text[output->length] = '\0';
    return 1;
}

// Whether value can stand as an atom: not empty, and no byte that would end
// one or need a quoted string or a literal.
static int IsAtomText(std::string_view value) {
    if (value.empty()) return 0;
    for (unsigned char c : value)
        if (c >= 0x80 || c <= 0x20 || c == 0x7f || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' ||
            c == '"' || c == '\\')
            return 0;
    return 1;
}

int AppendImapAstring(TextOutput *output, std::string_view value) {
    if (!IsAtomText(value)) return AppendImapString(output, value);
    return AppendWhole(output, value);
}

int AppendImapStringBlank(TextOutput *output, std::string_view value) {
    // Counts the blank before writing anything, so a string never goes in without it.
    if (ImapStringLength(value) + 1 > TextRoom(output)) {
        output->overflow = 1;
        return 0;
    }
    AppendImapString(output, value);
    return AppendWhole(output, " ");
}
