#include <gtest/gtest.h>

#include <string>

#include "message/quoted_string.h"

namespace {

// One rule for every string a reply carries: an astring (a mailbox name) is
// an atom where it can be, any value is quoted where it can be, with escapes
// for '"' and '\', and a literal where it holds CR, LF, NUL or 8-bit bytes.
TEST(ImapString, EachValueTakesTheFormItNeeds) {
    const struct {
        std::string value;
        const char *string;
        const char *astring;
    } cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"", "\"\"", "\"\""},
        {"my folder", "\"my folder\"", "\"my folder\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\"", "\"a\\\\b\""},
        {"50%", "\"50%\"", "\"50%\""},
        {"tab\there", "\"tab\there\"", "\"tab\there\""},
        {"caf\xe9", "{4}\r\ncaf\xe9", "{4}\r\ncaf\xe9"},
        {"two\r\nlines", "{10}\r\ntwo\r\nlines", "{10}\r\ntwo\r\nlines"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        char buffer[64];
        TextOutput output;
        StartTextOutput(&output, buffer, sizeof buffer);
        ASSERT_TRUE(AppendImapString(&output, c.value));
        EXPECT_EQ(std::string(buffer, output.length), c.string);
        EXPECT_EQ(ImapStringLength(c.value), output.length);
        StartTextOutput(&output, buffer, sizeof buffer);
        ASSERT_TRUE(AppendImapAstring(&output, c.value));
        EXPECT_EQ(std::string(buffer, output.length), c.astring);
    }
}

TEST(ImapString, AValueThatDoesNotFitIsLeftOutWhole) {
    char buffer[8];
    TextOutput output;
    StartTextOutput(&output, buffer, sizeof buffer);
    ASSERT_TRUE(AppendWhole(&output, "ab"));
    EXPECT_FALSE(AppendImapAstring(&output, "my folder"));
    EXPECT_TRUE(output.overflow);
    EXPECT_EQ(std::string(buffer, output.length), "ab");
}

}  // namespace
