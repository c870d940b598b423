/*
 * Checks that file opens honour share modes, both for pairs of opens and when many processes and
 * threads compete. Coexist states the expected rule separately from the file layer, and
 * CheckSecondOpens holds FileOpen to it by trying every kind of second open while the caller holds
 * a first. The competing tests go through RunEverywhere, which forks children, lets them all go at
 * once by closing a pipe and adds up their exit codes.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Both members are bit masks. Tests fill them in by position, so access must stay first.
struct OpenKind {
    uint32_t access;
    uint32_t share;
};

// Three access modes times four share modes give 12 kinds, so testing each against each makes 144
// pairs.
std::vector<OpenKind> AllOpenKinds() {
    std::vector<OpenKind> kinds;
    for (uint32_t access : {kAccessRead, kAccessWrite, kAccessReadWrite})
        for (uint32_t share : {kShareNone, kShareRead, kShareWrite, kShareReadWrite})
            kinds.push_back({access, share});
    return kinds;
}

// Two opens coexist when neither wants an access that the other's share mode denies.
int Coexist(OpenKind first, OpenKind second) {
    // The test relies on access and share masks using the same bit for reading and for writing. If
    // the first open shares only reading and the second wants to read and write, the write bit
    // survives the mask and the pair is refused. The second half applies the same test the other
    // way round.
    return (second.access & ~first.share) == 0 && (first.access & ~second.share) == 0;
}

std::string SharedFile(const char *name) {
    std::string path = std::string(MachineRoot()) + "/" + name;
    // The file is closed again before the path is returned, so a test's first open meets no other.
    FileHandle file = FileOpen(path.c_str(), kAccessWrite, kShareReadWrite, kCreateAlways);
    EXPECT_NE(file, kInvalidFile);
    FileClose(file);
    return path;
}

// Tries every second open against a first one; returns a description of each mismatch.
std::string CheckSecondOpens(const std::string &path, OpenKind first) {
    std::string mismatches;
    for (OpenKind second : AllOpenKinds()) {
        FileHandle file = FileOpen(path.c_str(), second.access, second.share, kOpenExisting);
        int opened = file != kInvalidFile;
        // A successful second open is closed at once, or it would conflict with the next kind
        // tried. A refused one must give the sharing violation, and another error counts as a
        // mismatch even where a refusal was due.
        if (opened) FileClose(file);
        else if (GetLastErrorCode() != kErrorSharingViolation) mismatches += " wrong-error";
        // Catches both directions: an open that got in though it should not, and one turned away
        // though it should have got in.
        if (opened != Coexist(first, second))
            mismatches += " first(" + std::to_string(first.access) + "," + std::to_string(first.share) +
                          ")/second(" + std::to_string(second.access) + "," +
                          std::to_string(second.share) + ")";
    }
    return mismatches;
}

}  // namespace

TEST(ShareModes, RuleAnchors) {
    // These fixed pairs check Coexist itself, since the other tests take its answer as the truth.
    // In the last pair the first open shares reading, but the second shares nothing and so cannot
    // join an existing reader.
    EXPECT_TRUE(Coexist({kAccessRead, kShareReadWrite}, {kAccessWrite, kShareRead}));
    EXPECT_FALSE(Coexist({kAccessWrite, kShareRead}, {kAccessWrite, kShareReadWrite}));
    EXPECT_FALSE(Coexist({kAccessRead, kShareRead}, {kAccessRead, kShareNone}));
}

TEST(ShareModes, EveryPairWithinOneProcess) {
    std::string path = SharedFile("share-local");
    for (OpenKind first : AllOpenKinds()) {
        FileHandle held = FileOpen(path.c_str(), first.access, first.share, kOpenExisting);
        ASSERT_NE(held, kInvalidFile);
        EXPECT_EQ(CheckSecondOpens(path, first), "");
        FileClose(held);
    }
    // Closing the first open gives the file back to everyone.
    FileHandle alone = FileOpen(path.c_str(), kAccessReadWrite, kShareNone, kOpenExisting);
    EXPECT_NE(alone, kInvalidFile);
    FileClose(alone);
}

TEST(ShareModes, EveryPairAgainstAnotherProcess) {
    std::string path = SharedFile("share-remote");
    for (OpenKind first : AllOpenKinds()) {
        // The ready pipe tells the parent that the child has the file open; the release pipe keeps
        // the child alive until the parent has finished its checks.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Without this the child would hold a write end itself, and its read below would never
            // see the end of the pipe.
            close(release[1]);
            FileHandle held = FileOpen(path.c_str(), first.access, first.share, kOpenExisting);
            char opened = held != kInvalidFile ? 1 : 0;
            (void)!write(ready[1], &opened, 1);
            char byte;
            (void)!read(release[0], &byte, 1);  // hold the file until the parent is done
            // _exit ends the child without running the test framework's exit handlers a second
            // time.
            _exit(0);
        }
        char opened = 0;
        // The second opens must not begin before the child holds the file, so wait for its byte.
        ASSERT_EQ(read(ready[0], &opened, 1), 1);
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(CheckSecondOpens(path, first), "");
        // Closing the last write end makes the child's read return. Waiting for its exit then
        // makes sure its open is gone before the next round.
        close(release[1]);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        close(ready[1]);
        close(release[0]);
    }
    // The child's exit released its open.
    FileHandle alone = FileOpen(path.c_str(), kAccessReadWrite, kShareNone, kOpenExisting);
    EXPECT_NE(alone, kInvalidFile);
    FileClose(alone);
}

// Runs threads threads in each of processes processes, all started at once;
// returns the sum of what body returned, or -1 when a process failed.
static int RunEverywhere(int processes, int threads, int (*body)(const char *), const char *path) {
    int start[2];
    if (pipe(start) != 0) return -1;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; p++) {
        pid_t child = fork();
        if (child < 0) return -1;
        if (child == 0) {
            // The read below returns only when every copy of the write end is closed. Children
            // closing theirs and the parent closing its own after the last fork are what hold all
            // of them back until the same moment.
            close(start[1]);
            char byte;
            (void)!read(start[0], &byte, 1);  // returns when the parent closes its end
            std::vector<std::thread> workers;
            // Each thread writes only its own element and the vector never grows, so no lock is
            // needed.
            std::vector<int> results(threads, 0);
            for (int t = 0; t < threads; t++)
                workers.emplace_back([&, t] { results[t] = body(path); });
            int sum = 0;
            for (int t = 0; t < threads; t++) {
                workers[t].join();
                // A negative result becomes exit code 255, which the parent treats as a failure.
                if (results[t] < 0) _exit(255);
                sum += results[t];
            }
            // An exit status carries only eight bits, so the sum must stay below 255. With four
            // threads that each return 0 or 1 it is at most 4.
            _exit(sum);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    int total = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // The large negative total keeps one failure from being cancelled by the children counted
        // after it: five more that add 4 each still leave -980.
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) total = -1000;
        else total += WEXITSTATUS(status);
    }
    return total < 0 ? -1 : total;
}

static int CreateExclusively(const char *path) {
    FileHandle file = FileOpen(path, kAccessReadWrite, kShareReadWrite, kCreateNew);
    // Losing the race is an expected result and counts 0, but only with the file-exists error. The
    // open shares everything, so a sharing violation would be a failure too.
    if (file == kInvalidFile) return GetLastErrorCode() == kErrorFileExists ? 0 : -1;
    FileClose(file);
    return 1;
}

TEST(ShareModes, ExactlyOneExclusiveCreatorWins) {
    std::string path = std::string(MachineRoot()) + "/created-once";
    for (int round = 0; round < 5; round++) {
        // Each round needs the file gone, or nobody could win.
        PathDelete(path.c_str());
        // Of 6 times 4 = 24 threads one returns 1 and the others 0, so two winners would show as
        // 2.
        EXPECT_EQ(RunEverywhere(6, 4, CreateExclusively, path.c_str()), 1) << "round " << round;
    }
}

// Increments the counter in the file a number of times, each time under an
// unshared open; lost increments would show two opens that both got in.
static int IncrementUnshared(const char *path) {
    int done = 0;
    while (done < 40) {
        FileHandle file = FileOpen(path, kAccessReadWrite, kShareNone, kOpenAlways);
        if (file == kInvalidFile) {
            // A sharing violation means that another thread or process has the file; yield and try
            // again without counting the attempt.
            if (GetLastErrorCode() != kErrorSharingViolation) return -1;
            sched_yield();
            continue;
        }
        uint32_t count = 0, got = 0, put = 0;
        // The first open creates the file empty, so this read brings nothing and the count starts
        // from 0.
        FileRead(file, &count, sizeof count, &got);
        count++;
        // The read moved the position past the counter; without the seek the new value would be
        // appended behind the old one.
        FileSeek(file, 0, kSeekBegin);
        int ok = FileWrite(file, &count, sizeof count, &put);
        FileClose(file);
        if (!ok) return -1;
        done++;
    }
    return 0;
}

TEST(ShareModes, UnsharedOpensExcludeEachOtherAcrossProcessesAndThreads) {
    std::string path = std::string(MachineRoot()) + "/counter";
    PathDelete(path.c_str());
    ASSERT_EQ(RunEverywhere(4, 3, IncrementUnshared, path.c_str()), 0);
    FileHandle file = FileOpen(path.c_str(), kAccessRead, kShareRead, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    uint32_t count = 0, got = 0;
    ASSERT_TRUE(FileRead(file, &count, sizeof count, &got));
    FileClose(file);
    // 4 processes with 3 threads of 40 increments make 480. Two opens at once could read the same
    // value and write the same successor, leaving the count short.
    EXPECT_EQ(count, 4u * 3u * 40u);
}
