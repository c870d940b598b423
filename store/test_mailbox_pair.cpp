/*
 * Checks that opening a mailbox together with its index gives two files that belong to each other,
 * also when an expunge has replaced only one of them. SyncUidIndex first builds an index from the
 * bytes written, and the header's count and the mailbox's size then show which versions were
 * opened. Each test closes the handles it was given.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "store/index_sync.h"
#include "store/mailbox_pair.h"
#include "store/test_store_support.h"
#include "store/uid_index.h"

namespace {

class MailboxPairTest : public StoreTest {
protected:
    // The header count of the index open as index.
    static uint32_t CountOf(FileHandle index) {
        IndexHeader header{};
        EXPECT_TRUE(ReadIndexHeader(index, &header));
        return header.count;
    }
    // Swaps the last three characters, so a path ending in .uid becomes one in .nui; it needs a
    // three-letter extension.
    std::string WorkPath(const char *path, const char *ending) {
        std::string text(path);
        return text.substr(0, text.size() - 3) + ending;
    }
};

TEST_F(MailboxPairTest, OpensTheFilesThatDescribeEachOther) {
    WriteFileBytes(selection.mailboxPath, Message() + Message() + Message());
    ASSERT_TRUE(SyncUidIndex(&selection));
    FileHandle index = kInvalidFile, mailbox = kInvalidFile;
    ASSERT_EQ(OpenMailboxPair(&selection, &index, &mailbox), kPairOpened);
    EXPECT_EQ(CountOf(index), 3u);
    EXPECT_EQ(FileSize(mailbox), (int64_t)(3 * Message().size()));
    FileClose(index);
    FileClose(mailbox);
}

// An expunge that has moved its new mailbox file in but not yet its index:
// the old index with the new file would point into other messages' bytes.
TEST_F(MailboxPairTest, NeverPairsTheNewMailboxWithTheOldIndex) {
    WriteFileBytes(selection.mailboxPath, Message("Subject: one\r\n") + Message("Subject: two\r\n") +
                                              Message("Subject: three\r\n"));
    ASSERT_TRUE(SyncUidIndex(&selection));
    // The state between the two moves: the kept message in place, its index beside it.
    Selection kept;
    // Moves selection to another mailbox just while kept takes its paths from it, then back.
    UseMailbox("kept");
    AimSelection(&kept, selection.mailDirectory, selection.mailboxPath, selection.indexPath, "");
    UseMailbox("main");
    WriteFileBytes(kept.mailboxPath, Message("Subject: three\r\n"));
    ASSERT_TRUE(SyncUidIndex(&kept));
    ASSERT_TRUE(PathMoveReplace(kept.mailboxPath, selection.mailboxPath));
    ASSERT_TRUE(PathMove(kept.indexPath, WorkPath(selection.indexPath, "nui").c_str()));

    FileHandle index = kInvalidFile, mailbox = kInvalidFile;
    ASSERT_EQ(OpenMailboxPair(&selection, &index, &mailbox), kPairOpened);
    // A count of 1 is the kept message's index; the old one would give 3.
    EXPECT_EQ(CountOf(index), 1u);
    EXPECT_EQ(FileSize(mailbox), (int64_t)Message("Subject: three\r\n").size());
    // No index stays behind under the work name for a later open to take up.
    EXPECT_FALSE(PathExists(WorkPath(selection.indexPath, "nui").c_str()));
    FileClose(index);
    FileClose(mailbox);
}

TEST_F(MailboxPairTest, SaysWhichFileCouldNotBeOpened) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    FileHandle index = kInvalidFile, mailbox = kInvalidFile;
    EXPECT_EQ(OpenMailboxPair(&selection, &index, &mailbox), kPairNoIndex);
    EXPECT_EQ(index, kInvalidFile);
    EXPECT_EQ(mailbox, kInvalidFile);
    WriteFileBytes(selection.mailboxPath, Message());
    ASSERT_TRUE(SyncUidIndex(&selection));
    ASSERT_TRUE(PathDelete(selection.mailboxPath));
    EXPECT_EQ(OpenMailboxPair(&selection, &index, &mailbox), kPairNoMailbox);
    // Here the index stays open and the caller has to close it, while after kPairNoIndex there is
    // nothing to close.
    EXPECT_NE(index, kInvalidFile);
    EXPECT_EQ(mailbox, kInvalidFile);
    FileClose(index);
}

}  // namespace
