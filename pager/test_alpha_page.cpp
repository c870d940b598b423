#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pager/exports.h"
#include "pager/serial_line.h"
#include "pager/test_modem_simulator.h"
#include "pager/test_pager_support.h"
#include "platform/serial_port.h"

namespace {

const std::string kInit = "ATE0\r";
const std::string kDial = "ATDT5551234\r";
const std::string kPrompt = "\r\n";
const std::string kBlock = TapBlock("123", "HI");
// The full exchange of a page that succeeds at the first try. Strings at namespace scope are
// initialised from top to bottom, so this one must stay below the pieces it joins.
const std::string kDelivered = kInit + kDial + kPrompt + kLogOn + kBlock + kEndOfTransmission + kHangUp;

std::string Times(const std::string &piece, int count) {
    std::string all;
    for (int i = 0; i < count; i++) all += piece;
    return all;
}

// The cases fill these members by position. The received bytes are compared as a whole, so an
// extra or missing command fails the case, while each log entry only has to occur somewhere in the
// log.
struct AlphaCase {
    const char *name;
    ModemScript script;
    const char *initString;
    int result;
    std::string line;               // every byte the modem received
    std::vector<std::string> logs;  // lines the log window must hold
};

// Starts from the default script and lets the case change just what it is about. The parameter is
// a plain function pointer, so the lambdas passed in cannot capture anything.
ModemScript With(void (*change)(ModemScript &)) {
    ModemScript script;
    change(script);
    return script;
}

// Pages 123 with HI through the simulated modem of each case.
void RunAlphaCases(WindowHandle logWindow, const std::vector<AlphaCase> &cases) {
    for (const AlphaCase &c : cases) {
        SCOPED_TRACE(c.name);
        WindowSetText(logWindow, "");
        // The simulator lives for one case, so Received holds the bytes of this page alone.
        ModemSimulator modem(c.script);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SendAlphaMessage(logWindow, c.initString, "5551234", "123", "HI", 3, 1), c.result);
        // The limit is in real time and holds only because the library's waits are shortened in
        // the tests: ten redials at 3000 ms each would take 30 seconds by themselves.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(modem.Received(), c.line);
        EXPECT_EQ(modem.BlocksWithBadChecksum(), 0);
        std::string log = WindowText(logWindow);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the log begins with the line.
        EXPECT_EQ(log.rfind("Sending message to 123 via 5551234 on COM3\r\n", 0), 0u) << log;
        for (const std::string &expect : c.logs) EXPECT_NE(log.find(expect), std::string::npos) << expect << "\n" << log;
        // The guard must be released whether the page arrived or failed; left taken, it would make
        // the next case wait and then fail.
        EXPECT_EQ(portInUse.load(), 0);
    }
}

}  // namespace

// The repeats follow the retry rules: two NAKs mean three copies of the block, two busy answers
// mean three dials, and a prompt at the third CR means three CR LF pairs. ESC EOT as the answer to
// the block counts as delivery because DeliverBlock accepts an EOT as well as an ACK.
TEST_F(PagerTest, AlphaPagesThatArrive) {
    RunAlphaCases(logWindow, {
        {"delivered", ModemScript{}, "ATE0", 1, kDelivered, {"Got [p\r\n"}},
        {"init string with its own CR", ModemScript{}, "ATE0\r", 1, kDelivered, {}},
        {"two NAKs, then ACK", With([](ModemScript &s) { s.naks = 2; }), "ATE0", 1,
         kInit + kDial + kPrompt + kLogOn + Times(kBlock, 3) + kEndOfTransmission + kHangUp, {}},
        {"forced disconnect counts as delivery", With([](ModemScript &s) { s.blockAnswer = "\x1b\x04\r"; }), "ATE0",
         1, kDelivered, {}},
        {"busy, busy, then connect", With([](ModemScript &s) { s.busyDials = 2; }), "ATE0", 1,
         kInit + Times(kDial, 3) + kPrompt + kLogOn + kBlock + kEndOfTransmission + kHangUp, {"Busy\r\n"}},
        {"echo on answers ATE0 with its echo and OK", With([](ModemScript &s) { s.echo = 1; }), "ATE0", 1,
         kDelivered, {"returned \"ATE0\r\r\nOK\r\n\"\r\n"}},
        {"fallback AT without echo", With([](ModemScript &s) { s.otherAnswer = "ERROR"; }), "ATX9", 1,
         "ATX9\rAT\r" + kDial + kPrompt + kLogOn + kBlock + kEndOfTransmission + kHangUp, {}},
        {"prompt at the third CR", With([](ModemScript &s) { s.promptAtCr = 3; }), "ATE0", 1,
         kInit + kDial + Times(kPrompt, 3) + kLogOn + kBlock + kEndOfTransmission + kHangUp, {}},
    });
}

// The hang-up is expected only where the modem had connected; calls that end while initialising or
// dialling send nothing more. Endless busy gives 11 dials, the first and ten redials. After a
// third NAK the hang-up follows without an end of transmission. A terminal that talks on gets one
// CR LF in each of the five prompting rounds.
TEST_F(PagerTest, AlphaPagesThatFail) {
    RunAlphaCases(logWindow, {
        {"three NAKs", With([](ModemScript &s) { s.naks = 3; }), "ATE0", 0,
         kInit + kDial + kPrompt + kLogOn + Times(kBlock, 3) + kHangUp, {}},
        {"busy for ever", With([](ModemScript &s) { s.busyDials = 1000; }), "ATE0", 0, kInit + Times(kDial, 11),
         {"Busy\r\n", "still busy, giving up\r\n"}},
        {"no carrier", With([](ModemScript &s) { s.dialAnswer = "NO CARRIER"; }), "ATE0", 0, kInit + kDial,
         {"No carrier!\r\n"}},
        {"unknown dial answer", With([](ModemScript &s) { s.dialAnswer = "ERROR"; }), "ATE0", 0, kInit + kDial,
         {"Unknown response!\r\n"}},
        {"echo on found by the fallback AT",
         With([](ModemScript &s) {
             // Both changes are needed. With echo alone the answer to the init string would hold
             // OK and be accepted; the ERROR forces the fallback AT, whose echoed "AT" in the
             // reply is what gets the modem refused.
             s.echo = 1;
             s.otherAnswer = "ERROR";
         }),
         "ATX9", 0, "ATX9\rAT\r", {"Echo is not off! \"AT\r\r\nOK\r\n\"\r\n"}},
        {"terminal too slow", With([](ModemScript &s) { s.prompt = "Slow\r"; }), "ATE0", 0,
         kInit + kDial + kPrompt + kHangUp, {}},
        {"terminal talks on without a prompt", With([](ModemScript &s) { s.chatter = 1; }), "ATE0", 0,
         kInit + kDial + Times(kPrompt, 5) + kHangUp, {"gave up\r\n"}},
    });
}

// Pins the order and wording of the whole log. The first line shows the pager ID as the caller
// gave it, dashes included, while the block carries only its digits. Control characters other than
// CR and LF appear as their decimal code in angle brackets.
TEST_F(PagerTest, AlphaPageLogsEveryStep) {
    ModemSimulator modem{ModemScript{}};
    ASSERT_EQ(SendAlphaMessage(logWindow, "ATE0", "5551234", "1-2-3", "HI", 3, 1), 1);
    EXPECT_EQ(Log(), "Sending message to 1-2-3 via 5551234 on COM3\r\n"
                     "sending \"ATE0\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"\r\nOK\r\n\"\r\n"
                     "sending \"ATDT5551234\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"\r\nCONNECT 1200\r\n\"\r\n"
                     "sending \"\r\n\"\r\n"
                     "returned \"ID=\"\r\n"
                     "Got ID=sending \"<27>PG1\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"<06>\r<27>[p\r\"\r\n"
                     "Got [p\r\n"
                     "sending \"<02>123\rHI\r<03>146\r\"\r\n"
                     "returned \"<06>\r\"\r\n"
                     "sending \"<04>\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"<27><04>\r\r\nNO CARRIER\r\n\"\r\n"
                     "sending \"+++\"\r\n"
                     "sending \"ATH0\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"\r\nOK\r\n\"\r\n");
}

TEST_F(PagerTest, AlphaPageRefusesUnusableArgumentsBeforeSendingAnything) {
    // Each text is just over its limit: 95 digits with "ATDT" and CR make 100 characters, and 99
    // characters of init string with the added CR also make 100. The message alone exceeds the 512
    // bytes of a block.
    std::string longNumber(95, '5'), longInit = "AT" + std::string(97, 'Z'), longMessage(600, 'x');
    struct Case {
        const char *init, *phone, *pagerId, *message, *log;
    } cases[] = {
        {"ATE0", nullptr, "123", "HI", "no phone number!\r\n"},
        {"ATE0", "55", "123", "HI", "no phone number!\r\n"},
        {"ATE0", "555", "12", "HI", "no pager ID!\r\n"},
        {"ATE0", "555", nullptr, "HI", "no pager ID!\r\n"},
        {"ATE0", "555", "123", "", "no message!\r\n"},
        {"ATE0", "555", "123", nullptr, "no message!\r\n"},
        {"ATE0", "55", "12", "", "no phone number!\r\n"},
        {"ATE0", longNumber.c_str(), "123", "HI", "phone number too long!\r\n"},
        {longInit.c_str(), "555", "123", "HI", "init string too long!\r\n"},
        {"ATE0", "555", "123", longMessage.c_str(), "message too long!\r\n"},
    };
    ModemSimulator modem{ModemScript{}};
    for (const Case &c : cases) {
        WindowSetText(logWindow, "");
        EXPECT_EQ(SendAlphaMessage(logWindow, c.init, c.phone, c.pagerId, c.message, 3, 1), 0) << c.log;
        std::string log = Log();
        // The opening "Sending message" line is skipped; the rest must be the refusal alone. The
        // case with three bad arguments shows that the phone number is checked first.
        EXPECT_EQ(log.substr(log.find("\r\n") + 2), c.log);
    }
    // One simulator serves all the cases, so this single check covers every refused page.
    EXPECT_EQ(modem.Received(), "");
    // The longest that fit do go out.
    WindowSetText(logWindow, "");
    // One character less than the refused texts: both commands now come to 99 characters with
    // their CR.
    std::string number(94, '5'), init = "AT" + std::string(96, 'Z');
    SendAlphaMessage(logWindow, init.c_str(), number.c_str(), "ABC", "x", 3, 1);
    EXPECT_EQ(modem.Received().substr(0, init.size() + 1), init + "\r");
    EXPECT_NE(modem.Received().find("ATDT" + number + "\r"), std::string::npos);
}

TEST_F(PagerTest, LineSettingsOfEachKindOfPage) {
    // Baud 2 is a table code for 2400 and 1200 is taken as a rate. 100 is neither, so it falls
    // back to 300 for an alphanumeric page and 1200 for a numeric one.
    struct Case {
        int alpha, baud;
        speed_t rate;
        int parityCheck;
    } cases[] = {{1, 2, B2400, 1}, {1, 100, B300, 1}, {0, 100, B1200, 0}, {0, 1200, B1200, 0}};
    for (const Case &c : cases) {
        ModemSimulator modem{ModemScript{}};
        if (c.alpha) {
            EXPECT_EQ(SendAlphaMessage(0, "ATE0", "5551234", "123", "HI", 3, c.baud), 1);
        } else {
            EXPECT_EQ(SendBeeperMessage(0, 0, nullptr, "ATDT1", 0, 3, c.baud, 0), 1);
        }
        // The settings are read through the simulator's side of the line once the page has ended.
        // Input parity checking is expected for the alphanumeric page only.
        struct termios line;
        ASSERT_EQ(tcgetattr(modem.Master(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), c.rate) << c.baud;
        EXPECT_EQ((line.c_iflag & INPCK) != 0, c.parityCheck != 0) << c.baud;
    }
}

TEST_F(PagerTest, OnePageAtATime) {
    ModemScript held;
    held.holdDial = 1;
    ModemSimulator modem(held);
    int first = -1;
    std::thread page([&first] { first = SendAlphaMessage(0, "ATE0", "5551234", "123", "HI", 3, 1); });
    for (int waits = 0; modem.Dials() == 0 && waits < 15000; waits++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(modem.Dials(), 1);

    // A second page of this process waits twenty seconds for the first, then fails.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendAlphaMessage(logWindow, "ATE0", "5551234", "123", "HI", 3, 1), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    modem.ReleaseDial();
    page.join();
    EXPECT_EQ(first, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(20 * 1000 / kTimeScale));
    std::string expect = "Sending message to 123 via 5551234 on COM3\r\n";
    for (unsigned left = 20; left >= 1; left--) expect += "port in use, delaying " + std::to_string(left) + "\r\n";
    EXPECT_EQ(Log(), expect);
    EXPECT_EQ(modem.Received(), kDelivered);

    // A port that another open holds cannot be opened; the next page finds the port free.
    SerialHandle holder = SerialOpen("COM3");
    ASSERT_NE(holder, kInvalidSerial);
    WindowSetText(logWindow, "");
    EXPECT_EQ(SendAlphaMessage(logWindow, "ATE0", "5551234", "123", "HI", 3, 1), 0);
    EXPECT_NE(Log().find("open error 5\r\n"), std::string::npos) << Log();
    EXPECT_EQ(SendBeeperMessage(logWindow, 0, nullptr, "ATDT1", 0, 3, 1, 0), 0);
    SerialClose(holder);
    EXPECT_EQ(SendAlphaMessage(0, "ATE0", "5551234", "123", "HI", 3, 1), 1);
    WindowSetText(logWindow, "");
    EXPECT_EQ(SendAlphaMessage(logWindow, "ATE0", "5551234", "123", "HI", 200, 1), 0);
    EXPECT_NE(Log().find("open error 2\r\n"), std::string::npos) << Log();
}
