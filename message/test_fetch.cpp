/*
 * Runs the FETCH handler on a small mailbox and compares the bytes that reach the client end of
 * the connection. The fixture writes the mailbox and its index; a test hands an argument string to
 * Fetch, which parses it, calls HandleFetch and reads up to the tagged line. Many tests then read
 * the index file again, since a \Seen mark must reach the disk as well as the reply. Marks last
 * from one fetch to the next within a test, so the order of calls matters where text is fetched
 * without PEEK.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "message/fetch.h"
#include "message/test_fetch_support.h"
#include "server/reply.h"
#include "server/settings.h"
#include "server/test_support.h"

namespace {

// The body's characters show their own place: byte 5 is "5" and byte 10 is "a", so a partial fetch
// that starts or stops wrongly is easy to spot. The sources have LF ends; sizes count after Crlf,
// which makes the body 22 bytes.
const std::string kFirst =
    "From bob@example.com Sat Jul  5 09:03:07 1997\n"
    "From: \"Bob\" <bob@example.com>\n"
    "Subject: a long subject\n"
    "  folded here\n"
    "To: alice@mail.test\n"
    "\n"
    "0123456789abcdefghij\n";
// Has two parts, so sections 1 and 2 exist and section 3 does not.
const std::string kSecond =
    "From carol@example.com Sat Jul  5 10:00:00 1997\n"
    "Subject: mixed\n"
    "Content-Type: multipart/mixed; boundary=\"xyz\"\n"
    "\n"
    "--xyz\n"
    "Content-Type: text/plain\n"
    "\n"
    "part one\n"
    "--xyz\n"
    "Content-Type: text/html\n"
    "\n"
    "<b>two</b>\n"
    "--xyz--\n";
const std::string kThird =
    "From dave@example.com Sat Jul  5 11:00:00 1997\n"
    "Subject: three\n"
    "\n"
    "third\n";

class FetchTest : public MessageCommandTest {
protected:
    // The UIDs differ from the places 1 to 3, so mixing up the two shows, and their gaps leave
    // room for sets that match nothing.
    void SetUp() override {
        MessageCommandTest::SetUp();
        MakeMailbox({kFirst, kSecond, kThird}, {10, 20, 30}, {0, kFlagAnswered, kFlagSeen});
    }
    std::string Fetch(const std::string &arguments, int uidMode = 0) {
        // UID's arguments hold the sub-command word first.
        ReadInlineArguments(&connection.command.arguments, (uidMode ? "FETCH " : "") + arguments);
        int result = HandleFetch(&connection, &connection.command.arguments, uidMode, uidMode);
        // In UID mode the handler leaves the tagged line to its caller, so it is sent here: result
        // 1 gives OK, another result from 0 up gives NO. ReceiveAll stops at a line starting with
        // the tag and would otherwise wait for its time-out.
        if (uidMode && result >= 0) SendReply(&connection, result == 1 ? "a1 OK UID done\r\n" : "a1 NO UID Command Error\r\n", 1);
        return ReceiveAll();
    }
};

// A \Seen mark goes to the message by its UID: an expunge elsewhere since
// the record was read may have moved another message to its place.
TEST_F(FetchTest, SeenMarkFollowsTheUidNotThePlace) {
    IndexRecord stale{};
    stale.number = 1;  // where UID 20 stood before message 1 went
    stale.uid = 20;
    ASSERT_TRUE(WriteSeenFlag(&connection, &stale, 868086190));
    // Message 1 stands at the stale place and must stay without flags; message 2 owns UID 20 and
    // gains \Seen beside its \Answered.
    EXPECT_EQ(StoredFlags(1), 0u);
    EXPECT_EQ(StoredFlags(2), (uint32_t)(kFlagAnswered | kFlagSeen));
    EXPECT_EQ(StoredFlags(3), (uint32_t)kFlagSeen);
}

TEST_F(FetchTest, FlagsBeforeAndAfterTheText) {
    std::string stored = Crlf(kFirst);
    // The separator line is served as a header field: "From bob@..." goes out as "X-F: bob@...".
    // Both openings have four characters, so the size stays that of the stored message.
    std::string shown = "X-F:" + stored.substr(4);
    // FLAGS comes before the text here, so it still shows the old, empty list. The mark set by the
    // text is then told in a second response; without that the client would hold outdated flags.
    EXPECT_EQ(Fetch("1 (FLAGS BODY[])"),
              "* 1 FETCH (FLAGS () BODY[] {" + std::to_string(stored.size()) + "}\r\n" + shown +
                  ")\r\n* 1 FETCH (FLAGS (\\SEEN))\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(StoredFlags(1), (uint32_t)kFlagSeen);

    EXPECT_EQ(Fetch("2 (BODY[TEXT] FLAGS)").substr(0, 22), "* 2 FETCH (BODY[TEXT] ");
    EXPECT_EQ(StoredFlags(2), (uint32_t)(kFlagSeen | kFlagAnswered));
    // The fetch above already marked message 2, so \SEEN stands in the requested FLAGS item and no
    // separate report follows.
    std::string reply = Fetch("2 (RFC822.TEXT FLAGS)");
    EXPECT_NE(reply.find(" FLAGS (\\ANSWERED \\SEEN))\r\na1 OK"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("* 2 FETCH (FLAGS"), std::string::npos);
}

// Only the message's text marks it read; its structure, envelope, header
// alone and sizes do not.
TEST_F(FetchTest, WhatMarksSeenAndWhatDoesNot) {
    // BODY[HEADER] marks the message although RFC822.HEADER does not: the bracketed forms count as
    // reading unless they say PEEK.
    const struct {
        const char *items;
        int marksSeen;
    } cases[] = {
        {"BODY", 0},
        {"BODYSTRUCTURE", 0},
        {"ENVELOPE", 0},
        {"RFC822.HEADER", 0},
        {"RFC822.HEADER.LINES (Subject)", 0},
        {"RFC822.SIZE", 0},
        {"(FLAGS INTERNALDATE UID)", 0},
        {"FULL", 0},
        {"(BODY.PEEK[] BODY.PEEK[TEXT] RFC822.PEEK RFC822.TEXT.PEEK)", 0},
        {"BODY[]", 1},
        {"BODY[TEXT]", 1},
        {"BODY[HEADER]", 1},
        {"BODY[1]", 1},
        {"RFC822", 1},
        {"RFC822.TEXT", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.items);
        // A mark from the case before would stay in the index, so each case starts from a new
        // mailbox.
        MakeMailbox({kFirst, kSecond, kThird}, {10, 20, 30}, {0, kFlagAnswered, kFlagSeen});
        std::string reply = Fetch(std::string("1 ") + c.items);
        ASSERT_NE(reply.find("a1 OK FETCH completed\r\n"), std::string::npos) << reply;
        EXPECT_EQ(StoredFlags(1), c.marksSeen ? (uint32_t)kFlagSeen : 0u);
        EXPECT_EQ(reply.find("\\SEEN") != std::string::npos, c.marksSeen == 1) << reply;
    }
    // With a selection that is not open for writing, even the full text leaves the stored flags
    // alone.
    connection.selection.readWrite = 0;
    Fetch("2 RFC822");
    EXPECT_EQ(StoredFlags(2), (uint32_t)kFlagAnswered);
}

TEST_F(FetchTest, SeparatorLineSizeAndSets) {
    std::string reply = Fetch("1:* (RFC822.SIZE RFC822.PEEK)");
    for (const std::string *message : {&kFirst, &kSecond, &kThird}) {
        std::string stored = Crlf(*message);
        std::string size = std::to_string(stored.size());
        // The size item and the literal count must agree, and both include the separator line. The
        // answer to RFC822.PEEK is named plain RFC822.
        EXPECT_NE(reply.find("RFC822.SIZE " + size + " RFC822 {" + size + "}\r\nX-F:" + stored.substr(4) + ")\r\n"),
                  std::string::npos)
            << reply;
    }
    // A number beyond the last message is no error; the command completes without a response.
    EXPECT_EQ(Fetch("9 FLAGS"), "a1 OK FETCH completed\r\n");
    EXPECT_EQ(Fetch("3,1 FLAGS"), "* 3 FETCH (FLAGS (\\SEEN))\r\na1 OK FETCH completed\r\n");
    // "*" alone is the last message; a set that starts with anything else is refused.
    EXPECT_EQ(Fetch("* FLAGS"), "* 3 FETCH (FLAGS (\\SEEN))\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(Fetch("x FLAGS"), "a1 BAD invalid FETCH syntax\r\n");
}

TEST_F(FetchTest, UidFetchEndsEachResponseWithItsUid) {
    EXPECT_EQ(Fetch("20 FLAGS", 1), "* 2 FETCH (FLAGS (\\ANSWERED) UID 20)\r\na1 OK UID done\r\n");
    // No message has UID 15, so the range begins at the next one, 20. UID was asked for and keeps
    // its place in the list; it is not added again at the end.
    EXPECT_EQ(Fetch("15:* (UID FLAGS)", 1),
              "* 2 FETCH (UID 20 FLAGS (\\ANSWERED))\r\n* 3 FETCH (UID 30 FLAGS (\\SEEN))\r\na1 OK UID done\r\n");
    EXPECT_EQ(Fetch("31:40 FLAGS", 1), "a1 OK UID done\r\n");
    // The \Seen the text sets is told with the UID as well.
    EXPECT_EQ(Fetch("10 BODY[TEXT]", 1), "* 1 FETCH (BODY[TEXT] {22}\r\n0123456789abcdefghij\r\n UID 10)\r\n"
                                         "* 1 FETCH (FLAGS (\\SEEN) UID 10)\r\na1 OK UID done\r\n");
    // An empty mailbox has no first UID, and nothing to send.
    MakeMailbox({}, {}, {});
    EXPECT_EQ(Fetch("1:* FLAGS", 1), "a1 OK UID done\r\n");
}

// FlagSpelling 1 reaches every flag list a FETCH writes: asked for, in a
// macro, and the \Seen the text sets.
TEST_F(FetchTest, FlagListsSpellTheNamesAsTheSettingSays) {
    // The setting is shared by the whole process, so the replies are collected first and the
    // capitals put back before the checks. The last fetch shows that the change takes effect at
    // once.
    serverSettings.flagSpelling = kFlagSpellingRfc;
    std::string asked = Fetch("2:3 FLAGS");
    std::string macro = Fetch("2 FAST");
    std::string marked = Fetch("1 BODY[TEXT]");
    serverSettings.flagSpelling = kFlagSpellingCapitals;
    EXPECT_EQ(asked, "* 2 FETCH (FLAGS (\\Answered))\r\n* 3 FETCH (FLAGS (\\Seen))\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(macro.find("* 2 FETCH (FLAGS (\\Answered) INTERNALDATE "), 0u) << macro;
    EXPECT_NE(marked.find(")\r\n* 1 FETCH (FLAGS (\\Seen))\r\na1 OK"), std::string::npos) << marked;
    EXPECT_EQ(Fetch("2 FLAGS"), "* 2 FETCH (FLAGS (\\ANSWERED))\r\na1 OK FETCH completed\r\n");
}

TEST_F(FetchTest, InvalidListsAreRefusedBeforeAnyOutput) {
    // Each set covers valid messages and each list starts with a valid item, so a handler that
    // checked items while writing would send part of a response before the refusal.
    EXPECT_EQ(Fetch("1:2 (FLAGS UID"), "a1 BAD invalid FETCH syntax; \"(\" without matching \")\"\r\n");
    EXPECT_EQ(Fetch("1:2 (FLAGS BOGUS)"), "a1 NO error Fetching message\r\n");
    EXPECT_EQ(Fetch("1:2 (FLAGS BODY[2.FOO])"), "a1 NO error Fetching message\r\n");
    EXPECT_EQ(Fetch("1:2 (FLAGS BODY[1]<1.x>)"), "a1 NO error Fetching message\r\n");
    EXPECT_EQ(Fetch("1:2 (FLAGS RFC822.HEADER.LINES (From Subject)"),
              "a1 BAD invalid RFC822.HEADER.LINES syntax; \"(\" without matching \")\"\r\n");
    EXPECT_EQ(Fetch("1 (FLAGS BOGUS)", 1), "a1 NO UID Command Error\r\n");
    // Some refused lists name body sections without PEEK; message 1 must not be marked by them.
    EXPECT_EQ(StoredFlags(1), 0u);
}

TEST_F(FetchTest, SectionsOfSingleAndMultipartMessages) {
    // Literal counts cover the CR LF ends and the blank line that closes a header. For Subject and
    // To that is 25 + 15 for the folded subject, 21 for To and 2 for the blank line: 63. A partial
    // range counts in the served text, so <2.6> of the whole message starts inside "X-F:" and
    // gives "F: bob".
    struct Case {
        const char *arguments;
        std::string response;
    } cases[] = {
        {"1 BODY.PEEK[TEXT]<5.10>", "* 1 FETCH (BODY[TEXT]<5> {10}\r\n56789abcde)\r\n"},
        {"1 BODY.PEEK[TEXT]<200.10>", "* 1 FETCH (BODY[TEXT]<200> {0}\r\n)\r\n"},
        {"1 BODY.PEEK[HEADER]<0.20>", "* 1 FETCH (BODY[HEADER]<0> {20}\r\nX-F: bob@example.com)\r\n"},
        {"1 BODY.PEEK[]<2.6>", "* 1 FETCH (BODY[]<2> {6}\r\nF: bob)\r\n"},
        {"1 BODY.PEEK[1]", "* 1 FETCH (BODY[1] {22}\r\n0123456789abcdefghij\r\n)\r\n"},
        {"1 BODY.PEEK[2]", "* 1 FETCH (BODY[2] NIL)\r\n"},
        {"1 BODY.PEEK[HEADER.FIELDS (Subject To)]",
         "* 1 FETCH (BODY[HEADER.FIELDS (Subject To)] {63}\r\nSubject: a long subject\r\n  folded here\r\n"
         "To: alice@mail.test\r\n\r\n)\r\n"},
        {"1 BODY.PEEK[HEADER.FIELDS.NOT (Subject To From)]",
         "* 1 FETCH (BODY[HEADER.FIELDS.NOT (Subject To From)] {2}\r\n\r\n)\r\n"},
        {"1 RFC822.HEADER.LINES (TO)", "* 1 FETCH (RFC822.HEADER {23}\r\nTo: alice@mail.test\r\n\r\n)\r\n"},
        {"2 BODY.PEEK[2]", "* 2 FETCH (BODY[2] {12}\r\n<b>two</b>\r\n)\r\n"},
        {"2 BODY.PEEK[2.MIME]", "* 2 FETCH (BODY[2.MIME] {27}\r\nContent-Type: text/html\r\n\r\n)\r\n"},
        {"2 BODY.PEEK[1.HEADER.FIELDS (Content-Type)]",
         "* 2 FETCH (BODY[1.HEADER.FIELDS (Content-Type)] {28}\r\nContent-Type: text/plain\r\n\r\n)\r\n"},
        {"2 BODY.PEEK[3]", "* 2 FETCH (BODY[3] NIL)\r\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Fetch(c.arguments), c.response + "a1 OK FETCH completed\r\n") << c.arguments;
    EXPECT_EQ(StoredFlags(1), 0u);
}

TEST_F(FetchTest, LiteralCountHoldsWhenTheFileEndsEarly) {
    // The index says the mailbox is longer than it now is.
    std::string stored = Crlf(kFirst) + Crlf(kSecond) + Crlf(kThird);
    // Cuts the last four bytes, "rd" and CR LF, from the third message while the index still
    // counts them.
    ASSERT_EQ(truncate(mailbox->path.c_str(), (off_t)(stored.size() - 4)), 0);
    std::string reply = Fetch("3 (RFC822.PEEK UID)");
    std::string third = Crlf(kThird);
    // The literal count has gone out before the shortage is found, so four spaces replace the
    // missing bytes and the client stays in step. The list is closed without the UID item, and the
    // tagged line reports the failure.
    std::string expected = "* 3 FETCH (RFC822 {" + std::to_string(third.size()) + "}\r\nX-F:" +
                           third.substr(4, third.size() - 8) + "    )\r\na1 NO error Fetching message\r\n";
    EXPECT_EQ(reply, expected);
}

TEST_F(FetchTest, InternalDateInTheServerZone) {
    const char *saved = getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    std::string savedZone = saved ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 5 July 1997 07:03:07 UTC is 09:03:07 in summer time one hour east.
    EXPECT_EQ(Fetch("1 INTERNALDATE"), "* 1 FETCH (INTERNALDATE \" 5-Jul-1997 09:03:07 +0200\")\r\na1 OK FETCH completed\r\n");
    // POSIX zone strings count westward, so -5:30 lies east of UTC: 07:03:07 becomes 12:33:07.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    EXPECT_EQ(Fetch("1 INTERNALDATE"), "* 1 FETCH (INTERNALDATE \" 5-Jul-1997 12:33:07 +0530\")\r\na1 OK FETCH completed\r\n");
    // A variable that was unset is removed again, not set to an empty value, and tzset makes the C
    // library take up the old zone.
    if (saved) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST_F(FetchTest, MacrosAndStructureItemsParse) {
    for (const char *items : {"1:3 ALL", "1:3 FULL", "1:3 FAST", "1:3 (ENVELOPE BODYSTRUCTURE UID)"}) {
        std::string reply = Fetch(items);
        size_t end = reply.rfind("a1 OK FETCH completed\r\n");
        ASSERT_NE(end, std::string::npos) << reply;
        size_t at = 0;
        int responses = 0;
        while (at < end) {
            // The walk steps from one CR LF to the next, so a stray line break inside a response
            // makes this check fail.
            ASSERT_EQ(reply.compare(at, 2, "* "), 0) << reply.substr(at);
            size_t open = reply.find('(', at);
            size_t close = reply.find("\r\n", open);
            // Lists here hold no literal, so each response is one line.
            std::string list = reply.substr(open, close - open);
            EXPECT_EQ(ImapSyntaxFault(list), "") << list;
            at = close + 2;
            responses++;
        }
        EXPECT_EQ(responses, 3) << items;
    }
    EXPECT_EQ(StoredFlags(1), 0u);
}

}  // namespace
