/*
 * Drives the alphanumeric pager dialog with typed keys and clicks, then checks the bytes that
 * reach a simulated modem, the settings left in win.ini and the message boxes shown. A test hands
 * a list of steps to DialogDriver::Run, which blocks while the dialog is open. The steps run from
 * messages posted to a probe window, and an answer hook stands in for the person at each message
 * box. The hooks and the window procedure are plain functions, so the driver keeps its state in
 * static members that each run resets. The recorded boxes stay readable until the next run.
 */
#include <termios.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pager/alpha_page_dialog.h"
#include "pager/exports.h"
#include "pager/pager_settings.h"
#include "pager/test_modem_simulator.h"
#include "pager/test_pager_support.h"
#include "platform/data_protection.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

// A message box as the dialog showed it, with the message field at that moment.
struct BoxShown {
    std::string text, caption;
    uint32_t style;
    std::string messageField;
};

std::string WinIniPath() {
    char windows[kMaxPath];
    WindowsDirectory(windows, sizeof windows);
    char native[kMaxPath * 4];
    TranslatePath((std::string(windows) + "\\win.ini").c_str(), native, sizeof native);
    return native;
}

// A missing file yields an empty string, because inserting from an unopened file buffer adds
// nothing. Tests can therefore compare with "" to show that no settings were stored.
std::string ReadWinIni() {
    std::ifstream file(WinIniPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string FieldText(WindowHandle dialog, uint32_t id) {
    char text[1024];
    DialogGetItemText(dialog, id, text, sizeof text);
    return text;
}

// A person's input: keys typed into a field (which is emptied first) and clicks.
void Type(WindowHandle dialog, uint32_t id, const std::string &text) {
    WindowHandle field = DialogGetItem(dialog, id);
    // A fatal assertion leaves just this helper, not the step that called it, so the rest of the
    // step still runs after a failure here.
    ASSERT_NE(field, 0u) << id;
    WindowSetFocus(field);
    WindowSetText(field, "");
    // Characters go in one at a time so that the edit control handles them as keystrokes; the test
    // of the length limits depends on that. The cast keeps a byte above 127 from being
    // sign-extended into a huge character code.
    for (char c : text) WindowSendMessage(field, kMsgChar, (unsigned char)c, 0);
}
void Click(WindowHandle dialog, uint32_t id) {
    WindowHandle control = DialogGetItem(dialog, id);
    ASSERT_NE(control, 0u) << id;
    // Press and release share the point (2, 2) inside the control, since a button takes a press as
    // a click when the release also falls on it.
    WindowSendMessage(control, kMsgLeftButtonDown, 0, (intptr_t)MakeLong(2, 2));
    WindowSendMessage(control, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(2, 2));
}
// A key pressed in a field goes through the dialog's own loop, as the dialog manager sees it.
void PostKey(WindowHandle window, uint32_t key) {
    // The posted keys are handled after the calling step returns. They are queued ahead of the
    // driver's next message, so the following step sees their effect.
    WindowSetFocus(window);
    WindowPostMessage(window, kMsgKeyDown, key, 0);
    WindowPostMessage(window, kMsgKeyUp, key, 0);
}

typedef std::function<void(WindowHandle dialog)> DialogStep;

// The dialog is driven from inside its own modal loop: each step runs from a
// message posted to a hidden window of the test, after everything the step
// before it posted. A dialog still open after the last step is closed.
struct DialogDriver {
    static std::vector<DialogStep> steps;
    static size_t nextStep;
    static WindowHandle dialog, probe;
    static std::vector<int> answers;
    static std::vector<BoxShown> boxes;

    static intptr_t ProbeProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        if (message != kMsgUser) return WindowDefaultProcedure(window, message, wParam, lParam);
        // A step may have ended the dialog, as a click on Exit does. The chain of messages stops
        // here, and steps still left over are caught by the count check in Run.
        if (!WindowIsValid(dialog)) return 0;
        if (nextStep < steps.size()) {
            // The step is counted before it runs, so one that closes the dialog still counts as
            // done. The message for the next step is posted after this one returns, which keeps
            // steps from nesting and lets input they posted be handled first.
            steps[nextStep++](dialog);
            WindowPostMessage(probe, kMsgUser, 0, 0);
        } else {
            // Lets a script end with a click on Send: once the send is over, this close ends the
            // modal loop and Run can return.
            WindowPostMessage(dialog, kMsgClose, 0, 0);
        }
        return 0;
    }
    static void RunHook(WindowHandle shown, void *) {
        // Keeps the handle for the steps and posts the first message, which the dialog's modal
        // loop then delivers to the probe.
        dialog = shown;
        WindowPostMessage(probe, kMsgUser, 0, 0);
    }
    // Replaces the person at a message box. The owner's message field is copied now because the
    // dialog changes it again once the box is answered.
    static int Answer(WindowHandle owner, const char *text, const char *caption, uint32_t style) {
        boxes.push_back({text, caption ? caption : "", style, FieldText(owner, kMessageField)});
        // Answers are used up from the front; with none left the box gets Cancel. A failing send
        // without scripted answers therefore ends after one box instead of retrying forever.
        if (answers.empty()) return kIdCancel;
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

    // Shows the dialog as a program of the suite does and runs the steps in it.
    static int Run(std::vector<DialogStep> script, std::vector<int> boxAnswers = {}) {
        WindowClass probeClass = {};
        probeClass.name = "PagerDialogProbe";
        probeClass.procedure = ProbeProcedure;
        // The result is not checked, as an earlier run in the same process may already have
        // registered the class. The check on the created window covers what matters.
        WindowClassRegister(&probeClass);
        WindowCreateInfo info = {};
        info.className = "PagerDialogProbe";
        info.text = "";
        probe = WindowCreate(&info);
        EXPECT_NE(probe, 0u);
        // The probe and this state must be in place before the hooks are set, because RunHook
        // posts to the probe and the procedure reads the steps.
        steps = std::move(script);
        nextStep = 0;
        dialog = 0;
        answers = std::move(boxAnswers);
        boxes.clear();
        DialogSetRunHook(RunHook, nullptr);
        MessageBoxSetAnswerHook(Answer);
        int result = CreateSendAlphaMessage(0);
        // The hooks are global, so they are taken out again before the probe they use is
        // destroyed.
        DialogSetRunHook(nullptr, nullptr);
        MessageBoxSetAnswerHook(nullptr);
        EXPECT_EQ(nextStep, steps.size()) << "the dialog ended before its last step";
        WindowDestroy(probe);
        return result;
    }
};
std::vector<DialogStep> DialogDriver::steps;
size_t DialogDriver::nextStep = 0;
WindowHandle DialogDriver::dialog = 0, DialogDriver::probe = 0;
std::vector<int> DialogDriver::answers;
std::vector<BoxShown> DialogDriver::boxes;

class PagerDialogTest : public PagerTest {
protected:
    // The slow-baud flag is a global that outlives a test. One that sends with the box off would
    // otherwise leave it off for the next, which may count on 300 baud.
    void SetUp() override {
        PagerTest::SetUp();
        remove(WinIniPath().c_str());
        // A new process starts with the 300-baud box on.
        pagerSettings.slowBaud = 1;
    }
    std::vector<BoxShown> &Boxes() { return DialogDriver::boxes; }
};

// Fills the fields that every send of these tests needs.
void FillPage(WindowHandle dialog, const std::string &port, const std::string &message) {
    // The password and the init string keep what the dialog opened with, so on a fresh profile the
    // send begins with ATE0.
    Type(dialog, kPortField, port);
    Type(dialog, kTerminalField, "5551234");
    Type(dialog, kPagerIdField, "123");
    Type(dialog, kMessageField, message);
}

// The first CR after the number ends the dial command. The CR LF behind it goes out once connected
// and draws the ID= prompt from the simulated terminal.
const std::string kDeliveredHi =
    "ATE0\rATDT5551234\r\r\n" + kLogOn + TapBlock("123", "HI") + kEndOfTransmission + kHangUp;

}  // namespace

TEST_F(PagerDialogTest, OpensWithDefaultsWhenTheProfileHasNoPagerSection) {
    int result = DialogDriver::Run({[](WindowHandle dialog) {
        char caption[64];
        WindowGetText(dialog, caption, sizeof caption);
        EXPECT_STREQ(caption, "Alpha Pager Message");
        EXPECT_EQ(FieldText(dialog, kPortField), "1");
        EXPECT_EQ(FieldText(dialog, kTerminalField), "");
        EXPECT_EQ(FieldText(dialog, kPasswordField), "");
        EXPECT_EQ(FieldText(dialog, kPagerIdField), "");
        EXPECT_EQ(FieldText(dialog, kInitStringField), "ATE0");
        EXPECT_EQ(FieldText(dialog, kMessageField), "");
        EXPECT_EQ(DialogIsButtonChecked(dialog, kSlowBaudBox), kButtonChecked);
        EXPECT_EQ(WindowGetFocus(), DialogGetItem(dialog, kMessageField));
        EXPECT_TRUE(WindowGetStyle(DialogGetItem(dialog, kPasswordField)) & kEditPassword);
        EXPECT_EQ(FieldText(dialog, kIdOk), "&Send");
        EXPECT_EQ(FieldText(dialog, kIdCancel), "E&xit");
        // Escape is Exit.
        PostKey(DialogGetItem(dialog, kTerminalField), kKeyEscape);
    }});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadWinIni(), "");  // nothing was written
}

TEST_F(PagerDialogTest, SendStoresTheProfileBeforeDiallingAndKeepsTheMessage) {
    ModemScript held;
    // Holding the dial answer keeps the send waiting at a known point, so that win.ini can be read
    // between the dial and everything after it.
    held.holdDial = 1;
    ModemSimulator modem(held);
    // What win.ini holds while the modem is dialling.
    std::string atDial;
    // A second thread is needed because Run occupies this one until the dialog closes. The wait is
    // limited to 1000 rounds of 10 ms, about ten seconds, and then releases the dial anyway, so a
    // dial that never comes fails the checks rather than hanging the test.
    std::thread watcher([&] {
        for (int i = 0; i < 1000 && modem.Dials() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        atDial = ReadWinIni();
        modem.ReleaseDial();
    });
    int result = DialogDriver::Run({
        [](WindowHandle dialog) {
            FillPage(dialog, "3", "HI");
            Type(dialog, kPasswordField, "s3cret");
            Click(dialog, kSlowBaudBox);  // off: 1200 baud
            Click(dialog, kIdOk);
        },
        [](WindowHandle dialog) {
            // The trace is gone, the message stays, with the caret at its end.
            EXPECT_EQ(FieldText(dialog, kMessageField), "HI");
            // Starting at 99 makes the checks below fail if the message leaves the values
            // untouched. Both must become 2, the position after the two characters of "HI".
            uint32_t start = 99, end = 99;
            WindowSendMessage(DialogGetItem(dialog, kMessageField), kMsgEditGetSelection, (uintptr_t)&start,
                              (intptr_t)&end);
            EXPECT_EQ(start, 2u);
            EXPECT_EQ(end, 2u);
            EXPECT_EQ(WindowGetFocus(), DialogGetItem(dialog, kMessageField));
            Click(dialog, kIdCancel);
        },
    });
    // The join must come before atDial is read, since the watcher thread writes it.
    watcher.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(modem.Received(), kDeliveredHi);
    struct termios line;
    // Both ends of a pseudo-terminal share their line settings on Linux, so the master shows the
    // speed the send set on the port.
    ASSERT_EQ(tcgetattr(modem.Master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), (speed_t)B1200);

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Message sent successfully");
    EXPECT_EQ(Boxes()[0].caption, "Alpha Pager");
    EXPECT_EQ(Boxes()[0].style, kBoxOk);
    // While the box shows, the trace stands below the message.
    EXPECT_EQ(Boxes()[0].messageField.rfind("HI\r\nSending message to 123 via 5551234 on COM3\r\n", 0), 0u)
        << Boxes()[0].messageField;
    EXPECT_NE(Boxes()[0].messageField.find("Got [p\r\n"), std::string::npos);

    // Stored in its order before the dial, the password only in protected form.
    size_t section = atDial.find("[Pager]");
    ASSERT_NE(section, std::string::npos) << atDial;
    std::vector<std::string> keys = {"Port=3", "Terminal=5551234", "PagerID=123", "Password=orvexdp1:",
                                     "InitString=ATE0"};
    // Each search starts where the previous key was found, which checks the order as well as the
    // presence. A missing key leaves the position alone, so the later ones are still looked for.
    size_t at = section;
    for (const std::string &key : keys) {
        size_t found = atDial.find(key, at);
        EXPECT_NE(found, std::string::npos) << key << "\n" << atDial;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(atDial.find("s3cret"), std::string::npos) << atDial;
    // Equal contents show that the send wrote nothing more to the profile after the dial.
    EXPECT_EQ(ReadWinIni(), atDial);
    char stored[256], clear[64];
    ProfileGetString("Pager", "Password", "", stored, sizeof stored, nullptr);
    ASSERT_EQ(UnprotectUserData(stored, clear, sizeof clear), 1);
    EXPECT_STREQ(clear, "s3cret");

    // A later dialog shows the box as the last send left it and the stored
    // values; changed and then left with Exit, it stores nothing.
    result = DialogDriver::Run({[](WindowHandle dialog) {
        EXPECT_EQ(DialogIsButtonChecked(dialog, kSlowBaudBox), kButtonUnchecked);
        EXPECT_EQ(FieldText(dialog, kPortField), "3");
        EXPECT_EQ(FieldText(dialog, kTerminalField), "5551234");
        EXPECT_EQ(FieldText(dialog, kPasswordField), "s3cret");
        EXPECT_EQ(FieldText(dialog, kMessageField), "");
        Type(dialog, kTerminalField, "999");
        Type(dialog, kPasswordField, "other");
        Type(dialog, kPortField, "7");
        Click(dialog, kIdCancel);
    }});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadWinIni(), atDial);
}

TEST_F(PagerDialogTest, RetryPilesUpTracesAndCancelRestoresTheMessage) {
    ModemScript noCarrier;
    // Without CONNECT in the answer the simulator stays in command mode, so each dial fails.
    noCarrier.dialAnswer = "NO CARRIER";
    ModemSimulator modem(noCarrier);
    const std::string message = "CALL ME\r\nAT HOME";
    // Retry answers the first box and dials again within the same send; Cancel answers the second
    // and ends it. The second step then finds the bare message, with both traces removed.
    int result = DialogDriver::Run(
        {
            [&](WindowHandle dialog) {
                FillPage(dialog, "3", message);
                // Return in a single-line field is Send.
                PostKey(DialogGetItem(dialog, kPagerIdField), kKeyReturn);
            },
            [&](WindowHandle dialog) { EXPECT_EQ(FieldText(dialog, kMessageField), message); },
        },
        {kIdRetry, kIdCancel});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(modem.Dials(), 2);
    struct termios line;
    ASSERT_EQ(tcgetattr(modem.Master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), (speed_t)B300);  // the box starts on
    ASSERT_EQ(Boxes().size(), 2u);  // two failures, no success
    // Counts the sending lines in a text. A retry adds its trace below the earlier one, so box 0
    // must hold one and box 1 two.
    auto traces = [](const std::string &text) {
        size_t count = 0;
        for (size_t at = text.find("Sending message to 123"); at != std::string::npos;
             at = text.find("Sending message to 123", at + 1))
            count++;
        return count;
    };
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Boxes()[i].text, "Message transmission failed.");
        EXPECT_EQ(Boxes()[i].caption, "Alpha Pager");
        EXPECT_EQ(Boxes()[i].style, kBoxRetryCancel | kBoxIconError | kBoxDefaultButton2);
        EXPECT_EQ(Boxes()[i].messageField.rfind(message + "\r\nSending message", 0), 0u);
        EXPECT_EQ(traces(Boxes()[i].messageField), i + 1) << Boxes()[i].messageField;
    }
    EXPECT_NE(ReadWinIni().find("Terminal=5551234"), std::string::npos);
}

TEST_F(PagerDialogTest, PortThatIsNoNumberSendsWithPortZero) {
    // Both texts give port 0; the digit in "x3" does not count behind a letter. No simulator runs
    // here, so the send fails and the default Cancel leaves a single box.
    for (const char *port : {"", "x3"}) {
        SCOPED_TRACE(port);
        int result = DialogDriver::Run({[&](WindowHandle dialog) {
            FillPage(dialog, port, "HI");
            Click(dialog, kIdOk);
        }});
        EXPECT_EQ(result, 0);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "Message transmission failed.");
        EXPECT_NE(Boxes()[0].messageField.find("on COM0\r\n"), std::string::npos) << Boxes()[0].messageField;
        char stored[16];
        ProfileGetString("Pager", "Port", "", stored, sizeof stored, nullptr);
        EXPECT_STREQ(stored, "0");
    }
}

TEST_F(PagerDialogTest, FieldsAreCutToTheDialogsLimits) {
    ModemSimulator modem{ModemScript{}};
    const std::string phone = "123456789012345678901234567890";  // 30 digits
    // This makes 80 characters, of which 74 are kept: "AT" and 72 times L. The simulator answers
    // OK to such a command, so the send goes on.
    const std::string init = "AT" + std::string(78, 'L');
    const std::string message(250, 'M');
    int result = DialogDriver::Run({[&](WindowHandle dialog) {
        Type(dialog, kPortField, "3");
        Type(dialog, kTerminalField, phone);
        Type(dialog, kPagerIdField, "1234567890123456789");
        Type(dialog, kPasswordField, "abcdefghijklmnopqr");
        Type(dialog, kInitStringField, init);
        Type(dialog, kMessageField, message);
        Click(dialog, kIdOk);
    }});
    EXPECT_EQ(result, 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Message sent successfully");
    // The same cuts must show on the line: 24 of 30 digits for the terminal, 14 of 19 for the
    // pager and 199 of 250 message characters.
    EXPECT_EQ(modem.Received(), init.substr(0, 74) + "\rATDT" + phone.substr(0, 24) + "\r\r\n" + kLogOn +
                                    TapBlock("12345678901234", message.substr(0, 199)) + kEndOfTransmission +
                                    kHangUp);
    struct {
        const char *key;
        std::string stored;
    } cases[] = {{"Terminal", phone.substr(0, 24)}, {"PagerID", "12345678901234"}, {"InitString", init.substr(0, 74)}};
    for (const auto &c : cases) {
        char stored[256];
        ProfileGetString("Pager", c.key, "", stored, sizeof stored, nullptr);
        EXPECT_EQ(stored, c.stored) << c.key;
    }
    char stored[256], clear[64];
    ProfileGetString("Pager", "Password", "", stored, sizeof stored, nullptr);
    ASSERT_EQ(UnprotectUserData(stored, clear, sizeof clear), 1);
    EXPECT_STREQ(clear, "abcdefghijklmn");
}

TEST_F(PagerDialogTest, PasswordIsKeptProtectedAndOldPlainValuesStillRead) {
    // Texts the profile may hold: as long as its limits allow, cut beyond them.
    ProfileWriteString("Pager", "Password", "oldplain", nullptr);
    // Reading and storing have different limits. These 31 digits show as 27 in the field, and the
    // send then stores 24 of them, which the next dialog shows.
    ProfileWriteString("Pager", "Terminal", "1234567890123456789012345678901", nullptr);
    int result = DialogDriver::Run({[](WindowHandle dialog) {
        EXPECT_EQ(FieldText(dialog, kPasswordField), "oldplain");
        EXPECT_EQ(FieldText(dialog, kTerminalField), "123456789012345678901234567");
        Type(dialog, kPortField, "0");  // no such port: the send fails at once
        Click(dialog, kIdOk);
    }});
    EXPECT_EQ(result, 0);
    std::string ini = ReadWinIni();
    EXPECT_EQ(ini.find("oldplain"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Password=orvexdp1:"), std::string::npos) << ini;
    DialogDriver::Run({[](WindowHandle dialog) {
        EXPECT_EQ(FieldText(dialog, kPasswordField), "oldplain");
        EXPECT_EQ(FieldText(dialog, kTerminalField), "123456789012345678901234");
    }});

    // A protected value that was altered does not come back at all.
    char stored[256];
    ProfileGetString("Pager", "Password", "", stored, sizeof stored, nullptr);
    std::string altered = stored;
    // Swaps the third character from the end for a different one: A becomes B, anything else
    // becomes A, so the value is sure to change. The index needs at least three characters, which
    // the prefix found above guarantees.
    altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
    ProfileWriteString("Pager", "Password", altered.c_str(), nullptr);
    DialogDriver::Run({[](WindowHandle dialog) { EXPECT_EQ(FieldText(dialog, kPasswordField), ""); }});
}
