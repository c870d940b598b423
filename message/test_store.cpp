#include <gtest/gtest.h>

#include <string>

#include "message/sequence_set.h"
#include "message/store.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/test_root.h"
#include "platform/text.h"
#include "server/settings.h"
#include "store/index_sync.h"
#include "server/test_session_support.h"
#include "server/test_support.h"

namespace {

// The store fixture names its mailboxes below a machine root of its own.
::testing::Environment *const machineRoot = ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

class StoreCommandTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        WriteFileBytes(connection.selection.mailboxPath, Message() + Message() + Message() + Message());
        ASSERT_TRUE(SyncUidIndex(&connection.selection));
        connection.selection.readWrite = 1;
        CopyTextCut(connection.command.tag, sizeof connection.command.tag, "a1");
    }
    void TearDown() override {
        FaultClear();
        SessionTest::TearDown();
    }
    std::string Store(const char *arguments) {
        RunStore(arguments, 0);
        return Received();
    }
    // Runs the command and leaves its replies unread.
    void RunStore(const char *arguments, int uidMode) {
        // UID's arguments hold the sub-command word first.
        ReadInlineArguments(&connection.command.arguments, std::string(uidMode ? "STORE " : "") + arguments);
        HandleStore(&connection, &connection.command.arguments, uidMode, uidMode);
    }
};

// The records go out in one write; a write or flush that fails leaves every
// record, the header and what the connection was told as they were.
TEST_F(StoreCommandTest, AFailedWriteChangesNothing) {
    const std::string before = ReadFileBytes(connection.selection.indexPath);
    for (uint32_t kind : {(uint32_t)kFaultWrite, (uint32_t)kFaultFlush}) {
        SCOPED_TRACE(kind);
        FaultSetNthOperation(kind, 1, kErrorWriteFault, 0);
        std::string replies = Store("2:4 +FLAGS (\\Flagged)");
        FaultClear();
        EXPECT_EQ(replies, "a1 NO STORE: error writing UIDL File\r\n");
        EXPECT_EQ(ReadFileBytes(connection.selection.indexPath), before);
        for (uint32_t n = 2; n <= 4; n++) EXPECT_EQ(ToldFlags(&connection.selection.told, n), 0);
    }
}

// Records between the chosen ones are written back as read.
TEST_F(StoreCommandTest, RecordsBetweenTheChosenKeepTheirBytes) {
    const std::string before = ReadFileBytes(connection.selection.indexPath);
    std::string replies = Store("1,4 +FLAGS.SILENT (\\Seen)");
    EXPECT_EQ(replies, "a1 OK STORE Completed\r\n");
    const std::string after = ReadFileBytes(connection.selection.indexPath);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(64, 64), before.substr(64, 64));  // records 2 and 3
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.records.size(), 4u);
    EXPECT_EQ(image.records[0].flags, (uint32_t)kFlagSeen);
    EXPECT_EQ(image.records[3].flags, (uint32_t)kFlagSeen);
}

// The set is read once for all records, not once per record: each set, odd
// ones included, must still choose exactly the members NextInSequenceSet gives.
TEST_F(StoreCommandTest, EverySetChoosesWhatTheSetReaderGives) {
    WriteFileBytes(connection.selection.mailboxPath, std::string() + Message() + Message() + Message() + Message() +
                                               Message() + Message() + Message() + Message());
    ASSERT_TRUE(SyncUidIndex(&connection.selection));
    IndexImage start = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(start.records.size(), 8u);
    const char *sets[] = {"1:*",   "4,2",     "2:3,1",   "5:3",     "3:*", "*",    "2:*,1", "1,1,3",
                          "6:8,2:4", "7,3:4,1", "9:12",    "8,5:6,*", "1:2,9:*", "2:2", "3:5 ", "*:1", "3"};
    for (int uidMode : {0, 1}) {
        for (const char *set : sets) {
            SCOPED_TRACE(std::string(uidMode ? "UID " : "") + set);
            RunStore("1:* FLAGS.SILENT ()", uidMode);
            std::string arguments = std::string(set) + " +FLAGS.SILENT (\\Flagged)";
            RunStore(arguments.c_str(), uidMode);
            IndexImage image = ReadIndexImage(connection.selection.indexPath);
            ASSERT_EQ(image.records.size(), 8u);
            std::string resolved;
            uint32_t last = uidMode ? image.records.back().uid : 8;
            std::string_view written(set);
            if (written.back() == ' ') written.remove_suffix(1);
            ASSERT_TRUE(NormaliseSequenceSet(written, last, &resolved));
            for (const IndexRecord &record : image.records) {
                uint32_t key = uidMode ? record.uid : record.number;
                uint32_t wanted = NextInSequenceSet(resolved.c_str(), key - 1) == key ? (uint32_t)kFlagFlagged : 0;
                EXPECT_EQ(record.flags, wanted) << "key " << key;
            }
        }
    }
    // Silent and in UID mode, nothing but the tagged replies went out.
    std::string replies = Received(), done = "a1 OK STORE Completed\r\n";
    std::string wanted;
    for (size_t i = 0; i < 2 * std::size(sets); i++) wanted += done;
    EXPECT_EQ(replies, wanted);
}

// A set that is no sequence set is refused before any record is touched:
// a typo must not widen into a range (2:8:2 is not 2:8).
TEST_F(StoreCommandTest, AMalformedSetChangesNothing) {
    const std::string before = ReadFileBytes(connection.selection.indexPath);
    for (int uidMode : {0, 1}) {
        for (const char *set : {"2:8:2", "0", "1:0", "0:3", "1:", "1:-1", ":3", "2,,3", "2,", "0002:0004",
                                "1:9999999999", "-1", "1.5"}) {
            SCOPED_TRACE(std::string(uidMode ? "UID " : "") + set);
            RunStore((std::string(set) + " +FLAGS (\\Deleted)").c_str(), uidMode);
            // Under UID the tagged reply is the UID command's own.
            EXPECT_EQ(Received(), std::string(uidMode ? "*" : "a1") + " BAD invalid STORE syntax\r\n");
            EXPECT_EQ(ReadFileBytes(connection.selection.indexPath), before);
        }
    }
}

// A reply to UID STORE names each message by its UID too; plain STORE's
// replies stay as they were, and .SILENT sends none either way.
TEST_F(StoreCommandTest, UidStoreRepliesCarryTheUid) {
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.records.size(), 4u);
    const std::string uid2 = std::to_string(image.records[1].uid), uid3 = std::to_string(image.records[2].uid);
    const std::string done = "a1 OK STORE Completed\r\n";
    const struct {
        std::string arguments;
        int uidMode;
        std::string replies;
    } cases[] = {
        {"2 +FLAGS (\\Seen)", 0, "* 2 FETCH (FLAGS (\\SEEN))\r\n" + done},
        {uid2 + ":" + uid3 + " +FLAGS (\\Flagged)", 1,
         "* 2 FETCH (FLAGS (\\FLAGGED \\SEEN) UID " + uid2 + ")\r\n* 3 FETCH (FLAGS (\\FLAGGED) UID " + uid3 +
             ")\r\n"},
        {uid3 + " -FLAGS.SILENT (\\Flagged)", 1, ""},
        {"3 FLAGS.SILENT (\\Deleted)", 0, done},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        RunStore(c.arguments.c_str(), c.uidMode);
        EXPECT_EQ(Received(), c.replies);
    }
}

// FlagSpelling 1 writes the names as RFC 3501 spells them; the default keeps the capitals.
TEST_F(StoreCommandTest, RepliesSpellTheFlagsAsTheSettingSays) {
    const struct {
        uint32_t spelling;
        const char *replies;
    } cases[] = {
        {kFlagSpellingCapitals, "* 1 FETCH (FLAGS (\\ANSWERED \\FLAGGED \\DELETED \\SEEN \\DRAFT))\r\n"},
        {kFlagSpellingRfc, "* 1 FETCH (FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft))\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spelling);
        serverSettings.flagSpelling = c.spelling;
        std::string replies = Store("1 FLAGS (\\Seen \\answered \\FLAGGED \\Deleted \\Draft)");
        serverSettings.flagSpelling = kFlagSpellingCapitals;
        EXPECT_EQ(replies, std::string(c.replies) + "a1 OK STORE Completed\r\n");
    }
}

// Records whose numbers do not give their places are written one by one at
// their numbers, but only when one lies between the first and last chosen:
// otherwise the span goes out in one write.
TEST_F(StoreCommandTest, MisplacedRecordsAreWrittenAtTheirNumbers) {
    const std::string synced = ReadFileBytes(connection.selection.indexPath);
    // Without a selection no change report follows to repair the index, and what is read back is the STORE's.
    connection.state = ConnectionState::Authenticated;
    auto numberAt = [](std::string &bytes, size_t slot) -> char & { return bytes[32 * slot]; };
    auto seen = [](std::string record) {
        record[20] = (char)(record[20] | kFlagSeen);
        return record;
    };
    struct Case {
        size_t swapA, swapB;  // slots whose numbers trade places
        const char *set;
        uint32_t writes;  // records and header
    } cases[] = {{2, 3, "1:2", 3}, {1, 2, "3:4", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        std::string before = synced;
        std::swap(numberAt(before, c.swapA), numberAt(before, c.swapB));
        WriteFileBytes(connection.selection.indexPath, before);
        FaultStartCounting(kFaultWrite);
        EXPECT_EQ(Store((std::string(c.set) + " +FLAGS.SILENT (\\Seen)").c_str()), "a1 OK STORE Completed\r\n");
        EXPECT_EQ(FaultOperationCount(), c.writes);
        FaultClear();
        std::string wanted = before.substr(0, 32);
        for (size_t slot = 1; slot <= 4; slot++) wanted += before.substr(32 * slot, 32);
        // The client knows each message by its UID's place, the slot it was synced to; each
        // chosen record, its Seen set, lands at the slot its number field names.
        for (size_t slot = 1; slot <= 4; slot++) {
            uint32_t number = (unsigned char)before[32 * slot];
            uint32_t key = (uint32_t)slot;
            if (NextInSequenceSet(c.set, key - 1) == key)
                wanted.replace(32 * number, 32, seen(before.substr(32 * slot, 32)));
        }
        const std::string after = ReadFileBytes(connection.selection.indexPath);
        ASSERT_EQ(after.size(), wanted.size());
        EXPECT_EQ(after.substr(32), wanted.substr(32));  // the header's times move on
    }
}

}  // namespace
