#include <gtest/gtest.h>

#include <string>

#include "mailbox/mailbox_pattern.h"

struct PatternCase {
    const char *pattern;
    const char *name;
    int matches;
};

TEST(MatchMailboxPattern, Table) {
    static const PatternCase cases[] = {
        {"*", "old/x", 1},
        {"*", "comp.lang.c", 1},
        {"%", "work", 1},
        {"%", "old/x", 0},           // '%' stops at the personal delimiter
        {"%", "comp.lang", 0},       // and at the news delimiter
        {"old/%", "old/x", 1},
        {"old/%", "old/x/y", 0},
        {"comp.%", "comp.lang", 1},
        {"comp.%", "comp.lang.c", 0},
        {"comp.*", "comp.lang.c", 1},
        {"comp", "comp.lang.c", 1},  // no wildcard: every name that begins with it
        {"work", "wor", 0},
        {"INBOX", "inbox", 1},
        {"c?mp", "COMP", 1},
        {"a?", "a", 0},              // '?' needs a character
        {"*.c", "comp.lang.c", 1},
        {"*.c", "comp.c.d", 0},      // plain text after '*' must end the name
        {"%.c", "lang.c", 1},
        {"%.c", "a/b.c", 0},
        {"*ab*", "aab", 1},          // the first 'a' after '*' is not the one that matches
        {"*l*g", "comp.lang", 1},
        {"%x%", "abxcd", 1},
        {"%x%", "ab.xcd", 0},
        {"", "anything", 1},
        {"**", "", 1},
        {"%", "", 1},
        {"x*", "", 0},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(MatchMailboxPattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

TEST(MatchMailboxPattern, LongNamesAndManyWildcards) {
    std::string name(kPatternNameLimit, 'a');
    EXPECT_EQ(MatchMailboxPattern("*", name), 1);
    EXPECT_EQ(MatchMailboxPattern("*", name + "a"), 0);  // beyond the limit
    // A pattern that would make a backtracking matcher try every split of the name.
    std::string hostile;
    for (int i = 0; i < 40; i++) hostile += "*a";
    EXPECT_EQ(MatchMailboxPattern(hostile + "*b", name), 0);
    EXPECT_EQ(MatchMailboxPattern(hostile + "*", name), 1);
}
