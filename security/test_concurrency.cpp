/*
 * Runs sixteen reader threads against one host while a writer thread and two runs of the
 * command-line tool add users to it. Readers only count what goes wrong in atomics, and the main
 * thread judges the totals after joining them. The new users are looked up at the end to show that
 * both ways of writing reached the same store.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "security/test_security_support.h"

// Connection threads look users up and verify passwords while, in the same
// process and in another one, users are being added.
TEST(UserStoreConcurrency, ReadersSeeConsistentRecordsWhileOthersWrite) {
    AddTestHost("busy.example", "10.10.10.10", "C:\\MAIL");
    AddTestUser("busy.example", "steady", "Steady-Pass-9");
    HostRecord host;
    ASSERT_TRUE(LookupHostByName(&host, "busy.example"));

    std::atomic<int> failures{0}, verified{0}, lookups{0};
    std::atomic<bool> writing{true};
    uint32_t sharedHandle = 0;  // one handle word for all threads, as in the server
    std::vector<std::thread> readers;
    for (int t = 0; t < 16; t++) {
        readers.emplace_back([&, t] {
            int round = 0;
            // The second condition gives a thread that starts after the writing has ended its two
            // rounds as well, which the exact count of 32 verifications (16 threads times 2)
            // relies on.
            while (writing.load() || round < 2) {
                UserRecord user;
                HostRecord byAddress;
                LookupHostByAddress(&byAddress, "10.10.10.10");
                if (strcmp(byAddress.hostName, "busy.example") != 0) failures++;
                if (!LookupUser(&user, &host, "STEADY") ||
                    strcmp(user.mailDirectory, "C:\\MAIL\\users\\steady") != 0)
                    failures++;
                lookups++;
                // Hashes are slow by design: a couple per thread is enough.
                if (round < 2) {
                    // Each thread tries both passwords, and neighbours start with different ones:
                    // thread 0 sends the wrong one first, thread 1 the right one.
                    const char *password = (round + t) % 2 ? "Steady-Pass-9" : "Wrong-Pass-9";
                    int accepted =
                        VerifyPassword(&host, "steady", password, 0, "IMAPHOST", 0, &sharedHandle);
                    if (accepted != (password[0] == 'S')) failures++;
                    verified++;
                }
                round++;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 3; i++) {
            std::string name = "thread" + std::to_string(i);
            char error[256] = "";
            if (!AddUser("busy.example", name.c_str(), nullptr, nullptr, "Thread-Pass-1", error,
                         sizeof error))
                failures++;
        }
    });
    ToolRun other = RunOrvexctl("user add process0 --host busy.example", "Process-Pass-1\n");
    ToolRun another = RunOrvexctl("user add process1 --host busy.example", "Process-Pass-1\n");
    writer.join();
    // Cleared only after the writer and both tool runs are done, so reading overlaps all the
    // writing. It must come before the joins, or the readers would loop for ever.
    writing = false;
    for (std::thread &reader : readers) reader.join();

    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(another.exitCode, 0) << another.err;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(verified.load(), 32);
    EXPECT_GE(lookups.load(), 32);
    // A plain read is enough here, since the threads that stored the handle have been joined.
    EXPECT_NE(sharedHandle, 0u);
    UserRecord user;
    for (const char *name : {"thread0", "thread1", "thread2", "process0", "process1"})
        EXPECT_NE(LookupUser(&user, &host, name), 0) << name;
    EXPECT_NE(VerifyPassword(&host, "process1", "Process-Pass-1", 0, "IMAPHOST", 0, &sharedHandle),
              0);
}
