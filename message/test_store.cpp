#include <gtest/gtest.h>

#include <string>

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
        FormatTextCut(connection.input, sizeof connection.input, "a1 STORE %s", arguments);
        HandleStore(&connection, 0);
        return Received();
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

}  // namespace
