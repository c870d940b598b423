/*
 * Checks that program groups and their items are kept as files under the machine root: a group is
 * a directory with a .directory file, an item is a desktop entry belonging to it. The single test
 * builds one group step by step, and later checks rely on the items left by earlier calls, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "setupkit/program_groups.h"
#include "setupkit/test_support.h"

namespace {

// Gives "" when ProgManItemFile fails, so a search in the result finds nothing and the expectation
// reports it.
std::string ItemText(const char *group, const char *title) {
    char file[1024];
    if (!ProgManItemFile(group, title, file, sizeof file)) return "";
    return ReadFile(file);
}

TEST(ProgramGroups, ItemsAreDesktopEntriesOfTheGroup) {
    // The group does not exist yet, so the item is refused; this has to run before the group is
    // created.
    EXPECT_FALSE(FCreateProgManItem("Orvex", "Orvex Monitor", "C:\\ORVEX\\watchview.exe", "", 1024));
    ASSERT_TRUE(FCreateProgManGroup("Orvex", "", 1));
    ASSERT_TRUE(FCreateProgManGroup("Orvex", "", 1));  // again: still there
    EXPECT_TRUE(FShowProgManGroup("Orvex", "1", 1));
    EXPECT_FALSE(FShowProgManGroup("Nothing", "1", 1));
    char directory[1024];
    ASSERT_TRUE(ProgManGroupDirectory("Orvex", directory, sizeof directory));
    EXPECT_EQ(std::string(directory), std::string(MachineRoot()) + "/progman/Orvex");
    EXPECT_NE(ReadFile(std::string(directory) + "/.directory").find("Type=Directory\nName=Orvex\n"), std::string::npos);

    ASSERT_TRUE(FCreateProgManItem("Orvex", "Orvex Monitor", "C:\\ORVEX\\watchview.exe", "", 1024));
    std::string entry = ItemText("Orvex", "Orvex Monitor");
    std::string native = std::string(MachineRoot()) + "/drive_c/ORVEX";
    // Exec and Path hold the native path, with drive C: mapped to drive_c under the machine root,
    // while X-Orvex-Command keeps the original command with its backslashes doubled. The leading
    // "\n" ties a match to the start of a line.
    for (std::string line : {std::string("[Desktop Entry]\n"), std::string("\nType=Application\n"),
                             std::string("\nName=Orvex Monitor\n"), "\nExec=" + native + "/watchview.exe\n",
                             "\nPath=" + native + "\n", std::string("\nX-Orvex-Command=C:\\\\ORVEX\\\\watchview.exe\n")})
        EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;

    // A path with blanks is quoted in Exec, its arguments kept.
    ASSERT_TRUE(FCreateProgManItem("Orvex", "Orvex Release Notes", "\"/srv/Orvex Mail/notes.txt\" -view", "", 1024));
    EXPECT_NE(ItemText("Orvex", "Orvex Release Notes").find("\nExec=\"/srv/Orvex Mail/notes.txt\" -view\n"),
              std::string::npos);

    // Without the replace option an existing item stays as it is.
    ASSERT_TRUE(FCreateProgManItem("Orvex", "Orvex Monitor", "C:\\OTHER\\watchview.exe", "", 0));
    // The call above reports success even though it changed nothing, so its result does not tell
    // whether the entry was written.
    EXPECT_NE(ItemText("Orvex", "Orvex Monitor").find("C:\\\\ORVEX\\\\watchview.exe"), std::string::npos);
    ASSERT_TRUE(FCreateProgManItem("Orvex", "Orvex Monitor", "C:\\OTHER\\watchview.exe", "", 1024));
    EXPECT_NE(ItemText("Orvex", "Orvex Monitor").find("C:\\\\OTHER\\\\watchview.exe"), std::string::npos);

    // A title or group name becomes part of a path and a line of the entry, so separators, "..",
    // an empty name and line breaks are refused for both.
    for (const char *bad : {"", "..", "a/b", "a\\b", "line\nbreak"}) {
        EXPECT_FALSE(FCreateProgManItem("Orvex", bad, "C:\\ORVEX\\x.exe", "", 1024)) << bad;
        EXPECT_FALSE(FCreateProgManGroup(bad, "", 1)) << bad;
    }
}

}  // namespace
