#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pager/exports.h"
#include "pager/test_modem_simulator.h"
#include "pager/test_pager_support.h"
#include "platform/dialogs.h"
#include "platform/modules.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/resources.h"

// The library as a program of the suite sees it: loaded by file name, its
// sends found by name, everything else hidden.
TEST_F(PagerTest, LibraryExportsTheSendsByName) {
    ModuleHandle library = ModuleLoad("pagerlib.dll");
    ASSERT_NE(library, nullptr);
    auto sendAlpha = (SendAlphaMessageProc)ModuleFindSymbol(library, "SendAlphaMessage");
    auto sendBeeper = (SendBeeperMessageProc)ModuleFindSymbol(library, "SendBeeperMessage");
    ASSERT_NE(sendAlpha, nullptr);
    ASSERT_NE(sendBeeper, nullptr);
    EXPECT_NE(ModuleFindSymbol(library, "CreateSendAlphaMessage"), nullptr);
    EXPECT_EQ(ModuleFindSymbol(library, "_Z19AlphaPageDialogProcjjml"), nullptr);
    // The library carries its dialog in a table of its own resources.
    const ResourceDialog *dialog = ResourceFindDialog(library, "DLG_ALPHAPAGE");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->caption, "Alpha Pager Message");
    EXPECT_EQ(dialog->width, 187);
    EXPECT_EQ(dialog->height, 174);
    EXPECT_EQ(dialog->controlCount, 15u);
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

// A program loads the library and shows its dialog; the dialog, made by the
// library's own window system, is found on the desktop from this process,
// sent from and left with Exit. Its message field starts empty, which the
// send refuses before dialling; Send still stored the settings first.
TEST_F(PagerTest, ProgramShowsTheLibrarysDialogAndSendsFromIt) {
    ProfileWriteString("Pager", "Port", "3", nullptr);
    ProfileWriteString("Pager", "Terminal", "5551234", nullptr);
    ProfileWriteString("Pager", "Password", "plainold", nullptr);
    ModemSimulator modem{ModemScript{}};
    const char *bin = getenv("ORVEX_BIN");
    ASSERT_NE(bin, nullptr);
    ProcessId host = 0;
    ASSERT_EQ(ProcessStart((std::string("\"") + bin + "/pager_test_host\"").c_str(), 0, &host), 1);
    WindowHandle dialog = 0;
    for (int i = 0; i < 1000 && !dialog; i++) {
        dialog = WindowFindByClass(kDialogClassName, "Alpha Pager Message");
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(WindowGetProcessId(dialog), host);
    // The failure box that follows the send is answered with its default, Cancel.
    EXPECT_EQ(WindowPostMessage(dialog, kMsgCommand, kIdOk, 0), 1);
    EXPECT_EQ(WindowPostMessage(dialog, kMsgCommand, kIdCancel, 0), 1);
    uint32_t exitCode = 99;
    // The wait is scaled down with the test's time scale.
    ASSERT_EQ(ProcessWait(host, 20 * 10000, &exitCode), 1);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(modem.Received(), "");
    char stored[256];
    ProfileGetString("Pager", "Password", "", stored, sizeof stored, nullptr);
    EXPECT_EQ(std::string(stored).rfind("orvexdp1:", 0), 0u) << stored;
    ProfileGetString("Pager", "InitString", "", stored, sizeof stored, nullptr);
    EXPECT_STREQ(stored, "ATE0");
}
