#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_root.h"

namespace {

// A file of its own per test, known by its Windows and native paths.
class ReadAheadTest : public ::testing::Test {
protected:
    std::string win;
    std::string native;
    std::string text;  // what the file holds at the start: more than one read-ahead block
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        MakeTestTree(std::string(MachineRoot()) + "/drive_c", {});
        win = "C:\\" + name + ".txt";
        native = std::string(MachineRoot()) + "/drive_c/" + name + ".txt";
        for (int i = 0; text.size() < 100000; i++) text += "line " + std::to_string(i) + "\r\n";
        Overwrite(0, text);
    }
    void TearDown() override { unlink(native.c_str()); }

    // Writes bytes at offset behind the platform layer's back, as another program would.
    void Overwrite(off_t offset, const std::string &bytes, int flags = O_CREAT) {
        int fd = open(native.c_str(), O_WRONLY | flags, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), (ssize_t)bytes.size());
        close(fd);
    }
    // Runs change in a child process and waits for it.
    template <typename Change>
    void InAnotherProcess(Change change) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            change();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

std::string Read(FileHandle file, uint32_t size) {
    std::string out(size, '\0');
    uint32_t got = 0;
    if (!FileRead(file, out.data(), size, &got)) return "<failed>";
    out.resize(got);
    return out;
}

TEST_F(ReadAheadTest, SmallReadsAndSeeksGiveTheFileAsItIs) {
    FileHandle file = FileOpen(win.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    FileCloser closer{file};
    // Byte by byte across every block boundary.
    std::string bytes;
    for (;;) {
        std::string one = Read(file, 1);
        if (one.empty()) break;
        bytes += one;
    }
    EXPECT_EQ(bytes, text);
    EXPECT_EQ(FileSeek(file, 0, kSeekCurrent), (int64_t)text.size());
    // Jumps backwards, forwards, from the end, within a block and past one.
    struct Jump {
        int64_t offset;
        int origin;
        int64_t expected;
        uint32_t size;
    } jumps[] = {
        {10, kSeekBegin, 10, 7},      {-5, kSeekCurrent, 12, 3},  {40000, kSeekCurrent, 40015, 50000},
        {-100, kSeekEnd, (int64_t)text.size() - 100, 300},      {32760, kSeekBegin, 32760, 20},
        {0, kSeekBegin, 0, 70000},
    };
    for (const Jump &jump : jumps) {
        EXPECT_EQ(FileSeek(file, jump.offset, jump.origin), jump.expected);
        std::string expected = text.substr((size_t)jump.expected, jump.size);
        EXPECT_EQ(Read(file, jump.size), expected) << "at " << jump.expected;
        EXPECT_EQ(FileSeek(file, 0, kSeekCurrent), jump.expected + (int64_t)expected.size());
    }
    // A seek before the start fails and leaves the position.
    int64_t before = FileSeek(file, 0, kSeekCurrent);
    EXPECT_EQ(FileSeek(file, -1, kSeekBegin), -1);
    EXPECT_EQ(FileSeek(file, -before - 1, kSeekCurrent), -1);
    EXPECT_EQ(FileSeek(file, 0, kSeekCurrent), before);
    EXPECT_EQ(FileSeek(file, 5, kSeekEnd), (int64_t)text.size() + 5);
    EXPECT_EQ(Read(file, 10), "");
}

TEST_F(ReadAheadTest, WritesThroughTheSameHandleLandAtItsPositionAndAreReadBack) {
    FileHandle file = FileOpen(win.c_str(), kAccessReadWrite, kShareReadWrite, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    FileCloser closer{file};
    EXPECT_EQ(Read(file, 10), text.substr(0, 10));
    uint32_t put = 0;
    ASSERT_EQ(FileWrite(file, "XY", 2, &put), 1);
    EXPECT_EQ(FileSeek(file, 0, kSeekCurrent), 12);
    EXPECT_EQ(Read(file, 4), text.substr(12, 4));
    ASSERT_EQ(FileSeek(file, 8, kSeekBegin), 8);
    EXPECT_EQ(Read(file, 6), text.substr(8, 2) + "XY" + text.substr(12, 2));
    // The end is set where this handle stands, not where its descriptor read up to.
    ASSERT_EQ(FileSeek(file, 50, kSeekBegin), 50);
    EXPECT_EQ(Read(file, 5), text.substr(50, 5));
    ASSERT_EQ(FileSetEnd(file), 1);
    EXPECT_EQ(FileSize(file), 55);
    ASSERT_EQ(FileSeek(file, 53, kSeekBegin), 53);
    EXPECT_EQ(Read(file, 10), text.substr(53, 2));
}

TEST_F(ReadAheadTest, ChangesThroughAnotherHandleAreNeverReadStale) {
    FileHandle reader = FileOpen(win.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    ASSERT_NE(reader, kInvalidFile);
    FileCloser closer{reader};
    FileHandle writer = FileOpen(win.c_str(), kAccessWrite, kShareReadWrite, kOpenExisting);
    ASSERT_NE(writer, kInvalidFile);
    EXPECT_EQ(Read(reader, 100), text.substr(0, 100));  // the first block is held now
    uint32_t put = 0;
    ASSERT_EQ(FileSeek(writer, 200, kSeekBegin), 200);
    ASSERT_EQ(FileWrite(writer, "changed", 7, &put), 1);
    ASSERT_EQ(FileSeek(reader, 195, kSeekBegin), 195);
    EXPECT_EQ(Read(reader, 15), text.substr(195, 5) + "changed" + text.substr(207, 3));
    // Reading on makes the block grow; a change to its first bytes is still seen.
    for (int i = 0; i < 20; i++) ASSERT_EQ(Read(reader, 2000).size(), 2000u);
    ASSERT_EQ(FileSeek(writer, 250, kSeekBegin), 250);
    ASSERT_EQ(FileWrite(writer, "again", 5, &put), 1);
    ASSERT_EQ(FileSeek(reader, 245, kSeekBegin), 245);
    EXPECT_EQ(Read(reader, 15), text.substr(245, 5) + "again" + text.substr(255, 5));
    // A file cut short by another handle ends where it was cut.
    ASSERT_EQ(FileSeek(writer, 300, kSeekBegin), 300);
    ASSERT_EQ(FileSetEnd(writer), 1);
    FileClose(writer);
    ASSERT_EQ(FileSeek(reader, 290, kSeekBegin), 290);
    EXPECT_EQ(Read(reader, 100), text.substr(290, 10));
}

TEST_F(ReadAheadTest, AnotherProcessesAppendsAndHandedOverChangesAreSeen) {
    FileHandle reader = FileOpen(win.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    ASSERT_NE(reader, kInvalidFile);
    FileCloser closer{reader};
    ASSERT_EQ(FileSeek(reader, -20, kSeekEnd), (int64_t)text.size() - 20);
    EXPECT_EQ(Read(reader, 100), text.substr(text.size() - 20));  // read up to the end
    InAnotherProcess([&] { Overwrite(0, "appended\r\n", O_APPEND); });
    EXPECT_EQ(Read(reader, 100), "appended\r\n");
    // In place: the other program hands the file back through a lock file, as
    // mailboxes are handed over; opening it makes the reader look again.
    ASSERT_EQ(FileSeek(reader, 0, kSeekBegin), 0);
    EXPECT_EQ(Read(reader, 10), text.substr(0, 10));
    InAnotherProcess([&] { Overwrite(20, "in place"); });
    std::string lock = win + ".lock";
    FileHandle held = FileOpen(lock.c_str(), kAccessWrite, kShareNone, kCreateNew);
    ASSERT_NE(held, kInvalidFile);
    FileClose(held);
    ASSERT_EQ(PathDelete(lock.c_str()), 1);
    ASSERT_EQ(FileSeek(reader, 15, kSeekBegin), 15);
    EXPECT_EQ(Read(reader, 15), text.substr(15, 5) + "in place" + text.substr(28, 2));
}

}  // namespace
