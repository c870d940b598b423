/*
 * Checks the serial port calls against pseudo-terminals, and checks the mapping between line
 * settings and termios flags without any device. In the port tests a terminal is linked under a
 * COM name below the machine root, SerialOpen goes through that link, and the test plays the
 * remote device by reading and writing the master side. Results are judged by the bytes at both
 * ends, the last error code and the elapsed time. Several tests reuse COM3, so the port is closed
 * and the link removed at the end of a test before the next one opens that name.
 */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/serial_port.h"
#include "platform/serial_termios.h"

namespace {

// A pseudo-terminal whose far end $ORVEX_ROOT/dev/COM<n> links to.
struct LinkedTerminal {
    // -1 means there is nothing to close; a test that closes the master itself to simulate a
    // hang-up must put -1 back here.
    int master = -1;
    std::string link;
    explicit LinkedTerminal(unsigned number) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        // The slave side cannot be opened by its name until it has been granted and unlocked, so
        // both come before the link is made.
        grantpt(master);
        unlockpt(master);
        std::string dev = std::string(MachineRoot()) + "/dev";
        mkdir(dev.c_str(), 0777);
        link = dev + "/COM" + std::to_string(number);
        // A link left under the same number would make symlink fail with EEXIST.
        unlink(link.c_str());
        EXPECT_EQ(symlink(ptsname(master), link.c_str()), 0);
    }
    ~LinkedTerminal() {
        unlink(link.c_str());
        if (master >= 0) close(master);
    }
    // What has arrived at this end within waitMs.
    std::string Drain(int waitMs = 200) {
        // Only the first wait lasts waitMs. Once something has come, 50 ms of silence ends the
        // collection, so a burst split into several pieces is still returned whole. With waitMs 0
        // an idle line returns at once.
        std::string got;
        struct pollfd entry = {master, POLLIN, 0};
        while (poll(&entry, 1, waitMs) > 0 && (entry.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, (size_t)n);
            waitMs = 50;
        }
        return got;
    }
    // A failed ASSERT returns from this function only; the calling test or thread carries on.
    void Send(const std::string &bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
};

long ElapsedMs(std::chrono::steady_clock::time_point since) {
    // The steady clock keeps the measured time right if the wall clock is adjusted during a test.
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

TEST(SerialPort, OpensTheLinkedDeviceOnlyOnceAtATime) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);

    // A second open in this process, by either spelling, and one in another process fail.
    EXPECT_EQ(SerialOpen("\\\\.\\com3"), kInvalidSerial);
    EXPECT_EQ(GetLastErrorCode(), kErrorAccessDenied);
    pid_t child = fork();
    // The child reports through its exit status, 0 meaning the open was refused with the expected
    // code. It leaves by _exit so that it never returns into the test runner and runs the
    // remaining tests a second time.
    if (child == 0) _exit(SerialOpen("COM3") == kInvalidSerial && GetLastErrorCode() == kErrorAccessDenied ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(SerialClose(port), 1);
    // A handle already closed is refused with 0, and the open that follows shows that the first
    // close gave the device up.
    EXPECT_EQ(SerialClose(port), 0);
    port = SerialOpen("COM3");
    EXPECT_NE(port, kInvalidSerial);
    SerialClose(port);
}

TEST(SerialPort, RefusesWhatIsNoPort) {
    std::string dev = std::string(MachineRoot()) + "/dev";
    mkdir(dev.c_str(), 0777);
    std::string plain = dev + "/COM7";
    // COM7 exists but is an ordinary file, and COM8 is a link to nothing, so having an entry in
    // dev is not enough to count as a port.
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0666));
    std::string dangling = dev + "/COM8";
    symlink((dev + "/nothing").c_str(), dangling.c_str());

    for (const char *name : {"COM0", "COM", "LPT1", "COM1X", "COM7", "COM8", "COM250"}) {
        // Cleared for each name, so that a code left by the previous refusal cannot satisfy the
        // check.
        SetLastErrorCode(0);
        EXPECT_EQ(SerialOpen(name), kInvalidSerial) << name;
        EXPECT_EQ(GetLastErrorCode(), kErrorFileNotFound) << name;
    }
    unlink(plain.c_str());
    unlink(dangling.c_str());
}

TEST(SerialPort, LineSettingsMapToTermios) {
    struct Case {
        SerialLineSettings want;
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    } cases[] = {
        {{1200, 7, kParityEven, kStopBitsOne, 1, 1, 0, 0, 0}, CS7 | PARENB, PARODD | CSTOPB | CRTSCTS | CMSPAR,
         INPCK, IXON | ICRNL},
        {{300, 8, kParityNone, kStopBitsOne, 0, 1, 0, 0, 0}, CS8, PARENB | CSTOPB, 0, INPCK},
        {{14400, 6, kParityOdd, kStopBitsTwo, 0, 1, 1, 1, 1}, CS6 | PARENB | PARODD | CSTOPB | CRTSCTS, CMSPAR,
         IXON | IXOFF, INPCK},
        {{115200, 5, kParityMark, kStopBitsOneAndHalf, 1, 1, 0, 0, 0}, CS5 | PARENB | PARODD | CMSPAR | CSTOPB, 0,
         INPCK, 0},
        {{9600, 8, kParitySpace, kStopBitsOne, 0, 0, 0, 0, 0}, CS8 | PARENB | CMSPAR, PARODD, ICRNL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want.baudRate);
        // Start from a line with every flag the mapping may touch turned the other way.
        struct termios line = {};
        line.c_cflag = CS8 | PARODD | CSTOPB | CRTSCTS | CREAD | HUPCL;
        line.c_iflag = INPCK | IXON | IXOFF | INLCR;
        line.c_oflag = OPOST;
        ASSERT_EQ(LineSettingsToTermios(c.want, &line), 1);
        // The character size is a multi-bit field and must be compared whole. A bit test would let
        // a leftover CS8 pass for CS7, because CS8 contains the bits of CS7.
        EXPECT_EQ(line.c_cflag & CSIZE, c.cflagSet & CSIZE);
        EXPECT_EQ(line.c_cflag & (c.cflagSet & ~CSIZE), c.cflagSet & ~CSIZE);
        EXPECT_EQ(line.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(line.c_cflag & (CREAD | HUPCL), (tcflag_t)(CREAD | HUPCL));  // left as they were
        EXPECT_EQ(line.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(line.c_iflag & c.iflagClear, 0u);
        EXPECT_EQ((line.c_oflag & OPOST) != 0, c.want.binary == 0);

        // The rate is handed in beside the line, not taken from its flags. The way back must also
        // tell stop bits apart by size: CSTOPB with five data bits reads as one and a half, with
        // six as two.
        SerialLineSettings back = LineSettingsFromTermios(line, c.want.baudRate);
        EXPECT_EQ(memcmp(&back, &c.want, sizeof back), 0);
    }
    SerialLineSettings bad = cases[0].want;
    struct termios line = {};
    // Each change spoils one field of a fresh copy of settings accepted above, so a refusal can
    // only come from that field. The unary plus turns the lambdas into plain function pointers,
    // giving the list a single element type.
    for (auto change : {+[](SerialLineSettings &s) { s.byteSize = 9; }, +[](SerialLineSettings &s) { s.byteSize = 4; },
                        +[](SerialLineSettings &s) { s.parity = 5; }, +[](SerialLineSettings &s) { s.stopBits = 3; },
                        +[](SerialLineSettings &s) { s.baudRate = 0; }}) {
        SerialLineSettings one = bad;
        change(one);
        EXPECT_EQ(LineSettingsToTermios(one, &line), 0);
    }
}

TEST(SerialPort, SettingsReachTheTerminal) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);
    SerialLineSettings settings;
    ASSERT_EQ(SerialGetSettings(port, &settings), 1);
    EXPECT_EQ(settings.binary, 1);  // an NT port moves bytes unchanged

    // A pseudo-terminal keeps the rate, flow control and parity checking (its
    // framing is always eight bits without parity).
    for (uint32_t rate : {300u, 14400u, 115200u}) {
        settings.baudRate = rate;
        // Parity checking is on only at 300 and XON/XOFF only at 14400, so the later rounds also
        // show each one being switched off again.
        settings.parityCheck = rate == 300;
        settings.outXonXoff = rate == 14400;
        ASSERT_EQ(SerialSetSettings(port, &settings), 1);
        SerialLineSettings got;
        ASSERT_EQ(SerialGetSettings(port, &got), 1);
        EXPECT_EQ(got.baudRate, rate);
        EXPECT_EQ(got.parityCheck, settings.parityCheck);
        EXPECT_EQ(got.outXonXoff, settings.outXonXoff);
        struct termios line;
        // On Linux a query on the master returns the slave's settings, which confirms the change
        // without relying on SerialGetSettings.
        ASSERT_EQ(tcgetattr(terminal.master, &line), 0);
        EXPECT_EQ((line.c_iflag & INPCK) != 0, rate == 300);
    }
    settings.byteSize = 9;
    EXPECT_EQ(SerialSetSettings(port, &settings), 0);
    EXPECT_EQ(GetLastErrorCode(), kErrorInvalidParameter);
    SerialClose(port);
}

TEST(SerialPort, BytesPassUnchangedWithoutEcho) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);
    // The first value ends a read after 100 ms of silence, so the six-byte answer below does not
    // have to fill the 100-byte buffer.
    SerialTimeouts timeouts = {100, 0, 1000, 0, 1000};
    ASSERT_EQ(SerialSetTimeouts(port, &timeouts), 1);
    SerialTimeouts back;
    ASSERT_EQ(SerialGetTimeouts(port, &back), 1);
    EXPECT_EQ(back.readInterval, 100u);
    EXPECT_EQ(back.writeTotalConstant, 1000u);

    // The length is given because the text contains a zero byte, which would otherwise end the
    // string after 9 of its 11 bytes. A terminal in its usual mode would expand the newline on
    // output.
    std::string out("AT\r\n\x1b[p\x02\x03\x00\x7f", 11);
    uint32_t written = 0;
    ASSERT_EQ(SerialWrite(port, out.data(), (uint32_t)out.size(), &written), 1);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(SerialFlush(port), 1);
    EXPECT_EQ(terminal.Drain(), out);

    // In the usual terminal mode the carriage return would arrive as a newline and \x04 would be
    // taken as end of file.
    terminal.Send(std::string("OK\r\n\x06\x04", 6));
    char buffer[100];
    uint32_t got = 0;
    ASSERT_EQ(SerialRead(port, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(std::string(buffer, got), std::string("OK\r\n\x06\x04", 6));
    EXPECT_EQ(terminal.Drain(50), "");  // nothing echoed back
    SerialClose(port);
}

TEST(SerialPort, ReadsEndAtSizeIntervalOrTotal) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);
    struct Case {
        const char *name;
        SerialTimeouts timeouts;
        uint32_t size;
        int sendLater;  // a second piece 300 ms after the first
        const char *expect;
        long minMs, maxMs;
    } cases[] = {
        {"nothing comes: the total ends it", {0, 0, 300, 0, 0}, 100, 0, "", 250, 1500},
        {"the buffer fills first", {1000, 0, 5000, 0, 0}, 3, 0, "hel", 0, 800},
        {"silence after the first bytes", {100, 0, 5000, 0, 0}, 100, 1, "hello", 0, 290},
        {"the interval waits for more", {1000, 0, 5000, 0, 0}, 100, 1, "helloworld", 1250, 1900},
        {"the total cuts a slow stream", {1000, 0, 200, 0, 0}, 100, 1, "hello", 150, 290},
        {"at once with what is there", {kSerialNoWait, 0, 0, 0, 0}, 100, 0, "hello", 0, 200},
        {"at once: nothing there", {kSerialNoWait, 0, 0, 0, 0}, 100, 0, "", 0, 100},
        {"the first bytes, however few", {kSerialNoWait, kSerialNoWait, 2000, 0, 0}, 100, 1, "hello", 0, 250},
        {"the first bytes: none in time", {kSerialNoWait, kSerialNoWait, 200, 0, 0}, 100, 0, "", 150, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SerialSetTimeouts(port, &c.timeouts), 1);
        terminal.Drain(0);
        char flushed[256];
        uint32_t ignored;
        SerialTimeouts none = {kSerialNoWait, 0, 0, 0, 0}, keep = c.timeouts;
        SerialSetTimeouts(port, &none);
        // Empties the input side, which the previous case may have left filled: "lo" after the
        // three-byte read, or a "world" that came after the read had ended. No-wait time-outs make
        // the loop stop at the first empty read, and the case's own time-outs are then restored.
        while (SerialRead(port, flushed, sizeof flushed, &ignored) && ignored) {
        }
        SerialSetTimeouts(port, &keep);

        if (c.expect[0]) terminal.Send("hello");
        // A read that does not wait would miss bytes still on their way through the terminal. The
        // pause comes before the thread starts, so the 300 ms delay still begins at about the same
        // time as the read.
        if (c.timeouts.readInterval == kSerialNoWait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::thread later;
        if (c.sendLater)
            later = std::thread([&terminal] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                terminal.Send("world");
            });
        char buffer[100];
        // Starts at a wrong count, so a read that gets nothing must store 0 itself to pass.
        uint32_t got = 99;
        auto start = std::chrono::steady_clock::now();
        // The limits follow from the 300 ms delay. With a 1000 ms interval, "world" arrives at 300
        // and silence ends the read near 1300, within 1250 to 1900; with a 100 ms interval or a
        // 200 ms total it must end by 290, before "world" is sent.
        EXPECT_EQ(SerialRead(port, buffer, c.size, &got), 1);
        long took = ElapsedMs(start);
        // The time is taken first, so waiting for the thread does not count. The checks between
        // start and join are EXPECTs because returning early would destroy a joinable thread,
        // which terminates the program.
        if (later.joinable()) later.join();
        EXPECT_EQ(std::string(buffer, got), c.expect);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
    }
    SerialClose(port);
}

TEST(SerialPort, TimeScaleShortensTheWaits) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);
    SerialTimeouts timeouts = {0, 0, 4000, 0, 0};
    SerialSetTimeouts(port, &timeouts);
    // Set after the time-outs are stored, so the scale has to act on the read itself: 4000 ms
    // divided by 20 is 200 ms, inside the limits of 150 to 1500, which an unscaled wait would
    // overrun.
    setenv("ORVEX_TIME_SCALE", "20", 1);
    char buffer[10];
    uint32_t got = 1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SerialRead(port, buffer, sizeof buffer, &got), 1);
    long took = ElapsedMs(start);
    // Removed at once, since the environment is shared with the tests that run later in this
    // process.
    unsetenv("ORVEX_TIME_SCALE");
    EXPECT_EQ(got, 0u);
    EXPECT_GE(took, 150);
    EXPECT_LE(took, 1500);
    SerialClose(port);
}

TEST(SerialPort, WriteTimeOutStopsShortAndAHangUpFailsTheRead) {
    LinkedTerminal terminal(3);
    SerialHandle port = SerialOpen("COM3");
    ASSERT_NE(port, kInvalidSerial);
    SerialTimeouts timeouts = {0, 0, 0, 0, 200};
    SerialSetTimeouts(port, &timeouts);
    // The far end reads nothing, so the line's buffer fills and the time-out ends the write.
    std::string big(4 << 20, 'x');
    uint32_t written = 0;
    auto start = std::chrono::steady_clock::now();
    // Running out of time is not an error: the call still returns 1, and only the count being
    // below 4 MiB shows that the write stopped short.
    EXPECT_EQ(SerialWrite(port, big.data(), (uint32_t)big.size(), &written), 1);
    EXPECT_LT(written, big.size());
    EXPECT_LE(ElapsedMs(start), 2000);

    close(terminal.master);
    // Keeps the destructor from closing the same descriptor number twice.
    terminal.master = -1;
    char buffer[10];
    uint32_t got = 0;
    // A hang-up returns 0, unlike a read that merely times out, which returns 1 with a count of 0.
    EXPECT_EQ(SerialRead(port, buffer, sizeof buffer, &got), 0);
    SerialClose(port);
}
