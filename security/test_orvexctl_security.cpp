/*
 * Runs the orvexctl tool as a separate process and checks its exit code and output, then confirms
 * the effect through the security library inside the test process. Both sides meet only in the
 * database under the shared temporary root. That root outlives a single test, so each test uses
 * host names of its own. The steps within a test build on each other and must keep their order.
 */
#include <string>

#include "platform/paths.h"
#include "security/test_security_support.h"

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1 and an
// empty text gives 0.
static int LineCount(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(OrvexctlSecurity, HostAndUserRoundTrip) {
    // The single quotes keep the shell from consuming the backslash in C:\MAIL.
    ToolRun run = RunOrvexctl(
        "host add tool.example --address 10.11.0.1,10.11.0.2 --topdir 'C:\\MAIL'", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunOrvexctl("host list", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("tool.example\t10.11.0.1,10.11.0.2\tC:\\MAIL"), std::string::npos)
        << run.out;

    run = RunOrvexctl("user add Liam --host tool.example --full-name 'Liam Doe'", "Tool-Pass-1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    uint32_t handle = 0;
    // The tool read the password with its newline and this check passes it without, so the line
    // ending must not become part of the password. Lower-case "liam" must also find the user added
    // as "Liam".
    EXPECT_NE(VerifyOnHost("tool.example", "liam", "Tool-Pass-1", &handle), 0);

    // No mail directory was given to user add, so the expected one is derived from the host's top
    // directory and the name as first typed.
    char native[kMaxPath * 2];
    ASSERT_TRUE(TranslatePath("C:\\MAIL\\users\\Liam", native, sizeof native));
    run = RunOrvexctl("user show liam --host tool.example", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The newlines on both sides pin the whole line, so a longer path with the same beginning
    // would not match.
    EXPECT_NE(run.out.find("\nmaildir: " + std::string(native) + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Liam Doe"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("enabled"), std::string::npos) << run.out;
    // Stored password hashes contain "$y$"; the tool must not print them.
    EXPECT_EQ(run.out.find("$y$"), std::string::npos) << run.out;

    run = RunOrvexctl("user disable liam --host tool.example", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(VerifyOnHost("tool.example", "liam", "Tool-Pass-1", &handle), 0);
    run = RunOrvexctl("user show liam --host tool.example", nullptr);
    EXPECT_NE(run.out.find("disabled"), std::string::npos) << run.out;
    run = RunOrvexctl("user enable liam --host tool.example", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Only the first line counts, with its CR LF removed: the password becomes Tool-Pass-2 and
    // "ignored" is dropped.
    run = RunOrvexctl("user passwd liam --host tool.example", "Tool-Pass-2\r\nignored\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(VerifyOnHost("tool.example", "liam", "Tool-Pass-2", &handle), 0);

    run = RunOrvexctl("user list --host tool.example", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The exact comparison also proves that user enable took effect and that no second user
    // exists.
    EXPECT_EQ(run.out, "Liam\tenabled\tLiam Doe\n");

    run = RunOrvexctl("user delete liam --host tool.example", nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunOrvexctl("user show liam --host tool.example", nullptr);
    EXPECT_NE(run.exitCode, 0);
}

// Every refusal is one line on standard error and a failing exit.
TEST(OrvexctlSecurity, ErrorsAreOneLineAndFail) {
    ASSERT_EQ(
        RunOrvexctl("host add err.example --address 10.12.0.1 --topdir /srv/err", nullptr).exitCode,
        0);
    ASSERT_EQ(RunOrvexctl("user add mia --host err.example", "Mia-Pass-1\n").exitCode, 0);
    std::string overLong = std::string(40, 'p') + "\n";
    std::string overBuffer = std::string(300, 'p') + "\n";
    // Each reason is a fragment expected in the error text, and a null input means empty standard
    // input. The 40-character and 300-character passwords must be refused with different reasons.
    struct {
        const char *arguments;
        const char *input;
        const char *reason;
    } cases[] = {
        {"host add ERR.example --address 10.12.0.2 --topdir /srv/x", nullptr, "already exists"},
        {"host add new.example --address 10.12.0.300 --topdir /srv/x", nullptr, "bad address"},
        {"host add new.example --topdir /srv/x", nullptr, "--address"},
        {"user add mia --host err.example", "Other-Pass-1\n", "already exists"},
        {"user add noah --host none.example", "Noah-Pass-1\n", "unknown host"},
        {"user add noah --host err.example", "\n", "empty password"},
        {"user add noah --host err.example", nullptr, "no password"},
        {"user add noah --host err.example", overLong.c_str(), "longer than 32"},
        {"user add noah --host err.example", overBuffer.c_str(), "too long"},
        {"user add noah --host err.example --password Noah-Pass-1", "x\n", "unknown option"},
        {"user passwd nobody --host err.example", "Some-Pass-1\n", "unknown user"},
        {"user disable nobody --host err.example", nullptr, "unknown user"},
        {"user show mia", nullptr, "--host"},
        {"user list --host none.example", nullptr, "unknown host"},
    };
    for (const auto &c : cases) {
        ToolRun run = RunOrvexctl(c.arguments, c.input);
        EXPECT_NE(run.exitCode, 0) << c.arguments;
        EXPECT_EQ(LineCount(run.err), 1) << c.arguments << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.arguments << ": " << run.err;
    }
    // None of the refused commands changed the user or added another.
    uint32_t handle = 0;
    // The refused second add of mia carried Other-Pass-1, so the first password still working
    // shows it replaced nothing.
    EXPECT_NE(VerifyOnHost("err.example", "mia", "Mia-Pass-1", &handle), 0);
    HostRecord host;
    UserRecord user;
    ASSERT_TRUE(LookupHostByName(&host, "err.example"));
    EXPECT_EQ(LookupUser(&user, &host, "noah"), 0);
    EXPECT_FALSE(LookupHostByName(&host, "new.example"));
}
