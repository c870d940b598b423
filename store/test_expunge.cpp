// Expunge: what stays, with which numbers, UIDs, flags and UIDVALIDITY; the
// mailbox after failed writes; and the states a crash can leave.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "store/expunge.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"
#include "store/test_store_support.h"

namespace {

class ExpungeTest : public StoreTest {
protected:
    std::string messages[5];
    std::string pop, nui;

    void SetUp() override {
        StoreTest::SetUp();
        selection.readWrite = 1;
        messages[0] = Message("", "one\r\n");
        messages[1] = Message("", "two\r\n");
        messages[2] = Message("", "three\r\n");
        messages[3] = Message("Status: O\r\n", "four\r\n");
        messages[4] = Message("", "five\r\n");
        std::string all;
        for (const std::string &m : messages) all += m;
        WriteFileBytes(selection.mailboxPath, all);
        ASSERT_TRUE(RebuildUidIndex(&selection, 10));
        IndexImage image = ReadIndexImage(selection.indexPath);
        ASSERT_EQ(image.records.size(), 5u);
        image.records[0].flags = kFlagAnswered;
        image.records[1].flags = kFlagDeleted;
        image.records[2].flags = kFlagDeleted | kFlagSeen;
        image.records[3].flags = kFlagSeen | kFlagFlagged;
        image.header.lastUid = 20;
        WriteIndexImage(selection.indexPath, image);
        ASSERT_TRUE(SyncUidIndex(&selection));
        pop = std::string(selection.mailboxPath).substr(0, strlen(selection.mailboxPath) - 3) + "POP";
        nui = std::string(selection.indexPath).substr(0, strlen(selection.indexPath) - 3) + "nui";
    }
    void TearDown() override {
        FaultClear();
        StoreTest::TearDown();
    }
    uint32_t Validity() {
        FileHandle index = OpenWithRetry(&selection, kIndexOpenRead);
        uint32_t value = IndexUidValidity(index);
        FileClose(index);
        return value;
    }
};

TEST_F(ExpungeTest, RemovesDeletedMessagesAndKeepsTheRest) {
    IndexImage before = ReadIndexImage(selection.indexPath);
    uint32_t validity = Validity();
    ASSERT_NE(validity, 0u);
    SetToldFlags(&selection.told, 5, kFlagSeen);  // told through a FETCH only

    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&selection, &expunged), kExpungeDone);
    EXPECT_EQ(expunged, (std::vector<uint32_t>{2, 2}));

    std::string four = messages[3];
    four.replace(four.find("Status: O"), 9, "Status: R");
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), messages[0] + four + messages[4]);
    IndexImage after = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.header.count, 3u);
    EXPECT_EQ(after.header.lastUid, 20u);
    EXPECT_EQ(after.header.coveredSize, ReadFileBytes(selection.mailboxPath).size());
    const uint32_t keptFrom[] = {0, 3, 4};
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after.records[i].number, i + 1);
        EXPECT_EQ(after.records[i].uid, before.records[keptFrom[i]].uid);
        EXPECT_EQ(after.records[i].internalDate, before.records[keptFrom[i]].internalDate);
    }
    EXPECT_EQ(after.records[0].flags, kFlagAnswered);
    EXPECT_EQ(after.records[1].flags, kFlagSeen | kFlagFlagged);
    EXPECT_EQ(after.records[2].flags, kFlagSeen);
    EXPECT_EQ(after.records[1].offset, messages[0].size());
    EXPECT_EQ(Validity(), validity);
    EXPECT_EQ(selection.messageCount, 3);
    EXPECT_FALSE(PathExists(pop.c_str()));
    EXPECT_FALSE(PathExists(nui.c_str()));
    // The result is a valid index of the new file.
    selection.mailboxSize = 0;
    EXPECT_TRUE(SyncUidIndex(&selection));
    EXPECT_EQ(ReadIndexImage(selection.indexPath).records[2].uid, before.records[4].uid);
}

// The numbers reported are the client's: a message another session removed
// meanwhile goes too, numbered as the client holds it, and \Deleted mail the
// client was never told of goes without a report.
TEST_F(ExpungeTest, ReportsRemovalsByTheClientsNumbers) {
    // Another session expunges messages 2 and 3 after this one was told of all five.
    Selection other;
    AimSelection(&other, selection.mailDirectory, selection.mailboxPath, selection.indexPath, "");
    ASSERT_TRUE(SyncUidIndex(&other));
    std::vector<uint32_t> elsewhere;
    ASSERT_EQ(ExpungeMailbox(&other, &elsewhere), kExpungeDone);
    ASSERT_EQ(elsewhere, (std::vector<uint32_t>{2, 2}));
    // This session deletes message 4 (now the new files' second) and mail it
    // has not heard of arrives, \Deleted.
    IndexImage image = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(image.records.size(), 3u);
    image.records[1].flags |= kFlagDeleted;
    WriteIndexImage(selection.indexPath, image);
    AppendFileBytes(selection.mailboxPath, Message("Status: O\r\n", "six\r\n"));
    ASSERT_TRUE(SyncUidIndex(&other));
    image = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(image.records.size(), 4u);
    image.records[3].flags |= kFlagDeleted;
    WriteIndexImage(selection.indexPath, image);

    ASSERT_EQ(selection.messageCount, 5);
    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&selection, &expunged), kExpungeDone);
    EXPECT_EQ(expunged, (std::vector<uint32_t>{2, 2, 2}));
    EXPECT_EQ(selection.messageCount, 2);
    EXPECT_EQ(ToldUid(&selection.told, 2), image.records[2].uid);
    EXPECT_EQ(ToldUid(&selection.told, 3), 0u);
    EXPECT_EQ(ReadIndexImage(selection.indexPath).records.size(), 2u);
}

TEST_F(ExpungeTest, NothingDeletedOnlyWritesSeenFlags) {
    IndexImage image = ReadIndexImage(selection.indexPath);
    for (IndexRecord &record : image.records) record.flags &= ~kFlagDeleted;
    image.header.modifiedTime = 5;
    WriteIndexImage(selection.indexPath, image);
    std::string mailbox = ReadFileBytes(selection.mailboxPath);
    SetToldFlags(&selection.told, 1, kFlagSeen);
    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&selection, &expunged), kExpungeDone);
    EXPECT_TRUE(expunged.empty());
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), mailbox);
    IndexImage after = ReadIndexImage(selection.indexPath);
    EXPECT_EQ(after.records[0].flags, kFlagAnswered | kFlagSeen);
    EXPECT_NE(after.header.modifiedTime, 5u);
}

// Every failing write and a disk that fills anywhere leave both files as they were.
TEST_F(ExpungeTest, FailedWritesLeaveTheMailboxAsItWas) {
    const std::string mailbox = ReadFileBytes(selection.mailboxPath);
    const std::string index = ReadFileBytes(selection.indexPath);
    const int savedSize = selection.mailboxSize;
    const int savedCount = selection.messageCount;
    std::vector<ToldMessage> told;
    for (uint32_t n = 0; n <= 8; n++) told.push_back(ToldAt(&selection.told, n));
    int failures = 0;
    for (int mode = 0; mode < 2; mode++) {
        for (uint32_t n = 0; n < (mode == 0 ? 16u : 800u); n += mode == 0 ? 1 : 37) {
            SCOPED_TRACE(testing::Message() << (mode == 0 ? "write " : "byte ") << n);
            WriteFileBytes(selection.mailboxPath, mailbox);
            WriteFileBytes(selection.indexPath, index);
            selection.mailboxSize = savedSize;
            selection.messageCount = savedCount;
            for (uint32_t n = 0; n < told.size(); n++) SetTold(&selection.told, n, told[n].uid, told[n].flags);
            if (mode == 0)
                FaultSetWriteFailure(n, kErrorDiskFull);
            else
                FaultSetDiskFull(n);
            std::vector<uint32_t> expunged;
            int done = ExpungeMailbox(&selection, &expunged) == kExpungeDone;
            FaultClear();
            if (done) {
                EXPECT_EQ(expunged, (std::vector<uint32_t>{2, 2}));
                EXPECT_EQ(ReadIndexImage(selection.indexPath).header.count, 3u);
                continue;
            }
            failures++;
            EXPECT_TRUE(expunged.empty());
            EXPECT_EQ(ReadFileBytes(selection.mailboxPath), mailbox);
            EXPECT_EQ(ReadFileBytes(selection.indexPath), index);
            EXPECT_FALSE(PathExists(pop.c_str()));
            EXPECT_FALSE(PathExists(nui.c_str()));
        }
    }
    EXPECT_GT(failures, 10);
}

// The states a crash can leave, each put right by the next synchronisation.
TEST_F(ExpungeTest, InterruptedExpungesAreRecovered) {
    const std::string mailbox = ReadFileBytes(selection.mailboxPath);
    const std::string index = ReadFileBytes(selection.indexPath);
    const uint32_t validity = Validity();

    // Crash while writing the work files: they go, the old files stay.
    WriteFileBytes(pop.c_str(), "From partial");
    WriteFileBytes(nui.c_str(), std::string(40, '\0'));
    selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&selection));
    EXPECT_FALSE(PathExists(pop.c_str()));
    EXPECT_FALSE(PathExists(nui.c_str()));
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), mailbox);
    EXPECT_EQ(ReadIndexImage(selection.indexPath).records.size(), 5u);

    // Crash between the two moves: a complete expunge whose index is still beside it.
    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&selection, &expunged), kExpungeDone);
    const std::string newMailbox = ReadFileBytes(selection.mailboxPath);
    const std::string newIndex = ReadFileBytes(selection.indexPath);
    WriteFileBytes(nui.c_str(), newIndex);
    WriteFileBytes(selection.indexPath, index);
    selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&selection));
    EXPECT_FALSE(PathExists(nui.c_str()));
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), newMailbox);
    IndexImage recovered = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(recovered.records.size(), 3u);
    EXPECT_EQ(recovered.header.lastUid, 20u);
    EXPECT_EQ(Validity(), validity);

    // An older swap that moved the mailbox aside: it is moved back, never deleted.
    std::string omb = std::string(selection.mailboxPath).substr(0, strlen(selection.mailboxPath) - 3) + "omb";
    ASSERT_TRUE(PathMove(selection.mailboxPath, omb.c_str()));
    selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&selection));
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), newMailbox);
    EXPECT_FALSE(PathExists(omb.c_str()));
}

// A mailbox large enough that the new one is copied in many runs and its
// writing to disk is started several times on the way: byte for byte what
// stays, each \Seen message marked where its Status line lacks the R.
TEST_F(ExpungeTest, LargeMailboxIsCopiedByteForByte) {
    const uint32_t count = 420;
    std::string all, want;
    std::vector<uint32_t> reported;
    uint32_t removed = 0;
    for (uint32_t n = 0; n < count; n++) {
        const char *status = n % 3 == 0 ? "Status: O\r\n" : n % 3 == 1 ? "Status: RO\r\n" : "";
        std::string body = "message " + std::to_string(n) + "\r\n" + std::string(100000 + n, (char)('a' + n % 26));
        std::string message = Message(status, body);
        all += message;
        if (n % 7 == 3 || n == count - 1) {
            reported.push_back(n - removed + 1);
            removed++;
            continue;
        }
        if (n % 2 == 0 && n % 3 == 0) message.replace(message.find("Status: O"), 9, "Status: R");
        want += message;
    }
    ASSERT_GT(want.size(), 2u * (16u << 20));
    WriteFileBytes(selection.mailboxPath, all);
    ASSERT_TRUE(RebuildUidIndex(&selection, 10));
    IndexImage image = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(image.records.size(), count);
    for (uint32_t n = 0; n < count; n++)
        image.records[n].flags = (n % 7 == 3 || n == count - 1 ? (uint32_t)kFlagDeleted : 0u) | (n % 2 == 0 ? (uint32_t)kFlagSeen : 0u);
    WriteIndexImage(selection.indexPath, image);
    selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&selection));
    ASSERT_EQ(selection.messageCount, (int)count);

    std::vector<uint32_t> expunged;
    ASSERT_EQ(ExpungeMailbox(&selection, &expunged), kExpungeDone);
    EXPECT_EQ(expunged, reported);
    const std::string after = ReadFileBytes(selection.mailboxPath);
    EXPECT_EQ(after.size(), want.size());
    EXPECT_TRUE(after == want);
    IndexImage rewritten = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(rewritten.records.size(), count - removed);
    EXPECT_EQ(rewritten.header.coveredSize, want.size());
    // Each record starts where its message does in the new file.
    for (const IndexRecord &record : rewritten.records)
        EXPECT_EQ(want.compare(record.offset, 5, "From "), 0) << record.number;
    EXPECT_FALSE(PathExists(pop.c_str()));
    EXPECT_FALSE(PathExists(nui.c_str()));
}

TEST_F(ExpungeTest, CopiedMessagesMarkOnlyAHeaderStatusLine) {
    struct Case {
        const char *name;
        std::string in, out;
        int markSeen;
    } cases[] = {
        {"header status", "From a\r\nStatus: O\r\n\r\nbody\r\n", "From a\r\nStatus: R\r\n\r\nbody\r\n", 1},
        {"not seen", "From a\r\nStatus: O\r\n\r\nbody\r\n", "From a\r\nStatus: O\r\n\r\nbody\r\n", 0},
        {"body only", "From a\r\n\r\nStatus: O\r\n", "From a\r\n\r\nStatus: O\r\n", 1},
        {"no status", "From a\r\nSubject: x\r\n\r\n", "From a\r\nSubject: x\r\n\r\n", 1},
        // The header is read in 4096-byte steps: a line too near a step's end
        // is left as it is, one in the second step is marked.
        {"near a step's end", "From a\r\nX: " + std::string(4096 - 11 - 6 - 2, 'p') + "\r\nStatus: O\r\n\r\nb\r\n",
         "From a\r\nX: " + std::string(4096 - 11 - 6 - 2, 'p') + "\r\nStatus: O\r\n\r\nb\r\n", 1},
        {"second step", "From a\r\nX: " + std::string(4100, 'p') + "\r\nStatus: O\r\n\r\nb\r\n",
         "From a\r\nX: " + std::string(4100, 'p') + "\r\nStatus: R\r\n\r\nb\r\n", 1},
    };
    std::string in = std::string(selection.mailDirectory) + "\\in.txt";
    std::string out = std::string(selection.mailDirectory) + "\\out.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(in.c_str(), c.in);
        WriteFileBytes(out.c_str(), "");
        FileHandle source = FileOpen(in.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
        FileHandle target = FileOpen(out.c_str(), kAccessReadWrite, kShareReadWrite, kOpenExisting);
        KeptCopy copy;
        copy.source = source;
        copy.target = target;
        // One byte more than the source holds: the copy ends with the source.
        int64_t markAt = -1;
        uint32_t length = (uint32_t)c.in.size() + 1;
        EXPECT_TRUE(!c.markSeen || FindSeenMark(source, 0, length, &markAt));
        EXPECT_TRUE(AddKeptBytes(&copy, 0, length, markAt));
        EXPECT_TRUE(FinishKeptCopy(&copy));
        EXPECT_EQ(copy.written, c.in.size());
        FileClose(source);
        FileClose(target);
        EXPECT_EQ(ReadFileBytes(out.c_str()), c.out);
    }
}

}  // namespace
