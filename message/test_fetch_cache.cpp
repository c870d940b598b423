#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "message/fetch.h"
#include "message/fetch_cache.h"
#include "message/test_fetch_support.h"
#include "server/test_support.h"

namespace {

// Longer than the settling time, so the file's state counts as settled.
void WaitUntilSettled() { usleep(150 * 1000); }

FetchCacheFile StateOf(const std::string &path) {
    FetchCacheFile state{};
    FileHandle file = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    EXPECT_NE(file, kInvalidFile);
    ReadFetchCacheFile(file, &state);
    FileClose(file);
    return state;
}

FetchTextKey KeyOf(const FetchCacheFile *state, uint32_t offset) {
    return FetchTextKey{state, offset, 100, kFetchTextBodyStructure, 4000, "alice", "mail.test", "HEADER"};
}

std::string Found(const FetchTextKey &key) {
    char buffer[8192];
    TextOutput output;
    StartTextOutput(&output, buffer, sizeof buffer);
    if (!FindFetchText(&key, &output)) return "(none)";
    return std::string(buffer, output.length);
}

class FetchCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetFetchCache();
        SetFetchCacheLimit(kFetchCacheDefaultLimit);
    }
    void TearDown() override { ForgetFetchCache(); }
};

TEST_F(FetchCacheTest, KeptOnlyForASettledFileAndOnlyUnderTheWholeKey) {
    TestMailbox mailbox("From a\r\nSubject: x\r\n\r\nbody\r\n");
    // Just written: a rewrite within the same clock tick would keep these times.
    FetchCacheFile fresh = StateOf(mailbox.path);
    EXPECT_EQ(fresh.settled, 0);
    FetchTextKey freshKey = KeyOf(&fresh, 0);
    KeepFetchText(&freshKey, "(\"TEXT\")", 8);
    EXPECT_EQ(Found(freshKey), "(none)");
    EXPECT_EQ(FetchCacheBytes(), 0u);

    WaitUntilSettled();
    FetchCacheFile settled = StateOf(mailbox.path);
    ASSERT_EQ(settled.settled, 1);
    FetchTextKey key = KeyOf(&settled, 0);
    KeepFetchText(&key, "(\"TEXT\")", 8);
    EXPECT_EQ(Found(key), "(\"TEXT\")");

    // Every part of the key tells texts apart.
    FetchTextKey other[] = {key, key, key, key, key, key, key};
    other[0].offset = 1;
    other[1].length = 99;
    other[2].kind = kFetchTextBody;
    other[3].room = 3999;
    other[4].userName = "bob";
    other[5].hostName = "mail.other";
    other[6].section = "HEADER.FIELDS (TO)";
    for (const FetchTextKey &k : other) EXPECT_EQ(Found(k), "(none)");
    // Names that run together the same way are still two keys.
    FetchTextKey split = key;
    split.userName = "alicemail";
    split.hostName = ".test";
    EXPECT_EQ(Found(split), "(none)");
    split = key;
    split.hostName = "mail.testHEAD";
    split.section = "ER";
    EXPECT_EQ(Found(split), "(none)");
}

TEST_F(FetchCacheTest, AChangedFileNeverGetsAnOldText) {
    const std::string text = "From a\r\nSubject: x\r\n\r\nbody\r\n";
    const struct {
        const char *name;
        void (*change)(const std::string &path);
    } kChanges[] = {
        {"appended", [](const std::string &path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more\r\n"; }},
        {"rewritten in place",
         [](const std::string &path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(17);
             file << "y";
         }},
        {"replaced",
         [](const std::string &path) {
             std::string next = path + ".new";
             std::ofstream(next, std::ios::binary) << "From a\r\nSubject: y\r\n\r\nbody\r\n";
             ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
         }},
    };
    for (const auto &change : kChanges) {
        SCOPED_TRACE(change.name);
        ForgetFetchCache();
        TestMailbox mailbox(text);
        WaitUntilSettled();
        FetchCacheFile before = StateOf(mailbox.path);
        ASSERT_EQ(before.settled, 1);
        FetchTextKey key = KeyOf(&before, 0);
        KeepFetchText(&key, "old", 3);
        ASSERT_EQ(Found(key), "old");
        change.change(mailbox.path);
        // The new state is let settle too, so only its identity can keep the old text out.
        WaitUntilSettled();
        FetchCacheFile after = StateOf(mailbox.path);
        ASSERT_EQ(after.settled, 1);
        EXPECT_EQ(Found(KeyOf(&after, 0)), "(none)");
    }
}

TEST_F(FetchCacheTest, TheBoundDropsTheLeastRecentlyUsedFirst) {
    TestMailbox mailbox("From a\r\n\r\n");
    WaitUntilSettled();
    FetchCacheFile state = StateOf(mailbox.path);
    ASSERT_EQ(state.settled, 1);
    const size_t limit = 8192;
    SetFetchCacheLimit(limit);
    std::string text(200, 'x');
    for (uint32_t i = 0; i < 200; i++) {
        FetchTextKey key = KeyOf(&state, i);
        KeepFetchText(&key, text.data(), text.size());
        EXPECT_LE(FetchCacheBytes(), limit);
        // The first text, found again and again, stays while the others come and go.
        EXPECT_EQ(Found(KeyOf(&state, 0)), text) << i;
    }
    EXPECT_GT(FetchCacheBytes(), limit / 2);
    EXPECT_EQ(Found(KeyOf(&state, 199)), text);
    EXPECT_EQ(Found(KeyOf(&state, 1)), "(none)");
    // A text larger than the whole bound is not kept, and pushes nothing out.
    std::string huge(limit, 'y');
    FetchTextKey hugeKey = KeyOf(&state, 500);
    KeepFetchText(&hugeKey, huge.data(), huge.size());
    EXPECT_EQ(Found(hugeKey), "(none)");
    EXPECT_EQ(Found(KeyOf(&state, 199)), text);
    // Lowering the bound drops at once, the least recently used first: room for two is left to 0 and 199.
    SetFetchCacheLimit(1000);
    EXPECT_LE(FetchCacheBytes(), 1000u);
    EXPECT_EQ(Found(KeyOf(&state, 199)), text);
    EXPECT_EQ(Found(KeyOf(&state, 0)), text);
    EXPECT_EQ(Found(KeyOf(&state, 198)), "(none)");
}

const std::string kPlain =
    "From bob@example.com Sat Jul  5 09:03:07 1997\n"
    "From: \"Bob\" <bob@example.com>\n"
    "Subject: Lunch\n"
    "To: carol\n"
    "\n"
    "hello\n";
const std::string kMixed =
    "From carol@example.com Sat Jul  5 10:00:00 1997\n"
    "Subject: mixed\n"
    "Content-Type: multipart/mixed; boundary=\"xyz\"\n"
    "\n"
    "--xyz\n"
    "Content-Type: text/plain\n"
    "\n"
    "part one\n"
    "--xyz\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: dave\n"
    "Subject: inner\n"
    "\n"
    "inner body\n"
    "--xyz--\n";

class FetchCacheCommandTest : public MessageCommandTest {
protected:
    void SetUp() override {
        MessageCommandTest::SetUp();
        ForgetFetchCache();
        MakeMailbox({kPlain, kMixed}, {10, 20}, {0, 0});
    }
    void TearDown() override {
        ForgetFetchCache();
        MessageCommandTest::TearDown();
    }
    std::string Fetch(const std::string &arguments) {
        ReadInlineArguments(&connection.command.arguments, arguments);
        HandleFetch(&connection, &connection.command.arguments, 0, 0);
        return ReceiveAll();
    }
};

TEST_F(FetchCacheCommandTest, KeptTextsAreTheBytesOfAFreshBuild) {
    // Read-only, so that the first FETCH of BODY does not add a \Seen report the second lacks.
    connection.selection.readWrite = 0;
    WaitUntilSettled();
    const char *const kItems[] = {"1:* (ENVELOPE BODYSTRUCTURE BODY UID)", "1:* FULL", "1:* ALL",
                                  "2 (BODY.PEEK[HEADER] BODYSTRUCTURE ENVELOPE)",
                                  "1:* (BODY.PEEK[HEADER.FIELDS (Subject To)] BODY.PEEK[HEADER.FIELDS.NOT (To)])",
                                  "2 (BODY.PEEK[2.HEADER.FIELDS (SUBJECT)] BODY.PEEK[5.HEADER.FIELDS (SUBJECT)])"};
    for (const char *items : kItems) {
        SCOPED_TRACE(items);
        ForgetFetchCache();
        std::string fresh = Fetch(items);
        ASSERT_GT(FetchCacheBytes(), 0u);
        EXPECT_EQ(Fetch(items), fresh);
    }
    // Field lists differ by the section as written.
    std::string upper = Fetch("1 BODY.PEEK[HEADER.FIELDS (SUBJECT)]");
    EXPECT_EQ(upper, "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: Lunch\r\n\r\n)\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(Fetch("1 BODY.PEEK[HEADER.FIELDS (TO)]"),
              "* 1 FETCH (BODY[HEADER.FIELDS (TO)] {13}\r\nTo: carol\r\n\r\n)\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(Fetch("1 BODY.PEEK[HEADER.FIELDS (SUBJECT)]"), upper);
    // The user and host names complete addresses, so another session's texts are its own.
    std::string alice = Fetch("1 ENVELOPE");
    ASSERT_NE(alice.find("\"carol\" \"mail.test\""), std::string::npos) << alice;
    strcpy(connection.host.hostName, "mail.other");
    std::string other = Fetch("1 ENVELOPE");
    EXPECT_NE(other.find("\"carol\" \"mail.other\""), std::string::npos) << other;
}

TEST_F(FetchCacheCommandTest, KeptTextsStillSetSeen) {
    WaitUntilSettled();
    connection.selection.readWrite = 0;
    Fetch("1 BODY[HEADER.FIELDS (SUBJECT)]");
    ASSERT_GT(FetchCacheBytes(), 0u);
    EXPECT_EQ(StoredFlags(1), 0u);
    connection.selection.readWrite = 1;
    ASSERT_EQ(Fetch("1 BODY[HEADER.FIELDS (SUBJECT)]").find("* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {18}"), 0u);
    EXPECT_EQ(StoredFlags(1), (uint32_t)kFlagSeen);
}

TEST_F(FetchCacheCommandTest, AMessageRewrittenInPlaceIsBuiltAgain) {
    WaitUntilSettled();
    std::string before = Fetch("1 (ENVELOPE BODYSTRUCTURE)");
    ASSERT_NE(before.find("\"Lunch\""), std::string::npos) << before;
    ASSERT_GT(FetchCacheBytes(), 0u);
    {
        std::fstream file(mailbox->path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp((std::streamoff)Crlf(kPlain).find("Lunch"));
        file << "Lurch";
    }
    // Right away, and again once the new state has settled.
    std::string after = Fetch("1 (ENVELOPE BODYSTRUCTURE)");
    EXPECT_NE(after.find("\"Lurch\""), std::string::npos) << after;
    WaitUntilSettled();
    EXPECT_EQ(Fetch("1 (ENVELOPE BODYSTRUCTURE)"), after);
    EXPECT_EQ(Fetch("1 (ENVELOPE BODYSTRUCTURE)"), after);
}

}  // namespace
