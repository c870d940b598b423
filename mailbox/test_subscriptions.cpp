/*
 * Checks the stored list of subscriptions and the lookup of newsgroup numbers against files the
 * tests write themselves. The first fixture gives a test a directory named after it and helpers
 * that put records in and ask for them back; raw bytes and file sizes then show what was really
 * written. The second fixture builds on it and points the global serverSettings.activeFile into
 * the same directory, emptying the setting afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailbox/subscriptions.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/settings.h"
#include "server/test_session_support.h"

// A mail directory of the test's own.
class SubscriptionFile : public ::testing::Test {
protected:
    char directory[256];
    char path[256];
    // Nothing may remain at this path after a removal, whether it succeeded or failed.
    char workPath[256];
    void SetUp() override {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        FormatTextCut(directory, sizeof directory, "C:\\mail\\users\\%s", test->name());
        ASSERT_TRUE(EnsureDirectory(directory));
        FormatTextCut(path, sizeof path, "%s\\orvnews.rc", directory);
        FormatTextCut(workPath, sizeof workPath, "%s\\orvnews.new", directory);
    }
    void TearDown() override { FaultClear(); }
    // Clears the whole record first, so that fields not given here, such as lastSeenHigh, are
    // zero.
    static SubscriptionRecord Record(const char *name, uint32_t firstUnread = 0, uint32_t isNews = 0) {
        SubscriptionRecord record;
        memset(&record, 0, sizeof record);
        CopyTextCut(record.name, sizeof record.name, name);
        record.firstUnread = firstUnread;
        record.isNewsGroup = isNews;
        return record;
    }
    void Put(const char *name, uint32_t firstUnread = 0, uint32_t isNews = 0) {
        SubscriptionRecord record = Record(name, firstUnread, isNews);
        ASSERT_TRUE(PutSubscription(directory, &record)) << name;
    }
    int Has(const char *name) {
        SubscriptionRecord found;
        return IsSubscribed(&found, directory, name);
    }
};

TEST_F(SubscriptionFile, RecordsAreFixedSizeWithLittleEndianWords) {
    Put("comp.lang.c", 0x01020304, 1);
    std::string bytes = ReadFileBytes(path);
    // An assertion, because substr below throws when the file is shorter than 1024 bytes. From
    // that offset on, 0x01020304 is stored as 04 03 02 01, followed by a zero word and isNewsGroup
    // as 01 00 00 00.
    ASSERT_EQ(bytes.size(), kSubscriptionRecordSize);
    EXPECT_EQ(std::string(bytes.c_str()), "comp.lang.c");
    EXPECT_EQ(bytes.substr(1024, 12), std::string("\x04\x03\x02\x01\0\0\0\0\x01\0\0\0", 12));
}

TEST_F(SubscriptionFile, PutFindsOverwritesAndAppends) {
    EXPECT_FALSE(Has("work"));  // no file yet
    Put("work");
    Put("ORVEXPUB.staff");
    Put("comp.lang.c", 7, 1);
    SubscriptionRecord found;
    // Names match in any case but as a whole, and the record comes back with the spelling that was
    // stored.
    ASSERT_TRUE(IsSubscribed(&found, directory, "COMP.Lang.C"));
    EXPECT_STREQ(found.name, "comp.lang.c");
    EXPECT_EQ(found.firstUnread, 7u);
    EXPECT_EQ(found.isNewsGroup, 1u);
    EXPECT_TRUE(Has("orvexpub.STAFF"));
    EXPECT_FALSE(Has("wor"));

    // The same name (in any case) is rewritten in place.
    SubscriptionRecord update = Record("Comp.Lang.C", 7, 1);
    update.lastSeenHigh = 42;
    ASSERT_TRUE(PutSubscription(directory, &update));
    // Still three records: the differently spelled name replaced its own record instead of adding
    // a fourth.
    EXPECT_EQ(ReadFileBytes(path).size(), 3 * kSubscriptionRecordSize);
    ASSERT_TRUE(IsSubscribed(&found, directory, "comp.lang.c"));
    EXPECT_EQ(found.lastSeenHigh, 42u);
}

TEST_F(SubscriptionFile, SearchEndsAtAnEmptyNameAndATornTail) {
    Put("first");
    // A zeroed record has an empty name, and the search stops there: "after" lies behind it in the
    // file yet is not found.
    unsigned char bytes[kSubscriptionRecordSize] = {};
    AppendFileBytes(path, std::string((const char *)bytes, sizeof bytes));  // empty name
    SubscriptionRecord after = Record("after");
    EncodeSubscription(&after, bytes);
    AppendFileBytes(path, std::string((const char *)bytes, sizeof bytes));
    EXPECT_TRUE(Has("first"));
    EXPECT_FALSE(Has("after"));

    // A record cut short by a crash: the next one is written over it, in step.
    WriteFileBytes(path, ReadFileBytes(path).substr(0, kSubscriptionRecordSize) + std::string(500, 'x'));
    // The write goes back to the last record boundary, over the 500 stray bytes. Appending at the
    // raw end instead would put this record and later ones out of step.
    Put("second");
    EXPECT_EQ(ReadFileBytes(path).size(), 2 * kSubscriptionRecordSize);
    EXPECT_TRUE(Has("first"));
    EXPECT_TRUE(Has("second"));
}

TEST_F(SubscriptionFile, RemoveReplacesTheFileInOneMove) {
    Put("a");
    Put("b");
    Put("c");
    EXPECT_TRUE(RemoveSubscription(directory, "B"));
    EXPECT_FALSE(Has("b"));
    EXPECT_TRUE(Has("a"));
    EXPECT_TRUE(Has("c"));
    EXPECT_EQ(ReadFileBytes(path).size(), 2 * kSubscriptionRecordSize);
    EXPECT_FALSE(PathExists(workPath));

    std::string before = ReadFileBytes(path);
    EXPECT_FALSE(RemoveSubscription(directory, "b"));  // no such record
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(PathExists(workPath));

    // A failing disk while the new file is written leaves the old one whole.
    FaultSetWriteFailure(0, kErrorDiskFull);
    // The record exists, so it is the injected failure that makes this removal fail.
    EXPECT_FALSE(RemoveSubscription(directory, "a"));
    FaultClear();
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_FALSE(PathExists(workPath));

    ASSERT_TRUE(PathDelete(path));
    EXPECT_FALSE(RemoveSubscription(directory, "a"));
}

TEST_F(SubscriptionFile, OneWriterAtATime) {
    Put("a");
    // Another writer has the file open: both writers' opens fail, readers go on.
    FileHandle writer = FileOpen(path, kAccessReadWrite, kShareRead, kOpenExisting);
    // Without this handle held open the expectations below would prove nothing.
    ASSERT_NE(writer, kInvalidFile);
    SubscriptionRecord record = Record("b");
    EXPECT_FALSE(PutSubscription(directory, &record));
    EXPECT_FALSE(RemoveSubscription(directory, "a"));
    EXPECT_TRUE(Has("a"));
    FileClose(writer);
    EXPECT_EQ(ReadFileBytes(path).size(), kSubscriptionRecordSize);
    EXPECT_FALSE(PathExists(workPath));
}

class ActiveFile : public SubscriptionFile {
protected:
    void SetUp() override {
        // The base runs first because it sets directory, from which the path below is built.
        SubscriptionFile::SetUp();
        FormatTextCut(serverSettings.activeFile, sizeof serverSettings.activeFile, "%s\\active", directory);
    }
    void TearDown() override {
        serverSettings.activeFile[0] = '\0';
        SubscriptionFile::TearDown();
    }
};

TEST_F(ActiveFile, FindsGroupsWithTheirNumbers) {
    // Covers both line endings, a missing low number (read as 0), extra words, an empty line, a
    // line of over 600 characters that must be passed over, and a last line without a line break.
    // Unlike subscriptions, groups match by exact case: alt.test does not find Alt.Test.
    WriteFileBytes(serverSettings.activeFile,
                   "comp.lang 40 3 y\r\n"
                   "comp.lang.c 120 17 y extra\n"
                   "Alt.Test 9\n"
                   "\n" +
                   std::string(600, 'z') + " 1 1\n"
                   "after.long 5 2\n"
                   "last 77 70");
    struct Case {
        const char *group;
        int found;
        uint32_t high, low;
    };
    const Case cases[] = {
        {"comp.lang", 1, 40, 3},   {"comp.lang.c", 1, 120, 17}, {"Alt.Test", 1, 9, 0},
        {"alt.test", 0, 0, 0},     {"comp", 0, 0, 0},           {"after.long", 1, 5, 2},
        {"last", 1, 77, 70},       {"", 0, 0, 0},               {"zzzz", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        // Starting at 99 shows that a found group sets both numbers, even the 0 for Alt.Test.
        uint32_t high = 99, low = 99;
        ASSERT_EQ(LookupActiveGroup(c.group, &high, &low), c.found);
        if (c.found) {
            EXPECT_EQ(high, c.high);
            EXPECT_EQ(low, c.low);
        }
    }
}

TEST_F(ActiveFile, NoActiveFileFindsNothing) {
    uint32_t high = 0, low = 0;
    EXPECT_FALSE(LookupActiveGroup("comp.lang", &high, &low));  // configured, missing
    // The file written next would answer the lookup, but with the setting empty it must not be
    // used.
    serverSettings.activeFile[0] = '\0';
    WriteFileBytes((std::string(directory) + "\\active").c_str(), "comp.lang 40 3\n");
    EXPECT_FALSE(LookupActiveGroup("comp.lang", &high, &low));  // not configured
}
