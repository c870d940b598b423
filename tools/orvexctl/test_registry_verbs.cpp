/*
 * Runs the orvexctl program as a child process and checks its reg verbs by exit status, standard
 * output, standard error and the hive file under the test's root. Each test calls FreshRoot once
 * and hands that directory to RunOrvexctl for every run, which passes it on in ORVEX_ROOT. Runs
 * within a test therefore build on what earlier ones stored, and their order matters, while
 * separate tests use separate directories.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_root.h"

struct ToolRun {
    // Exit code of the child: 127 when execv failed, -1 when the child did not exit normally, for
    // instance when a signal killed it.
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
static std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test framework owns the environment once it is registered, so nothing here may delete it.
// Registration happens during static initialization, ahead of the test run that calls its SetUp.
static TestMachineRoot *const testRoot =
    (TestMachineRoot *)::testing::AddGlobalTestEnvironment(new TestMachineRoot);

// A fresh machine root for the calling test, inside the program's temporary one.
static std::string FreshRoot() {
    // current_test_info() is null outside a running test, so FreshRoot must be called from a test
    // body. The directory takes the test's name without its suite, so names must be unique across
    // suites in this program.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string root = testRoot->root + "/" + test->name();
    mkdir(root.c_str(), 0755);
    return root;
}

// Runs orvexctl with args against root and collects its output.
static ToolRun RunOrvexctl(const std::string &root, const std::vector<std::string> &args) {
    // ORVEX_BIN is the directory holding orvexctl; when it is unset the program is taken from the
    // current directory.
    const char *bin = getenv("ORVEX_BIN");
    std::string program = std::string(bin ? bin : ".") + "/orvexctl";
    // Files instead of pipes let the child write any amount while the parent just waits. Each run
    // truncates the same two files, so ToolRun keeps copies of their text.
    std::string outPath = root + "/stdout.txt", errPath = root + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child after the fork, so the test process keeps its own environment.
        setenv("ORVEX_ROOT", root.c_str(), 1);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back((char *)program.c_str());
        for (const std::string &arg : args) argv.push_back((char *)arg.c_str());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio flushing that the
        // child inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
}

// Values are set under one spelling of the key and read under another, with the long root name and
// different letter case, so a pass also proves that both spellings reach the same key.
TEST(OrvexctlRegistry, SetThenGetRoundTripsEveryType) {
    std::string root = FreshRoot();
    const std::string key = "HKLM\\SOFTWARE\\Tarnwell\\Orvex\\Global";
    struct Case {
        std::vector<std::string> set;  // VALUE TYPE DATA...
        // Exact standard output of get. A REG_MULTI_SZ prints one line per string, so no strings
        // print nothing, while an empty REG_SZ prints a bare newline. 0x8F prints in decimal as 8
        // * 16 + 15 = 143.
        std::string printed;
    } cases[] = {
        {{"TopDir", "REG_SZ", "C:\\MAIL \"main\" \\\\x"}, "C:\\MAIL \"main\" \\\\x\n"},
        {{"Path", "reg_expand_sz", "%SystemRoot%\\system32"}, "%SystemRoot%\\system32\n"},
        {{"Empty", "REG_SZ", ""}, "\n"},
        {{"Port", "REG_DWORD", "0x8F"}, "143\n"},
        {{"Max", "REG_DWORD", "4294967295"}, "4294967295\n"},
        {{"List", "REG_MULTI_SZ", "first", "two words", "3"}, "first\ntwo words\n3\n"},
        {{"None", "REG_MULTI_SZ"}, ""},
        {{"Bin", "REG_BINARY", "01,ab,FF"}, "01,ab,ff\n"},
        {{"Packed", "REG_BINARY", "01abff00"}, "01,ab,ff,00\n"},
        {{"Nothing", "REG_BINARY", ""}, "\n"},
        {{"(default)", "REG_SZ", "the default"}, "the default\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"reg", "set", key};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ToolRun set = RunOrvexctl(root, args);
        ASSERT_EQ(set.status, 0) << c.set[0] << ": " << set.err;
        ToolRun get = RunOrvexctl(root, {"reg", "get", "hkey_local_machine\\software\\TARNWELL\\orvex\\global", c.set[0]});
        ASSERT_EQ(get.status, 0) << c.set[0] << ": " << get.err;
        EXPECT_EQ(get.out, c.printed) << c.set[0];
        EXPECT_EQ(get.err, "");
    }
    // What get prints is what set takes.
    ToolRun again = RunOrvexctl(root, {"reg", "set", key, "Copy", "REG_BINARY", "01,ab,ff"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(RunOrvexctl(root, {"reg", "get", key, "copy"}).out, "01,ab,ff\n");

    ToolRun exported = RunOrvexctl(root, {"reg", "export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, ReadText(root + "/registry/HKLM.reg"));
    // In the export each backslash is doubled and each quote gets a backslash before it, and the
    // HKLM given to set appears as HKEY_LOCAL_MACHINE.
    EXPECT_NE(exported.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Orvex\\Global]\n"
                                "\"TopDir\"=\"C:\\\\MAIL \\\"main\\\" \\\\\\\\x\"\n"),
              std::string::npos)
        << exported.out;
    // The leading newline pins the match to the start of a line; 143 is written as eight lowercase
    // hex digits, 0000008f.
    EXPECT_NE(exported.out.find("\n\"Port\"=dword:0000008f\n"), std::string::npos);
    EXPECT_NE(exported.out.find("\n@=\"the default\"\n"), std::string::npos);
}

TEST(OrvexctlRegistry, DeleteRemovesValuesAndLeafKeys) {
    std::string root = FreshRoot();
    ASSERT_EQ(RunOrvexctl(root, {"reg", "set", "HKLM\\A\\B", "v", "REG_DWORD", "1"}).status, 0);
    ASSERT_EQ(RunOrvexctl(root, {"reg", "delete", "HKLM\\A\\B", "V"}).status, 0);
    EXPECT_NE(RunOrvexctl(root, {"reg", "get", "HKLM\\A\\B", "v"}).status, 0);
    // Setting a value in A\B also created A, which cannot be deleted while B is still below it.
    // Deleting B first makes A a leaf.
    ToolRun parent = RunOrvexctl(root, {"reg", "delete", "HKLM\\A"});
    EXPECT_NE(parent.status, 0);
    EXPECT_NE(parent.err.find("subkeys"), std::string::npos) << parent.err;
    ASSERT_EQ(RunOrvexctl(root, {"reg", "delete", "HKLM\\A\\B"}).status, 0);
    ASSERT_EQ(RunOrvexctl(root, {"reg", "delete", "HKLM\\A"}).status, 0);
    EXPECT_EQ(RunOrvexctl(root, {"reg", "export"}).out, "REGEDIT4\n\n");
}

TEST(OrvexctlRegistry, EveryErrorIsOneLineAndAFailure) {
    std::string root = FreshRoot();
    // Gives K a subkey and Sub a value, so the rows below fail for the reason they name: K cannot
    // be deleted because of Sub, and "missing" is looked up in a key that exists.
    ASSERT_EQ(RunOrvexctl(root, {"reg", "set", "HKLM\\K\\Sub", "v", "REG_SZ", "x"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char *words;
    } cases[] = {
        {{"reg"}, "get, set, delete or export"},
        {{"reg", "frob", "HKLM\\K"}, "unknown reg action"},
        {{"reg", "get", "HKCU\\K", "v"}, "must begin with HKLM"},
        {{"reg", "get", "HKLM\\Missing", "v"}, "not found"},
        {{"reg", "get", "HKLM\\K\\Sub", "missing"}, "not found"},
        {{"reg", "get", "HKLM\\K"}, "usage"},
        {{"reg", "set", "HKLM\\K", "v", "REG_QWORD", "1"}, "unknown type"},
        {{"reg", "set", "HKLM\\K", "v", "REG_DWORD", "12x"}, "not a number"},
        {{"reg", "set", "HKLM\\K", "v", "REG_DWORD", "-1"}, "not a number"},
        {{"reg", "set", "HKLM\\K", "v", "REG_DWORD", "0x100000000"}, "not a number"},
        {{"reg", "set", "HKLM\\K", "v", "REG_SZ", "a", "b"}, "exactly one"},
        {{"reg", "set", "HKLM\\K", "v", "REG_BINARY", "0g"}, "hex bytes"},
        {{"reg", "set", "HKLM\\K", "v", "REG_BINARY", "abc"}, "hex bytes"},
        {{"reg", "set", "HKLM\\K", "v", "REG_MULTI_SZ", "a", ""}, "cannot be empty"},
        {{"reg", "set", "HKLM\\" + std::string(300, 'k'), "v", "REG_SZ", "x"}, "too long"},
        {{"reg", "set", "HKLM\\K", std::string(300, 'n'), "REG_SZ", "x"}, "invalid name"},
        {{"reg", "delete", "HKLM\\K"}, "subkeys"},
        {{"reg", "delete", "HKLM\\K\\Sub", "missing"}, "not found"},
    };
    for (const Case &c : cases) {
        ToolRun run = RunOrvexctl(root, c.args);
        // The row with only "reg" has no args[1], so its label is the expected words alone.
        std::string shown = c.args.size() > 1 ? c.args[1] + " " + c.words : c.words;
        EXPECT_NE(run.status, 0) << shown;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(run.err.rfind("orvexctl: ", 0), 0u) << shown << ": " << run.err;
        // The first newline must be the last character. Empty output would pass here, as npos
        // equals size() - 1 for size 0, but the prefix check above rejects it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << ": " << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(OrvexctlRegistry, DamagedHiveIsNamedWithItsLine) {
    std::string root = FreshRoot();
    // No orvexctl run has happened in this root yet, so the test makes the registry directory
    // itself.
    mkdir((root + "/registry").c_str(), 0755);
    const std::string damaged = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:xyz\n";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // first child starts.
    std::ofstream(root + "/registry/HKLM.reg") << damaged;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"reg", "get", "HKLM\\K", "v"},
          std::vector<std::string>{"reg", "set", "HKLM\\K", "w", "REG_SZ", "x"},
          std::vector<std::string>{"reg", "export"}}) {
        ToolRun run = RunOrvexctl(root, args);
        EXPECT_NE(run.status, 0) << args[1];
        EXPECT_NE(run.err.find("HKLM.reg line 3: "), std::string::npos) << args[1] << ": " << run.err;
    }
    // The refused set must leave the damaged file byte for byte as it was.
    EXPECT_EQ(ReadText(root + "/registry/HKLM.reg"), damaged);
}
