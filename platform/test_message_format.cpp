/*
 * Checks the formatter that expands numbered inserts such as %1 or %2!08x! and the escapes that
 * begin with a percent sign. Tables and small buffers cover the text produced, the returned
 * length, the refusal of bad formats and the cutting of long output. Throughout, the result is the
 * number of characters placed in the buffer without the closing null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/message_format.h"

namespace {

struct FormatCase {
    const char *format;
    const char *expected;  // null: the format must be refused
};

}  // namespace

TEST(MessageFormat, ConversionsAndEscapes) {
    // The values are picked to show how width is handled: 48879 is 0xbeef, and the low 16 bits of
    // 0x1fffe are 0xfffe, which is 65534 unsigned and -2 signed. Without a length modifier only
    // the low 32 bits of insert 4 remain, giving 34567890.
    const MessageInsert inserts[] = {
        InsertText("alpha"),          // %1
        InsertNumber(48879),          // %2
        InsertSigned(-42),            // %3
        InsertNumber(0x1234567890ull),  // %4
        InsertNumber('Z'),            // %5
        InsertText(nullptr),          // %6
        InsertNumber(0x1fffe),        // %7
    };
    const FormatCase cases[] = {
        {"%1", "alpha"},
        {"[%1!s!]", "[alpha]"},
        {"%1!-8s!|", "alpha   |"},
        {"%1!8s!|", "   alpha|"},
        {"%1!-5.3s!|", "alp  |"},
        {"%2!u!", "48879"},
        {"%2", "48879"},  // plain insert of a number prints it in decimal
        {"%3!d!", "-42"},
        {"%3!i!", "-42"},
        {"%3!u!", "4294967254"},  // 32 bits unless a length modifier says otherwise
        {"%3!lld!", "-42"},
        {"%3!I64d!", "-42"},
        {"%3!ld!", "-42"},
        {"%3!+d!", "-42"},
        {"%2!+d!", "+48879"},
        {"%2!08x!", "0000beef"},
        {"%2!08X!", "0000BEEF"},
        {"%2!#x!", "0xbeef"},
        {"%2!o!", "137357"},
        {"%2!-6u!|", "48879 |"},
        {"%2! d!", " 48879"},
        {"%4!x!", "34567890"},
        {"%4!llx!", "1234567890"},
        {"%7!hu!", "65534"},
        {"%7!hd!", "-2"},
        {"%5!c!", "Z"},
        {"%6", "(null)"},
        {"%%|%n|%r|%t|%.|%!|% ", "%|\r\n|\r|\t|.|!| "},
        {"100%% done%0 and cut", "100% done"},
        {"%1%2", "alpha48879"},
        {"%8", nullptr},  // no eighth insert
        {"%10", nullptr},
        {"%1!", nullptr},     // unterminated conversion
        {"%1!!", nullptr},    // empty conversion
        {"%1!q!", nullptr},   // unknown conversion
        {"%2!f!", nullptr},   // floating point is not offered
        {"%2!n!", nullptr},   // never a writing conversion
        {"%1!d!", nullptr},   // a text to a numeric conversion
        {"%2!5.5.5d!", nullptr},
        {"%2!99999d!", nullptr},  // absurd width
        {"plain text", "plain text"},
        {"", ""},
        {"end%", "end"},
    };
    for (const FormatCase &c : cases) {
        char out[128];
        // Filling the buffer first proves that a refused format really writes an empty string.
        memset(out, 'x', sizeof out);
        size_t n = FormatMessageText(c.format, inserts, sizeof inserts / sizeof inserts[0], out,
                                     sizeof out);
        if (c.expected) {
            EXPECT_STREQ(out, c.expected) << c.format;
            EXPECT_EQ(n, strlen(c.expected)) << c.format;
        } else {
            // A refused format gives 0 and an empty buffer, the same as an empty format, so the
            // result alone does not tell the two apart.
            EXPECT_EQ(n, 0u) << c.format;
            EXPECT_STREQ(out, "") << c.format;
        }
    }
}

TEST(MessageFormat, StarFieldsTakeTheFollowingInserts) {
    const MessageInsert inserts[] = {InsertText("abcdef"), InsertNumber(6), InsertNumber(2)};
    char out[32];
    // The first star takes the width 6 and the second the precision 2: "abcdef" is cut to "ab" and
    // padded with four spaces, which makes 7 characters with the bar.
    EXPECT_EQ(FormatMessageText("%1!*.*s!|", inserts, 3, out, sizeof out), 7u);
    EXPECT_STREQ(out, "    ab|");
    // A negative width from an insert means left alignment, as in printf, so -4 pads "ab" on the
    // right to four characters.
    const MessageInsert negative[] = {InsertText("ab"), InsertSigned(-4)};
    FormatMessageText("%1!*s!|", negative, 2, out, sizeof out);
    EXPECT_STREQ(out, "ab  |");
    // The array holds more inserts, but the count of 1 is what decides, so the star finds none and
    // the format is refused.
    EXPECT_EQ(FormatMessageText("%1!*s!", inserts, 1, out, sizeof out), 0u);  // no width insert
}

TEST(MessageFormat, OutputIsCutToFit) {
    const MessageInsert inserts[] = {InsertText("connection"), InsertNumber(0xdeadbeef)};
    char out[16];
    memset(out, 'x', sizeof out);
    const char *format = "(%2!08x!) %1!s! closed%n";
    // Every size from 1 to past the full length gives the full text's prefix.
    const char *full = "(deadbeef) connection closed\r\n";
    for (size_t size = 1; size <= sizeof out; size++) {
        // One byte longer than the largest size tried, so that canary[size] still exists when size
        // is 16.
        char canary[sizeof out + 1];
        memset(canary, 'x', sizeof canary);
        size_t n = FormatMessageText(format, inserts, 2, canary, size);
        // The full text has 30 characters, so each of these sizes cuts it. The result is what was
        // stored, not what would have been needed.
        EXPECT_EQ(n, size - 1);
        EXPECT_EQ(strncmp(canary, full, n), 0);
        EXPECT_EQ(canary[n], '\0');
        EXPECT_EQ(canary[size], 'x');  // nothing written past size
    }
    EXPECT_EQ(FormatMessageText(format, inserts, 2, out, 0), 0u);
    char wide[64];
    EXPECT_EQ(FormatMessageText(format, inserts, 2, wide, sizeof wide), strlen(full));
    EXPECT_STREQ(wide, full);
}

TEST(MessageFormat, NoInsertsGivenStillFormatsEscapes) {
    char out[16];
    EXPECT_EQ(FormatMessageText("a%tb", nullptr, 0, out, sizeof out), 3u);
    EXPECT_STREQ(out, "a\tb");
    // The refusal holds although the "a" before the bad insert could have been written.
    EXPECT_EQ(FormatMessageText("a%1", nullptr, 0, out, sizeof out), 0u);
}

TEST(MessageFormat, InsertNumbersHaveAtMostTwoDigits) {
    MessageInsert inserts[12];
    const char *names[12] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    for (int i = 0; i < 12; i++) inserts[i] = InsertText(names[i]);
    char out[16];
    // "%123" is read as insert 12 followed by a plain "3", giving "l3".
    EXPECT_EQ(FormatMessageText("%12|%123|%1", inserts, 12, out, sizeof out), 6u);
    EXPECT_STREQ(out, "l|l3|a");
}
