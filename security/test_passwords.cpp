#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "security/test_security_support.h"

TEST(VerifyPassword, AcceptsOnlyTheRightPasswordOfAnEnabledUser) {
    AddTestHost("pw.example", "10.7.7.7", "C:\\MAIL");
    AddTestUser("pw.example", "henry", "Right-Horse-12");
    uint32_t handle = 0;
    EXPECT_NE(VerifyOnHost("pw.example", "HENRY", "Right-Horse-12", &handle), 0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(VerifyOnHost("pw.example", "henry", "right-horse-12", &handle), 0);
    EXPECT_EQ(VerifyOnHost("pw.example", "henry", "Right-Horse-1", &handle), 0);
    EXPECT_EQ(VerifyOnHost("pw.example", "nobody", "Right-Horse-12", &handle), 0);

    char error[256];
    AddTestHost("other.example", "10.7.7.8", "C:\\OTHER");
    HostRecord other;
    ASSERT_TRUE(LookupHostByName(&other, "other.example"));
    EXPECT_EQ(VerifyPassword(&other, "henry", "Right-Horse-12", 0, "IMAPHOST", 0, &handle), 0);

    ASSERT_TRUE(SetUserDisabled("pw.example", "henry", 1, error, sizeof error)) << error;
    EXPECT_EQ(VerifyOnHost("pw.example", "henry", "Right-Horse-12", &handle), 0);
    ASSERT_TRUE(SetUserDisabled("pw.example", "henry", 0, error, sizeof error)) << error;

    ASSERT_TRUE(SetUserPassword("pw.example", "henry", "New-Lantern-34", error, sizeof error))
        << error;
    EXPECT_EQ(VerifyOnHost("pw.example", "henry", "Right-Horse-12", &handle), 0);

    // Closing the database gives up the handle; the next call opens it again.
    uint32_t before = handle;
    EXPECT_EQ(CloseUserDatabase(before), 1);
    EXPECT_EQ(CloseUserDatabase(before), 0);
    EXPECT_NE(VerifyOnHost("pw.example", "henry", "New-Lantern-34", &handle), 0);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, before);
}

// A refusal for an unknown or disabled user must cost a hash too, or the
// time of the answer tells which user names exist.
TEST(VerifyPassword, RefusalsTakeAsLongAsAWrongPassword) {
    AddTestHost("timing.example", "10.8.8.8", "C:\\MAIL");
    AddTestUser("timing.example", "ivan", "Ivan-Pass-1");
    AddTestUser("timing.example", "judy", "Judy-Pass-1");
    char error[256];
    ASSERT_TRUE(SetUserDisabled("timing.example", "judy", 1, error, sizeof error)) << error;
    // The work done, not the time waited: this thread's processor time is
    // not lengthened by other tests hashing at once on a busy machine.
    auto cpuNow = [] {
        timespec now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec + now.tv_nsec / 1e9;
    };
    auto timeOf = [&](const char *user) {
        uint32_t handle = 0;
        double start = cpuNow();
        EXPECT_EQ(VerifyOnHost("timing.example", user, "Wrong-Pass-1", &handle), 0) << user;
        return cpuNow() - start;
    };
    timeOf("nobody");  // the throwaway salt is made on first use
    // Delays from a busy machine only lengthen a run: the fastest wrong
    // password against the slowest refusal keeps the check steady.
    double wrong = std::min(timeOf("ivan"), timeOf("ivan"));
    double unknown = std::max(timeOf("nobody"), timeOf("nobody"));
    double disabled = std::max(timeOf("judy"), timeOf("judy"));
    // A hash costs milliseconds, a lookup microseconds: a quarter leaves room for noise.
    EXPECT_GT(unknown, wrong / 4) << "unknown " << unknown << " s, wrong " << wrong << " s";
    EXPECT_GT(disabled, wrong / 4) << "disabled " << disabled << " s, wrong " << wrong << " s";
}

TEST(UserStore, FilesArePrivateAndHoldOnlyHashes) {
    AddTestHost("files.example", "10.9.9.9", "C:\\MAIL");
    AddTestUser("files.example", "kate", "Zebra-Quartz-7781");
    char error[256];
    ASSERT_TRUE(SetUserPassword("files.example", "kate", "Marble-Otter-4242", error, sizeof error))
        << error;
    uint32_t handle = 0;
    EXPECT_NE(VerifyOnHost("files.example", "kate", "Marble-Otter-4242", &handle), 0);

    std::string directory = std::string(getenv("ORVEX_ROOT")) + "/security";
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::string everything;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 077, 0u) << entry.path();
        everything += ReadWholeFile(entry.path());
        files++;
    }
    EXPECT_GE(files, 1);
    EXPECT_NE(everything.find("$y$"), std::string::npos);  // the hashes are there
    EXPECT_EQ(everything.find("Zebra-Quartz-7781"), std::string::npos);
    EXPECT_EQ(everything.find("Marble-Otter-4242"), std::string::npos);
}
