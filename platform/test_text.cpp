/*
 * Pins down how the text helpers cut: the buffer size includes the terminator, and the result is
 * the length kept, not the length asked for.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Text, CopyCutsToFitAndTerminates) {
    char small[5];
    EXPECT_EQ(CopyTextCut(small, sizeof small, "abcdefgh"), 4u);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(CopyTextCut(small, sizeof small, "ab"), 2u);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(AppendTextCut(small, sizeof small, "xyz"), 4u);
    EXPECT_STREQ(small, "abxy");
}

TEST(Text, FormatCutsToFit) {
    char small[6];
    // The full text "tag-12345" has 9 characters; snprintf would return 9 here.
    EXPECT_EQ(FormatTextCut(small, sizeof small, "%s-%d", "tag", 12345), 5u);
    EXPECT_STREQ(small, "tag-1");
}

TEST(Text, CaseInsensitiveCompare) {
    EXPECT_TRUE(EqualNoCase("NoOp", "noop"));
    EXPECT_FALSE(EqualNoCase("noop", "noo"));
    EXPECT_TRUE(StartsWithNoCase("PASS secret", "pass"));
    EXPECT_FALSE(StartsWithNoCase("pa", "pass"));
}
