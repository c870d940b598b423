/*
 * Starts real child processes and checks how command lines are split, how programs are found and
 * how exit codes, timeouts and detached children are reported; two plain cases cover reading the
 * environment and raising the open file limit. Shell scripts written into a Tools folder serve as
 * programs. They answer by their exit code and through the file named in ORVEX_PROBE_OUT, which
 * they inherit from this process. The environment is therefore shared state that the fixture sets
 * before each of its tests and removes afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

void WriteScript(const std::string &path, const std::string &body) {
    // The unnamed stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << body;
    chmod(path.c_str(), 0755);
}

// A file that cannot be opened gives an empty string, so a child that wrote no report shows up as
// a failed comparison.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to five seconds for a condition the child brings about.
template <typename Condition>
bool WaitFor(Condition condition) {
    // 500 rounds of 10 ms make the five seconds. The check after the loop catches a change during
    // the last sleep.
    for (int i = 0; i < 500; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Writes each argument followed by '|' to $ORVEX_PROBE_OUT, then the probe
// variable, and exits with 7.
const char *kEchoScript =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$ORVEX_PROBE_OUT\"\n"
    "printf '%s' \"$ORVEX_PROBE_VALUE\" >> \"$ORVEX_PROBE_OUT\"\n"
    "exit 7\n";

class ProcessTest : public ::testing::Test {
protected:
    std::string tools, out;
    void SetUp() override {
        std::string drive = std::string(MachineRoot()) + "/drive_c";
        mkdir(MachineRoot(), 0777);
        mkdir(drive.c_str(), 0777);
        tools = drive + "/Tools";
        mkdir(tools.c_str(), 0777);
        out = tools + "/out.txt";
        // A report left by an earlier test must go: the detached test takes the mere presence of
        // this file as the sign that its child has written.
        unlink(out.c_str());
        setenv("ORVEX_PROBE_OUT", out.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ORVEX_PROBE_OUT");
        unsetenv("ORVEX_PROBE_VALUE");
    }
};

}  // namespace

TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
    struct SplitCase {
        const char *line;
        std::vector<std::string> words;  // empty: refused
    };
    const SplitCase cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a   ", {"prog", "a"}},
        {"\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
        {"C:\\dir\\prog.exe -installquiet", {"C:\\dir\\prog.exe", "-installquiet"}},
        {"x a\\\\b", {"x", "a\\\\b"}},         // backslashes before no quote stay
        {"x \"a\\\"b\"", {"x", "a\"b"}},        // \" is a literal quote
        {"x a\\\\\"b c\"", {"x", "a\\b c"}},    // \\" is a backslash, then a quote
        {"x a\\\\\\\"b", {"x", "a\\\"b"}},      // \\\" is a backslash and a quote
        {"x \"a\"\"b\"", {"x", "a\"b"}},        // "" inside quotes
        {"x \"\"", {"x", ""}},                  // an empty argument
        {"x a\"b c\"d", {"x", "ab cd"}},
        {"x \"open to the end", {"x", "open to the end"}},
        {"\"prog name\"arg", {"prog name", "arg"}},
        {"", {}},
        {"   ", {}},
    };
    std::unique_ptr<CommandLineWords> words(new CommandLineWords);
    for (const SplitCase &c : cases) {
        // One result object serves all the lines, so each call has to replace the words and the
        // count of the one before.
        int ok = SplitCommandLine(c.line, words.get());
        EXPECT_EQ(ok, c.words.empty() ? 0 : 1) << c.line;
        if (!ok) continue;
        std::vector<std::string> got(words->words, words->words + words->count);
        EXPECT_EQ(got, c.words) << c.line;
        // The list ends with a null pointer, the form exec expects of an argument list.
        EXPECT_EQ(words->words[words->count], nullptr);
    }
    std::string tooLong(kMaxCommandLine + 10, 'a');
    EXPECT_EQ(SplitCommandLine(tooLong.c_str(), words.get()), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidParameter);
}

TEST_F(ProcessTest, WindowsPathAndExeNameRunTheProgramWithArgumentsAndEnvironment) {
    WriteScript(tools + "/Echo", kEchoScript);
    setenv("ORVEX_PROBE_VALUE", "inherited", 1);
    ProcessId pid = 0;
    // The file on disk is "Tools/Echo": the lookup has to ignore the case of folder and name and
    // drop ".exe". The quoted pair must arrive as one argument, which the '|' marks in the report
    // make visible.
    ASSERT_EQ(ProcessStart("C:\\TOOLS\\echo.exe one \"two words\" three", 0, &pid), 1);
    uint32_t code = 0;
    ASSERT_EQ(ProcessWait(pid, 10000, &code), 1);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ReadWhole(out), "one|two words|three|inherited");

    // A native path holding a blank, quoted.
    std::string spaced = tools + "/My Tools";
    mkdir(spaced.c_str(), 0777);
    WriteScript(spaced + "/run", kEchoScript);
    std::string line = "\"" + spaced + "/run.exe\" x";
    ASSERT_EQ(ProcessStart(line.c_str(), 0, &pid), 1);
    ASSERT_EQ(ProcessWait(pid, kInfinite, &code), 1);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(ReadWhole(out), "x|inherited");
}

TEST_F(ProcessTest, BareNamesAreFoundBesideTheProgramThenOnPath) {
    char directory[kMaxPath * 4];
    ASSERT_GT(ProgramDirectory(directory, sizeof directory), 0u);
    std::string name = "orvex-probe-" + std::to_string(getpid());
    std::string beside = std::string(directory) + "/" + name;
    // The script has a small-letter name without an extension, while the start below asks for
    // capitals and ".EXE". The process id in the name keeps runs at the same time apart.
    WriteScript(beside, "#!/bin/sh\nexit 5\n");
    std::string upper;
    for (char c : name) upper += (char)toupper((unsigned char)c);
    ProcessId pid = 0;
    uint32_t code = 0;
    int started = ProcessStart((upper + ".EXE").c_str(), 0, &pid);
    int waited = started ? ProcessWait(pid, 10000, &code) : 0;
    unlink(beside.c_str());  // only now: the shell opens the script after the exec
    ASSERT_EQ(started, 1);
    ASSERT_EQ(waited, 1);
    EXPECT_EQ(code, 5u);

    // Found on PATH. The quotes keep "exit 3" together as the single argument that -c takes; split
    // in two, the shell would run a bare exit.
    ASSERT_EQ(ProcessStart("sh -c \"exit 3\"", 0, &pid), 1);
    ASSERT_EQ(ProcessWait(pid, 10000, &code), 1);
    EXPECT_EQ(code, 3u);
}

TEST_F(ProcessTest, MissingOrUnrunnableProgramsFail) {
    ProcessId pid = 0;
    EXPECT_EQ(ProcessStart("no-such-program-orvex -x", 0, &pid), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorFileNotFound);
    EXPECT_EQ(ProcessStart("C:\\Nowhere\\prog.exe", 0, &pid), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorFileNotFound);
    WriteScript(tools + "/plain", "not a program\n");
    // WriteScript made the file executable, so the permission is taken away again: the file is
    // found but may not be run.
    chmod((tools + "/plain").c_str(), 0644);
    EXPECT_EQ(ProcessStart("C:\\Tools\\plain", 0, &pid), 0);
    // Executable but of no format the system runs: the exec failure comes back.
    WriteScript(tools + "/garbage", std::string("\x01\x02\x03\x04garbage", 11));
    EXPECT_EQ(ProcessStart("C:\\Tools\\garbage", 0, &pid), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorBadExeFormat);
    EXPECT_EQ(ProcessStart("", 0, &pid), 0);
}

TEST_F(ProcessTest, WaitTimesOutAndAnEndedChildIsNotRunning) {
    ProcessId pid = 0;
    ASSERT_EQ(ProcessStart("sleep 30", 0, &pid), 1);
    EXPECT_EQ(ProcessIsRunning(pid), 1);
    uint32_t code = 0;
    auto start = std::chrono::steady_clock::now();
    // A timeout leaves the child running and still open to a later wait, which the kill and the
    // second wait below rely on.
    EXPECT_EQ(ProcessWait(pid, 100, &code), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    kill(pid, SIGKILL);
    ASSERT_EQ(ProcessWait(pid, kInfinite, &code), 1);
    // An end by signal is reported as 128 plus its number, as shells do: 128 + 9 = 137 for
    // SIGKILL.
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_EQ(ProcessIsRunning(pid), 0);

    // Ended but not yet waited for: not running, and its exit code still there.
    ASSERT_EQ(ProcessStart("sh -c \"exit 4\"", 0, &pid), 1);
    // Asking whether the child runs must not use up its exit code, which the wait with a timeout
    // of 0 then collects. That wait consumes it, so the second one fails.
    EXPECT_TRUE(WaitFor([&] { return ProcessIsRunning(pid) == 0; }));
    ASSERT_EQ(ProcessWait(pid, 0, &code), 1);
    EXPECT_EQ(code, 4u);
    EXPECT_EQ(ProcessWait(pid, 0, &code), 0);  // already waited for
}

TEST_F(ProcessTest, DetachedChildHasItsOwnSessionAndNullStdio) {
    // The report is written under another name and then moved, so the parent, which polls for the
    // file, never reads half of it. The paths use $$ because it names the script's own shell even
    // inside $(...), where standard output is a pipe. Field 6 of the stat file is the session id.
    WriteScript(tools + "/detach",
                "#!/bin/sh\n"
                "input=$(readlink /proc/$$/fd/0)\n"
                "output=$(readlink /proc/$$/fd/1)\n"
                "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
                "echo \"$$ $session $input $output\" > \"$ORVEX_PROBE_OUT.tmp\"\n"
                "mv \"$ORVEX_PROBE_OUT.tmp\" \"$ORVEX_PROBE_OUT\"\n"
                "sleep 0.3\n");
    ProcessId pid = 0;
    ASSERT_EQ(ProcessStart("C:\\Tools\\detach.exe", 1, &pid), 1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return access(out.c_str(), F_OK) == 0; }));
    std::istringstream report(ReadWhole(out));
    long reportedPid = 0, session = 0;
    std::string input, output;
    report >> reportedPid >> session >> input >> output;
    // The id handed back must be that of the program itself, not of a process in between that
    // started it.
    EXPECT_EQ(reportedPid, pid);
    EXPECT_GT(session, 0);
    EXPECT_NE(session, (long)getsid(0));  // a session of its own, away from ours
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(output, "/dev/null");
    uint32_t code = 0;
    EXPECT_EQ(ProcessWait(pid, 0, &code), 0);  // never our child to wait for
    EXPECT_TRUE(WaitFor([&] { return ProcessIsRunning(pid) == 0; }));
}

TEST(Environment, GetCutsAndReportsUnset) {
    setenv("ORVEX_PROBE_ENV", "mailhost", 1);
    // Room for four characters and the ending null, so "mailhost" is cut to "mail" and the count
    // is that of the characters stored. For an unset name the buffer is emptied, which the
    // leftover "mail" would reveal if it were not.
    char value[5];
    EXPECT_EQ(EnvironmentGet("ORVEX_PROBE_ENV", value, sizeof value), 4u);
    EXPECT_STREQ(value, "mail");
    unsetenv("ORVEX_PROBE_ENV");
    EXPECT_EQ(EnvironmentGet("ORVEX_PROBE_ENV", value, sizeof value), 0u);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(ProcessCurrentId(), (ProcessId)getpid());
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 512) GTEST_SKIP() << "no finite hard limit to raise to";
    struct rlimit lowered = saved;
    // Only the soft limit is lowered, since an ordinary process cannot raise its hard limit again.
    // The check for at least 512 above makes sure that there is a real step up from 256.
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(RaiseOpenFileLimit(), (uint64_t)saved.rlim_max);
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    // The limit holds for the whole process, so it is put back for the tests that run after this
    // one.
    setrlimit(RLIMIT_NOFILE, &saved);
}
