#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/sequence_set.h"

namespace {

// Members from start, at most limit of them (unbounded ranges never end).
std::vector<uint32_t> Enumerate(const char *set, uint32_t start, size_t limit = 12) {
    std::vector<uint32_t> members;
    for (uint32_t m = NextInSequenceSet(set, start); m != 0 && members.size() < limit;
         m = NextInSequenceSet(set, m))
        members.push_back(m);
    return members;
}

TEST(SequenceSet, EnumeratesMembersInAscendingOrder) {
    struct Case {
        const char *set;
        uint32_t start;
        std::vector<uint32_t> members;
    } cases[] = {
        {"1,3:5,7", 0, {1, 3, 4, 5, 7}},
        {"5,3", 0, {5}},                         // descending elements are passed over
        {"3:", 0, {3, 4, 5, 6, 7}},              // no upper bound
        {"3:0", 0, {3, 4, 5, 6, 7}},
        {"3:*", 0, {3, 4, 5, 6, 7}},
        {"*", 0, {}},
        {"*:4", 0, {}},
        {"x1", 0, {}},
        // A range reads the same both ways.
        {"5:3", 0, {3, 4, 5}},
        {"5:3", 4, {5}},
        {"7:5,2", 0, {5, 6, 7}},
        {"2,4:6", 4, {5, 6}},                    // UID mode starts above the first UID - 1
        {"10:12,20", 11, {12, 20}},
        {"4294967295", 0, {}},                   // read as signed, so never above current
        // A number after a range above 2^31 is not taken for one above it.
        {"3000000000:3000000001,3", 0, {3000000000u, 3000000001u}},
    };
    for (const Case &c : cases) {
        size_t limit = c.members.size() == 5 ? 5 : 12;
        EXPECT_EQ(Enumerate(c.set, c.start, limit), c.members) << c.set << " from " << c.start;
    }
}

TEST(SequenceSet, CallersBoundAnOpenRangeByTheMessageCount) {
    std::vector<uint32_t> members;
    const uint32_t count = 4;
    for (uint32_t m = NextInSequenceSet("2:*", 0); m != 0 && m <= count; m = NextInSequenceSet("2:*", m))
        members.push_back(m);
    EXPECT_EQ(members, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(NextInSequenceSet("2:*", 4), 5u);
}

TEST(SequenceSet, MembershipWithGroupsAndStar) {
    struct Case {
        const char *set;
        uint32_t number;
        int member;
    } cases[] = {
        {"1:*", 10, 1},   {"1:*", 11, 0},   {"1,3:5,7", 4, 1}, {"1,3:5,7", 6, 0},
        {"1,3:5,7", 7, 1}, {"(2,4),4", 4, 1}, {"(2,3),4", 4, 0}, {"(2:5)", 3, 0},
        {"2:4", 4, 1},     {"2:4", 5, 0},     {"(3", 3, 0},
        // Either end may come first, "*" at either; beyond the highest, "*" still names it.
        {"5:3", 4, 1},     {"5:3", 6, 0},     {"*:8", 9, 1},     {"*:8", 7, 0},
        {"12:*", 10, 1},   {"12:*", 9, 0},    {"*", 10, 1},      {"1,*", 10, 1},
        {"1,*", 5, 0},     {"(4:2),3", 3, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(IsInSequenceSet(c.set, c.number, 10, 0), c.member) << c.set << " " << c.number;

    // A group filters what follows it. Nine groups below the outer text are
    // too deep, eight are not.
    auto nested = [](int groups) {
        std::string text = "4";
        for (int i = 0; i < groups; i++) text = "(" + text + "),4";
        return text;
    };
    EXPECT_EQ(IsInSequenceSet(nested(8).c_str(), 4, 10, 0), 1);
    EXPECT_EQ(IsInSequenceSet(nested(9).c_str(), 4, 10, 0), 0);
}

TEST(SequenceSet, OnlyTheProtocolsSetsAreSets) {
    for (const char *set : {"1", "*", "1:*", "*:1", "*:*", "4294967295", "1,3:5,7", "5:3", "2:4294967295"})
        EXPECT_EQ(IsSequenceSet(set), 1) << set;
    for (const char *set : {"", "0", "0:3", "3:0", "2:8:2", "1:", ":1", "1:-1", "-1", "+1", "1,", ",1", "1,,2",
                            "01", "4294967296", "99999999999", "1 2", " 1", "1e3", "**", "*1", "(1)", "1:*:*"})
        EXPECT_EQ(IsSequenceSet(set), 0) << set;
}

TEST(SequenceSet, NormalisedSetsNameTheLastMessageInNumbers) {
    struct Case {
        const char *set;
        const char *normalised;
    } cases[] = {
        {"*", "42"},
        {"1,*", "1,42"},
        {"*,3:*", "42,3:*"},   // an open end up to the last stays open
        // Ranges are written lower end first, in numbers, for the readers that know no "*".
        {"*:4", "4:42"},
        {"*:1", "1:42"},
        {"5:3", "3:5"},
        {"1,50:*,9:7", "1,42:50,7:9"},
        {"*:*", "42"},
        {"2:5", "2:5"},
        {"3:3", "3"},
    };
    for (const Case &c : cases) {
        std::string normalised;
        ASSERT_EQ(NormaliseSequenceSet(c.set, 42, &normalised), 1) << c.set;
        EXPECT_EQ(normalised, c.normalised) << c.set;
    }
    std::string normalised = "kept";
    EXPECT_EQ(NormaliseSequenceSet("2:8:2", 42, &normalised), 0);
    EXPECT_EQ(normalised, "");
    // "*:*" and "*:1" name members, they are not empty.
    ASSERT_EQ(NormaliseSequenceSet("*:*", 7, &normalised), 1);
    EXPECT_EQ(Enumerate(normalised.c_str(), 0), std::vector<uint32_t>{7});
    ASSERT_EQ(NormaliseSequenceSet("*:1", 3, &normalised), 1);
    EXPECT_EQ(Enumerate(normalised.c_str(), 0), (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
