#include <string>

#include <gtest/gtest.h>

#include "pager/exports.h"
#include "pager/test_modem_simulator.h"
#include "pager/test_pager_support.h"
#include "platform/modules.h"

// The library as a program of the suite sees it: loaded by file name, its
// sends found by name, everything else hidden.
TEST_F(PagerTest, LibraryExportsTheSendsByName) {
    ModuleHandle library = ModuleLoad("pagerlib.dll");
    ASSERT_NE(library, nullptr);
    auto sendAlpha = (SendAlphaMessageProc)ModuleFindSymbol(library, "SendAlphaMessage");
    auto sendBeeper = (SendBeeperMessageProc)ModuleFindSymbol(library, "SendBeeperMessage");
    ASSERT_NE(sendAlpha, nullptr);
    ASSERT_NE(sendBeeper, nullptr);
    for (const char *hidden : {"_Z14TapTransactionlPKcS0_S0_S0_j", "_Z11LogToWindowjPKc", "_Z10SerialOpenPKc",
                               "portInUse"})
        EXPECT_EQ(ModuleFindSymbol(library, hidden), nullptr) << hidden;

    // A page with no log window puts the same bytes on the line as one with a log window.
    std::string withLog, withoutLog;
    {
        ModemSimulator modem{ModemScript{}};
        ASSERT_EQ(SendAlphaMessage(logWindow, "ATE0", "5551234", "123", "HI", 3, 1), 1);
        withLog = modem.Received();
    }
    {
        ModemSimulator modem{ModemScript{}};
        ASSERT_EQ(sendAlpha(0, "ATE0", "5551234", "123", "HI", 3, 1), 1);
        withoutLog = modem.Received();
    }
    EXPECT_EQ(withoutLog, withLog);
    EXPECT_EQ(withLog, "ATE0\rATDT5551234\r\r\n" + kLogOn + TapBlock("123", "HI") + kEndOfTransmission + kHangUp);
    EXPECT_NE(Log().find("Got [p\r\n"), std::string::npos);

    {
        ModemSimulator modem{ModemScript{}};
        EXPECT_EQ(sendBeeper(0, (uintptr_t)"555", nullptr, "ATDT%s,%u", 7, 3, 1, 0), 1);
        EXPECT_EQ(modem.Received(), "AT\rATDT555,7\r" + kHangUp);
    }
    EXPECT_EQ(ModuleRelease(library), 1);
}
