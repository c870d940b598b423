#include <gtest/gtest.h>

#include <string>

#include "message/sequence_set.h"
#include "message/store.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/test_root.h"
#include "platform/text.h"
#include "store/index_sync.h"
#include "store/test_store_support.h"

namespace {

// The store fixture names its mailboxes below a machine root of its own.
::testing::Environment *const machineRoot = ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

class StoreCommandTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        WriteFileBytes(connection.mailboxPath, Message() + Message() + Message() + Message());
        ASSERT_TRUE(SyncUidIndex(&connection));
        connection.readWrite = 1;
        CopyTextCut(connection.tag, sizeof connection.tag, "a1");
    }
    void TearDown() override {
        FaultClear();
        StoreTest::TearDown();
    }
    std::string Store(const char *arguments) {
        RunStore(arguments, 0);
        return Received();
    }
    // Runs the command and leaves its replies unread.
    void RunStore(const char *arguments, int uidMode) {
        FormatTextCut(connection.input, sizeof connection.input, uidMode ? "a1 UID STORE %s" : "a1 STORE %s",
                      arguments);
        HandleStore(&connection, uidMode);
    }
};

// The records go out in one write; a write or flush that fails leaves every
// record, the header and what the connection was told as they were.
TEST_F(StoreCommandTest, AFailedWriteChangesNothing) {
    const std::string before = ReadFileBytes(connection.indexPath);
    for (uint32_t kind : {(uint32_t)kFaultWrite, (uint32_t)kFaultFlush}) {
        SCOPED_TRACE(kind);
        FaultSetNthOperation(kind, 1, kErrorWriteFault, 0);
        std::string replies = Store("2:4 +FLAGS (\\Flagged)");
        FaultClear();
        EXPECT_EQ(replies, "a1 NO STORE: error writing UIDL File\r\n");
        EXPECT_EQ(ReadFileBytes(connection.indexPath), before);
        for (uint32_t n = 2; n <= 4; n++) EXPECT_EQ(ReportedFlags(&connection, n), 0);
    }
}

// Records between the chosen ones are written back as read.
TEST_F(StoreCommandTest, RecordsBetweenTheChosenKeepTheirBytes) {
    const std::string before = ReadFileBytes(connection.indexPath);
    std::string replies = Store("1,4 +FLAGS.SILENT (\\Seen)");
    EXPECT_EQ(replies, "a1 OK STORE Completed\r\n");
    const std::string after = ReadFileBytes(connection.indexPath);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(64, 64), before.substr(64, 64));  // records 2 and 3
    IndexImage image = ReadIndexImage(connection.indexPath);
    ASSERT_EQ(image.records.size(), 4u);
    EXPECT_EQ(image.records[0].flags, (uint32_t)kFlagSeen);
    EXPECT_EQ(image.records[3].flags, (uint32_t)kFlagSeen);
}

// The set is read once for all records, not once per record: each set, odd
// ones included, must still choose exactly the members NextInSequenceSet gives.
TEST_F(StoreCommandTest, EverySetChoosesWhatTheSetReaderGives) {
    WriteFileBytes(connection.mailboxPath, std::string() + Message() + Message() + Message() + Message() +
                                               Message() + Message() + Message() + Message());
    ASSERT_TRUE(SyncUidIndex(&connection));
    IndexImage start = ReadIndexImage(connection.indexPath);
    ASSERT_EQ(start.records.size(), 8u);
    const char *sets[] = {"1:*",     "4,2",     "2:3,1", "5:3",  "3:*",      "*",      "2:*,1",
                          "1,1,3",   "6:8,2:4", "7,3:4,1", "3:0", "9:12",     "8,5:6,*", "1:2,9:*",
                          "0:3",     "2:2",     "3:5 ",  "0002:0006", "1:9999999999", "3"};
    for (int uidMode : {0, 1}) {
        for (const char *set : sets) {
            SCOPED_TRACE(std::string(uidMode ? "UID " : "") + set);
            RunStore("1:* FLAGS.SILENT ()", uidMode);
            std::string arguments = std::string(set) + " +FLAGS.SILENT (\\Flagged)";
            RunStore(arguments.c_str(), uidMode);
            IndexImage image = ReadIndexImage(connection.indexPath);
            ASSERT_EQ(image.records.size(), 8u);
            char resolved[96];
            uint32_t last = uidMode ? image.records.back().uid : 8;
            ASSERT_TRUE(ResolveLoneStars(set, last, resolved, sizeof resolved));
            for (const IndexRecord &record : image.records) {
                uint32_t key = uidMode ? record.uid : record.number;
                uint32_t wanted = NextInSequenceSet(resolved, key - 1) == key ? (uint32_t)kFlagFlagged : 0;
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

}  // namespace
