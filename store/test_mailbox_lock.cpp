#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/mailbox_lock.h"
#include "store/test_child_process.h"
#include "store/test_store_support.h"

namespace {

class MailboxLockTest : public StoreTest {
protected:
    char lockName[300];
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(LockFileName(selection.mailboxPath, lockName, sizeof lockName));
    }
    void AgeLockFile(int64_t seconds) {
        FileHandle file = FileOpen(lockName, kAccessReadWrite, kShareReadWrite, kOpenExisting);
        ASSERT_NE(file, kInvalidFile);
        ASSERT_TRUE(FileSetCreationTime(file, FileTimeFromUnix(IndexTimeNow() - seconds, 0)));
        FileClose(file);
    }
};

TEST(LockNames, LockFileNameReplacesOrExtends) {
    const struct {
        const char *path, *lock;
    } cases[] = {
        {"C:\\mail\\joe\\main.mbx", "C:\\mail\\joe\\main.~bx"},
        {"C:\\mail\\joe\\main.uid", "C:\\mail\\joe\\main.~id"},
        {"C:\\mail\\joe\\x.ab", "C:\\mail\\joe\\x.~b"},
        {"C:\\mail\\joe\\inbox", "C:\\mail\\joe\\inbox.~lk"},
        {"C:\\mail.d\\joe\\inbox", "C:\\mail.d\\joe\\inbox.~lk"},
        {"C:\\mail\\joe\\box.folder", "C:\\mail\\joe\\box.folder.l"},
        {"C:\\mail\\joe\\odd.", "C:\\mail\\joe\\odd.~"},
    };
    for (const auto &c : cases) {
        char out[300];
        ASSERT_TRUE(LockFileName(c.path, out, sizeof out));
        EXPECT_STREQ(out, c.lock);
    }
}

TEST_F(MailboxLockTest, TakeReleaseAndAgeRules) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    ASSERT_TRUE(LockMailbox(selection.mailboxPath));
    EXPECT_EQ(ReadFileBytes(lockName), "imapsd\n");

    // Not counted: the holder itself waits and fails while the lock is young.
    AgeLockFile(600);
    EXPECT_FALSE(LockMailbox(selection.mailboxPath));
    EXPECT_TRUE(PathExists(lockName));

    // A lock older than an hour is removed, read-only or not, and taken.
    AgeLockFile(7200);
    PathSetReadOnly(lockName, 1);
    EXPECT_TRUE(LockMailbox(selection.mailboxPath));
    FileTime creation = 0;
    ASSERT_TRUE(PathGetTimes(lockName, &creation, nullptr));
    EXPECT_GT(FileTimeToUnixSeconds(creation), (int64_t)IndexTimeNow() - 60);

    EXPECT_TRUE(UnlockMailbox(selection.mailboxPath));
    EXPECT_FALSE(PathExists(lockName));
    EXPECT_TRUE(UnlockMailbox(selection.mailboxPath));  // nothing to remove
}

TEST_F(MailboxLockTest, AnotherProcesssLockIsWaitedForAndHonoured) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    const char *path = selection.mailboxPath;
    ChildProcess child = StartChild([&] { return LockMailbox(path); }, [&] { UnlockMailbox(path); }, 0);
    ASSERT_TRUE(ChildReady(child));
    double start = RealMs();
    EXPECT_FALSE(LockMailbox(path));  // the whole (scaled) wait
    EXPECT_GE(RealMs() - start, 400.0);
    EXPECT_TRUE(PathExists(lockName));
    ReleaseChild(child);
    EXPECT_EQ(FinishChild(child), 0);
    EXPECT_TRUE(LockMailbox(path));
    UnlockMailbox(path);

    // A holder that lets go during the wait hands the lock over.
    child = StartChild([&] { return LockMailbox(path); }, [&] { UnlockMailbox(path); }, 150);
    ASSERT_TRUE(ChildReady(child));
    EXPECT_TRUE(LockMailbox(path));
    EXPECT_EQ(FinishChild(child), 0);
    UnlockMailbox(path);
}

TEST_F(MailboxLockTest, OpenWithRetryWaitsForAnotherProcesssWriter) {
    WriteIndexImage(selection.indexPath, IndexImage{IndexHeader{0, 0, 0, 0, kIndexFormatMark, 0, 0, 0}, {}});
    setenv("ORVEX_TIME_SCALE", "4", 1);  // 40 attempts in about a second
    const char *indexPath = selection.indexPath;
    FileHandle held = kInvalidFile;
    ChildProcess child = StartChild(
        [&] {
            held = FileOpen(indexPath, kAccessReadWrite, kShareRead, kOpenExisting);
            return held != kInvalidFile;
        },
        [&] { FileClose(held); }, 300);
    ASSERT_TRUE(ChildReady(child));

    FileHandle reader = OpenWithRetry(&selection, kIndexOpenRead);  // readers share with the writer
    EXPECT_NE(reader, kInvalidFile);
    double start = RealMs();
    FileHandle writer = OpenWithRetry(&selection, kIndexOpenWrite);
    double waited = RealMs() - start;
    ASSERT_NE(writer, kInvalidFile);
    EXPECT_GE(waited, 50.0);
    EXPECT_EQ(FinishChild(child), 0);
    // While this writer has it, a second writer is refused after the retries.
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    EXPECT_EQ(OpenWithRetry(&selection, kIndexOpenWrite), kInvalidFile);
    FileClose(writer);
    FileClose(reader);
}

TEST_F(MailboxLockTest, OpenWithRetryFailures) {
    setenv("ORVEX_TIME_SCALE", "1000", 1);
    EXPECT_EQ(OpenWithRetry(&selection, kIndexOpenRead), kInvalidFile);  // no index: every attempt fails
    unsetenv("ORVEX_TIME_SCALE");
    selection.indexPath[0] = '\0';
    double start = RealMs();
    EXPECT_EQ(OpenWithRetry(&selection, kIndexOpenWrite), kInvalidFile);
    EXPECT_EQ(OpenWithRetry(nullptr, kIndexOpenWrite), kInvalidFile);
    EXPECT_LT(RealMs() - start, 50.0);  // at once, without attempts
}

}  // namespace
