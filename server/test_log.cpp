/*
 * Tests where log lines go and what they look like there: with logLevel 1 in a daily file under
 * the spool directory, with 3 as datagrams to a syslog host, and with 0 or 2 in neither. The
 * result also depends on two more globals: protocolTrace, which lets through lines that do not
 * open with a bracket, and serviceName, which goes into the prefix. Both fixtures set these before
 * a test, and switch the level and the trace off after it. The last test stands alone and checks
 * the registry entry made for the event log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/test_support.h"

namespace {

// Gives the log a directory tree of its own. Paths are written in Windows form, and NativePath
// turns them into ones that std::filesystem can use.
class DailyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are global to the program, so values left by an earlier test are cleared
        // before the needed ones are set.
        memset(&serverSettings, 0, sizeof serverSettings);
        CopyTextCut(serverSettings.topDirectory, sizeof serverSettings.topDirectory,
                    "C:\\LOGMAIL");
        serverSettings.logLevel = 1;
        CopyTextCut(serviceName, sizeof serviceName, "IMAPHOST");
        protocolTrace = 1;
        std::filesystem::create_directories(NativePath("C:\\LOGMAIL\\spool"));
        // Lines are appended, so a file left by a run that was broken off would spoil the exact
        // comparisons.
        PathDelete(DailyName().c_str());
    }
    // Works from the inside out: the file, then spool, then its parent.
    void TearDown() override {
        PathDelete(DailyName().c_str());
        DirRemove("C:\\LOGMAIL\\spool");
        DirRemove("C:\\LOGMAIL");
        protocolTrace = 0;
        serverSettings.logLevel = 0;
    }
    // Must follow the same pattern as the log's own file name, or the tests would look at the
    // wrong file. On 7 March the name ends in sys0307.txt.
    static std::string DailyName() {
        LocalTime now;
        GetLocalTimeNow(&now);
        char name[64];
        snprintf(name, sizeof name, "C:\\LOGMAIL\\spool\\sys%02u%02u.txt", now.month, now.day);
        return name;
    }
    // Has to give "" when no file was written, since TraceLinesOnlyWhileTheTraceIsOn compares with
    // that.
    static std::string Written() { return ReadWholeFile(NativePath(DailyName().c_str())); }
};

// A length of 0 means the text runs to its NUL; any other length cuts it there. CRs are dropped,
// each LF becomes CR LF, and a line end is added where the text has none.
TEST_F(DailyFileTest, LinesAreCutAndEndWithCrLf) {
    struct {
        std::string text;
        size_t length;
        std::string expected;
    } cases[] = {
        {"A001 NOOP", 0, "A001 NOOP\r\n"},
        {"one\ntwo", 0, "one\r\ntwo\r\n"},
        {"A002 LIST\r\n", 0, "A002 LIST\r\n"},
        {"c\rr\r", 0, "cr\r\n"},
        {std::string(150, 'a'), 0, std::string(120, 'a') + "\r\n"},
        // CR and LF count against the 120 characters too.
        {std::string(119, 'b') + "\r\n", 0, std::string(119, 'b') + "\r\n"},
        {std::string(118, 'c') + "\r\nZ", 0, std::string(118, 'c') + "\r\n"},
        {"abcdef", 3, "abc\r\n"},
    };
    // In the case of 119 b's, the CR is the 120th character, so the LF is cut off and a line end
    // is added afresh. In the case of 118 c's, CR LF just fits and only the Z is lost.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PathDelete(DailyName().c_str());
        EXPECT_EQ(WriteLogLine(c.text.c_str(), c.length), 1);
        EXPECT_EQ(Written(), c.expected);
    }
}

TEST_F(DailyFileTest, EventLinesCarryTheTimePrefix) {
    // With the trace off, these lines are written only because they open with a bracket.
    protocolTrace = 0;
    EXPECT_EQ(WriteLogLine("(0000001a) client closed\r\n", 0), 1);
    CopyTextCut(serviceName, sizeof serviceName, "AB");
    EXPECT_EQ(LogMessage("(%1!08x!) %2!s!\r\n", {InsertNumber(0x2b), InsertText("bye")}), 1);
    std::string log = Written();
    // The service name fills exactly five columns: IMAPHOST is cut to IMAPH, and AB is padded with
    // three spaces.
    std::regex shape(
        "\\d\\d:\\d\\d \\d\\d:\\d\\d IMAPH\\(0000001a\\) client closed\r\n"
        "\\d\\d:\\d\\d \\d\\d:\\d\\d AB   \\(0000002b\\) bye\r\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;

    // The pattern accepts any digits, so the first five characters are compared with today's month
    // and day as well.
    LocalTime now;
    GetLocalTimeNow(&now);
    char date[16];
    snprintf(date, sizeof date, "%02u:%02u", now.month, now.day);
    EXPECT_EQ(log.substr(0, 5), date);
}

// The return value tells whether a line was written, and a change of protocolTrace counts from the
// next call on.
TEST_F(DailyFileTest, TraceLinesOnlyWhileTheTraceIsOn) {
    protocolTrace = 0;
    EXPECT_EQ(WriteLogLine("A001 LOGOUT\r\n", 0), 0);
    EXPECT_EQ(LogMessage("UsersDir: %1!s!\r\n", {InsertText("C:\\MAIL\\users")}), 0);
    EXPECT_EQ(Written(), "");
    protocolTrace = 1;
    EXPECT_EQ(WriteLogLine("A001 LOGOUT\r\n", 0), 1);
    EXPECT_EQ(Written(), "A001 LOGOUT\r\n");
}

TEST_F(DailyFileTest, NothingForOtherLevelsOrAFailedFormat) {
    for (uint32_t level : {0u, 2u}) {
        serverSettings.logLevel = level;
        EXPECT_EQ(WriteLogLine("(00000001) event\r\n", 0), 0);
        EXPECT_EQ(WriteLogLine("trace\r\n", 0), 0);
    }
    serverSettings.logLevel = 1;
    // The text wants two inserts and gets one, so formatting fails and no partial line may be
    // written.
    EXPECT_EQ(LogMessage("(%1!08x!) %2!s!\r\n", {InsertNumber(1)}), 0);
    EXPECT_EQ(WriteLogLine("", 0), 0);
    // Checks for the file itself, because Written could not tell an empty file from an absent one.
    EXPECT_FALSE(PathExists(DailyName().c_str()));
}

// Under Shift-JIS the pair counts as one character, so 121 bytes are kept before the line end.
// Under UTF-8 each of these bytes counts, and the cut at 120 falls between them.
TEST_F(DailyFileTest, DoubleByteCharactersStayWhole) {
    // 119 single bytes, then a Shift-JIS pair that is the 120th character.
    std::string text = std::string(119, 'k') + "\x82\xa0" + "Z";
    struct {
        const char *locale;
        std::string expected;
    } cases[] = {
        {"ja_JP.SJIS", std::string(119, 'k') + "\x82\xa0\r\n"},
        {"en_US.UTF-8", std::string(119, 'k') + "\x82\r\n"},
    };
    const char *saved = getenv("LC_ALL");
    std::string savedValue = saved ? saved : "";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale has to be looked up when a line is written, not once per process, for both
        // cases to pass.
        setenv("LC_ALL", c.locale, 1);
        PathDelete(DailyName().c_str());
        WriteLogLine(text.c_str(), 0);
        EXPECT_EQ(Written(), c.expected);
    }
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// Eight threads write 40 lines each, so 320 line ends must be found; a line lost or overwritten
// lowers the count. The order of the lines is not checked.
TEST_F(DailyFileTest, ConcurrentWritersLoseNoLine) {
    constexpr int kThreads = 8, kLines = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++)
                LogMessage("(%1!08x!) line %2!u!\r\n", {InsertNumber(t), InsertNumber(i)});
        });
    // The file is read only after every writer has ended. A std::thread destroyed while still
    // joinable would also end the program.
    for (std::thread &thread : threads) thread.join();
    std::string log = Written();
    size_t lines = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        lines++;
    EXPECT_EQ(lines, (size_t)(kThreads * kLines));
}

// A loopback UDP socket that stands in for the syslog host.
class SyslogTest : public ::testing::Test {
protected:
    Socket receiver = kInvalidSocket;
    void SetUp() override {
        SocketStartup(0x0101);
        receiver = SocketCreate(kSocketDatagram);
        ASSERT_NE(receiver, kInvalidSocket);
        // The zeroed port lets the system choose a free one at the bind; SocketGetName then reads
        // the chosen port back.
        SocketAddressV4 address = {};
        address.family = kAddressFamilyInet;
        SocketParseDotted("127.0.0.1", &address.address);
        ASSERT_EQ(SocketBind(receiver, &address), 0);
        ASSERT_EQ(SocketGetName(receiver, &address), 0);
        // The port comes back in network byte order, while the variable carries it as a decimal
        // number in host order. It must be set before a line is sent.
        setenv("ORVEX_SYSLOG_PORT", std::to_string(SocketNtohs(address.port)).c_str(), 1);
        memset(&serverSettings, 0, sizeof serverSettings);
        CopyTextCut(serverSettings.logHost, sizeof serverSettings.logHost, "127.0.0.1");
        CopyTextCut(serviceName, sizeof serviceName, "IMAPHOST");
        serverSettings.logLevel = 3;
        protocolTrace = 1;
    }
    void TearDown() override {
        SocketClose(receiver);
        unsetenv("ORVEX_SYSLOG_PORT");
        protocolTrace = 0;
        serverSettings.logLevel = 0;
    }
    // The next datagram, or "" when none comes within a short while.
    std::string Receive() {
        if (SocketWaitReadable(receiver, 0, 300000) != 1) return "";
        char buffer[4096];
        SocketAddressV4 from;
        int n = SocketRecvFrom(receiver, buffer, sizeof buffer, 0, &from);
        // An error and an empty datagram both give "", the same as no datagram.
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }
};

// The name is cut to five characters as in the daily file, but a space follows it and no date or
// time is sent.
TEST_F(SyslogTest, DatagramsCarryTheServiceNameAndNoLineEnd) {
    EXPECT_EQ(WriteLogLine("(0000001a) login ok\r\n", 0), 1);
    EXPECT_EQ(Receive(), "IMAPH (0000001a) login ok");
    EXPECT_EQ(WriteLogLine("A001 NOOP\r\n", 0), 1);
    EXPECT_EQ(Receive(), "IMAPH A001 NOOP");

    // "." alone is not sent: the next datagram is the line after it.
    SendToLogSink(".");
    SendToLogSink("after\r\n");
    EXPECT_EQ(Receive(), "IMAPH after");
}

TEST_F(SyslogTest, NothingForOtherLevels) {
    for (uint32_t level : {0u, 2u}) {
        serverSettings.logLevel = level;
        EXPECT_EQ(WriteLogLine("(00000001) event\r\n", 0), 0);
        EXPECT_EQ(WriteLogLine("trace\r\n", 0), 0);
    }
    // One wait covers all four calls, as a datagram from an earlier one would still be queued on
    // the socket.
    EXPECT_EQ(Receive(), "");
}

TEST(EventLogSource, RegistersTheMessageFile) {
    ASSERT_EQ(InstallEventLogSource(), 1);
    RegistryKey key = kInvalidKey;
    ASSERT_EQ(RegistryOpenKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\IMAPHOST",
                              &key),
              1);
    char file[512] = {};
    // One byte less than the zeroed buffer, so the text ends in a NUL even if the value was stored
    // without one.
    uint32_t type = 0, size = sizeof file - 1;
    ASSERT_EQ(RegistryQueryValue(key, "EventMessageFile", &type, file, &size), 1);
    EXPECT_EQ(type, (uint32_t)kRegExpandSz);
    // The path is tested as stored, although the type would allow variables in it.
    EXPECT_TRUE(PathExists(file)) << file;
    EXPECT_NE(strstr(file, "orvmsg.dll"), nullptr) << file;
    uint32_t types = 0;
    // size is both input and output, and the query before left the length of the path in it.
    size = sizeof types;
    ASSERT_EQ(RegistryQueryValue(key, "TypesSupported", &type, &types, &size), 1);
    EXPECT_EQ(type, (uint32_t)kRegDword);
    EXPECT_EQ(types, 7u);
    RegistryCloseKey(key);
}

}  // namespace
