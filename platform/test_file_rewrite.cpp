// Copies between files: ranges, the end of the source, steps, the buffered
// way across file systems, a disk that fills; and the close on its own thread.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/file_rewrite.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_root.h"

namespace {

// Runs FileCopyRange and FileCloseInBackground against real files in two scratch folders, one
// below the machine root and one in /dev/shm. The fixture sets the folders up afresh for each
// test. Write and Read go through the platform's own file calls to lay down sources and fetch
// results. Expected bytes are cut from an in-memory copy of the source, so a wrong offset or
// length shows as a difference. An armed disk fault must be cleared before the next ordinary
// write.
class FileRewriteTest : public ::testing::Test {
protected:
    std::string here;  // this test's folder below the machine root
    std::string other;  // a folder on /dev/shm, another file system
    void SetUp() override {
        here = std::string(MachineRoot()) + "/drive_c/FileRewriteTest";
        // TearDown leaves this folder behind, so leftovers of an earlier run go here. FTW_DEPTH
        // visits a folder's contents before the folder itself, which can only be removed once
        // empty, and FTW_PHYS keeps the walk from following links out of the tree. The result is
        // ignored because on a first run there is nothing to walk.
        nftw(here.c_str(), RemoveTestEntry, 16, FTW_DEPTH | FTW_PHYS);
        MakeTestTree(std::string(MachineRoot()) + "/drive_c", {});
        MakeTestTree(here, {});
        // The process id keeps test processes running at the same time out of each other's folder.
        other = "/dev/shm/orvex-file-rewrite-" + std::to_string(getpid());
        MakeTestTree(other, {});
    }
    void TearDown() override {
        FaultClear();
        nftw(other.c_str(), RemoveTestEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Replaces any earlier content. A failed ASSERT leaves only this helper; the calling test runs
    // on.
    static void Write(const std::string &path, const std::string &bytes) {
        FileHandle file = FileOpen(path.c_str(), kAccessWrite, kShareNone, kCreateAlways);
        ASSERT_NE(file, kInvalidFile);
        uint32_t put = 0;
        ASSERT_TRUE(FileWrite(file, bytes.data(), (uint32_t)bytes.size(), &put));
        FileClose(file);
    }
    static std::string Read(const std::string &path) {
        FileHandle file = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
        std::string bytes((size_t)FileSize(file), '\0');
        uint32_t got = 0;
        FileRead(file, bytes.data(), (uint32_t)bytes.size(), &got);
        FileClose(file);
        // Cuts the string to what was really read, so a short read shows as a size difference and
        // not as trailing zeros.
        bytes.resize(got);
        return bytes;
    }
};

// Bytes that differ from their neighbours, so that a range copied from the wrong place shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // The product is taken in size_t and the cast keeps its bits 13 to 20: indexes 0, 1 and 2 give
    // 0, 187 and 119. A byte depends on its index alone, so equal sizes give equal content.
    for (size_t i = 0; i < size; i++) bytes[i] = (char)((i * 2654435761u) >> 13);
    return bytes;
}

TEST_F(FileRewriteTest, CopiesRangesToTheTargetsPosition) {
    struct stat ours, theirs;
    ASSERT_EQ(stat(here.c_str(), &ours), 0);
    ASSERT_EQ(stat(other.c_str(), &theirs), 0);
    ASSERT_NE(ours.st_dev, theirs.st_dev) << "/dev/shm must be another file system";
    const uint64_t step = 64u << 20;
    // The longest case ends at 1000 + step + 2000, still 2000 bytes short of this file's end, so
    // it must copy in full.
    const std::string big = Pattern(step + 5000);
    const std::string small = Pattern(10000);
    Write(here + "/big", big);
    Write(other + "/small", small);
    struct Case {
        const char *name;
        int across;  // the source lies on the other file system
        int64_t offset;
        uint64_t length;
        uint64_t copied;
        int result;
    } cases[] = {
        {"from the start", 0, 0, 100, 100, kFileCopyInKernel},
        {"from the middle", 0, 5000, 3000, 3000, kFileCopyInKernel},
        {"past the source's end", 0, (int64_t)big.size() - 10, 100, 10, kFileCopyInKernel},
        {"nothing", 0, 7, 0, 0, kFileCopyInKernel},
        {"in more than one step", 0, 1000, step + 2000, step + 2000, kFileCopyInKernel},
        {"across file systems", 1, 100, 5000, 5000, kFileCopyBuffered},
        {"across, past the end", 1, 9000, 5000, 1000, kFileCopyBuffered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &bytes = c.across ? small : big;
        FileHandle source = FileOpen((c.across ? other + "/small" : here + "/big").c_str(), kAccessRead,
                                     kShareReadWrite, kOpenExisting);
        ASSERT_NE(source, kInvalidFile);
        Write(here + "/out", "head");
        FileHandle target = FileOpen((here + "/out").c_str(), kAccessReadWrite, kShareNone, kOpenExisting);
        ASSERT_EQ(FileSeek(target, 0, kSeekEnd), 4);
        // No case starts at offset 3, so a copy that read from the source's own position, or moved
        // it, would be caught.
        ASSERT_EQ(FileSeek(source, 3, kSeekBegin), 3);
        // A value no case expects, so the empty copy must really store its 0.
        uint64_t copied = 99;
        EXPECT_EQ(FileCopyRange(source, c.offset, target, c.length, &copied), c.result);
        EXPECT_EQ(copied, c.copied);
        // The target's position moved on past the copy; the source's stayed.
        uint32_t put = 0;
        EXPECT_TRUE(FileWrite(target, "tail", 4, &put));
        EXPECT_EQ(FileSeek(source, 0, kSeekCurrent), 3);
        FileClose(source);
        FileClose(target);
        std::string got = Read(here + "/out");
        std::string want = "head" + bytes.substr((size_t)c.offset, (size_t)c.copied) + "tail";
        EXPECT_EQ(got.size(), want.size());
        // Compared as a bool because EXPECT_EQ would print both strings on a mismatch, over 64 MB
        // in the largest case.
        EXPECT_TRUE(got == want);
    }
}

TEST_F(FileRewriteTest, AFullDiskStopsTheCopy) {
    const std::string bytes = Pattern(20000);
    Write(here + "/source", bytes);
    for (int across = 0; across < 2; across++) {
        SCOPED_TRACE(across ? "buffered" : "in the kernel");
        std::string from = (across ? other : here) + "/source";
        if (across) Write(from, bytes);
        FileHandle source = FileOpen(from.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
        FileHandle target = FileOpen((here + "/out").c_str(), kAccessReadWrite, kShareNone, kCreateAlways);
        // Armed only after the source is written and the target opened, so the 1234 bytes are used
        // up by the copy alone.
        FaultSetDiskFull(1234);
        uint64_t copied = 0;
        EXPECT_EQ(FileCopyRange(source, 10, target, 5000, &copied), kFileCopyFailed);
        EXPECT_EQ(GetLastErrorCode(), (uint32_t)kErrorDiskFull);
        FaultClear();
        // A failed copy still reports the part it wrote: here source bytes 10 to 1243.
        EXPECT_EQ(copied, 1234u);
        FileClose(source);
        FileClose(target);
        EXPECT_TRUE(Read(here + "/out") == bytes.substr(10, 1234));
    }
}

TEST_F(FileRewriteTest, ClosesOnAThreadOfItsOwn) {
    Write(here + "/file", "x");
    FileHandle file = FileOpen((here + "/file").c_str(), kAccessRead, kShareNone, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    EXPECT_EQ(FileCloseInBackground(file), 1);
    // Closed soon: the file opens again without a share conflict.
    FileHandle again = kInvalidFile;
    // Opening with kShareNone fails while the background thread still holds the file, so this
    // retries every 10 ms, for about 5 seconds at most.
    for (int wait = 0; wait < 500 && again == kInvalidFile; wait++) {
        again = FileOpen((here + "/file").c_str(), kAccessRead, kShareNone, kOpenExisting);
        if (again == kInvalidFile) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(again, kInvalidFile);
    FileClose(again);
}

}  // namespace
