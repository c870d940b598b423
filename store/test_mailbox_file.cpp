/*
 * Writes chosen bytes to a mailbox file, opens it and checks what the line and header readers give
 * back. The readers go on from the file position the last call left, so many checks come in pairs:
 * one call's result, then a further read that shows where it stopped. The fixture owns the handle
 * and closes what a test leaves open.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/mailbox_file.h"
#include "store/test_store_support.h"

namespace {

class MailboxFileTest : public StoreTest {
protected:
    FileHandle file = kInvalidFile;
    void Open(const std::string &bytes) {
        WriteFileBytes(selection.mailboxPath, bytes);
        file = FileOpen(selection.mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting);
        ASSERT_NE(file, kInvalidFile);
    }
    void TearDown() override {
        if (file != kInvalidFile) FileClose(file);
        StoreTest::TearDown();
    }
};

struct LineCase {
    const char *name;
    std::string bytes;
    // Counts the CR but not the LF: "0123456789\r\n" gives 10 + 1 = 11, and a lone LF gives 0, the
    // same as the end of the file.
    unsigned result;
    std::string text;
    unsigned nextResult;  // the call after
    std::string nextText;
};

TEST_F(MailboxFileTest, ReadFileLineResultsAndPieces) {
    const std::string longLine(600, 'a');
    const LineCase cases[] = {
        {"ten characters and CR LF", "0123456789\r\nnext\r\n", 11, "0123456789", 5, "next"},
        {"lone LF", "\nnext\n", 0, "", 4, "next"},
        {"only CR LF", "\r\nnext", 1, "", 4, "next"},
        {"600 bytes come in pieces", longLine + "\r\n", 512, longLine.substr(0, 513), 88,
         std::string(87, 'a')},
        {"last line without line end", "last", 4, "last", 0, ""},
        {"empty file", "", 0, "", 0, ""},
        {"NUL ends a line", std::string("ab\0cd\n", 6), 2, "ab", 2, "cd"},
        {"CR inside a line cuts the text", "ab\rcd\n", 5, "ab", 0, ""},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.bytes);
        // Room for a cut piece and its NUL: with limit 512 the text is 513 characters though the
        // result says 512. Of 600 letters 87 are then left, which with the CR make the next result
        // 88.
        char buffer[512 + 2];
        EXPECT_EQ(ReadFileLine(file, buffer, 512), c.result);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(ReadFileLine(file, buffer, 512), c.nextResult);
        EXPECT_EQ(std::string(buffer), c.nextText);
        FileClose(file);
        file = kInvalidFile;
    }
}

TEST_F(MailboxFileTest, ReadHeaderFieldJoinsContinuationsAndStopsAtTheBody) {
    Open("Subject: one\r\n two\r\nTo: x@y\r\n\r\nX-Body: only in the body\r\n");
    char buffer[512 + 2];
    ASSERT_EQ(ReadHeaderField(file, "subject:", buffer, 512), 1);
    // The name is matched without regard to case but returned as the file spells it. One of the
    // two spaces is the continuation's own, the other comes from the join.
    EXPECT_STREQ(buffer, "Subject: one  two");
    char line[512 + 2];
    ReadFileLine(file, line, 512);
    EXPECT_STREQ(line, "To: x@y");  // left at the start of the next field's line

    FileSeek(file, 0, kSeekBegin);
    EXPECT_EQ(ReadHeaderField(file, "X-Body:", buffer, 512), 0);

    // The field just before the empty line consumes that line.
    FileSeek(file, 0, kSeekBegin);
    ASSERT_EQ(ReadHeaderField(file, "TO:", buffer, 512), 1);
    EXPECT_STREQ(buffer, "To: x@y");
    ReadFileLine(file, line, 512);
    EXPECT_STREQ(line, "X-Body: only in the body");
}

TEST_F(MailboxFileTest, ReadHeaderFieldLeavesAContinuationThatDoesNotFit) {
    Open("Subject: 0123456789\r\n abcdefghij\r\n\r\n");
    // The first line takes 19 characters and the continuation 11 more, past the limit of 24, so
    // the field ends early and still counts as found.
    char buffer[24 + 2];
    ASSERT_EQ(ReadHeaderField(file, "Subject:", buffer, 24), 1);
    EXPECT_STREQ(buffer, "Subject: 0123456789");
    char line[512 + 2];
    ReadFileLine(file, line, 512);
    EXPECT_STREQ(line, " abcdefghij");
}

TEST_F(MailboxFileTest, ReadBufferedLineHandsOutEveryByteInLinesAndPieces) {
    std::string bytes = "From a\r\n" + std::string(3000, 'x') + "\nshort\r\nlast";
    Open(bytes);
    // carry and carryCount hold state between calls, so the same ones go into each call for one
    // file, starting from a count of 0.
    char carry[kCarrySize];
    uint32_t carryCount = 0, total = 0;
    char line[1024];
    std::string joined;
    std::vector<int> lengths;
    int n;
    while ((n = ReadBufferedLine(file, line, carry, &carryCount, &total, sizeof line)) >= 0) {
        ASSERT_LE(n, 1023);
        EXPECT_EQ(std::string(line).size(), (size_t)n);
        lengths.push_back(n);
        joined.append(line, (size_t)n);
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(carryCount, 0u);
    // The 3001-byte line comes as 1023 + 1023 + 955.
    EXPECT_EQ(lengths, (std::vector<int>{8, 1023, 1023, 955, 7, 4}));
}

TEST_F(MailboxFileTest, ReadBufferedLineDistrustsADamagedCarryCount) {
    Open("abc\n");
    char carry[kCarrySize] = {};
    uint32_t carryCount = 100000, total = 0;
    char line[64];
    // The file has only 4 bytes, so 63, a full line buffer less its NUL, shows that the count is
    // brought into range, not reset to 0.
    EXPECT_EQ(ReadBufferedLine(file, line, carry, &carryCount, &total, sizeof line), 63);
    EXPECT_LE(carryCount, kCarrySize);
}

TEST_F(MailboxFileTest, MailboxFileSizeOfPresentAndMissingFiles) {
    WriteFileBytes(selection.mailboxPath, "12345");
    EXPECT_EQ(MailboxFileSize(selection.mailboxPath), 5u);
    EXPECT_EQ(MailboxFileSize("C:\\mail\\joe\\missing.mbx"), 0u);
}

}  // namespace
