#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/system.h"
#include "store/expunge.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/test_child_process.h"
#include "store/test_store_support.h"

namespace {

class IndexSyncTest : public StoreTest {
protected:
    uint32_t Validity() {
        FileHandle file = FileOpen(selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
        uint32_t validity = file == kInvalidFile ? 0 : IndexUidValidity(file);
        if (file != kInvalidFile) FileClose(file);
        return validity;
    }
    // Gives the index file a creation time in the past, so that a file made
    // again later has another UIDVALIDITY.
    void BackdateIndex() {
        FileHandle file = FileOpen(selection.indexPath, kAccessReadWrite, kShareReadWrite, kOpenExisting);
        ASSERT_NE(file, kInvalidFile);
        ASSERT_TRUE(FileSetCreationTime(file, FileTimeFromUnix(1600000000, 0)));
        FileClose(file);
    }
    // Synchronises as a connection that has not looked at the mailbox yet.
    int FreshSync() {
        selection.mailboxSize = 0;
        selection.messageCount = 0;
        return SyncUidIndex(&selection);
    }
    // Checks the invariants of an index that describes the mailbox file.
    void ExpectConsistent(const IndexImage &image) {
        std::string mailbox = ReadFileBytes(selection.mailboxPath);
        EXPECT_EQ(image.header.formatMark, kIndexFormatMark);
        EXPECT_EQ(image.header.coveredSize, mailbox.size());
        ASSERT_EQ(image.records.size(), image.header.count);
        EXPECT_EQ(ReadFileBytes(selection.indexPath).size(), 32 * (image.records.size() + 1));
        for (size_t i = 0; i < image.records.size(); i++) {
            const IndexRecord &r = image.records[i];
            EXPECT_EQ(r.number, i + 1);
            if (i > 0) {
                EXPECT_GT(r.offset, image.records[i - 1].offset);
                EXPECT_GT(r.uid, image.records[i - 1].uid);
                EXPECT_EQ(mailbox.compare(r.offset, 5, "From "), 0) << "record " << i + 1;
            }
        }
        if (!image.records.empty()) {
            EXPECT_GE(image.header.lastUid, image.records.back().uid);
        }
    }
};

// The record number is not listed, as it must be the position plus one. The append test uses
// offset 0 for an offset that is not compared.
struct Expected {
    uint32_t offset, uid, flags;
};

// base is the highest UID already used: the first message gets base + 1 unless its X-UIDL line
// carries a larger number.
struct RebuildCase {
    const char *name;
    std::string mailbox;
    uint32_t base;
    std::vector<Expected> records;
};

TEST_F(IndexSyncTest, RebuildReadsSeparatorsStatusAndXUidlLines) {
    const std::string plain = Message();
    const std::string uidl70 = Message("X-UIDL: 70\r\n");
    const std::string prefix = "stray line\r\nanother\r\n";
    const std::string longLine = "From a\r\n\r\n" + std::string(1023, 'x') + "From b\r\n";
    const RebuildCase cases[] = {
        {"UIDs above the base", plain + plain, 57, {{0, 58, 0}, {(uint32_t)plain.size(), 59, 0}}},
        {"a larger X-UIDL number wins", uidl70 + plain, 57, {{0, 70, 0}, {(uint32_t)uidl70.size(), 71, 0}}},
        {"a smaller X-UIDL number does not", Message("X-UIDL:   3\r\n"), 57, {{0, 58, 0}}},
        {"Status RO is read, O is not", Message("Status: RO\r\n") + Message("STATUS: O\r\n"), 1,
         {{0, 2, kFlagSeen}, {(uint32_t)Message("Status: RO\r\n").size(), 3, 0}}},
        {"header lines in the body count for nothing",
         Message("", "Status: R\r\nX-UIDL: 99\r\n"), 1, {{0, 2, 0}}},
        {"quoted and lower-case separators stay in the message",
         Message("", ">From me\r\nfrom you\r\n"), 1, {{0, 2, 0}}},
        {"bytes before the first separator are a message of their own", prefix + plain, 9,
         {{0, 10, 0}, {(uint32_t)prefix.size(), 11, 0}}},
        {"a long line is looked at in 1023-byte pieces", longLine, 1, {{0, 2, 0}, {10 + 1023, 3, 0}}},
        {"an empty file has no messages", "", 5, {}},
    };
    for (const RebuildCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(selection.mailboxPath, c.mailbox);
        uint32_t before = IndexTimeNow();
        ASSERT_TRUE(RebuildUidIndex(&selection, c.base));
        IndexImage image = ReadIndexImage(selection.indexPath);
        ASSERT_EQ(image.records.size(), c.records.size());
        EXPECT_EQ(image.header.count, c.records.size());
        EXPECT_EQ(image.header.coveredSize, c.mailbox.size());
        EXPECT_EQ(image.header.lastUid, c.records.empty() ? c.base : c.records.back().uid);
        EXPECT_EQ(selection.messageCount, (int)c.records.size());
        for (size_t i = 0; i < c.records.size(); i++) {
            EXPECT_EQ(image.records[i].number, i + 1);
            EXPECT_EQ(image.records[i].offset, c.records[i].offset);
            EXPECT_EQ(image.records[i].uid, c.records[i].uid);
            EXPECT_EQ(image.records[i].flags, c.records[i].flags);
            EXPECT_GE(image.records[i].internalDate, before);
        }
    }
}

TEST_F(IndexSyncTest, RebuildInPlaceKeepsUidValidityAndANewIndexGetsANewOne) {
    std::string mailbox = Message() + Message("Status: R\r\n");
    WriteFileBytes(selection.mailboxPath, mailbox);
    IndexImage old;
    old.header = IndexHeader{0, 0, 57, 1234, 299, 9, 77, 4321};
    WriteIndexImage(selection.indexPath, old);
    BackdateIndex();
    uint32_t validity = Validity();

    ASSERT_TRUE(FreshSync());  // an index not of this format is rebuilt in place
    IndexImage image = ReadIndexImage(selection.indexPath);
    ExpectConsistent(image);
    EXPECT_EQ(image.records[0].uid, 58u);
    EXPECT_EQ(image.header.reserved2, 77u);
    EXPECT_EQ(image.header.reserved1, 0u);
    EXPECT_EQ(image.header.accessTime, 0u);
    EXPECT_EQ(image.header.modifiedTime, 0u);
    EXPECT_EQ(Validity(), validity);
    EXPECT_EQ(selection.messageCount, 2);
    EXPECT_EQ(selection.mailboxSize, (int)mailbox.size());
    EXPECT_EQ(ToldFlags(&selection.told, 2), (int)kFlagSeen);

    ASSERT_TRUE(PathDelete(selection.indexPath));
    ASSERT_TRUE(FreshSync());
    image = ReadIndexImage(selection.indexPath);
    ExpectConsistent(image);
    EXPECT_EQ(image.records[0].uid, 2u);  // the old lastUid went with the file
    EXPECT_NE(Validity(), validity);
}

// damage may alter the index image, the mailbox bytes or both before they are written to disk, so
// that the two no longer fit together.
struct DamageCase {
    const char *name;
    std::function<void(IndexImage &, std::string &)> damage;
};

TEST_F(IndexSyncTest, AnIndexThatDoesNotDescribeTheFileIsRebuilt) {
    const std::string mailbox = Message() + Message() + Message();
    const DamageCase cases[] = {
        {"format mark not 300", [](IndexImage &i, std::string &) { i.header.formatMark = 299; }},
        {"an offset off a separator", [](IndexImage &i, std::string &) { i.records[1].offset += 1; }},
        {"offsets not rising", [](IndexImage &i, std::string &) { i.records[2].offset = i.records[1].offset; }},
        {"covered size beyond the file",
         [](IndexImage &i, std::string &m) { i.header.coveredSize = (uint32_t)m.size() + 10; }},
        {"covered size unknown", [](IndexImage &i, std::string &) { i.header.coveredSize = kCoveredSizeUnknown; }},
        {"count beyond the records", [](IndexImage &i, std::string &) { i.records.pop_back(); }},
        {"records beyond the count", [](IndexImage &i, std::string &) { i.header.count = 2; }},
        {"a number out of sequence", [](IndexImage &i, std::string &) { i.records[1].number = 7; }},
        {"UIDs not rising", [](IndexImage &i, std::string &) { i.records[2].uid = i.records[1].uid; }},
        {"lastUid below a record", [](IndexImage &i, std::string &) { i.header.lastUid = i.records[2].uid - 1; }},
        {"a separator changed in the file", [](IndexImage &i, std::string &m) { m[i.records[2].offset] = 'X'; }},
        {"the file shrank", [](IndexImage &i, std::string &m) { m.resize(i.records[2].offset); }},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(selection.mailboxPath, mailbox);
        ASSERT_TRUE(PathDelete(selection.indexPath) || !PathExists(selection.indexPath));
        ASSERT_TRUE(FreshSync());
        BackdateIndex();
        uint32_t validity = Validity();
        IndexImage image = ReadIndexImage(selection.indexPath);
        image.records[0].flags = kFlagAnswered;  // a rebuild forgets this
        std::string file = mailbox + Message();  // grown: the index is looked at again
        c.damage(image, file);
        WriteIndexImage(selection.indexPath, image);
        WriteFileBytes(selection.mailboxPath, file);

        ASSERT_TRUE(SyncUidIndex(&selection));
        IndexImage rebuilt = ReadIndexImage(selection.indexPath);
        ExpectConsistent(rebuilt);
        ASSERT_FALSE(rebuilt.records.empty());
        EXPECT_EQ(rebuilt.records[0].flags, 0u);
        EXPECT_EQ(Validity(), validity);
        EXPECT_EQ(selection.mailboxSize, (int)file.size());
        EXPECT_EQ(selection.messageCount, (int)rebuilt.records.size());
    }
}

// A read that fails once (a network file system's hiccup) is no proof that
// the index is wrong: whichever read of the synchronisation fails, the UIDs
// given stay those of the messages, or the synchronisation fails.
TEST_F(IndexSyncTest, AReadThatFailsOnceNeverRenumbers) {
    const std::string mailbox = Message() + Message() + Message();
    WriteFileBytes(selection.mailboxPath, mailbox);
    ASSERT_TRUE(FreshSync());
    const IndexImage before = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(before.records.size(), 3u);
    const std::string grown = mailbox + Message();
    uint32_t reads = 0;
    for (uint32_t nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        WriteIndexImage(selection.indexPath, before);
        WriteFileBytes(selection.mailboxPath, grown);
        FaultSetNthOperation(kFaultRead, nth, kErrorReadFault, 0);
        int synced = FreshSync();
        reads = FaultOperationCount();
        FaultClear();
        IndexImage after = ReadIndexImage(selection.indexPath);
        ASSERT_GE(after.records.size(), 3u);
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(after.records[i].uid, before.records[i].uid) << "record " << i + 1;
        if (synced) ExpectConsistent(after);
        if (reads < nth) break;  // no read failed: every one has been tried
    }
    EXPECT_GT(reads, 3u);
}

// A writer that died between its records and the header that counts them
// left records behind the count, for bytes the header does not cover: they
// are cut and the mail indexed again behind the records kept, never renumbered.
TEST_F(IndexSyncTest, RecordsLeftBehindTheCountAreCutNotRenumbered) {
    const std::string mailbox = Message() + Message();
    WriteFileBytes(selection.mailboxPath, mailbox);
    ASSERT_TRUE(FreshSync());
    IndexImage image = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(image.records.size(), 2u);
    IndexRecord left = image.records[1];
    left.number = 3;
    left.offset = (uint32_t)mailbox.size();
    left.uid = image.header.lastUid + 1;
    image.records.push_back(left);
    WriteIndexImage(selection.indexPath, image);
    AppendFileBytes(selection.mailboxPath, Message());

    ASSERT_TRUE(FreshSync());
    IndexImage after = ReadIndexImage(selection.indexPath);
    ExpectConsistent(after);
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.records[0].uid, image.records[0].uid);
    EXPECT_EQ(after.records[1].uid, image.records[1].uid);
    EXPECT_EQ(after.records[2].offset, (uint32_t)mailbox.size());
}

// A check of the separators is remembered for a settled file; a file
// rewritten in place since, to the same size, must be checked again.
TEST_F(IndexSyncTest, AFileRewrittenInPlaceAfterItsCheckIsCheckedAgain) {
    const std::string mailbox = Message() + Message() + Message();
    WriteFileBytes(selection.mailboxPath, mailbox);
    SleepMs(150);  // settled before it is checked
    ASSERT_TRUE(FreshSync());
    ASSERT_TRUE(FreshSync());  // checked, and now known
    IndexImage before = ReadIndexImage(selection.indexPath);
    ASSERT_EQ(before.records.size(), 3u);
    // The third separator moves two bytes on; the file keeps its size.
    std::string moved = mailbox;
    moved.insert(before.records[2].offset - 2, "ab");
    moved.erase(moved.size() - 4, 2);
    ASSERT_EQ(moved.size(), mailbox.size());
    WriteFileBytes(selection.mailboxPath, moved);
    SleepMs(150);
    ASSERT_TRUE(FreshSync());
    IndexImage after = ReadIndexImage(selection.indexPath);
    ExpectConsistent(after);
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.records[2].offset, before.records[2].offset + 2);
}

// A file that only grew since its separators were checked is looked at from
// its last checked message on; one rewritten to a larger size, its last
// message moved, is caught there and indexed again.
TEST_F(IndexSyncTest, AFileGrownAfterItsCheckIsCheckedFromItsLastMessage) {
    const std::string mailbox = Message() + Message() + Message();
    for (int moved = 0; moved <= 1; moved++) {
        SCOPED_TRACE(moved ? "last message moved" : "mail appended");
        WriteFileBytes(selection.mailboxPath, mailbox);
        PathDelete(selection.indexPath);
        SleepMs(150);  // settled before it is checked
        ASSERT_TRUE(FreshSync());
        ASSERT_TRUE(FreshSync());  // checked, and now known
        IndexImage before = ReadIndexImage(selection.indexPath);
        ASSERT_EQ(before.records.size(), 3u);
        std::string grown = mailbox;
        if (moved) grown.insert(before.records[2].offset - 2, "ab");
        grown += Message();
        WriteFileBytes(selection.mailboxPath, grown);
        ASSERT_TRUE(FreshSync());
        IndexImage after = ReadIndexImage(selection.indexPath);
        ExpectConsistent(after);
        ASSERT_EQ(after.records.size(), 4u);
        EXPECT_EQ(after.records[2].offset, before.records[2].offset + (moved ? 2 : 0));
        // Kept records keep their UIDs; a file indexed again gets new ones.
        EXPECT_EQ(after.records[0].uid == before.records[0].uid, !moved);
    }
}

TEST_F(IndexSyncTest, AppendedMailIsIndexedBehindTheRecordsKept) {
    const std::string first = Message() + Message();
    WriteFileBytes(selection.mailboxPath, first);
    ASSERT_TRUE(FreshSync());
    BackdateIndex();
    uint32_t validity = Validity();
    // Flags, dates and a lastUid as earlier sessions left them.
    IndexImage before = ReadIndexImage(selection.indexPath);
    before.records[0].flags = kFlagAnswered | kFlagFlagged;
    before.records[0].internalDate = 1000;
    before.records[1].internalDate = 2000;
    before.header.lastUid = 10;
    before.header.accessTime = 3000;
    WriteIndexImage(selection.indexPath, before);

    // Bytes that do not begin a separator belong to the last message.
    AppendFileBytes(selection.mailboxPath, "a late line of message 2\r\n");
    ASSERT_TRUE(SyncUidIndex(&selection));
    IndexImage image = ReadIndexImage(selection.indexPath);
    ExpectConsistent(image);
    ASSERT_EQ(image.records.size(), 2u);
    EXPECT_EQ(memcmp(image.records.data(), before.records.data(), 2 * sizeof(IndexRecord)), 0);

    const std::string third = Message("Status: RO\r\n");
    AppendFileBytes(selection.mailboxPath, third + Message("X-UIDL: 40\r\n") + Message());
    uint32_t now = IndexTimeNow();
    ASSERT_TRUE(SyncUidIndex(&selection));
    image = ReadIndexImage(selection.indexPath);
    ExpectConsistent(image);
    ASSERT_EQ(image.records.size(), 5u);
    EXPECT_EQ(memcmp(image.records.data(), before.records.data(), 2 * sizeof(IndexRecord)), 0);
    std::string mailbox = ReadFileBytes(selection.mailboxPath);
    const Expected added[] = {{(uint32_t)(first.size() + 26), 11, kFlagSeen},
                              {(uint32_t)(first.size() + 26 + third.size()), 40, 0},
                              {0, 41, 0}};
    for (int i = 0; i < 3; i++) {
        const IndexRecord &r = image.records[2 + i];
        if (added[i].offset) {
            EXPECT_EQ(r.offset, added[i].offset);
        }
        EXPECT_EQ(r.uid, added[i].uid);
        EXPECT_EQ(r.flags, added[i].flags);
        EXPECT_GE(r.internalDate, now);
    }
    EXPECT_EQ(image.header.lastUid, 41u);
    EXPECT_EQ(image.header.accessTime, 3000u);
    EXPECT_GE(image.header.modifiedTime, now);
    EXPECT_EQ(Validity(), validity);
    EXPECT_EQ(selection.messageCount, 5);
    EXPECT_EQ(selection.mailboxSize, (int)mailbox.size());
    EXPECT_EQ(ToldFlags(&selection.told, 3), (int)kFlagSeen);
}

TEST_F(IndexSyncTest, FirstMailIntoAnEmptyIndexContinuesItsUids) {
    WriteIndexImage(selection.indexPath, IndexImage{IndexHeader{0, 0, 5, 0, kIndexFormatMark, 0, 0, 3000}, {}});
    WriteFileBytes(selection.mailboxPath, Message());
    ASSERT_TRUE(FreshSync());
    IndexImage image = ReadIndexImage(selection.indexPath);
    ExpectConsistent(image);
    ASSERT_EQ(image.records.size(), 1u);
    EXPECT_EQ(image.records[0].uid, 6u);
    EXPECT_EQ(image.header.accessTime, 3000u);
}

TEST_F(IndexSyncTest, AnEmptiedMailboxLeavesABareHeader) {
    WriteFileBytes(selection.mailboxPath, Message() + Message());
    ASSERT_TRUE(FreshSync());
    WriteFileBytes(selection.mailboxPath, "");
    ASSERT_TRUE(SyncUidIndex(&selection));
    IndexImage image = ReadIndexImage(selection.indexPath);
    EXPECT_EQ(ReadFileBytes(selection.indexPath).size(), 32u);
    EXPECT_EQ(image.header.count, 0u);
    EXPECT_EQ(image.header.coveredSize, 0u);
    EXPECT_EQ(image.header.lastUid, 3u);  // UIDs are not given again
    EXPECT_EQ(selection.messageCount, 0);
    EXPECT_EQ(selection.mailboxSize, 0);
}

TEST_F(IndexSyncTest, AMissingMailDirectoryIsMadeForTheLock) {
    std::string missing = std::string(selection.mailDirectory) + "\\new";
    CopyTextCut(selection.mailDirectory, sizeof selection.mailDirectory, missing);
    UseMailbox("INBOX");
    ASSERT_TRUE(FreshSync());
    EXPECT_TRUE(PathExists(selection.mailDirectory));
    EXPECT_EQ(selection.messageCount, 0);
}

// A mailbox that no selection has indexed yet gets the index its first one
// gives it, from whatever files it has.
TEST_F(IndexSyncTest, IndexAsFirstSelectionMakesWhatASelectionMakes) {
    const IndexImage leftover{IndexHeader{2, 400, 9, 100, kIndexFormatMark, 0, 0, 50},
                              {IndexRecord{1, 0, 8, 1, 5, 0, 0, 0}, IndexRecord{2, 200, 9, 1, 5, 0, 0, 0}}};
    struct Case {
        const char *name;
        const char *mailbox;  // nullptr: no mailbox file
        bool leftoverIndex;
        MissingMailbox missing;
        int result;
        const char *after;    // the mailbox file afterwards; nullptr: none
        uint32_t count, lastUid;
    };
    const std::string delivered = Message() + Message();
    const Case cases[] = {
        {"new INBOX", nullptr, false, kMissingIsCreated, 1, "", 0, 0},
        {"INBOX without its file keeps its UIDs", nullptr, true, kMissingIsCreated, 1, "", 0, 9},
        {"other mailbox is not made", nullptr, false, kMissingStaysMissing, 0, nullptr, 0, 0},
        {"delivered file is indexed", delivered.c_str(), false, kMissingStaysMissing, 1, delivered.c_str(), 2, 3},
    };
    const std::string base = selection.mailDirectory;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A mail directory of its own, made only where the case has files in it.
        std::string directory = base + "\\" + std::to_string(&c - cases);
        CopyTextCut(selection.mailDirectory, sizeof selection.mailDirectory, directory);
        UseMailbox("main");
        if (c.mailbox != nullptr || c.leftoverIndex) {
            ASSERT_TRUE(DirCreateAll(selection.mailDirectory));
        }
        if (c.mailbox != nullptr) WriteFileBytes(selection.mailboxPath, c.mailbox);
        uint32_t validity = 0;
        if (c.leftoverIndex) {
            WriteIndexImage(selection.indexPath, leftover);
            BackdateIndex();
            validity = Validity();
        }
        EXPECT_EQ(IndexAsFirstSelection(&selection, c.missing), c.result);
        if (c.after == nullptr) {
            EXPECT_FALSE(PathExists(selection.mailboxPath));
            EXPECT_FALSE(PathExists(selection.indexPath));
            continue;
        }
        EXPECT_EQ(ReadFileBytes(selection.mailboxPath), c.after);
        IndexImage image = ReadIndexImage(selection.indexPath);
        ExpectConsistent(image);
        EXPECT_EQ(image.header.count, c.count);
        EXPECT_EQ(image.header.lastUid, c.lastUid);
        if (c.leftoverIndex) {
            EXPECT_EQ(Validity(), validity);
        }
        // Selected afterwards, the mailbox is in step: nothing is rebuilt or renumbered.
        std::string before = ReadFileBytes(selection.indexPath);
        ASSERT_TRUE(FreshSync());
        EXPECT_EQ(ReadFileBytes(selection.indexPath), before);
        // And once indexed, it is left alone.
        EXPECT_EQ(IndexAsFirstSelection(&selection, c.missing), 1);
        EXPECT_EQ(ReadFileBytes(selection.indexPath), before);
    }
}

TEST_F(IndexSyncTest, ALockHeldByAnotherProcessMakesSyncFail) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    WriteFileBytes(selection.mailboxPath, Message());
    const char *path = selection.mailboxPath;
    ChildProcess child = StartChild([&] { return LockMailbox(path); }, [&] { UnlockMailbox(path); }, 0);
    ASSERT_TRUE(ChildReady(child));
    double start = RealMs();
    EXPECT_FALSE(FreshSync());
    EXPECT_GE(RealMs() - start, 800.0);  // two whole waits
    EXPECT_FALSE(PathExists(selection.indexPath));  // nothing was changed
    ReleaseChild(child);
    EXPECT_EQ(FinishChild(child), 0);
    EXPECT_TRUE(FreshSync());
    EXPECT_EQ(selection.messageCount, 1);
    char lockName[300];
    LockFileName(path, lockName, sizeof lockName);
    EXPECT_FALSE(PathExists(lockName));  // released again
}

// An index in step with its file is read without the lock, but never while
// a writer holds it: the writer may be half way through its change.
TEST_F(IndexSyncTest, AHeldLockIsWaitedForEvenWhenTheIndexIsInStep) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    WriteFileBytes(selection.mailboxPath, Message() + Message());
    ASSERT_TRUE(FreshSync());
    const char *path = selection.mailboxPath;
    ChildProcess child = StartChild([&] { return LockMailbox(path); }, [&] { UnlockMailbox(path); }, 0);
    ASSERT_TRUE(ChildReady(child));
    double start = RealMs();
    EXPECT_FALSE(FreshSync());
    EXPECT_GE(RealMs() - start, 800.0);
    ReleaseChild(child);
    EXPECT_EQ(FinishChild(child), 0);
    EXPECT_TRUE(FreshSync());
    EXPECT_EQ(selection.messageCount, 2);
}

// What a selection leaves: the connection's counters, the counts it reports
// and the told table.
struct Selected {
    int ok = 0;
    int messageCount = 0;
    int mailboxSize = 0;
    SelectionCounts counts{};
    std::vector<std::pair<uint32_t, int>> told;  // uid and flags of numbers 1 to count + 2

    bool operator==(const Selected &other) const {
        return ok == other.ok && messageCount == other.messageCount && mailboxSize == other.mailboxSize &&
               counts.haveIndex == other.counts.haveIndex && counts.recent == other.counts.recent &&
               counts.unseen == other.counts.unseen && counts.firstUnseen == other.counts.firstUnseen &&
               counts.validity == other.counts.validity && counts.accessTime == other.counts.accessTime &&
               told == other.told;
    }
};

std::ostream &operator<<(std::ostream &out, const Selected &s) {
    out << "ok " << s.ok << " count " << s.messageCount << " size " << s.mailboxSize << " recent " << s.counts.recent
        << " unseen " << s.counts.unseen << " first " << s.counts.firstUnseen << " validity " << s.counts.validity
        << " told";
    for (const auto &[uid, flags] : s.told) out << " " << uid << "/" << flags;
    return out;
}

Selected Select(Selection *selection) {
    Selected s;
    selection->messageCount = 0;
    selection->mailboxSize = 0;
    s.ok = SyncSelectedIndex(selection, &s.counts);
    s.messageCount = selection->messageCount;
    s.mailboxSize = selection->mailboxSize;
    for (uint32_t n = 1; n <= (uint32_t)selection->messageCount + 2; n++)
        s.told.emplace_back(ToldUid(&selection->told, n), ToldFlags(&selection->told, n));
    return s;
}

class SelectionMemoTest : public IndexSyncTest {
public:
    // For the changes of the cases below.
    using IndexSyncTest::BackdateIndex;
    using IndexSyncTest::selection;

    // A selection by a connection of another thread, which has never
    // selected anything: everything it reports comes from the files.
    Selected SelectElsewhere() {
        Selected s;
        std::thread other([&] {
            Selection fresh;
            AimSelection(&fresh, selection.mailDirectory, selection.mailboxPath, selection.indexPath,
                         selection.popPath);
            s = Select(&fresh);
        });
        other.join();
        return s;
    }
    // A mailbox selected twice after it settled: the second selection and
    // the next ones may be answered from what the first found.
    void SelectSettledMailbox(const std::string &mailbox) {
        WriteFileBytes(selection.mailboxPath, mailbox);
        SleepMs(150);
        ASSERT_TRUE(Select(&selection).ok);
        SleepMs(150);  // the index and the folder settle too
        Selected first = Select(&selection);
        ASSERT_TRUE(first.ok);
        ASSERT_EQ(Select(&selection), first);
        ASSERT_EQ(SelectElsewhere(), first);
        // Settled once more after any stamp: the next selection is answered
        // from the memo without reading the index, and must see any change.
        SleepMs(150);
        ASSERT_EQ(Select(&selection), first);
        SleepMs(150);
    }
    void SetRecordFlags(uint32_t number, uint32_t flags) {
        IndexImage image = ReadIndexImage(selection.indexPath);
        ASSERT_GE(image.records.size(), number);
        image.records[number - 1].flags = flags;
        FileHandle index = FileOpen(selection.indexPath, kAccessReadWrite, kShareReadWrite, kOpenExisting);
        ASSERT_NE(index, kInvalidFile);
        EXPECT_TRUE(WriteIndexRecordAt(index, number, &image.records[number - 1]));
        FileClose(index);
    }
};

// Messages 1 and 3 are seen and message 2 is not: a first selection reports 1 unseen message, with
// number 2 as the first unseen. The cases below count from there.
const std::string threeMessages = Message("Status: RO\r\n") + Message() + Message("Status: RO\r\n");

// Each change another connection or program may make between two selections
// must show in the next one exactly as a connection that never looked sees it.
TEST_F(SelectionMemoTest, ChangesMadeElsewhereShowInTheNextSelection) {
    struct Change {
        const char *name;
        std::function<void(SelectionMemoTest *)> make;
        std::function<void(const Selected &before, const Selected &after)> check;
    };
    const std::vector<Change> changes = {
        {"another writer appends",
         [](SelectionMemoTest *t) { AppendFileBytes(t->selection.mailboxPath, Message()); },
         [](const Selected &before, const Selected &after) {
             EXPECT_EQ(after.messageCount, before.messageCount + 1);
             EXPECT_EQ(after.counts.unseen, before.counts.unseen + 1);
         }},
        {"a STORE in place",
         [](SelectionMemoTest *t) { t->SetRecordFlags(2, kFlagSeen | kFlagFlagged); },
         [](const Selected &before, const Selected &after) {
             EXPECT_EQ(after.messageCount, before.messageCount);
             EXPECT_EQ(after.counts.unseen, 0u);
             EXPECT_EQ(after.told[1].second, (int)(kFlagSeen | kFlagFlagged));
         }},
        {"an expunge rewrite",
         [](SelectionMemoTest *t) {
             t->SetRecordFlags(1, kFlagSeen | kFlagDeleted);
             Selection writer;
             AimSelection(&writer, t->selection.mailDirectory, t->selection.mailboxPath, t->selection.indexPath,
                          t->selection.popPath);
             EXPECT_TRUE(SyncUidIndex(&writer));
             std::vector<uint32_t> expunged;
             EXPECT_EQ(ExpungeMailbox(&writer, &expunged), kExpungeDone);
         },
         [](const Selected &before, const Selected &after) {
             EXPECT_EQ(after.messageCount, before.messageCount - 1);
             EXPECT_EQ(after.told[0].first, before.told[1].first);
             EXPECT_EQ(after.counts.firstUnseen, 1u);
         }},
        {"the index deleted and rebuilt",
         [](SelectionMemoTest *t) { EXPECT_TRUE(PathDelete(t->selection.indexPath)); },
         [](const Selected &before, const Selected &after) {
             EXPECT_EQ(after.messageCount, before.messageCount);
             EXPECT_EQ(after.told, before.told);  // same UIDs and flags from the file
         }},
        {"the index made again with the same bytes",
         [](SelectionMemoTest *t) {
             std::string bytes = ReadFileBytes(t->selection.indexPath);
             EXPECT_TRUE(PathDelete(t->selection.indexPath));
             WriteFileBytes(t->selection.indexPath, bytes);
             t->BackdateIndex();
         },
         [](const Selected &before, const Selected &after) {
             EXPECT_NE(after.counts.validity, before.counts.validity);
             EXPECT_EQ(after.counts.validity, DosTimeValue(1600000000));
             EXPECT_EQ(after.told, before.told);
         }},
        {"a selection's own stamp",
         [](SelectionMemoTest *t) {
             Selected s = Select(&t->selection);
             StampSelectedIndex(&t->selection, &s.counts);
         },
         [](const Selected &before, const Selected &after) {
             EXPECT_EQ(before.counts.recent, 3u);  // a rebuilt index was never looked at
             EXPECT_EQ(after.counts.recent, 0u);
             EXPECT_EQ(after.counts.accessTime, IndexTimeNow());
         }},
        {"the told table changed by a command",
         [](SelectionMemoTest *t) { SetToldFlags(&t->selection.told, 2, kFlagDeleted); },
         [](const Selected &before, const Selected &after) { EXPECT_EQ(after, before); }},
        {"a connection made afresh in the same place",
         [](SelectionMemoTest *t) {
             ReleaseToldTable(&t->selection.told);
         },
         [](const Selected &before, const Selected &after) { EXPECT_EQ(after, before); }},
    };
    int made = 0;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        char name[16];
        FormatTextCut(name, sizeof name, "box%d", ++made);
        UseMailbox(name);
        SelectSettledMailbox(threeMessages);
        if (HasFatalFailure()) return;
        Selected before = Select(&selection);
        change.make(this);
        Selected after = Select(&selection);
        EXPECT_TRUE(after.ok);
        EXPECT_EQ(after, SelectElsewhere());
        change.check(before, after);
    }
}

// A writer's lock file or an interrupted expunge's work file beside a
// mailbox selected unchanged before sends the next selection the locked way.
TEST_F(SelectionMemoTest, WriterTracesAreSeenWhenNothingElseMoved) {
    SelectSettledMailbox(threeMessages);
    if (HasFatalFailure()) return;
    setenv("ORVEX_TIME_SCALE", "100", 1);  // the lock's waits, not the settling below
    const char *path = selection.mailboxPath;
    ChildProcess child = StartChild([&] { return LockMailbox(path); }, [&] { UnlockMailbox(path); }, 0);
    ASSERT_TRUE(ChildReady(child));
    Selected during = Select(&selection);
    EXPECT_FALSE(during.ok);  // the lock was waited for, and not obtained
    ReleaseChild(child);
    EXPECT_EQ(FinishChild(child), 0);
    unsetenv("ORVEX_TIME_SCALE");
    SleepMs(150);
    Selected before = Select(&selection);
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(Select(&selection), before);

    // A new index left by an expunge whose new mailbox had moved in: it is put in place.
    IndexImage image = ReadIndexImage(selection.indexPath);
    image.records[1].flags = kFlagAnswered;
    char newIndex[300];
    CopyTextCut(newIndex, sizeof newIndex, selection.indexPath);
    memcpy(newIndex + strlen(newIndex) - 3, "nui", 3);
    WriteIndexImage(newIndex, image);
    Selected after = Select(&selection);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.told[1].second, (int)kFlagAnswered);
    EXPECT_FALSE(PathExists(newIndex));
    EXPECT_EQ(after, SelectElsewhere());
}

// The change report after a selection is left out only while nothing it
// reads has moved since the selection read the index.
TEST_F(SelectionMemoTest, AReportIsSparedOnlyWhileNothingMoved) {
    struct Case {
        const char *name;
        std::function<void(SelectionMemoTest *)> change;
        int current;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SelectionMemoTest *) {}, 1},
        {"accessTime stamped", [](SelectionMemoTest *t) { StampAccessTime(&t->selection); }, 1},
        {"mail appended", [](SelectionMemoTest *t) { AppendFileBytes(t->selection.mailboxPath, Message()); }, 0},
        {"a flag stored", [](SelectionMemoTest *t) { t->SetRecordFlags(3, kFlagDraft); }, 0},
        {"the told table changed", [](SelectionMemoTest *t) { SetToldFlags(&t->selection.told, 1, 0); }, 0},
        {"the index removed", [](SelectionMemoTest *t) { PathDelete(t->selection.indexPath); }, 0},
    };
    SelectSettledMailbox(threeMessages);
    if (HasFatalFailure()) return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Select(&selection).ok);
        c.change(this);
        EXPECT_EQ(SelectionStillCurrent(&selection), c.current);
        EXPECT_EQ(SelectionStillCurrent(&selection), 0);  // one look per selection
    }
    // Nor after a selection the general way: the index had to be made.
    PathDelete(selection.indexPath);
    ASSERT_TRUE(Select(&selection).ok);
    EXPECT_EQ(SelectionStillCurrent(&selection), 0);
}

}  // namespace
