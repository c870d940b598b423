/*
 * Expands a message text into a fixed buffer, copying plain stretches and replacing each numbered
 * insert through a printf pattern rebuilt from its parsed parts. The caller's conversion text
 * never reaches snprintf directly: PutConversion splits it into flags, width, precision, length
 * and kind, then picks the argument type itself. All output goes through one MessageOutput, whose
 * length stays at most size - 1, so there is room for the NUL after every piece. Running out of
 * room only cuts the text, while a bad insert or conversion empties the whole result.
 */
#include "platform/message_format.h"

#include <cstdio>
#include <cstring>

namespace {

// The output so far; every piece is cut to what is left of out.
struct MessageOutput {
    char *out;
    size_t size;
    size_t length;
};

// Needs size to be at least 1, which FormatMessageText checks before it builds the output; with
// size 0 the subtraction would wrap round.
void PutChars(MessageOutput *output, const char *text, size_t count) {
    size_t room = output->size - 1 - output->length;
    if (count > room) count = room;
    memcpy(output->out + output->length, text, count);
    output->length += count;
    output->out[output->length] = '\0';
}

// The printf pattern built for one conversion.
struct PrintfPattern {
    char text[64];
    size_t length;
};

// Appends a printf piece whose pattern was built and checked here, so the
// argument type always matches the conversion.
template <typename Value>
void PutPrintf(MessageOutput *output, const PrintfPattern &pattern, Value value) {
    size_t room = output->size - output->length;
    int n = snprintf(output->out + output->length, room, pattern.text, value);
    if (n < 0) {
        output->out[output->length] = '\0';
        return;
    }
    // snprintf returns the length the full text would have had, not what it stored. With room 5
    // and a text of 8, 4 characters and the NUL are stored, so length grows by 4.
    output->length += (size_t)n < room ? (size_t)n : room - 1;
}

void AddConversion(PrintfPattern *pattern, const char *conversion) {
    snprintf(pattern->text + pattern->length, sizeof pattern->text - pattern->length, "%s",
             conversion);
}

// Widths and precisions beyond this are surely a mistake in the format.
constexpr int kMaxFieldWidth = 4096;

// No digits at all counts as success with value 0, so an absent width needs no special case. The
// cursor moves only on success.
int ParseField(const char **cursor, int *value_r) {
    const char *p = *cursor;
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value never exceeds 4096 before the next multiplication and
        // a long run of digits cannot overflow int.
        if (value > kMaxFieldWidth) return 0;
        p++;
    }
    *cursor = p;
    *value_r = value;
    return 1;
}

// A field given as '*' takes its value from the next insert, as NT does.
int TakeStarField(const MessageInsert *inserts, size_t insertCount, size_t *nextInsert,
                  int *value_r) {
    if (*nextInsert >= insertCount) return 0;
    const MessageInsert &insert = inserts[(*nextInsert)++];
    if (insert.isText) return 0;
    // Only the low 32 bits count, read as signed: 0xFFFFFFFB becomes -5. This lets a caller pass a
    // negative field through the unsigned number.
    int32_t value = (int32_t)(uint32_t)insert.number;
    if (value < -kMaxFieldWidth || value > kMaxFieldWidth) return 0;
    *value_r = value;
    return 1;
}

enum LengthModifier { kLengthDefault, kLengthShort, kLengthLong, kLengthLongLong };

// Formats insert index through the conversion found between the two '!'.
// Returns 0 when the conversion is malformed or does not fit the insert.
int PutConversion(MessageOutput *output, const char *conversion, size_t conversionLength,
                  const MessageInsert *inserts, size_t insertCount, size_t index) {
    char body[40];
    // Leaves at most 39 characters plus the NUL in body, which gives the parsing below a
    // terminated string to stop at.
    if (conversionLength == 0 || conversionLength >= sizeof body) return 0;
    memcpy(body, conversion, conversionLength);
    body[conversionLength] = '\0';
    const char *p = body;

    char flags[8];
    size_t flagCount = 0;
    // The test of *p comes first because strchr also finds the terminating NUL, which would carry
    // the loop past the end of body.
    while (*p && strchr("-+ #0", *p)) {
        if (flagCount < sizeof flags - 1) flags[flagCount++] = *p;
        p++;
    }
    flags[flagCount] = '\0';

    size_t nextInsert = index + 1;
    int width = 0, precision = -1;
    if (*p == '*') {
        if (!TakeStarField(inserts, insertCount, &nextInsert, &width)) return 0;
        p++;
    } else if (!ParseField(&p, &width)) {
        return 0;
    }
    if (*p == '.') {
        p++;
        if (*p == '*') {
            if (!TakeStarField(inserts, insertCount, &nextInsert, &precision)) return 0;
            if (precision < 0) precision = -1;  // as printf: a negative precision is none
            p++;
        } else if (!ParseField(&p, &precision)) {
            return 0;
        }
    }

    LengthModifier lengthModifier = kLengthDefault;
    if (p[0] == 'h') {
        lengthModifier = kLengthShort;
        p++;
    } else if (p[0] == 'l' && p[1] == 'l') {
        lengthModifier = kLengthLongLong;
        p += 2;
    } else if (p[0] == 'l') {
        lengthModifier = kLengthLong;
        p++;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        lengthModifier = kLengthLongLong;
        p += 3;
    }
    char kind = *p++;
    // Exactly one character must remain, so "ux" is refused. When kind is already the NUL, p has
    // passed the end, and the order of the tests keeps it from being read.
    if (kind == '\0' || *p != '\0') return 0;

    // A negative '*' width means left-aligned, as printf has it.
    const char *leftAlign = "";
    if (width < 0) {
        leftAlign = "-";
        width = -width;
    }
    PrintfPattern pattern;
    // Precision 0 differs from none: for a text, ".0" prints nothing, while -1 leaves the
    // precision out and prints the whole text.
    if (precision >= 0)
        pattern.length = (size_t)snprintf(pattern.text, sizeof pattern.text, "%%%s%s%d.%d", flags,
                                          leftAlign, width, precision);
    else
        pattern.length =
            (size_t)snprintf(pattern.text, sizeof pattern.text, "%%%s%s%d", flags, leftAlign, width);

    const MessageInsert &insert = inserts[index];
    if (kind == 's' || kind == 'S') {
        if (lengthModifier == kLengthLongLong) return 0;
        AddConversion(&pattern, "s");
        if (insert.isText) {
            PutPrintf(output, pattern, insert.text ? insert.text : "(null)");
        } else {
            // A number given for text is printed in decimal rather than refused.
            char number[24];
            snprintf(number, sizeof number, "%llu", (unsigned long long)insert.number);
            PutPrintf(output, pattern, (const char *)number);
        }
        return 1;
    }
    if (insert.isText) return 0;
    if (kind == 'c' || kind == 'C') {
        if (lengthModifier == kLengthLongLong) return 0;
        AddConversion(&pattern, "c");
        PutPrintf(output, pattern, (int)(unsigned char)insert.number);
        return 1;
    }
    if (!strchr("diuxXo", kind)) return 0;
    int isSigned = kind == 'd' || kind == 'i';
    // Integers are all printed as long long, after being narrowed below to the width the modifier
    // names. For example, "08x" with 26 builds "%08llx" and gives "0000001a".
    char suffix[4] = {'l', 'l', kind, '\0'};
    AddConversion(&pattern, suffix);
    // The casts choose both width and sign: 0x12345 under "hu" keeps 0x2345 and prints 9029, and
    // 0xFFFFFFFF under "d" prints -1.
    if (lengthModifier == kLengthShort) {
        if (isSigned)
            PutPrintf(output, pattern, (long long)(int16_t)insert.number);
        else
            PutPrintf(output, pattern, (unsigned long long)(uint16_t)insert.number);
    } else if (lengthModifier == kLengthLongLong) {
        if (isSigned)
            PutPrintf(output, pattern, (long long)insert.number);
        else
            PutPrintf(output, pattern, (unsigned long long)insert.number);
    } else {
        if (isSigned)
            PutPrintf(output, pattern, (long long)(int32_t)insert.number);
        else
            PutPrintf(output, pattern, (unsigned long long)(uint32_t)insert.number);
    }
    return 1;
}

}  // namespace

size_t FormatMessageText(const char *format, const MessageInsert *inserts, size_t insertCount,
                         char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!format) return 0;
    MessageOutput output{out, size, 0};
    const char *p = format;
    while (*p) {
        const char *plain = strchr(p, '%');
        if (!plain) {
            PutChars(&output, p, strlen(p));
            break;
        }
        PutChars(&output, p, (size_t)(plain - p));
        p = plain + 1;
        char c = *p;
        if (c == '\0') break;  // a lone '%' at the end prints nothing
        if (c == '0') break;    // %0 ends the message without a line break
        if (c >= '1' && c <= '9') {
            size_t number = (size_t)(c - '0');
            p++;
            // At most two digits are read, so "%10" is insert 10 and "%123" is insert 12 followed
            // by a plain "3". To put a digit right after insert 1, close it with a conversion:
            // "%1!s!0".
            if (*p >= '0' && *p <= '9') number = number * 10 + (size_t)(*p++ - '0');
            if (number > insertCount || !inserts) {
                out[0] = '\0';
                return 0;
            }
            const char *conversion = "s";
            size_t conversionLength = 1;
            if (*p == '!') {
                // A '!' right after an insert number always opens a conversion, so a message that
                // wants a plain one there must write "%1%!".
                const char *end = strchr(p + 1, '!');
                if (!end) {
                    out[0] = '\0';
                    return 0;
                }
                conversion = p + 1;
                conversionLength = (size_t)(end - conversion);
                p = end + 1;
            }
            if (!PutConversion(&output, conversion, conversionLength, inserts, insertCount,
                               number - 1)) {
                // Earlier pieces may already be in out, so it is emptied to keep a half-built
                // message from being used.
                out[0] = '\0';
                return 0;
            }
            continue;
        }
        p++;
        switch (c) {
        case 'n': PutChars(&output, "\r\n", 2); break;
        case 'r': PutChars(&output, "\r", 1); break;
        case 't': PutChars(&output, "\t", 1); break;
        default: PutChars(&output, &c, 1); break;  // %% %. %! and any other: the character
        }
    }
    return output.length;
}
