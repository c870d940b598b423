#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_watch.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/test_root.h"

namespace {

// Each case works in its own folder C:\Watch<n>, watching box.mbx by a Windows path in capitals.
std::string Folder(int n) {
    std::string folder = std::string(MachineRoot()) + "/drive_c/Watch" + std::to_string(n);
    MakeTestTree(std::string(MachineRoot()) + "/drive_c", {});
    nftw(folder.c_str(), RemoveTestEntry, 16, FTW_DEPTH | FTW_PHYS);
    MakeTestTree(folder, {"box.mbx", "other.mbx"});
    return folder;
}

void Append(const std::string &path) {
    FILE *f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
}

TEST(FileWatch, NoticesConcernTheWatchedNameOnly) {
    const struct {
        const char *what;
        std::function<void(const std::string &)> change;
        int concerns;
    } cases[] = {
        {"a write", [](const std::string &d) { Append(d + "/box.mbx"); }, 1},
        {"another file's write", [](const std::string &d) { Append(d + "/other.mbx"); }, 0},
        {"a new file moved over the name",
         [](const std::string &d) {
             MakeTestTree(d, {"box.new"});
             rename((d + "/box.new").c_str(), (d + "/box.mbx").c_str());
         },
         1},
        {"a removal", [](const std::string &d) { unlink((d + "/box.mbx").c_str()); }, 1},
        {"a lock file made and removed",
         [](const std::string &d) {
             MakeTestTree(d, {"box.~bx"});
             unlink((d + "/box.~bx").c_str());
         },
         0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = Folder(++n);
        FileWatch watch;
        ASSERT_EQ(FileWatchOpen(&watch), 1);
        std::string path = "C:\\WATCH" + std::to_string(n) + "\\BOX.MBX";
        ASSERT_EQ(FileWatchAdd(&watch, path.c_str()), 1);
        EXPECT_EQ(FileWatchTakeChanges(&watch), 0);
        c.change(folder);
        EXPECT_EQ(FileWatchTakeChanges(&watch), c.concerns);
        // Taken once: nothing is left for the next look.
        EXPECT_EQ(FileWatchTakeChanges(&watch), 0);
        FileWatchClose(&watch);
    }
}

TEST(FileWatch, AMissingDirectoryIsNotWatched) {
    FileWatch watch;
    ASSERT_EQ(FileWatchOpen(&watch), 1);
    EXPECT_EQ(FileWatchAdd(&watch, "C:\\NoSuchFolder\\box.mbx"), 0);
    FileWatchClose(&watch);
}

// The wait ends for the socket, for a change of the watched name, or at its time; another
// name's change does not end it.
TEST(FileWatch, TheWaitEndsForTheSocketOrAChange) {
    std::string folder = Folder(100);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    FileWatch watch;
    ASSERT_EQ(FileWatchOpen(&watch), 1);
    ASSERT_EQ(FileWatchAdd(&watch, (folder + "/box.mbx").c_str()), 1);

    uint64_t start = TickCountMs();
    EXPECT_EQ(SocketWaitReadableOrChanged(pair[0], &watch, start + 100), kWaitTimedOut);
    EXPECT_GE(TickCountMs() - start, 100u);
    Append(folder + "/other.mbx");
    EXPECT_EQ(SocketWaitReadableOrChanged(pair[0], &watch, TickCountMs() + 100), kWaitTimedOut);
    Append(folder + "/box.mbx");
    EXPECT_EQ(SocketWaitReadableOrChanged(pair[0], &watch, TickCountMs() + 5000), kWaitFileChanged);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(SocketWaitReadableOrChanged(pair[0], &watch, TickCountMs() + 5000), kWaitSocketReadable);
    // Without a watch only the socket counts.
    EXPECT_EQ(SocketWaitReadableOrChanged(pair[0], nullptr, TickCountMs() + 5000), kWaitSocketReadable);
    FileWatchClose(&watch);
    close(pair[0]);
    close(pair[1]);
}

// The system gives each user only so many notice descriptors: more watches
// than that are open at once, each told of its own file's change, and one
// closing leaves the others of its directory watched.
TEST(FileWatch, MoreWatchesThanTheSystemsNoticeDescriptors) {
    unsigned long instances = 128;
    if (FILE *f = fopen("/proc/sys/fs/inotify/max_user_instances", "r")) {
        if (fscanf(f, "%lu", &instances) != 1) instances = 128;
        fclose(f);
    }
    struct rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    size_t count = instances + 16;
    if (files.rlim_cur < count + 64) {
        files.rlim_cur = files.rlim_max < count + 64 ? files.rlim_max : count + 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < count + 64) GTEST_SKIP() << "too few descriptors for " << count << " watches";
    std::string folder = Folder(200);
    std::vector<std::unique_ptr<FileWatch>> watches;
    for (size_t i = 0; i < count; i++) {
        watches.push_back(std::make_unique<FileWatch>());
        ASSERT_EQ(FileWatchOpen(watches.back().get()), 1) << "watch " << i;
        ASSERT_EQ(FileWatchAdd(watches.back().get(), (folder + (i % 2 ? "/box.mbx" : "/other.mbx")).c_str()), 1);
    }
    FileWatchClose(watches[0].get());  // an other.mbx watch: the directory stays watched for the rest
    Append(folder + "/box.mbx");
    for (size_t i = 1; i < count; i++) EXPECT_EQ(FileWatchTakeChanges(watches[i].get()), (int)(i % 2)) << i;
    for (size_t i = 1; i < count; i++) FileWatchClose(watches[i].get());
}

}  // namespace
