// Test support for the setup toolkit: the dialog library from the build's
// bin directory, a fresh frame, files written and read whole.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "setupkit/copy_list.h"
#include "setupkit/setup_answers.h"
#include "setupkit/setup_dialogs.h"
#include "setupkit/setup_frame.h"
#include "setupkit/setup_script.h"
#include "setupkit/symbol_table.h"

inline std::string SetupUiFile() {
    const char *bin = getenv("ORVEX_BIN");
    return bin ? std::string(bin) + "/setupuien.LRC" : std::string("setupuien.LRC");
}

inline void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string SymbolText(const char *name) {
    char value[512];
    CbGetSymbolValue(name, value, sizeof value);
    return value;
}

// A fresh frame, symbols and answers for each test; everything removed after.
struct ToolkitTest : testing::Test {
    void SetUp() override {
        SetupSymbolsClear();
        SetupAnswersReset();
        unsetenv("ORVEX_SETUP_ANSWERS");
        ASSERT_EQ(InitializeFrame(""), 1);
        ASSERT_TRUE(FInitializeInstall(HinstFrame(), HwndFrame()));
        SetupScriptTakeReactivation();
    }
    void TearDown() override {
        TerminateInstall();
        TerminateFrame();
        SetupAnswersReset();
        SetupSymbolsClear();
        SetupCopySetProgressHook(nullptr, nullptr);
    }
    // A directory of its own under the machine root.
    std::string Directory(const char *name) {
        std::string path = std::string(MachineRoot()) + "/" + name;
        mkdir(path.c_str(), 0777);
        return path;
    }
};
