// Test support for the setup dialog library: the library loaded by file name
// from the build's bin directory, a frame window that parents the toolkit's
// dialogs, and the clicks and keys a person gives a dialog.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/modules.h"
#include "setupkit/setup_script.h"
#include "setupkit/symbol_table.h"

// With ORVEX_BIN set to "out/bin" the result is "out/bin/setupuien.LRC".
inline std::string SetupUiPath() {
    const char *bin = getenv("ORVEX_BIN");
    // Without the build's bin directory, the bare name finds it beside the test program.
    return bin ? std::string(bin) + "/setupuien.LRC" : std::string("setupuien.LRC");
}

// The static loads the library once, on the first call, and the tests of a program share the
// handle. A failed load is remembered too, so each later SetUp stops at its null check.
inline ModuleHandle SetupUiLibrary() {
    static ModuleHandle library = ModuleLoad(SetupUiPath().c_str());
    return library;
}

inline intptr_t FrameProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return WindowDefaultProcedure(window, message, wParam, lParam);
}

// Gives each test an empty symbol table and a new frame window. Open and OpenTemplate store the
// handle in dialog, and Item, Text, Click and Pump work on that one, so opening a second dialog
// redirects them. Test files alias this type to name their suites. Posted input has taken effect
// when a helper returns, because the helpers pump the queue themselves.
struct SetupDialogTest : testing::Test {
    WindowHandle frame = 0;
    WindowHandle dialog = 0;

    void SetUp() override {
        ASSERT_NE(SetupUiLibrary(), nullptr) << SetupUiPath();
        SetupSymbolsClear();
        SetupSymbolSetWriteFault(nullptr);
        NewFrame();
        // The result is dropped on purpose: taking it clears a request left by an earlier test.
        SetupScriptTakeReactivation();
    }
    // A fresh frame window in place of the old one, for tests that lose theirs.
    void NewFrame() {
        if (frame && WindowIsValid(frame)) WindowDestroy(frame);
        dialog = 0;
        WindowClass frameClass = {};
        frameClass.name = "SetupTestFrame";
        frameClass.procedure = FrameProcedure;
        // This runs again for every frame under the same class name. Its result is not checked;
        // the handle from WindowCreate decides whether the frame is usable.
        WindowClassRegister(&frameClass);
        WindowCreateInfo info = {};
        info.className = "SetupTestFrame";
        info.text = "Setup";
        info.style = kStyleOverlappedWindow | kStyleVisible;
        info.width = 640;
        info.height = 480;
        frame = WindowCreate(&info);
        ASSERT_NE(frame, 0u);
    }
    void TearDown() override {
        FCloseHelp();
        SetupSetHelpDialog(nullptr, 0, nullptr, 0);
        // A test may already have lost its frame, as the failed write of the edit text does.
        if (WindowIsValid(frame)) WindowDestroy(frame);
        // Messages still queued are used up here, so they do not reach the next test.
        Pump();
        SetupSymbolSetWriteFault(nullptr);
        SetupSymbolsClear();
    }

    DialogProcedure Procedure(const char *name) {
        return (DialogProcedure)ModuleFindSymbol(SetupUiLibrary(), name);
    }
    // A dialog of the library with the procedure it exports by that name.
    WindowHandle Open(const char *name, const char *procedure) {
        DialogProcedure found = Procedure(procedure);
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and so need a
        // void function.
        EXPECT_NE(found, nullptr) << procedure;
        dialog = DialogCreate(SetupUiLibrary(), name, frame, found, 0);
        EXPECT_NE(dialog, 0u) << name;
        Pump();
        return dialog;
    }
    // A dialog from a template of the test, for the procedures whose dialogs the installer does not ship.
    WindowHandle OpenTemplate(const ResourceDialog &dialogTemplate, DialogProcedure procedure) {
        dialog = DialogCreateIndirect(&dialogTemplate, frame, procedure, 0);
        EXPECT_NE(dialog, 0u) << dialogTemplate.name;
        Pump();
        return dialog;
    }

    WindowHandle Item(uint32_t id) { return DialogGetItem(dialog, id); }
    void Pump() {
        WindowMessage message;
        // Runs until the queue is empty. A live dialog sees each message first, which is what
        // makes Tab and Return work as dialog keys; what it does not take is dispatched. The
        // handle is tested again for each message, because the one before may have destroyed the
        // dialog.
        while (MessagePeek(&message, 0, 1))
            if (!dialog || !WindowIsValid(dialog) || !DialogIsMessage(dialog, &message))
                MessageDispatch(&message);
    }
    void Key(WindowHandle window, uint32_t key) {
        WindowPostMessage(window, kMsgKeyDown, key, 0);
        WindowPostMessage(window, kMsgKeyUp, key, 0);
        Pump();
    }
    void Type(WindowHandle window, const std::string &text) {
        for (char each : text) {
            char upper = (char)toupper((unsigned char)each);
            // Lower-case letters and digits go as key presses, the rest as finished characters,
            // since a press without Shift cannot give a capital. So 'b' is posted as key 'B' and
            // '7' as key '7', while 'A', a space and a backslash are posted as kMsgChar.
            if ((upper >= 'A' && upper <= 'Z' && upper != each) || (each >= '0' && each <= '9')) {
                WindowPostMessage(window, kMsgKeyDown, (uintptr_t)upper, 0);
                WindowPostMessage(window, kMsgKeyUp, (uintptr_t)upper, 0);
            } else {
                WindowPostMessage(window, kMsgChar, (unsigned char)each, 0);
            }
            Pump();
        }
    }
    void Click(uint32_t id, int x = 2, int y = 2) {
        WindowHandle control = Item(id);
        ASSERT_NE(control, 0u) << id;
        WindowPostMessage(control, kMsgLeftButtonDown, 0, (intptr_t)MakeLong(x, y));
        WindowPostMessage(control, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(x, y));
        Pump();
    }
    void DoubleClick(uint32_t id, int x = 2, int y = 2) {
        // A double click begins with a complete single click, so the control also reacts to that
        // one.
        Click(id, x, y);
        WindowHandle control = Item(id);
        WindowPostMessage(control, kMsgLeftButtonDoubleClick, 0, (intptr_t)MakeLong(x, y));
        WindowPostMessage(control, kMsgLeftButtonUp, 0, (intptr_t)MakeLong(x, y));
        Pump();
    }
    std::string Text(uint32_t id) {
        char text[512];
        DialogGetItemText(dialog, id, text, sizeof text);
        return text;
    }
};

inline std::string Symbol(const char *name) {
    char value[512];
    CbGetSymbolValue(name, value, sizeof value);
    return value;
}

inline std::vector<std::string> ListSymbol(const char *name) {
    std::vector<std::string> items;
    // List items count from 1, so the last index equals the length, and an empty list skips the
    // loop.
    for (uint32_t item = 1; item <= UsGetListLength(name); item++) {
        char value[256];
        CbGetListItem(name, item, value, sizeof value);
        items.push_back(value);
    }
    return items;
}

inline void SetList(const char *name, std::initializer_list<const char *> items) {
    // Emptying the symbol first makes the items replace an earlier list instead of extending it.
    FSetSymbolValue(name, "");
    for (const char *item : items) FAddListItem(name, item);
}

constexpr uint32_t kTestChild = kStyleChild | kStyleVisible;
constexpr uint32_t kTestButton = kTestChild | kStyleTabStop | kButtonPush;
// The buttons every toolkit dialog may carry.
#define TURN_BUTTONS                                                        \
    {"BUTTON", "Continue", 403, kTestChild | kStyleTabStop | kStyleGroup | kButtonDefaultPush, 0, 120, 40, 14}, \
    {"BUTTON", "Back", 402, kTestButton, 50, 120, 40, 14},                  \
    {"BUTTON", "Exit", 424, kTestButton, 100, 120, 40, 14},                 \
    {"BUTTON", "Cancel", 2, kTestButton, 150, 120, 40, 14},                 \
    {"BUTTON", "Help", 408, kTestButton, 200, 120, 40, 14}
// The controls argument must be a real array, since sizeof on a pointer would give a wrong count.
// Two fields and TURN_BUTTONS give 7. The name also serves as the caption.
#define TEMPLATE(name, controls) \
    {name, 0, name, kStyleChild | kStyleCaption | kStyleVisible, 0, 0, 260, 140, "Helv", 8, controls, (uint32_t)(sizeof controls / sizeof controls[0])}
