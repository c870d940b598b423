/*
 * Checks the building blocks of a page without a modem: the framed block and its checksum, the
 * line speed lookup, the dial command formatter and the log window. Most tests walk a table of
 * inputs and expected results. A block is built first and the checksum is then appended in the
 * same buffer, so the tests keep that order.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pager/log_window.h"
#include "pager/numeric_page.h"
#include "pager/serial_line.h"
#include "pager/tap_block.h"
#include "pager/test_pager_support.h"

// GoogleTest takes ownership of the environment, so nothing deletes it here. The static pointer
// exists to make the registration run during start-up, before the tests.
static ::testing::Environment *const pagerRoot = ::testing::AddGlobalTestEnvironment(new TestMachineRoot);

// STX 2, "123" 150, CR 13, "HI" 145, CR 13 and ETX 3 add up to 326, which is 0x146. The frame is 9
// bytes; three checksum digits and a CR make 13.
TEST(TapBlock, PagerIdOneTwoThreeAndHiGiveChecksumOfSum326) {
    char block[kTapBlockSize];
    ASSERT_EQ(BuildTapBlock(block, "123", "HI"), 9u);
    ASSERT_EQ(AppendTapChecksum(block), 13u);
    // The literals are split because a hex escape swallows following hex digits: "\x02123" would
    // be one escape.
    EXPECT_EQ(std::string(block), std::string("\x02" "123\rHI\r\x03" "146\r"));
}

// The id keeps digits alone. In the message a CR LF pair becomes one space, while a tab, other
// control codes and bytes from 0x80 up vanish; 0x7f stays.
TEST(TapBlock, KeepsDigitsAndPrintableText) {
    struct Case {
        const char *pagerId, *message, *fields;
    } cases[] = {
        {"1-2-3", "HI", "123\rHI"},
        {"ABC", "x", "\rx"},
        {"555 0123", "A\r\nB", "5550123\rA B"},
        {"42", "tab\there \xe9t\xff\x7f~ ", "42\rtabhere t\x7f~ "},
        {"7", "\x01\x1b\x1f", "7\r"},
    };
    for (const Case &c : cases) {
        char block[kTapBlockSize];
        size_t length = BuildTapBlock(block, c.pagerId, c.message);
        std::string expected = "\x02";
        expected += c.fields;
        expected += "\r\x03";
        EXPECT_EQ(std::string(block, length), expected) << c.pagerId;
    }
}

TEST(TapBlock, ChecksumTakesTheLowTwelveBitsOfTheSum) {
    // 400 tildes and the frame sum to 50431 = 0xC4FF: the 0xC is dropped.
    char block[kTapBlockSize];
    ASSERT_NE(BuildTapBlock(block, "", std::string(400, '~').c_str()), 0u);
    size_t length = AppendTapChecksum(block);
    // Each digit is '0' plus four bits, so 4, F, F become '4', '?', '?': 0x30 + 15 is 0x3f, not a
    // letter.
    EXPECT_EQ(std::string(block + length - 4), "\x34\x3f\x3f\r");

    // A message that leaves no room for the frame is refused, never cut.
    EXPECT_EQ(BuildTapBlock(block, "123", std::string(kTapBlockSize, 'x').c_str()), 0u);
    // Without an ETX there is no end of frame to sum up to, and the result is 0.
    char noEtx[kTapBlockSize] = "\x02" "12\rHI";
    EXPECT_EQ(AppendTapChecksum(noEtx), 0u);
}

// Small codes pick a table entry and values from 300 up are taken as the speed itself. Those
// between, and -1, fall back to 300 for alpha pages and 1200 for numeric ones.
TEST(PagerLine, BaudTable) {
    struct Case {
        int baud;
        uint32_t alpha, numeric;
    } cases[] = {{0, 300, 300},       {1, 1200, 1200},     {2, 2400, 2400},     {5, 14400, 14400},
                 {9, 115200, 115200}, {10, 300, 1200},     {100, 300, 1200},    {299, 300, 1200},
                 {-1, 300, 1200},     {300, 300, 300},     {1200, 1200, 1200},  {28800, 28800, 28800}};
    for (const Case &c : cases) {
        EXPECT_EQ(BaudRateFor(c.baud, kAlphaPage), c.alpha) << c.baud;
        EXPECT_EQ(BaudRateFor(c.baud, kNumericPage), c.numeric) << c.baud;
    }
}

// Both values arrive as plain integers and the conversion decides how each is read: -12 under %05d
// gives "-0012", and "ab" under %-3s gives "ab ".
TEST(PagerLine, DialFormatTakesTwoTypedValues) {
    const char *number = "5551234";
    struct Case {
        const char *format;
        uintptr_t first, second;
        const char *expect;  // null: refused
    } cases[] = {
        {"ATDT%s,,,,%u", (uintptr_t)number, 42, "ATDT5551234,,,,42"},
        {"ATDT%lu@%s", 7, (uintptr_t)number, "ATDT7@5551234"},
        {"ATDT%05d%%%-3s|", (uintptr_t)-12, (uintptr_t)"ab", "ATDT-0012%ab |"},
        {"%x%X%o%c", 255, 8, nullptr},
        {"%x%X", 255, 0xabc, "ffABC"},
        {"ATDT%.3s", (uintptr_t)number, 0, "ATDT555"},
        {"ATDT%s", 0, 0, "ATDT(null)"},
        {"ATDT%n", 0, 0, nullptr},
        {"ATDT%*d", 3, 4, nullptr},
        {"ATDT%f", 0, 0, nullptr},
        {"ATDT%", 0, 0, nullptr},
        {"ATDT%u%u%u", 1, 2, nullptr},
        {"ATDT%300u", 1, 2, nullptr},
    };
    for (const Case &c : cases) {
        // One byte less than the full command size, which leaves room for the CR.
        char out[kDialCommandSize - 1];
        size_t length = FormatDialCommand(c.format, c.first, c.second, out, sizeof out);
        if (c.expect) {
            EXPECT_EQ(std::string(out, length), c.expect) << c.format;
        } else {
            EXPECT_EQ(length, 0u) << c.format;
        }
    }
    // The whole command and its CR must fit: 122 characters do, 123 do not.
    char out[kDialCommandSize - 1];
    // 4 + 118 is 122. The temporary string lives until the whole call has finished, so its pointer
    // stays valid.
    EXPECT_EQ(FormatDialCommand("ATDT%s", (uintptr_t)std::string(118, '1').c_str(), 0, out, sizeof out), 122u);
    EXPECT_EQ(FormatDialCommand("ATDT%s", (uintptr_t)std::string(119, '1').c_str(), 0, out, sizeof out), 0u);
}

TEST_F(PagerTest, LogWindowShowsControlCodesAndAppendsAtTheEnd) {
    LogToWindow(logWindow, "sending \"\x1bPG1\r\"\r\n");
    // Wherever the caret stands, the next text goes to the end.
    WindowSendMessage(logWindow, kMsgEditSetSelection, 0, 3);
    LogToWindow(logWindow, "\x02\x06\x15\x7f\x80\xff\t|");
    EXPECT_EQ(Log(), "sending \"<27>PG1\r\"\r\n<02><06><21>\x7f<128><255><09>|");

    WindowSetText(logWindow, "");
    LogToWindow(logWindow, std::string(2000, 'x').c_str());
    EXPECT_EQ(Log().size(), 1023u);
    WindowSetText(logWindow, "");
    // Each escape is shown as four characters, "<27>", so 1020 of them would need 4080. The limit
    // therefore applies to the expanded text.
    LogToWindow(logWindow, std::string(1020, '\x1b').c_str());
    EXPECT_EQ(Log().size(), 1023u);

    // No window, or a handle that names none, takes nothing and breaks nothing.
    LogToWindow(0, "nothing");
    LogToWindow(0x7ffffff0u, "nothing");
    LogFormat(0x7ffffff0u, "%s", "nothing");
}
