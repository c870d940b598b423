/*
 * Runs FValidDir over a table of paths with the expected result for each, and names the path when
 * a case fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "setupkit/valid_dir.h"

TEST(ValidDir, FullDirectoryNamesOnly) {
    // The drive part takes 3 characters, so 252 more give 255, the longest path accepted, and 253
    // give 256, the first one refused. Both strings must outlive the table, which keeps only
    // pointers into them.
    std::string longName = "C:\\" + std::string(252, 'a');
    std::string tooLong = "C:\\" + std::string(253, 'a');
    struct {
        const char *path;
        int valid;
    } cases[] = {
        {"C:\\ORVEX", 1},
        {"c:\\orvex\\", 1},
        {"D:\\Program Files\\Orvex Mail", 1},
        {"C:/ORVEX/mail", 1},
        {"C:\\", 1},
        {"/srv/orvex", 1},
        {"/srv/orvex/", 1},
        {"", 0},
        {"ORVEX", 0},                 // relative
        {"\\ORVEX", 0},               // no drive
        {"C:ORVEX", 0},               // drive-relative
        {"\\\\server\\share\\ORVEX", 0},
        {"1:\\ORVEX", 0},
        {"C:\\OR*VEX", 0},
        {"C:\\ORVEX?", 0},
        {"C:\\a|b", 0},
        {"C:\\a\"b", 0},
        {"C:\\a:b", 0},
        {"C:\\a<b>", 0},
        {"C:\\ORVEX\\\\mail", 0},     // an empty name
        {"C:\\ORVEX\\\\", 0},
        {"C:\\ORVEX\\..\\mail", 0},
        {"C:\\ORVEX\\.", 0},
        {"C:\\ORVEX.", 0},
        {"C:\\ORVEX ", 0},
        {"C:\\OR\tVEX", 0},
        {longName.c_str(), 1},
        {tooLong.c_str(), 0},
    };
    for (const auto &each : cases) EXPECT_EQ(FValidDir(each.path), each.valid) << "\"" << each.path << "\"";
    // Null stands outside the table because the loop streams each path into its failure message.
    EXPECT_EQ(FValidDir(nullptr), 0);
}
