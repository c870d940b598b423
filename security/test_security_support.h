// Test support for the user security library: a temporary machine root per
// test program, and running orvexctl against it.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/test_root.h"
#include "security/orvexsec.h"

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Result of one orvexctl run.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs "$ORVEX_BIN/orvexctl arguments" with input on standard input (none
// when input is null). arguments is shell text: the test quotes it.
inline ToolRun RunOrvexctl(const std::string &arguments, const char *input) {
    const char *bin = getenv("ORVEX_BIN");
    const char *root = getenv("ORVEX_ROOT");
    std::string base = std::string(root ? root : "/tmp") + "/tool-run";
    std::string command = std::string("'") + (bin ? bin : ".") + "/orvexctl' " + arguments;
    if (input) {
        std::ofstream(base + ".in", std::ios::binary) << input;
        command += " <'" + base + ".in'";
    } else {
        command += " </dev/null";
    }
    command += " >'" + base + ".out' 2>'" + base + ".err'";
    ToolRun run;
    int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWholeFile(base + ".out");
    run.err = ReadWholeFile(base + ".err");
    return run;
}

// Adds a host or fails the test with the library's reason.
inline void AddTestHost(const char *name, const char *addresses, const char *topDirectory) {
    char error[256] = "";
    ASSERT_TRUE(AddHost(name, addresses, topDirectory, error, sizeof error)) << error;
}

inline void AddTestUser(const char *host, const char *user, const char *password,
                        const char *mailDirectory = nullptr) {
    char error[256] = "";
    ASSERT_TRUE(AddUser(host, user, "Test User", mailDirectory, password, error, sizeof error))
        << error;
}

// Verifies against the named host, as the server does after looking the host up.
inline int VerifyOnHost(const char *hostName, const char *user, const char *password,
                        uint32_t *handle_io) {
    HostRecord host;
    if (!LookupHostByName(&host, hostName)) return 0;
    return VerifyPassword(&host, user, password, 0, "IMAPHOST", 0, handle_io);
}

// One temporary root for the whole test program (inline: registered once).
inline ::testing::Environment *const securityTestRoot =
    ::testing::AddGlobalTestEnvironment(new TestMachineRoot);
