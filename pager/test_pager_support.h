// Test support for the pager: each test program runs under its own machine
// root with waits shortened twenty times, and reads its trace from a log window.
#pragma once
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/test_root.h"
#include "platform/windows.h"

constexpr unsigned kTimeScale = 20;

inline std::string WindowText(WindowHandle window) {
    std::string text(WindowGetTextLength(window) + 1, '\0');
    text.resize(WindowGetText(window, text.data(), text.size()));
    return text;
}

class PagerTest : public ::testing::Test {
protected:
    WindowHandle logWindow = 0;
    void SetUp() override {
        setenv("ORVEX_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
        logWindow = NewLogWindow();
        ASSERT_NE(logWindow, 0u);
    }
    void TearDown() override {
        if (logWindow) WindowDestroy(logWindow);
    }
    static WindowHandle NewLogWindow() {
        WindowCreateInfo info = {};
        info.className = "EDIT";
        info.text = "";
        info.style = kEditMultiLine | kEditAutoVerticalScroll | kEditWantReturn;
        return WindowCreate(&info);
    }
    std::string Log() { return WindowText(logWindow); }
};

// The bytes a page puts on the line, piece by piece.
inline std::string TapBlock(const std::string &digits, const std::string &message) {
    std::string block = "\x02" + digits + "\r" + message + "\r\x03";
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    block += (char)('0' + ((sum >> 8) & 15));
    block += (char)('0' + ((sum >> 4) & 15));
    block += (char)('0' + (sum & 15));
    return block + "\r";
}
const std::string kLogOn = "\x1bPG1\r";
const std::string kEndOfTransmission = "\x04\r";
const std::string kHangUp = "+++ATH0\r";
