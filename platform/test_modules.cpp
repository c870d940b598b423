/*
 * Loads a small test library by bare name and by Windows path, looks up its function and its
 * variable, and checks the errors for libraries and symbols that cannot be found. Handles from a
 * successful load are released by the test that made them. The library is expected beside the test
 * program, and one test copies it into the machine root, which needs the ORVEX_BIN folder from the
 * environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"

namespace {

typedef int (*AnswerProc)();

// An unset variable gives an empty string, which the test that needs the folder turns into a plain
// failure.
std::string BinDir() {
    const char *bin = getenv("ORVEX_BIN");
    return bin ? bin : "";
}

}  // namespace

TEST(Modules, LoadFindAndReleaseByBareName) {
    // A bare name is looked for beside the program, without case, ".dll" added when missing.
    for (const char *name : {"testmod.dll", "TESTMOD.DLL", "TestMod"}) {
        ModuleHandle module = ModuleLoad(name);
        ASSERT_NE(module, nullptr) << name;
        AnswerProc answer = (AnswerProc)ModuleFindSymbol(module, "TestModuleAnswer");
        ASSERT_NE(answer, nullptr) << name;
        EXPECT_EQ(answer(), 42);
        int *counter = (int *)ModuleFindSymbol(module, "testModuleCounter");
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(*counter, 7);

        EXPECT_EQ(ModuleFindSymbol(module, "NoSuchFunction"), nullptr);
        EXPECT_EQ(GetLastErrorCode(), kErrorProcNotFound);
        // Windows lets a small number stand in for the name pointer. It must be recognised by its
        // value, since reading text at address 3 would crash.
        EXPECT_EQ(ModuleFindSymbol(module, (const char *)(uintptr_t)3), nullptr);  // an ordinal
        EXPECT_EQ(GetLastErrorCode(), kErrorProcNotFound);

        char file[kMaxPath * 4];
        size_t n = ModuleFileName(module, file, sizeof file);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(file[0], '/');
        // Compares only the end of the path: it shows the name as stored on disk, whichever
        // spelling was asked for.
        EXPECT_STREQ(file + n - strlen("/testmod.dll"), "/testmod.dll");
        EXPECT_EQ(ModuleRelease(module), 1);
    }
    char program[kMaxPath * 4];
    // A null handle stands for the running program.
    EXPECT_GT(ModuleFileName(nullptr, program, sizeof program), 0u);
    EXPECT_NE(strstr(program, "platform_tests"), nullptr);
}

// A library finds its own handle from one of its addresses; the program's
// own addresses give a handle that finds the program's symbols.
TEST(Modules, ModuleOfAddressNamesTheHoldingModule) {
    ModuleHandle module = ModuleLoad("testmod.dll");
    ASSERT_NE(module, nullptr);
    void *answer = ModuleFindSymbol(module, "TestModuleAnswer");
    EXPECT_EQ(ModuleOfAddress(answer), module);
    EXPECT_EQ(ModuleOfAddress(ModuleFindSymbol(module, "testModuleCounter")), module);

    // The address of any function in this program will do; BinDir is simply at hand.
    ModuleHandle program = ModuleOfAddress((const void *)&BinDir);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(program, module);
    EXPECT_NE(ModuleFindSymbol(program, "malloc"), nullptr);
    // The library is still loaded here, so this shows that its symbols do not leak into lookups
    // through the program's handle.
    EXPECT_EQ(ModuleFindSymbol(program, "TestModuleAnswer"), nullptr);

    EXPECT_EQ(ModuleOfAddress(nullptr), nullptr);
    EXPECT_EQ(GetLastErrorCode(), kErrorModNotFound);
    EXPECT_EQ(ModuleRelease(module), 1);
}

TEST(Modules, LoadByWindowsPathUnderTheMachineRoot) {
    ASSERT_FALSE(BinDir().empty());
    std::string system32 = std::string(MachineRoot()) + "/drive_c/WINDOWS/system32";
    // mkdir makes one level at a time, so the parents come first. Failures are ignored, as the
    // folders may already exist.
    for (std::string dir : {std::string(MachineRoot()), std::string(MachineRoot()) + "/drive_c",
                            std::string(MachineRoot()) + "/drive_c/WINDOWS", system32})
        mkdir(dir.c_str(), 0777);
    {
        // The inner block closes both streams, so the copy is completely written before it is
        // loaded.
        std::ifstream from(BinDir() + "/testmod.dll", std::ios::binary);
        std::ofstream to(system32 + "/TestMod.dll", std::ios::binary);
        to << from.rdbuf();
    }
    // Each part is spelled in a different case from the disk, and the file name reported below
    // must have the spelling on disk.
    ModuleHandle module = ModuleLoad("C:\\windows\\SYSTEM32\\testmod.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(ModuleFindSymbol(module, "TestModuleAnswer"), nullptr);
    char file[kMaxPath * 4];
    ModuleFileName(module, file, sizeof file);
    EXPECT_NE(strstr(file, "/drive_c/WINDOWS/system32/TestMod.dll"), nullptr) << file;
    EXPECT_EQ(ModuleRelease(module), 1);
}

TEST(Modules, MissingAndMalformedLibrariesFail) {
    EXPECT_EQ(ModuleLoad("no-such-library.dll"), nullptr);
    EXPECT_EQ(GetLastErrorCode(), kErrorModNotFound);
    EXPECT_EQ(ModuleLoad("C:\\Nowhere\\lib.dll"), nullptr);
    EXPECT_EQ(GetLastErrorCode(), kErrorModNotFound);
    EXPECT_EQ(ModuleLoad(""), nullptr);

    std::string drive = std::string(MachineRoot()) + "/drive_c";
    mkdir(MachineRoot(), 0777);
    mkdir(drive.c_str(), 0777);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load. A file that exists but is no library gives a different error from a missing one.
    std::ofstream(drive + "/notalib.dll") << "plain text, no library\n";
    EXPECT_EQ(ModuleLoad("C:\\notalib.dll"), nullptr);
    EXPECT_EQ(GetLastErrorCode(), kErrorBadExeFormat);

    EXPECT_EQ(ModuleFindSymbol(nullptr, "TestModuleAnswer"), nullptr);
    EXPECT_EQ(ModuleRelease(nullptr), 0);
}
