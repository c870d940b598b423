// The data half of APPEND, fed through the dispatcher as a connection thread
// feeds it: the bytes stored, the index record, and the mailbox after failed
// writes and after a connection that ends inside the literal.
#include <algorithm>
#include <string>

#include "mailbox/append.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "server/dispatcher.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"
#include "server/test_session_support.h"

namespace {

const std::string kOld = Message("", "old mail\r\n");

class AppendTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        connection.state = ConnectionState::Authenticated;
        CopyTextCut(connection.userName, sizeof connection.userName, "alice");
        CopyTextCut(connection.host.hostName, sizeof connection.host.hostName, "example.org");
        WriteFileBytes(connection.selection.mailboxPath, kOld);
        IndexImage image;
        image.header.count = 1;
        image.header.coveredSize = (uint32_t)kOld.size();
        image.header.lastUid = 7;
        image.header.formatMark = kIndexFormatMark;
        image.records.push_back(IndexRecord{1, 0, 7, 100, 5, kFlagSeen, 0, 0});
        WriteIndexImage(connection.selection.indexPath, image);
    }
    void TearDown() override {
        FaultClear();
        AbandonAppend(&connection);
        SessionTest::TearDown();
    }
    // As after "a1 APPEND INBOX (flags) {n}" and the continuation request.
    void Announce(size_t length, const char *flags = "") {
        CopyTextCut(connection.command.tag, sizeof connection.command.tag, "a1");
        CopyTextCut(connection.command.appendPath, sizeof connection.command.appendPath, connection.selection.mailboxPath);
        CopyTextCut(connection.command.appendFlags, sizeof connection.command.appendFlags, flags);
        connection.command.literalLength = (int)length;
        connection.command.continuation = ContinuationState::AppendLiteral;
    }
    // Hands bytes to the dispatcher in reads of at most the input limit.
    void Feed(const std::string &bytes) {
        size_t at = 0;
        while (at < bytes.size() && !connection.closing) {
            size_t room = (size_t)(kInputReadLimit - connection.inputLength);
            size_t n = std::min(room, bytes.size() - at);
            memcpy(connection.input + connection.inputLength, bytes.data() + at, n);
            connection.inputLength += (int)n;
            at += n;
            connection.input[connection.inputLength] = '\0';
            if (memchr(connection.input, '\n', (size_t)connection.inputLength) != nullptr ||
                connection.inputLength >= kLineLimit)
                while (!connection.closing && CommandDispatcher(&connection) > 0) {
                }
        }
    }
    std::string LockPath() {
        char path[256];
        LockFileName(connection.selection.mailboxPath, path, sizeof path);
        return path;
    }
    std::string Appended() { return ReadFileBytes(connection.selection.mailboxPath).substr(kOld.size()); }
};

// What the client sends as the literal, and what the mailbox gains after the
// separator line that the server writes when the literal has none.
struct StoredCase {
    const char *name;
    std::string literal;
    std::string stored;  // after the server's separator line, or whole when separatorSent
    bool separatorSent;
};

TEST_F(AppendTest, StoresTheLiteralWithSeparatorQuotingAndClosingLine) {
    std::string longLine(2500, 'x');
    longLine.replace(1200, 5, "From ");  // not at a line start: left alone
    const StoredCase cases[] = {
        {"three lines", "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n\r\n", false},
        {"body From quoted", "Subject: a\r\n\r\nFrom here\r\n>From there\r\n",
         "Subject: a\r\n\r\n>From here\r\n>From there\r\n\r\n", false},
        {"own separator", "From bob@b Mon Dec 21 09:00:00 2026\r\nSubject: a\r\n\r\nFrom x\r\n",
         "From bob@b Mon Dec 21 09:00:00 2026\r\nSubject: a\r\n\r\n>From x\r\n\r\n", true},
        {"lone LF lines kept", "Subject: a\n\nbody\nFrom y\n", "Subject: a\n\nbody\n>From y\n\r\n", false},
        {"LF LF pairs", "Subject: a\n\n\n\nb\n", "Subject: a\n\n\n\nb\n\r\n", false},
        {"overlong line", "Subject: a\r\n\r\n" + longLine + "\r\nend\r\n",
         "Subject: a\r\n\r\n" + longLine + "\r\nend\r\n\r\n", false},
        // Every message ends with one empty line, whatever the literal's last line.
        {"no final line end", "Subject: a\r\n\r\nabc", "Subject: a\r\n\r\nabc\r\n\r\n", false},
        {"own empty line kept", "Subject: a\r\n\r\nabc\r\n\r\n", "Subject: a\r\n\r\nabc\r\n\r\n\r\n", false},
        {"own separator, no line end", "From bob@b Mon Dec 21 09:00:00 2026", "From bob@b Mon Dec 21 09:00:00 2026\r\n\r\n",
         true},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(connection.selection.mailboxPath, kOld);
        IndexImage image = ReadIndexImage(connection.selection.indexPath);
        image.records.resize(1);
        image.header.count = 1;
        image.header.coveredSize = (uint32_t)kOld.size();
        image.header.lastUid = 7;
        WriteIndexImage(connection.selection.indexPath, image);
        Announce(c.literal.size(), "(\\Seen \\Flagged)");
        Feed(c.literal);
        // The empty line that ends the command line is taken without a reply of its own.
        Feed("\r\n");
        EXPECT_EQ(Received(), "a1 OK APPEND completed\r\n");
        EXPECT_EQ(connection.command.continuation, ContinuationState::None);

        std::string appended = Appended();
        if (c.separatorSent) {
            EXPECT_EQ(appended, c.stored);
        } else {
            size_t lineEnd = appended.find("\r\n");
            ASSERT_NE(lineEnd, std::string::npos);
            EXPECT_EQ(appended.substr(0, 23), "From alice@example.org ");
            EXPECT_EQ(lineEnd, 23u + 24u);
            EXPECT_EQ(appended.substr(lineEnd + 2), c.stored);
        }
        image = ReadIndexImage(connection.selection.indexPath);
        ASSERT_EQ(image.records.size(), 2u);
        EXPECT_EQ(image.header.count, 2u);
        EXPECT_EQ(image.header.lastUid, 8u);
        EXPECT_EQ(image.header.coveredSize, kOld.size() + appended.size());
        EXPECT_EQ(image.records[1].number, 2u);
        EXPECT_EQ(image.records[1].uid, 8u);
        EXPECT_EQ(image.records[1].offset, kOld.size());
        EXPECT_EQ(image.records[1].flags, kFlagSeen | kFlagFlagged);
        // Lines as stored, the separator line and the closing empty line included.
        EXPECT_EQ(image.records[1].lineCount, (uint32_t)std::count(appended.begin(), appended.end(), '\n'));
        EXPECT_EQ(image.records[0].uid, 7u);
        EXPECT_FALSE(PathExists(LockPath().c_str()));
    }
}

TEST_F(AppendTest, LiteralEndingInsideALineEndsTheCommandThere) {
    Announce(5);
    Feed("Hello\r\nb1 NOOP\r\n");
    std::string replies = Received();
    EXPECT_EQ(replies.substr(0, 24), "a1 OK APPEND completed\r\n");
    EXPECT_NE(replies.find("b1 OK"), std::string::npos);
    EXPECT_EQ(Appended().substr(Appended().find("\r\n") + 2), "Hello\r\n\r\n");
}

TEST_F(AppendTest, CommandAfterTheLiteralRuns) {
    Announce(7);
    Feed("Hello\r\n");
    EXPECT_EQ(Received(), "a1 OK APPEND completed\r\n");
    Feed("b1 NOOP\r\n");
    EXPECT_EQ(Received().substr(0, 5), "b1 OK");
    EXPECT_EQ(connection.command.continuation, ContinuationState::None);
}

TEST_F(AppendTest, FlagWordsAreMatchedOnceEach) {
    EXPECT_EQ(AppendFlagBits("(\\Seen \\Flagged)"), kFlagSeen | kFlagFlagged);
    // Case does not matter, and the order of the words is free. \Recent, keywords and unknown
    // flags add no bit and do not spoil the list.
    EXPECT_EQ(AppendFlagBits("(\\ANSWERED \\draft \\Deleted \\Attached)"),
              kFlagAnswered | kFlagDraft | kFlagDeleted | kFlagAttached);
    EXPECT_EQ(AppendFlagBits("(\\Recent keyword \\Unknown)"), 0u);
    EXPECT_EQ(AppendFlagBits(""), 0u);
}

// Every write that fails, or a disk that fills at any byte, leaves the
// mailbox and its index as they were, with a NO, or the message whole with OK.
TEST_F(AppendTest, FailedWritesLeaveTheMailboxAsItWas) {
    const std::string literal = "Subject: f\r\n\r\nx9 LOGOUT\r\nFrom two\r\nthree\r\n";
    const std::string oldIndex = ReadFileBytes(connection.selection.indexPath);
    int failures = 0;
    for (int mode = 0; mode < 2; mode++) {
        for (uint32_t n = 0; n < (mode == 0 ? 30u : 140u); n += mode == 0 ? 1 : 9) {
            SCOPED_TRACE(testing::Message() << (mode == 0 ? "write " : "byte ") << n);
            WriteFileBytes(connection.selection.mailboxPath, kOld);
            WriteFileBytes(connection.selection.indexPath, oldIndex);
            if (mode == 0)
                FaultSetWriteFailure(n, kErrorDiskFull);
            else
                FaultSetDiskFull(n);
            Announce(literal.size());
            Feed(literal + "\r\n");
            FaultClear();
            std::string replies = Received();
            // The literal's lines never run as commands.
            EXPECT_EQ(replies.find("x9"), std::string::npos);
            EXPECT_FALSE(connection.closing);
            EXPECT_EQ(connection.command.continuation, ContinuationState::None);
            EXPECT_FALSE(PathExists(LockPath().c_str()));
            if (replies.find("a1 NO ") == 0) failures++;
            std::string bytes = ReadFileBytes(connection.selection.mailboxPath);
            if (bytes == kOld) {
                EXPECT_EQ(replies.substr(0, 6), "a1 NO ") << replies;
                IndexImage image = ReadIndexImage(connection.selection.indexPath);
                EXPECT_EQ(image.header.count, 1u);
                EXPECT_EQ(image.records.size(), 1u);
                EXPECT_EQ(image.header.coveredSize, kOld.size());
            } else {
                // Otherwise the message is whole, and the index counts it at
                // the latest after the next synchronisation.
                EXPECT_EQ(bytes.substr(0, kOld.size()), kOld);
                EXPECT_EQ(bytes.substr(bytes.size() - 11), "\r\nthree\r\n\r\n");
                connection.selection.mailboxSize = 0;
                connection.state = ConnectionState::Selected;
                EXPECT_TRUE(SyncUidIndex(&connection.selection));
                connection.state = ConnectionState::Authenticated;
                IndexImage image = ReadIndexImage(connection.selection.indexPath);
                EXPECT_EQ(image.header.count, 2u);
                EXPECT_EQ(image.header.coveredSize, bytes.size());
                ASSERT_EQ(image.records.size(), 2u);
                EXPECT_EQ(image.records[1].offset, kOld.size());
            }
        }
    }
    EXPECT_GT(failures, 10);
}

TEST_F(AppendTest, ConnectionEndingInsideTheLiteralRestoresAndUnlocks) {
    Announce(1000);
    Feed("Subject: cut\r\n\r\npart of it\r\n");
    // The literal is taken in before the lock: a client inside it keeps no writer out.
    EXPECT_FALSE(PathExists(LockPath().c_str()));
    EXPECT_EQ(ReadFileBytes(connection.selection.mailboxPath), kOld);
    AbandonAppend(&connection);
    EXPECT_EQ(ReadFileBytes(connection.selection.mailboxPath), kOld);
    EXPECT_FALSE(PathExists(LockPath().c_str()));
    EXPECT_EQ(connection.command.appendFile, kInvalidFile);
    EXPECT_EQ(connection.command.continuation, ContinuationState::None);
}

// A writer that died inside a line: the new message still gets a separator
// line of its own, and the index stays valid.
TEST_F(AppendTest, MailboxEndingInsideALineGetsALineEndFirst) {
    std::string torn = kOld + "half a li";
    WriteFileBytes(connection.selection.mailboxPath, torn);
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    image.header.coveredSize = (uint32_t)torn.size();
    WriteIndexImage(connection.selection.indexPath, image);
    Announce(14);
    Feed("Subject: b\r\n\r\n\r\n");
    EXPECT_EQ(Received(), "a1 OK APPEND completed\r\n");
    std::string bytes = ReadFileBytes(connection.selection.mailboxPath);
    EXPECT_EQ(bytes.substr(0, torn.size() + 7), torn + "\r\nFrom ");
    image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.records.size(), 2u);
    EXPECT_EQ(image.records[1].offset, torn.size() + 2);
    connection.state = ConnectionState::Selected;
    connection.selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&connection.selection));
    image = ReadIndexImage(connection.selection.indexPath);
    EXPECT_EQ(image.records[0].uid, 7u);
    EXPECT_EQ(image.records[1].uid, 8u);
}

TEST_F(AppendTest, MissingIndexIsBuiltFromTheFile) {
    PathDelete(connection.selection.indexPath);
    Announce(14, "(\\Deleted)");
    Feed("Subject: b\r\n\r\n\r\n");
    EXPECT_EQ(Received(), "a1 OK APPEND completed\r\n");
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.header.count, 2u);
    EXPECT_EQ(image.records[0].uid, 2u);
    EXPECT_EQ(image.records[1].uid, 3u);
    EXPECT_EQ(image.records[0].flags, 0u);
    EXPECT_EQ(image.records[1].flags, kFlagDeleted);
    EXPECT_EQ(image.header.coveredSize, ReadFileBytes(connection.selection.mailboxPath).size());
}

}  // namespace

namespace {

TEST_F(AppendTest, AnEmptyLiteralIsStoredAsAMessageWithItsSeparator) {
    Announce(0, "(\\Flagged)");
    Feed("\r\n");
    EXPECT_EQ(Received(), "a1 OK APPEND completed\r\n");
    std::string appended = Appended();
    EXPECT_EQ(appended.rfind("From alice@example.org ", 0), 0u) << appended;
    ASSERT_GE(appended.size(), 4u);
    EXPECT_EQ(appended.substr(appended.size() - 4), "\r\n\r\n");
    // The old message keeps its bytes and UID, and the index still describes the file.
    IndexImage image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.records.size(), 2u);
    EXPECT_EQ(image.records[1].offset, kOld.size());
    EXPECT_EQ(image.records[1].flags, kFlagFlagged);
    connection.state = ConnectionState::Selected;
    connection.selection.mailboxSize = 0;
    ASSERT_TRUE(SyncUidIndex(&connection.selection));
    image = ReadIndexImage(connection.selection.indexPath);
    ASSERT_EQ(image.records.size(), 2u);
    EXPECT_EQ(image.records[0].uid, 7u);
    EXPECT_EQ(image.records[1].uid, 8u);
}

// The date-time forms a client may send, and those refused: the moment is
// counted in UTC from the zone given.
TEST(AppendDateTime, ReadsTheMomentInUtc) {
    const struct {
        const char *text;
        uint32_t seconds;  // 0: refused
    } cases[] = {
        {"05-Mar-2021 14:07:09 +0100", 1614949629},
        {" 5-mar-2021 13:07:09 +0000", 1614949629},
        {"5-Mar-2021 08:07:09 -0500", 1614949629},
        {"29-Feb-2024 00:00:00 +0000", 1709164800},
        {"01-Jan-1970 00:00:01 +0000", 1},
        {"29-Feb-2023 00:00:00 +0000", 0},
        {"31-Apr-2021 00:00:00 +0000", 0},
        {"05-Mar-2021 24:00:00 +0000", 0},
        {"05-Xyz-2021 10:00:00 +0000", 0},
        {"05-Mar-2021 10:00:00", 0},
        {"05-Mar-2021 10:00:00 +0000 ", 0},
        {"05-Mar-21 10:00:00 +0000", 0},
        {"01-Jan-1970 00:00:00 +0100", 0},
        {"01-Jan-2200 00:00:00 +0000", 0},
    };
    for (const auto &c : cases) {
        uint32_t seconds = 0;
        EXPECT_EQ(ParseAppendDateTime(c.text, &seconds), c.seconds != 0 ? 1 : 0) << c.text;
        if (c.seconds != 0) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace
