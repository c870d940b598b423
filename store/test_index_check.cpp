/*
 * Tests that CheckMailboxIndex accepts an index that matches its mailbox and rejects one that does
 * not, naming the place. Indexed builds a real pair of files through SyncUidIndex, a test then
 * alters one or both, and Check runs the checker and leaves its message in problem. Nothing may
 * synchronise between the damage and Check: SyncUidIndex rebuilds an index that does not describe
 * its file, and the damage would be gone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/index_check.h"
#include "store/index_sync.h"
#include "store/test_store_support.h"

namespace {

class IndexCheckTest : public StoreTest {
protected:
    // Holds the message of the latest Check only; expected to be empty after a pass.
    char problem[768];

    int Check(uint32_t options = 0) {
        return CheckMailboxIndex(selection.mailboxPath, selection.indexPath, options, problem, sizeof problem);
    }
    // Writes mailbox and indexes it as a fresh selection does.
    void Indexed(const std::string &mailbox) {
        WriteFileBytes(selection.mailboxPath, mailbox);
        selection.mailboxSize = 0;
        selection.messageCount = 0;
        // A failure here ends only this helper; the calling test runs on.
        ASSERT_TRUE(SyncUidIndex(&selection));
    }
};

TEST_F(IndexCheckTest, SoundIndexesPass) {
    EXPECT_EQ(Check(), 1) << "never selected: no index yet";
    Indexed("");
    EXPECT_EQ(Check(), 1) << problem;
    // The first message may be text before any separator line.
    Indexed("stray text\r\n\r\n" + Message() + Message("X-A: 1\r\n"));
    EXPECT_EQ(Check(), 1) << problem;
    EXPECT_EQ(problem[0], '\0');
}

struct DamageCase {
    const char *name;
    // Edits the index image, the mailbox text or both in memory, before either is written back.
    std::function<void(IndexImage &, std::string &)> damage;
    const char *named;  // what the problem line points at
};

TEST_F(IndexCheckTest, EachDamageIsNamed) {
    const std::string mailbox = Message() + Message() + Message();
    // The place named is the first one that contradicts the rest. With UIDs 2, 3 and 4, a lastUid
    // of 3 still fits records 1 and 2, so record 3 is named; a file cut at the third offset is
    // already shorter than coveredSize, so the header is.
    const DamageCase cases[] = {
        {"format mark", [](IndexImage &i, std::string &) { i.header.formatMark = 299; }, "the header"},
        {"covered beyond the file", [](IndexImage &i, std::string &) { i.header.coveredSize += 1; }, "the header"},
        {"the file shrank", [](IndexImage &i, std::string &m) { m.resize(i.records[2].offset); }, "the header"},
        {"a record missing", [](IndexImage &i, std::string &) { i.records.pop_back(); }, "the header"},
        {"count without covered size",
         [](IndexImage &i, std::string &m) { m.clear(), i.header.coveredSize = 0, i.records.resize(1), i.header.count = 1; },
         "the header"},
        {"offset off a separator", [](IndexImage &i, std::string &) { i.records[1].offset += 1; }, "record 2"},
        {"offsets not rising", [](IndexImage &i, std::string &) { i.records[2].offset = i.records[1].offset; }, "record 3"},
        {"number out of sequence", [](IndexImage &i, std::string &) { i.records[1].number = 7; }, "record 2"},
        {"UIDs not rising", [](IndexImage &i, std::string &) { i.records[2].uid = i.records[1].uid; }, "record 3"},
        {"lastUid below a record", [](IndexImage &i, std::string &) { i.header.lastUid = i.records[2].uid - 1; }, "record 3"},
        {"separator overwritten", [](IndexImage &i, std::string &m) { m[i.records[2].offset] = 'X'; }, "record 3"},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the old index the UIDs start afresh in each case instead of continuing from the
        // last one's.
        PathDelete(selection.indexPath);
        Indexed(mailbox);
        IndexImage image = ReadIndexImage(selection.indexPath);
        ASSERT_EQ(image.records.size(), 3u);
        std::string file = mailbox;
        c.damage(image, file);
        WriteIndexImage(selection.indexPath, image);
        WriteFileBytes(selection.mailboxPath, file);
        EXPECT_EQ(Check(), 0);
        std::string text = problem;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        EXPECT_NE(text.find(selection.indexPath), std::string::npos) << text;
    }
    // A torn write leaves part of a record behind.
    Indexed(mailbox);
    // Three records and the header take 4 * 32 = 128 bytes; 133 is no whole number of records.
    AppendFileBytes(selection.indexPath, std::string(5, '\0'));
    EXPECT_EQ(Check(), 0);
    EXPECT_NE(std::string(problem).find("partial record"), std::string::npos) << problem;
}

TEST_F(IndexCheckTest, UnindexedNewMailIsDamageOnlyWhenNotAllowed) {
    Indexed(Message() + Message());
    AppendFileBytes(selection.mailboxPath, Message("X-New: 1\r\n"));
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(Check(kIndexCheckNewMailPending), 1) << problem;
    // Bytes that begin no message are not new mail.
    Indexed(Message() + Message());
    AppendFileBytes(selection.mailboxPath, "more text\r\n");
    EXPECT_EQ(Check(kIndexCheckNewMailPending), 0);
}

}  // namespace
