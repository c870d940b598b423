/*
 * Exercises the command loop and the reply path over a real socket pair. A test puts bytes
 * straight into the connection's input buffer, calls CommandDispatcher, and reads what the client
 * end receives; the CutLine table alone works without a socket. The dispatcher's result is the
 * number of input bytes left for a further call, so a test that gets 9 back calls it again without
 * refilling the buffer. Replies are compared byte for byte and in order, which also shows up any
 * reply that should not have been sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "server/test_loopback.h"
#include "platform/sockets.h"
#include "server/connection.h"
#include "server/dispatcher.h"
#include "server/reply.h"
#include "server/server_state.h"

namespace {

// A Connection whose socket is the server end of a loopback pair; the test
// reads the replies from the client end.
class LoopbackConnection : public ::testing::Test {
protected:
    Connection connection;
    Socket client = kInvalidSocket;

    // A fatal assertion inside ConnectLoopback returns only from that helper, so the failure is
    // checked here before the client socket is used. The time-outs turn a missing reply into a
    // failed comparison instead of a test that hangs.
    void SetUp() override {
        ConnectLoopback(&connection, &client);
        if (HasFatalFailure()) return;
        SocketSetTimeouts(client, 2000, 2000);
        serverRunning = 1;
    }
    void TearDown() override {
        if (client != kInvalidSocket) SocketClose(client);
        SocketClose(connection.socket);
        SocketCleanup();
    }

    // Replaces whatever input was left, as one read from the socket would deliver it. The closing
    // NUL goes behind the counted bytes, so the buffer needs room for kInputReadLimit + 1.
    void SetInput(const std::string &bytes) {
        ASSERT_LE(bytes.size(), (size_t)kInputReadLimit);
        memcpy(connection.input, bytes.data(), bytes.size());
        connection.inputLength = (int)bytes.size();
        connection.input[bytes.size()] = '\0';
    }
    // Reads exactly count bytes, or what came before the client's time-out.
    std::string Receive(size_t count) {
        std::string data;
        char buffer[4096];
        while (data.size() < count) {
            // Asks for no more than is still wanted, so that later replies stay on the socket for
            // the next Receive.
            int n = SocketRecv(client, buffer, (int)std::min(sizeof buffer, count - data.size()), 0);
            if (n <= 0) break;
            data.append(buffer, (size_t)n);
        }
        return data;
    }
    // Reads up to and with the next CR LF.
    std::string ReceiveLine() {
        std::string data;
        char c;
        // Reads byte by byte so that nothing behind the line end is taken. After a time-out or a
        // closed connection the caller gets the partial line, or an empty string.
        while (data.size() < 2 || data.compare(data.size() - 2, 2, "\r\n") != 0) {
            if (SocketRecv(client, &c, 1, 0) != 1) break;
            data += c;
        }
        return data;
    }
};

// The expected line, rest and terminator count only where cut is 1; with cut 0 the test does not
// look at them.
struct CutCase {
    std::string input;
    int cut;
    std::string line;
    std::string rest;
    int terminator;
};

TEST(CutLine, EndsTheLineAndNamesHowItEnded) {
    const std::string overlong((size_t)kLineLimit, 'x');
    // Ten bytes short of the limit: with "\nb2 NOOP\r\n", which is 1 + 9 bytes, the input is
    // exactly kLineLimit long. Without any line end, kLineLimit - 1 bytes still wait for more,
    // while kLineLimit bytes are cut as a line. A final CR likewise waits for its LF in a short
    // input, but ends the line once the limit is reached.
    const std::string full = overlong.substr(0, overlong.size() - 10);  // a full buffer, with its line end
    const CutCase cases[] = {
        {"a1 NOOP\r\na2", 1, "a1 NOOP", "a2", kTerminatorCrLf},
        {"a1 NOOP\na2", 1, "a1 NOOP", "a2", kTerminatorLoneLf},
        {"a1 NOOP\n\na2", 1, "a1 NOOP", "a2", kTerminatorLfLf},
        {"a1 NOOP\r\n\r\n", 1, "a1 NOOP", "\r\n", kTerminatorCrLf},
        {"\r\n", 1, "", "", kTerminatorCrLf},
        {"a1 NOOP\r", 0, "", "", 0},
        {"a1 NO", 0, "", "", 0},
        {overlong.substr(0, overlong.size() - 1), 0, "", "", 0},
        {overlong, 1, overlong, "", kTerminatorLoneLf},
        {overlong.substr(1) + "\r", 1, overlong.substr(1), "", kTerminatorLoneCr},
        // A lone LF in a full buffer: the rest after it is kept whole.
        {full + "\nb2 NOOP\r\n", 1, full, "b2 NOOP\r\n", kTerminatorLoneLf},
        {full + "\r\nb2", 1, full, "b2", kTerminatorCrLf},
    };
    for (const CutCase &c : cases) {
        Connection connection;
        const SocketAddressV4 none{};
        InitConnection(&connection, kInvalidSocket, &none, &none);
        ASSERT_LE(c.input.size(), (size_t)kInputReadLimit);
        memcpy(connection.input, c.input.data(), c.input.size());
        connection.inputLength = (int)c.input.size();
        int rest = -1, terminator = -1;
        // Only the start is shown, since some inputs are as long as the line limit.
        SCOPED_TRACE(c.input.substr(0, 40));
        ASSERT_EQ(CutLine(&connection, &rest, &terminator), c.cut);
        if (!c.cut) continue;
        // Reading the buffer as a C string requires CutLine to have put a NUL at the end of the
        // line.
        EXPECT_EQ(std::string(connection.input), c.line);
        // The rest is an offset from the start of the input, and inputLength still counts the
        // whole input: for "a1 NOOP\r\na2" the offset is 9 and 11 - 9 leaves the two bytes "a2".
        EXPECT_EQ(std::string(connection.input + rest, (size_t)(connection.inputLength - rest)), c.rest);
        EXPECT_EQ(terminator, c.terminator);
    }
}

// The state is set before the command and expected unchanged after it.
struct RouteCase {
    ConnectionState state;
    const char *line;
    const char *reply;
};

TEST_F(LoopbackConnection, RoutesEachCommandByState) {
    const ConnectionState any[] = {ConnectionState::NotAuthenticated, ConnectionState::Authenticated,
                                   ConnectionState::Selected};
    // Command words match in either case, and the reply spells them in capitals. Before login an
    // unavailable command is "illegal", later it is "unknown". AUTHENTICATEX reaches the
    // authenticate code although it has a letter too many. The 26-letter tag comes back cut to 19
    // characters. Clients see these texts as they stand, so even the spelling "usupported" is part
    // of the comparison.
    const RouteCase cases[] = {
        {ConnectionState::NotAuthenticated, "a1 noop", "a1 OK NOOP completed\r\n"},
        {ConnectionState::NotAuthenticated, "a1 CHECK", "a1 BAD illegal command\r\n"},
        {ConnectionState::NotAuthenticated, "a1 SELECT INBOX", "a1 BAD illegal command\r\n"},
        {ConnectionState::NotAuthenticated, "a1 AUTHENTICATEX",
         "a1 NO authenticate failure:  usupported authentication mechanism, credentials "
         "rejected\r\n"},
        {ConnectionState::Authenticated, "a1 CHECK", "a1 BAD unknown command\r\n"},
        {ConnectionState::Authenticated, "a1 FETCH 1 FLAGS", "a1 BAD unknown command\r\n"},
        {ConnectionState::Authenticated, "a1 Authenticate PLAIN", "a1 BAD invalid state\r\n"},
        {ConnectionState::Authenticated, "a1 LOGIN alice secret", "a1 BAD invalid state\r\n"},
        {ConnectionState::Selected, "a1 check", "a1 OK CHECK completed\r\n"},
        {ConnectionState::Selected, "a1 NOOP", "a1 OK NOOP completed\r\n"},
        {ConnectionState::Selected, "a1 LOGIN alice secret", "a1 BAD invalid state\r\n"},
        {ConnectionState::Selected, "a1 BOGUS", "a1 BAD unknown command\r\n"},
        {ConnectionState::Selected, "abcdefghijklmnopqrstuvwxyz NOOP",
         "abcdefghijklmnopqrs OK NOOP completed\r\n"},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.line);
        connection.state = c.state;
        SetInput(std::string(c.line) + "\r\n");
        EXPECT_EQ(CommandDispatcher(&connection), 0);
        // The same connection serves all the cases, so a surplus byte from one reply would spoil
        // the comparison in the next.
        EXPECT_EQ(Receive(strlen(c.reply)), c.reply);
        EXPECT_EQ(connection.state, c.state);
    }
    for (ConnectionState state : any) {
        connection.state = state;
        SetInput("a2 CAPABILITY\r\n");
        CommandDispatcher(&connection);
        const std::string expected = "* CAPABILITY IMAP4 IMAP4rev1\r\na2 OK CAPABILITY completed\r\n";
        EXPECT_EQ(Receive(expected.size()), expected);
    }
}

TEST_F(LoopbackConnection, KeepsWhatFollowsAnOverlongLine) {
    // 1003 bytes, a lone LF, then a whole command: the command still runs.
    SetInput(std::string(1003, 'x') + "\na2 NOOP\r\n");
    // Of 1013 bytes the first line takes 1003 + 1, which leaves 9. They have been moved to the
    // start of the buffer and ended with a NUL, ready for the second call.
    EXPECT_EQ(CommandDispatcher(&connection), 9);
    EXPECT_STREQ(connection.input, "a2 NOOP\r\n");
    std::string echo = ReceiveLine();
    // Fatal, because the offsets below are computed from the size and would wrap on a very short
    // echo.
    ASSERT_GE(echo.size(), 20u);
    EXPECT_EQ(echo.substr(0, 14), "* BAD No Tag \"");
    // The echo is cut to fit its 256-byte reply but keeps its closing quote.
    EXPECT_LT(echo.size(), 256u);
    EXPECT_EQ(echo.substr(echo.size() - 3), "\"\r\n");
    // Between the 14 bytes of the opening text and the closing quote there is nothing but the
    // echoed x's.
    EXPECT_EQ(echo.find_first_not_of('x', 14), echo.size() - 3);
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(Receive(22), "a2 OK NOOP completed\r\n");
}

// A line longer than the input holds is one command refused, whatever its
// tail says: the tail is dropped as it comes, up to the line end.
TEST_F(LoopbackConnection, RefusesAnOverlongLineWholeAndDropsItsTail) {
    connection.state = ConnectionState::Authenticated;
    std::string head = "t9 SEARCH SUBJECT \"";
    // Fills the input to its limit with no line end in it, in the middle of a quoted string.
    SetInput(head + std::string((size_t)kInputReadLimit - head.size(), 'A'));
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(ReceiveLine(), "t9 BAD command line too long\r\n");
    EXPECT_EQ(connection.inputLength, 0);
    // A further piece without a line end is dropped too, and the refusal is not repeated.
    SetInput(std::string(5000, 'A'));
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    SetInput("AAAA\" x1 LOGOUT\r\na2 NOOP\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 9);
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    // The next bytes on the socket must be this reply, which proves that neither the dropped
    // pieces nor the "x1 LOGOUT" inside the tail were answered.
    EXPECT_EQ(Receive(22), "a2 OK NOOP completed\r\n");
    EXPECT_EQ(connection.closing, 0);
}

TEST_F(LoopbackConnection, ReadsAnArgumentLiteralByItsCountOverSeveralReads) {
    connection.state = ConnectionState::Authenticated;
    const std::string ready = "+ Ready for additional command text\r\n";
    const std::string refused = "a1 NO select failure, no such mailbox\r\n";
    SetInput("a1 SELECT {7}\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(Receive(ready.size()), ready);
    // The literal holds a line end; what follows it is the next command.
    SetInput("..");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    // Two bytes came before and five come now, which completes the count of 7. The literal's last
    // byte is the CR.
    SetInput("\r\n/x\r");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    // The LF here is outside the literal and ends the SELECT line by itself. One byte of the ten
    // is used, so 9 remain.
    SetInput("\na2 NOOP\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 9);
    EXPECT_EQ(Receive(refused.size()), refused);
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(Receive(22), "a2 OK NOOP completed\r\n");
    EXPECT_EQ(connection.command.continuation, ContinuationState::None);
}

// The command's state lasts while it is in progress and goes when it ends.
TEST_F(LoopbackConnection, ACommandLeavesNothingOfItselfForTheNext) {
    connection.state = ConnectionState::Authenticated;
    SetInput("a1 SELECT {7}\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(ReceiveLine(), "+ Ready for additional command text\r\n");
    // The tag has to outlive the first call, because the final reply is sent only after the
    // literal has arrived.
    EXPECT_STREQ(connection.command.tag, "a1");
    EXPECT_EQ(connection.command.continuation, ContinuationState::Arguments);
    SetInput("no such\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    std::string line;
    // Skips any untagged lines before the tagged reply. The empty string of a time-out ends the
    // loop, which would otherwise never finish.
    while ((line = ReceiveLine()).rfind("a1 ", 0) != 0 && !line.empty()) {
    }
    EXPECT_EQ(line.substr(0, 6), "a1 NO ");
    EXPECT_STREQ(connection.command.tag, "");
    EXPECT_EQ(connection.command.argumentsCommand, nullptr);
    EXPECT_EQ(connection.command.arguments.count, 0);
    EXPECT_EQ(connection.command.appendFile, kInvalidFile);
}

TEST_F(LoopbackConnection, LogoutDropsWhatFollows) {
    connection.state = ConnectionState::Authenticated;
    SetInput("a1 LOGOUT\r\na2 NOOP\r\n");
    EXPECT_EQ(CommandDispatcher(&connection), 0);
    EXPECT_EQ(connection.closing, 1);
    EXPECT_EQ(connection.inputLength, 0);
    const std::string expected = "* BYE IMAP4 Server logging out\r\na1 OK LOGOUT completed\r\n";
    EXPECT_EQ(Receive(expected.size()), expected);
    // Silence is the expected result here, so the wait for it is shortened.
    SocketSetTimeouts(client, 300, 300);
    EXPECT_EQ(Receive(1), "");
}

TEST_F(LoopbackConnection, SendsALongReplyInChunksInOrder) {
    std::string text;
    // Numbered lines make a lost, repeated or misplaced chunk visible.
    for (int i = 0; text.size() < 5000; ++i) text += "* line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(SendReply(&connection, text.c_str(), 0), 1);
    EXPECT_EQ(connection.replyLength, 0);
    EXPECT_EQ(Receive(text.size()), text);
}

TEST_F(LoopbackConnection, ABatchHoldsSmallRepliesAndSendsEverythingInOrder) {
    // Bytes still queued from before the batch go first.
    memcpy(connection.replyBuffer, "* old\r\n", 7);
    connection.replyLength = 7;
    std::string expected = "* old\r\n";
    ASSERT_EQ(BeginReplyBatch(&connection), 1);
    // Batches do not nest: the single EndReplyBatch below closes this one despite the two calls to
    // begin.
    EXPECT_EQ(BeginReplyBatch(&connection), 0);  // one is open: it goes on holding
    for (int i = 0; i < 100; ++i) {
        std::string line = "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + ")\r\n";
        ASSERT_EQ(SendReply(&connection, line.c_str(), 0), 1);
        expected += line;
    }
    EXPECT_EQ(SocketWaitReadable(client, 0, 100000), 0) << "small replies went out one by one";
    // A piece larger than the batch, then a last line that only the end sends.
    std::string big(300000, 'b');
    // Marks every 997th byte with a digit taken from its offset (0, 7, 4 and so on), so that
    // exchanged or missing pieces of the long run of b's are noticed.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = (char)('0' + i % 10);
    expected += big + "a1 OK x\r\n";
    // The client must read while the server sends: 300000 bytes may exceed what the sockets
    // buffer, and the send would then wait for a reader. The thread uses expected by reference, so
    // it must not change until the result is fetched.
    std::future<std::string> received =
        std::async(std::launch::async, [&] { return Receive(expected.size()); });
    ASSERT_EQ(SendReplyBytes(&connection, big.data(), big.size()), 1);
    ASSERT_EQ(SendReply(&connection, "a1 OK x\r\n", 0), 1);
    // The last line is still held at this point, yet replyLength does not count it.
    EXPECT_EQ(connection.replyLength, 0);
    EXPECT_EQ(EndReplyBatch(&connection), 1);
    EXPECT_EQ(received.get(), expected);
    EXPECT_EQ(connection.replyLength, 0);
    // Closed: a reply goes out at once again.
    ASSERT_EQ(SendReply(&connection, "* after\r\n", 0), 1);
    EXPECT_EQ(Receive(9), "* after\r\n");
}

TEST_F(LoopbackConnection, AFailedSendEndsTheConnection) {
    SocketClose(client);
    // Keeps TearDown from closing the socket a second time.
    client = kInvalidSocket;
    const std::string text(4000, 'z');
    int result = 1;
    // The first sends may still reach the kernel before the reset arrives.
    for (int i = 0; i < 50 && result == 1; ++i) result = SendReply(&connection, text.c_str(), 0);
    EXPECT_EQ(result, 0);
    // The failed send also empties the input, so no queued command is left to run.
    EXPECT_EQ(connection.closing, 1);
    EXPECT_EQ(connection.inputLength, 0);
}

}  // namespace
