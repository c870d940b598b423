/*
 * Checks who may write to a mailbox: how the lock file is named, taken, waited for, aged out and
 * taken over from a writer that died, and how opening the index retries while another writer has
 * it. Child processes play the other writer, since a lock has to hold between processes.
 * ORVEX_TIME_SCALE shortens the waits, and real time measured around a call tells a wait from an
 * immediate answer. The later tests start from a half-finished addition and check which bytes
 * survive.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "store/lock_recovery.h"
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
    // Moves the creation time back, which is what the lock's age is judged by: 7200 makes it two
    // hours old. The text in the file stays as it is.
    void AgeLockFile(int64_t seconds) {
        FileHandle file = FileOpen(lockName, kAccessReadWrite, kShareReadWrite, kOpenExisting);
        ASSERT_NE(file, kInvalidFile);
        ASSERT_TRUE(FileSetCreationTime(file, FileTimeFromUnix(IndexTimeNow() - seconds, 0)));
        FileClose(file);
    }
};

TEST(LockNames, LockFileNameReplacesOrExtends) {
    // An extension of up to three characters has its first one replaced by ~, so .mbx becomes
    // .~bx; a longer one gets .l added, and a name without one gets .~lk. A dot in a directory
    // name does not count as an extension.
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
    EXPECT_EQ(ReadFileBytes(lockName), "imapsd\nheld\n");

    // Not counted: the holder itself waits and fails while the lock is young;
    // its owner lock belongs to the open, not the process, and is not free to it.
    AgeLockFile(600);
    EXPECT_FALSE(LockMailbox(selection.mailboxPath));
    EXPECT_TRUE(PathExists(lockName));

    // A lock older than an hour is removed, read-only or not, and taken.
    AgeLockFile(7200);
    PathSetReadOnly(lockName, 1);
    EXPECT_TRUE(LockMailbox(selection.mailboxPath));
    FileTime creation = 0;
    ASSERT_TRUE(PathGetTimes(lockName, &creation, nullptr));
    // A fresh creation time shows that the file was made anew; the old one would still be 7200
    // seconds back.
    EXPECT_GT(FileTimeToUnixSeconds(creation), (int64_t)IndexTimeNow() - 60);

    EXPECT_TRUE(UnlockMailbox(selection.mailboxPath));
    EXPECT_FALSE(PathExists(lockName));
    EXPECT_TRUE(UnlockMailbox(selection.mailboxPath));  // nothing to remove
}

TEST_F(MailboxLockTest, AnotherProcesssLockIsWaitedForAndHonoured) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    const char *path = selection.mailboxPath;
    // The first function runs in the child and its result is what ChildReady reports; the second
    // lets go. With 0 the child holds on until ReleaseChild, with a time it lets go by itself.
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
            // Shares for reading only: others may open the index to read, but not to write, while
            // the child has it. held is set in the child's memory, so the parent's copy stays
            // invalid.
            held = FileOpen(indexPath, kAccessReadWrite, kShareRead, kOpenExisting);
            return held != kInvalidFile;
        },
        [&] { FileClose(held); }, 300);
    ASSERT_TRUE(ChildReady(child));

    FileHandle reader = OpenWithRetry(&selection, kIndexOpenRead);  // readers share with the writer
    EXPECT_NE(reader, kInvalidFile);
    double start = RealMs();
    // The reader is still open, so this also shows that readers do not keep a writer out.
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
    // Without the scale the retries would take seconds, so the limit of 50 ms below can tell a
    // refusal at once from a wait.
    unsetenv("ORVEX_TIME_SCALE");
    selection.indexPath[0] = '\0';
    double start = RealMs();
    EXPECT_EQ(OpenWithRetry(&selection, kIndexOpenWrite), kInvalidFile);
    EXPECT_EQ(OpenWithRetry(nullptr, kIndexOpenWrite), kInvalidFile);
    EXPECT_LT(RealMs() - start, 50.0);  // at once, without attempts
}

// A mailbox of two messages, its index counting only the first; the second
// is what a writer that died was adding.
class LeftLockTest : public MailboxLockTest {
protected:
    const std::string kFirst = Message("Subject: one\r\n");
    const std::string kAdded = Message("Subject: half", "");
    // Rebuilds the mailbox and index in full, so a test can call it again before each case to undo
    // what the last one cut.
    void SetUp() override {
        MailboxLockTest::SetUp();
        WriteFileBytes(selection.mailboxPath, kFirst + kAdded);
        // Count 1 and the size of kFirst: by the index, the mailbox ends where kAdded begins.
        IndexImage image{IndexHeader{1, (uint32_t)kFirst.size(), 1, 0, kIndexFormatMark, 0, 0, 0}, {}};
        image.records.push_back(IndexRecord{1, 0, 1, 0, 0, 0, 0, 0});
        WriteIndexImage(selection.indexPath, image);
        // The record the writer had written for it, not yet counted.
        AppendFileBytes(selection.indexPath, std::string(kIndexWordSize, '\x01'));
    }
    // The line a writer puts in its lock file before it adds: the mailbox's size at that moment,
    // to which an unfinished addition is cut back. It counts only with its line end.
    std::string EndNote() { return "end " + std::to_string(kFirst.size()) + "\n"; }
};

TEST_F(LeftLockTest, WhatALeftLockFileSaysDecidesItsFate) {
    const struct {
        const char *name;
        std::string text;
        // 1 when the held line marks the lock as this program's and its writer is gone; without
        // that line the lock is waited for like a living writer's.
        int takenAtOnce;
        int cut;
    } cases[] = {
        {"ours, adding", "imapsd\nheld\n" + EndNote(), 1, 1},
        {"ours, not adding", "imapsd\nheld\n", 1, 0},
        {"ours, note cut short", "imapsd\nheld\nend 12", 1, 0},
        {"another program's", "imapsd\n", 0, 0},
        {"another program's, empty", "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setenv("ORVEX_TIME_SCALE", "100", 1);
        WriteFileBytes(lockName, c.text);
        double start = RealMs();
        int taken = LockMailbox(selection.mailboxPath);
        EXPECT_EQ(taken, c.takenAtOnce);
        if (c.takenAtOnce) {
            // At this scale a full wait takes 400 ms or more, as the test with the living child
            // shows.
            EXPECT_LT(RealMs() - start, 100.0);
            // The new holder starts its own text without the old end note, or a later takeover
            // could cut at a stale size.
            EXPECT_EQ(ReadFileBytes(lockName), "imapsd\nheld\n");
        }
        std::string kept = c.cut ? kFirst : kFirst + kAdded;
        EXPECT_EQ(ReadFileBytes(selection.mailboxPath), kept);
        size_t indexSize = ReadFileBytes(selection.indexPath).size();
        // Header and one record make two words; the uncounted record makes the third and goes only
        // when the mailbox is cut.
        EXPECT_EQ(indexSize, (c.cut ? 2u : 3u) * kIndexWordSize);
        UnlockMailbox(selection.mailboxPath);
    }
}

TEST_F(LeftLockTest, AnAdditionTheIndexCountsIsKept) {
    IndexImage image = ReadIndexImage(selection.indexPath);
    // With both messages counted and covered the writer had finished, so the end note must not
    // cost the mailbox its second message.
    image.header.count = 2;
    image.header.coveredSize = (uint32_t)(kFirst.size() + kAdded.size());
    image.records.resize(1);
    image.records.push_back(IndexRecord{2, (uint32_t)kFirst.size(), 2, 0, 0, 0, 0, 0});
    WriteIndexImage(selection.indexPath, image);
    WriteFileBytes(lockName, "imapsd\nheld\n" + EndNote());
    ASSERT_TRUE(LockMailbox(selection.mailboxPath));
    EXPECT_EQ(ReadFileBytes(selection.mailboxPath), kFirst + kAdded);
    EXPECT_EQ(ReadIndexImage(selection.indexPath).header.count, 2u);
    UnlockMailbox(selection.mailboxPath);
}

// A writer killed while it made its lock file or noted the mailbox's end in
// it leaves no lock file that the next writer could take for another
// program's: it is taken over at once, or there is none.
TEST_F(LeftLockTest, AWriterKilledWhileMakingOrNotingItsLockLeavesNoLockToWaitOut) {
    const char *path = selection.mailboxPath;
    for (const char *point : {"lock-making", "lock-noting"}) {
        SCOPED_TRACE(point);
        SetUp();
        setenv("ORVEX_TIME_SCALE", "100", 1);
        ChildProcess child = StartChild(
            [&] {
                // Set in the child alone; in the parent it would end the test itself at the same
                // point.
                setenv("ORVEX_CRASH_AT", point, 1);
                return LockMailbox(path) && NoteMailboxEnd(path, (uint32_t)kFirst.size());
            },
            [&] { UnlockMailbox(path); }, 0);
        EXPECT_FALSE(ChildReady(child));  // it died at the point
        FinishChild(child);
        double start = RealMs();
        ASSERT_TRUE(LockMailbox(path));
        EXPECT_LT(RealMs() - start, 100.0);
        EXPECT_EQ(ReadFileBytes(lockName), "imapsd\nheld\n");
        UnlockMailbox(path);
    }
}

TEST_F(LeftLockTest, AWriterKilledWhileAddingIsUndoneByTheNextAndTheCheckSaysSo) {
    setenv("ORVEX_TIME_SCALE", "100", 1);
    const char *path = selection.mailboxPath;
    uint32_t end = (uint32_t)kFirst.size();
    // Takes away the half message from SetUp, since the child adds it here itself.
    WriteFileBytes(path, kFirst);
    ChildProcess child = StartChild(
        [&] {
            // The end is noted before the bytes are added: if the writer dies in between or later,
            // the next one can find where to cut.
            if (!LockMailbox(path) || !NoteMailboxEnd(path, end)) return 0;
            AppendFileBytes(path, kAdded);
            return 1;
        },
        [&] { UnlockMailbox(path); }, 0);
    ASSERT_TRUE(ChildReady(child));
    char problem[512] = "";
    EXPECT_TRUE(CheckMailboxLock(path, problem, sizeof problem)) << problem;  // a living holder
    EXPECT_FALSE(LockMailbox(path));
    // SIGKILL cannot be caught, so the child's unlock does not run and the lock file stays with
    // its note.
    kill(child.pid, SIGKILL);
    FinishChild(child);

    ASSERT_FALSE(CheckMailboxLock(path, problem, sizeof problem));
    std::string expected = std::string("left by a writer that ended: the next writer cuts ") + path + " back from " +
                           std::to_string(kFirst.size() + kAdded.size()) + " to " + std::to_string(end) + " bytes";
    EXPECT_NE(std::string(problem).find(expected), std::string::npos) << problem;
    double start = RealMs();
    ASSERT_TRUE(LockMailbox(path));
    EXPECT_LT(RealMs() - start, 100.0);
    EXPECT_EQ(ReadFileBytes(path), kFirst);
    UnlockMailbox(path);
    EXPECT_TRUE(CheckMailboxLock(path, problem, sizeof problem)) << problem;

    // Another program's lock is left alone until it is an hour old.
    WriteFileBytes(lockName, "imapsd\n");
    EXPECT_TRUE(CheckMailboxLock(path, problem, sizeof problem)) << problem;
    AgeLockFile(7200);
    ASSERT_FALSE(CheckMailboxLock(path, problem, sizeof problem));
    EXPECT_NE(std::string(problem).find("is older than an hour"), std::string::npos) << problem;
}

}  // namespace
