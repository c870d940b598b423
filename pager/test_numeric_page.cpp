/*
 * Sends numeric pages through SendBeeperMessage to a simulated modem and checks the outcome from
 * both ends. A test scripts the modem's answers, sends a page, then compares the return value, the
 * bytes the modem received and the text of the log window. The cases cover the wait after
 * dialling, the choice of the initialisation command, and commands refused before a byte goes out.
 */
#include <string>

#include <gtest/gtest.h>

#include "pager/exports.h"
#include "pager/serial_line.h"
#include "pager/test_modem_simulator.h"
#include "pager/test_pager_support.h"

TEST_F(PagerTest, NumericPageWaitsForEachCommaAndHangsUpWhateverTheAnswer) {
    // The modem answers the dial with BUSY; the page still counts as sent.
    ModemScript script;
    // Far more than the single dial made here, so the answer to it is BUSY.
    script.busyDials = 1000;
    ModemSimulator modem(script);
    const char *number = "5551234";
    // The number travels as an integer holding a pointer, which %s turns back into text; 42 fills
    // %u.
    ASSERT_EQ(SendBeeperMessage(logWindow, (uintptr_t)number, "ATE0", "ATDT%s,,,,%u", 42, 3, 1, 1000), 1);
    EXPECT_EQ(modem.Received(), "ATE0\rATDT5551234,,,,42\r" + kHangUp);

    // Four commas: 4 x 2000 + 1000 ms, then the 1000 ms hold, before the
    // read that ends in 2000 ms and the hang-up (all scaled).
    long dialled = modem.ArrivalOf("ATDT"), hungUp = modem.ArrivalOf("+++");
    // At a scale of 20 the lower bound is 500 ms. The upper one is 600 ms plus an unscaled second
    // of slack for a slow test machine.
    EXPECT_GE(hungUp - dialled, (long)(10000 / kTimeScale));
    EXPECT_LE(hungUp - dialled, (long)(12000 / kTimeScale) + 1000);
    EXPECT_EQ(Log(), "sending \"ATE0\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"\r\nOK\r\n\"\r\n"
                     "ATDT5551234,,,,42\r\r\n"
                     "Delaying\r\n"
                     "\r\nBUSY\r\n"
                     "sending \"+++\"\r\n"
                     "sending \"ATH0\r\"\r\n"
                     "waiting for completion\r\n"
                     "returned \"\r\nOK\r\n\"\r\n"
                     "success\r\n");
    EXPECT_EQ(portInUse.load(), 0);
}

TEST_F(PagerTest, NumericPageInitialisation) {
    struct Case {
        const char *name;
        int echo;
        const char *otherAnswer, *initString, *line, *log;
    } cases[] = {
        {"no init string: AT", 0, "OK", nullptr, "AT\rATDT1\r+++ATH0\r", "success\r\n"},
        {"empty init string: AT", 0, "OK", "", "AT\rATDT1\r+++ATH0\r", "success\r\n"},
        {"init string with its CR", 0, "OK", "ATZ\r", "ATZ\rATDT1\r+++ATH0\r", "success\r\n"},
        {"no OK, then AT", 0, "ERROR", "ATX9", "ATX9\rAT\rATDT1\r+++ATH0\r", "Looking for OK\r\n"},
        {"an echo with OK passes", 1, "ERROR", "ATX9", "ATX9\rAT\rATDT1\r+++ATH0\r", "Trying again for OK\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is searched for a substring below, so text left from the previous case could
        // satisfy it.
        WindowSetText(logWindow, "");
        ModemScript script;
        script.echo = c.echo;
        script.otherAnswer = c.otherAnswer;
        ModemSimulator modem(script);
        EXPECT_EQ(SendBeeperMessage(logWindow, 0, c.initString, "ATDT1", 0, 3, 1, 0), 1);
        EXPECT_EQ(modem.Received(), c.line);
        EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    }
}

TEST_F(PagerTest, NumericPageRefusesCommandsThatDoNotFit) {
    // 2 + 97 gives 99 characters before any CR.
    std::string longInit = "AT" + std::string(97, 'Z');
    // With "ATDT" in front this makes 123 characters, one more than FormatDialCommand accepts.
    std::string longNumber(119, '1');
    struct Case {
        const char *initString, *format;
        uintptr_t first;
        const char *log;
    } cases[] = {
        {longInit.c_str(), "ATDT1", 0, "init string too long!\r\n"},
        {"ATE0", "ATDT%s", (uintptr_t)longNumber.c_str(), "unusable dial command!\r\n"},
        {"ATE0", "ATDT%n", 0, "unusable dial command!\r\n"},
        {"ATE0", nullptr, 0, "unusable dial command!\r\n"},
    };
    // One simulator serves the whole table, so the empty Received() at the end covers every case.
    ModemSimulator modem{ModemScript{}};
    for (const Case &c : cases) {
        WindowSetText(logWindow, "");
        EXPECT_EQ(SendBeeperMessage(logWindow, c.first, c.initString, c.format, 0, 3, 1, 0), 0) << c.log;
        EXPECT_EQ(Log(), c.log);
    }
    EXPECT_EQ(modem.Received(), "");
    EXPECT_EQ(portInUse.load(), 0);
}
