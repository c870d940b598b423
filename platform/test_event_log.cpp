/*
 * Checks the event log by writing reports and reading the log file back as text. A report is one
 * line of tab-separated fields, so the tests count lines before and after and split the new ones.
 * Counting from the earlier length lets them run against a log that already has entries.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "platform/paths.h"

// A log that does not exist yet gives an empty list, so the count before the first report is 0.
static std::vector<std::string> LogLines() {
    char path[1024];
    EventLogPath(path, sizeof path);
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Splits at each tab and keeps empty fields, so a line with n tabs gives n + 1 fields.
static std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

TEST(EventLog, EachReportIsOneLineWithItsFields) {
    size_t before = LogLines().size();
    EventSourceHandle source = EventSourceRegister("IMAPHOST");
    ASSERT_NE(source, 0);
    // The second string holds the characters that would break the format. They must come back
    // escaped, or one report would spread over several lines or fields.
    const char *strings[] = {"IMAPHOST error: 5", "Set service status\r\nsecond\tline \\ end"};
    ASSERT_EQ(EventSourceReport(source, kEventError, 0, 0, strings, 2), 1);
    ASSERT_EQ(EventSourceReport(source, kEventInformation, 3, 101, nullptr, 0), 1);
    ASSERT_EQ(EventSourceReport(source, kEventWarning, 0, 7, strings, 1), 1);
    EXPECT_EQ(EventSourceDeregister(source), 1);

    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 3);
    // The file has the event id before the category, while the call takes the category first: 3,
    // 101 is written as 101, 3.
    struct Expected {
        std::vector<std::string> fields;  // after the time
    } expected[] = {
        {{"IMAPHOST", "error", "0", "0", "IMAPHOST error: 5", "Set service status\\r\\nsecond\\tline \\\\ end"}},
        {{"IMAPHOST", "information", "101", "3"}},
        {{"IMAPHOST", "warning", "7", "0", "IMAPHOST error: 5"}},
    };
    for (size_t i = 0; i < 3; i++) {
        std::vector<std::string> fields = Fields(lines[before + i]);
        ASSERT_FALSE(fields.empty());
        EXPECT_EQ(fields[0].size(), 19u) << fields[0];  // YYYY-MM-DD HH:MM:SS
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), expected[i].fields) << i;
    }
}

TEST(EventLog, RefusesBadSourcesAndHandles) {
    EXPECT_EQ(EventSourceRegister(""), 0);
    EXPECT_EQ(EventSourceRegister(nullptr), 0);
    EventSourceHandle source = EventSourceRegister("x");
    ASSERT_NE(source, 0);
    // A count of 2 with no strings to read is refused.
    EXPECT_EQ(EventSourceReport(source, kEventError, 0, 1, nullptr, 2), 0);
    EXPECT_EQ(EventSourceDeregister(source), 1);
    // An address that no registration returned must be refused as a handle.
    int local = 0;
    EXPECT_EQ(EventSourceReport((EventSourceHandle)&local, kEventError, 0, 1, nullptr, 0), 0);
}

TEST(EventLog, ConcurrentWritersNeverMixLines) {
    size_t before = LogLines().size();
    const int kThreads = 4, kEach = 50;
    // Long enough that a line written in pieces would probably be interrupted by another writer.
    std::string longText(3000, 'x');
    auto writer = [&](const char *name) {
        EventSourceHandle source = EventSourceRegister(name);
        const char *strings[] = {longText.c_str()};
        for (int i = 0; i < kEach; i++) EventSourceReport(source, kEventInformation, 0, (uint32_t)i, strings, 1);
        EventSourceDeregister(source);
    };
    // Forked before this test starts its threads, since a child gets just the calling thread and
    // could inherit a lock held by another.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writer("child");
        // Leaves without running exit handlers or the rest of the test program in the child.
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(writer, "thread");
    for (std::thread &thread : threads) thread.join();
    int status = 0;
    waitpid(child, &status, 0);

    std::vector<std::string> lines = LogLines();
    // Four threads and the child write 50 lines each, 250 in total.
    ASSERT_EQ(lines.size(), before + (kThreads + 1) * kEach);
    for (size_t i = before; i < lines.size(); i++) {
        std::vector<std::string> fields = Fields(lines[i]);
        // Time, source, kind, id, category and the one string.
        ASSERT_EQ(fields.size(), 6u) << i;
        EXPECT_EQ(fields[5], longText) << i;
    }
}
