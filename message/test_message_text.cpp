#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>

#include "message/message_text.h"
#include "message/test_mailbox.h"
#include "server/reply.h"
#include "server/test_loopback.h"

namespace {

// What a body range shows: its bytes up to the first line (after the first)
// that begins "From ", the first line's "From" shown as "X-F:", NULs as
// blanks, then the window [skip, skip + count).
std::string Expected(const std::string &file, uint32_t begin, uint32_t end, uint32_t skip, uint32_t count) {
    std::string text;
    if (begin < file.size()) {
        size_t stop = std::min<size_t>(end, file.size());
        for (size_t at = file.find('\n', begin); at != std::string::npos && at + 1 < stop; at = file.find('\n', at + 1)) {
            if (file.compare(at + 1, 5, "From ") == 0) {
                stop = at + 1;
                break;
            }
        }
        if (stop > begin) text = file.substr(begin, stop - begin);
        if (file.compare(begin, 5, "From ") == 0) text.replace(0, std::min<size_t>(4, text.size()), std::string("X-F:").substr(0, std::min<size_t>(4, text.size())));
    }
    for (char &c : text)
        if (c == '\0') c = ' ';
    if (skip >= text.size()) return "";
    return text.substr(skip, count);
}

class TextRangeTest : public ::testing::Test {
protected:
    Connection connection;
    Socket client = kInvalidSocket;
    void SetUp() override {
        ConnectLoopback(&connection, &client);
        SocketSetTimeouts(client, 5000, 5000);
    }
    void TearDown() override {
        if (client != kInvalidSocket) SocketClose(client);
        SocketClose(connection.socket);
        SocketCleanup();
    }
    // The bytes SendTextRange sends with separator, and its result.
    std::string Sent(FileHandle file, uint32_t begin, uint32_t end, const char *separator, uint32_t skip,
                     uint32_t count, int64_t *result_r) {
        static const std::string kMark = "\x02mark\x02";
        std::future<int64_t> sending = std::async(std::launch::async, [&] {
            int64_t result = SendTextRange(&connection, file, begin, end, separator, kTextBody, skip, count);
            SendReply(&connection, kMark.c_str(), 0);
            return result;
        });
        std::string data;
        char buffer[65536];
        while (data.size() < kMark.size() || data.compare(data.size() - kMark.size(), kMark.size(), kMark) != 0) {
            int n = SocketRecv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, (size_t)n);
        }
        *result_r = sending.get();
        return data.substr(0, data.size() >= kMark.size() ? data.size() - kMark.size() : 0);
    }
    // Checks one range both ways: read in blocks ("From " as the separator
    // takes that path) and line by line (a separator no line begins with).
    void Check(const TestMailbox &mailbox, uint32_t begin, uint32_t end, uint32_t skip, uint32_t count) {
        std::string expected = Expected(mailbox.content, begin, end, skip, count);
        for (const char *separator : {"From ", "\x01"}) {
            int64_t result = 0;
            std::string got = Sent(mailbox.file, begin, end, separator, skip, count, &result);
            ASSERT_EQ(got, expected) << "begin " << begin << " end " << end << " skip " << skip << " count "
                                     << count << " separator " << (separator[0] == 'F' ? "From" : "none");
            int64_t wanted = begin < mailbox.content.size() ? (int64_t)expected.size() : -1;
            ASSERT_EQ(result, wanted);
        }
    }
};

TEST_F(TextRangeTest, StopsAtTheNextFromLineWhereverTheBlocksEnd) {
    // Stop lines, NULs and long lines on both sides of the block edges.
    using namespace std::string_literals;
    std::string text = "From a@b Mon\r\nFrom: x\r\n\r\nbody\0line\r\n>From quoted\r\nFrom\r\n\0"s;
    while (text.size() < 131072 - 3) text += "line of text " + std::to_string(text.size()) + "\r\n";
    text.resize(131072 - 3);
    text += "\r\nFrom next@x\r\n";  // the stop line straddles the first block's end
    size_t second = text.size() - 13;
    text += std::string(3000, 'L') + "\r\n";  // longer than a line piece
    while (text.size() < 600000) text += "more " + std::to_string(text.size()) + "\n";
    text += "Fro";
    TestMailbox mailbox(text);
    ASSERT_NE(mailbox.file, kInvalidFile);
    uint32_t size = (uint32_t)text.size();
    struct Case {
        uint32_t begin, end, skip, count;
    } cases[] = {
        {0, size, 0, UINT32_MAX},                 // the first message: stops at the straddling line
        {0, (uint32_t)second + 2, 0, UINT32_MAX}, // the range ends inside the stop line's "From "
        {0, (uint32_t)second, 100, 130000},       // a window inside, ending at the block's edge
        {0, 3, 0, UINT32_MAX},                    // shorter than "From "
        {1, size, 0, UINT32_MAX},                 // not at a "From " line
        {(uint32_t)second, size, 0, UINT32_MAX},  // the next message: X-F: and all to the end
        {(uint32_t)second, size, 2, 5},           // a window across the X-F: bytes
        {(uint32_t)second + 6, size, 300000, UINT32_MAX},
        {size - 2, size, 0, UINT32_MAX},          // the very end of the file
        {size, size + 10, 0, UINT32_MAX},         // nothing to read: -1
        {5, 5, 0, UINT32_MAX},                    // an empty range
    };
    for (const Case &c : cases) Check(mailbox, c.begin, c.end, c.skip, c.count);
}

TEST_F(TextRangeTest, RandomTextsAgreeWithTheLineWalk) {
    std::mt19937 random(20261221);
    const char *pieces[] = {"From ", "From", "\r\n", "\n", "\r", "F", "rom ", "x", "\0", ">From ", "text "};
    for (int round = 0; round < 40; round++) {
        std::string text;
        size_t size = random() % 2 ? random() % 2000 : 260000 + random() % 10000;
        while (text.size() < size) {
            const char *piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
            if (piece[0] == '\0') text.push_back('\0');
            else text += piece;
            if (random() % 50 == 0) text += std::string(random() % 3000, 'w');
        }
        TestMailbox mailbox(text);
        ASSERT_NE(mailbox.file, kInvalidFile);
        for (int i = 0; i < 4; i++) {
            uint32_t begin = (uint32_t)(random() % (text.size() + 1));
            if (i == 0 && !mailbox.offsets.empty()) begin = mailbox.offsets[random() % mailbox.offsets.size()];
            uint32_t end = begin + (uint32_t)(random() % (text.size() - begin + 8));
            uint32_t skip = random() % 3 ? 0 : (uint32_t)(random() % 3000);
            uint32_t count = random() % 2 ? UINT32_MAX : (uint32_t)(random() % 300000);
            Check(mailbox, begin, end, skip, count);
        }
    }
}

// SkipPlainLines as a line-by-line walk: the lines it may pass over.
uint32_t SkipLineByLine(TextLineReader *reader, char first, char second, int64_t limit) {
    uint32_t passed = 0;
    while (reader->used < reader->have) {
        const char *start = reader->chunk + reader->used;
        if (*start == first || *start == second) break;
        const char *newline = (const char *)memchr(start, '\n', reader->have - reader->used);
        if (newline == nullptr) break;
        uint32_t length = (uint32_t)(newline - start) + 1;
        if (reader->chunkStart + reader->used + length > limit) break;
        reader->used += length;
        passed++;
    }
    return passed;
}

TEST(SkipPlainLines, PassesTheSameLinesAsALineByLineWalk) {
    std::mt19937 random(7);
    const char *pieces[] = {"\r\n", "\n", "From ", "--b", "F", "-", "abcdefgh", "base64+/", "x", "\nF\n", "\n-\n"};
    for (int round = 0; round < 30; round++) {
        std::string text;
        size_t size = 1000 + random() % 20000;
        while (text.size() < size) {
            text += pieces[random() % (sizeof pieces / sizeof *pieces)];
            if (random() % 40 == 0) text += std::string(random() % 2500, 'w');  // longer than a chunk
        }
        TestMailbox mailbox(text);
        ASSERT_NE(mailbox.file, kInvalidFile);
        ASSERT_GE(FileSeek(mailbox.file, 0, kSeekBegin), 0);
        TextLineReader reader;
        ASSERT_EQ(StartTextLines(&reader, mailbox.file), 1);
        std::string_view line;
        int64_t position = 0;
        int atLineStart = 1;
        int steps = 0;
        for (;;) {
            if (atLineStart) {
                char first = random() % 2 ? 'F' : '-';
                char second = random() % 2 ? first : 'F';
                int64_t limit = random() % 3 ? INT64_MAX : (int64_t)(random() % (text.size() + 100));
                TextLineReader model = reader;
                uint32_t expected = SkipLineByLine(&model, first, second, limit);
                uint32_t passed = SkipPlainLines(&reader, first, second, limit);
                ASSERT_EQ(passed, expected) << "round " << round << " at " << reader.chunkStart + reader.used;
                ASSERT_EQ(reader.used, model.used) << "round " << round;
            }
            if (!NextTextLine(&reader, &line, &position)) break;
            ASSERT_EQ(text.compare((size_t)position, line.size(), line), 0);
            atLineStart = line.back() == '\n';
            steps++;
        }
        EXPECT_GT(steps, 0);
    }
}

TEST(SkipPlainLines, StopsAtALineInTheLastBytesOfAChunk) {
    // Lines of 40 bytes, then one that begins with the letter a few bytes
    // before the chunk's end, where the wide search has handed over.
    for (size_t at : {kTextChunkSize - 40, kTextChunkSize - 9, kTextChunkSize - 2}) {
        for (char letter : {'F', '-'}) {
            std::string text;
            while (text.size() + 40 <= at) text += std::string(39, 'a') + "\n";
            text += std::string(at - text.size() - 1, 'b') + "\n";
            text += std::string(1, letter) + "x\n" + std::string(100, 'c') + "\n";
            TestMailbox mailbox(text);
            ASSERT_NE(mailbox.file, kInvalidFile);
            ASSERT_GE(FileSeek(mailbox.file, 0, kSeekBegin), 0);
            TextLineReader reader;
            ASSERT_EQ(StartTextLines(&reader, mailbox.file), 1);
            std::string_view line;
            int64_t position = 0;
            ASSERT_EQ(NextTextLine(&reader, &line, &position), 1);  // fills the chunk
            EXPECT_EQ(SkipPlainLines(&reader, 'F', letter == 'F' ? '-' : letter, INT64_MAX),
                      (uint32_t)(at / 40))  // the first line was taken
                << at;
            EXPECT_EQ(reader.used, at) << at << " " << letter;
        }
    }
}

}  // namespace
