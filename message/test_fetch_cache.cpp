/*
 * Checks that texts kept for FETCH are reused only while they still match the mailbox file. The
 * first group calls the cache directly: StateOf reads the state of a file, KeyOf builds a key on
 * it, KeepFetchText stores a text and Found looks it up. The second group sends whole commands and
 * compares replies served with and without kept texts. The cache belongs to the process, so both
 * fixtures empty it around each test. A file must be left alone for the settling time before its
 * state can be used, which is why tests wait before the first StateOf or Fetch.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "message/fetch.h"
#include "message/fetch_cache.h"
#include "message/test_fetch_support.h"
#include "store/parse_cache_file.h"
#include "server/test_support.h"

namespace {

// Longer than the settling time, so the file's state counts as settled.
void WaitUntilSettled() { usleep(150 * 1000); }

// The handle is needed only while the state is read and is closed before returning. The open is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value. While the
// returned state lives, it holds the mailbox's entry in the cache.
FetchCacheFile StateOf(const std::string &path, const char *user = "alice", uint32_t validity = 1) {
    FetchCacheFile state{};
    FileHandle file = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    EXPECT_NE(file, kInvalidFile);
    ReadFetchCacheFile(file, path.c_str(), validity, user, "mail.test", &state);
    FileClose(file);
    return state;
}

// The key refers to the state by address, so the state must outlive it. Offset, length and section
// are made up; the direct tests never parse a message with them.
FetchTextKey KeyOf(const FetchCacheFile *state, uint32_t uid, uint32_t length = 10) {
    return FetchTextKey{state, uid, 0, length, kFetchTextBodyStructure, 4000, "HEADER"};
}

// Returns a marker for a miss, so that a miss cannot be taken for a kept text. The result is cut
// by the output's length, not by a terminating zero.
std::string Found(const FetchTextKey &key) {
    char buffer[8192];
    TextOutput output;
    StartTextOutput(&output, buffer, sizeof buffer);
    if (!FindFetchText(&key, &output)) return "(none)";
    return std::string(buffer, output.length);
}

class FetchCacheTest : public ::testing::Test {
protected:
    // The limit is set anew because one of these tests lowers it for the whole process.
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
    // An unsettled state has no mailbox. Keeping a text under it is allowed but stores nothing, so
    // the lookup misses and the byte count stays 0.
    EXPECT_EQ(fresh.mailbox, nullptr);
    FetchTextKey freshKey = KeyOf(&fresh, 1);
    KeepFetchText(&freshKey, "(\"TEXT\")", 8);
    EXPECT_EQ(Found(freshKey), "(none)");
    EXPECT_EQ(FetchCacheBytes(), 0u);

    WaitUntilSettled();
    FetchCacheFile settled = StateOf(mailbox.path);
    ASSERT_NE(settled.mailbox, nullptr);
    FetchTextKey key = KeyOf(&settled, 1);
    KeepFetchText(&key, "(\"TEXT\")", 8);
    EXPECT_EQ(Found(key), "(\"TEXT\")");

    // Every part of the key tells texts apart.
    FetchTextKey other[] = {key, key, key, key, key, key};
    other[0].uid = 2;
    other[1].offset = 1;
    other[2].length = 9;
    other[3].kind = kFetchTextBody;
    other[4].room = 3999;
    other[5].section = "HEADER.FIELDS (TO)";
    for (const FetchTextKey &k : other) EXPECT_EQ(Found(k), "(none)");
    // Another user's session completes addresses with its own name.
    FetchCacheFile bob = StateOf(mailbox.path, "bob");
    EXPECT_EQ(Found(KeyOf(&bob, 1)), "(none)");
    // A message that ends beyond the bytes the mailbox file had is none of its texts.
    EXPECT_EQ(Found(KeyOf(&settled, 1, (uint32_t)settled.servedSize + 1)), "(none)");
}

TEST_F(FetchCacheTest, OnlyMailAddedBehindTheMessagesKeepsTheirTexts) {
    // "From a" with its line end takes 8 bytes and "Subject: " 9 more, so the "x" is byte 17. The
    // key used below covers bytes 0 to 9 only: the changes leave those bytes as they were, yet all
    // but the plain append must drop the text.
    const std::string text = "From a\r\nSubject: x\r\n\r\nbody\r\n";
    const struct {
        const char *name;
        void (*change)(const std::string &path);
        const char *expected;
    } kChanges[] = {
        {"appended", [](const std::string &path) { std::ofstream(path, std::ios::binary | std::ios::app) << "From b\r\n"; },
         "old"},
        {"rewritten in place",
         [](const std::string &path) {
             // Overwrites one byte and keeps the size, so the size alone cannot reveal this
             // change.
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(17);
             file << "y";
         },
         "(none)"},
        {"appended to after a rewrite",
         [](const std::string &path) {
             {
                 // The inner block closes the stream, so the rewrite is in the file before the
                 // append. Growth by itself must not pass for mail added at the end.
                 std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                 file.seekp(17);
                 file << "y";
             }
             std::ofstream(path, std::ios::binary | std::ios::app) << "From b\r\n";
         },
         "(none)"},
        {"cut shorter", [](const std::string &path) { ASSERT_EQ(truncate(path.c_str(), 20), 0); }, "(none)"},
        {"replaced",
         [](const std::string &path) {
             // The new file has the same length and takes over the path by rename, so neither path
             // nor size tells it from the old one.
             std::string next = path + ".new";
             std::ofstream(next, std::ios::binary) << "From a\r\nSubject: y\r\n\r\nbody\r\n";
             ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
         },
         "(none)"},
    };
    for (const auto &change : kChanges) {
        SCOPED_TRACE(change.name);
        ForgetFetchCache();
        TestMailbox mailbox(text);
        WaitUntilSettled();
        FetchCacheFile before = StateOf(mailbox.path);
        ASSERT_NE(before.mailbox, nullptr);
        FetchTextKey key = KeyOf(&before, 1);
        KeepFetchText(&key, "old", 3);
        ASSERT_EQ(Found(key), "old");
        change.change(mailbox.path);
        // Right away, and once the new state has settled.
        FetchCacheFile now = StateOf(mailbox.path);
        // The append case must find its text even now, before the grown file has settled; the
        // other cases must miss both now and later.
        EXPECT_EQ(Found(KeyOf(&now, 1)), change.expected);
        WaitUntilSettled();
        FetchCacheFile after = StateOf(mailbox.path);
        EXPECT_EQ(Found(KeyOf(&after, 1)), change.expected);
    }
}

TEST_F(FetchCacheTest, BeyondTheBoundNothingMoreIsKeptAndIdleMailboxesGo) {
    TestMailbox mailbox("From a\r\n\r\n");
    // Created before the wait, so that one pause settles both files.
    TestMailbox second("From b\r\n\r\n");
    WaitUntilSettled();
    FetchCacheFile state = StateOf(mailbox.path);
    ASSERT_NE(state.mailbox, nullptr);
    const size_t limit = 8192;
    SetFetchCacheLimit(limit);
    std::string text(200, 'x');
    // 200 texts of 200 bytes make 40000 bytes, and at most 40 of them fit in 8192. The bound is
    // checked after each one, so it may not be passed even for a moment between calls.
    for (uint32_t uid = 1; uid <= 200; uid++) {
        FetchTextKey key = KeyOf(&state, uid);
        KeepFetchText(&key, text.data(), text.size());
        EXPECT_LE(FetchCacheBytes(), limit);
    }
    // What was kept stays: a pass over a mailbox larger than the bound still finds its first messages.
    EXPECT_GT(FetchCacheBytes(), limit / 2);
    EXPECT_EQ(Found(KeyOf(&state, 1)), text);
    // Once the cache is full, a new text is turned away instead of pushing out an older one, so
    // the last UID is missing while the first is still there.
    EXPECT_EQ(Found(KeyOf(&state, 200)), "(none)");
    // Once no command holds it, the mailbox used least recently goes when the total is past the bound.
    state = FetchCacheFile{};
    SetFetchCacheLimit(1000);
    FetchCacheFile other = StateOf(second.path);
    ASSERT_NE(other.mailbox, nullptr);
    // The first mailbox was released above and its texts exceed the new limit of 1000, so they are
    // gone by the time the second mailbox is read. That one has no texts yet, hence 0.
    EXPECT_EQ(FetchCacheBytes(), 0u);
    FetchTextKey key = KeyOf(&other, 1);
    KeepFetchText(&key, text.data(), text.size());
    EXPECT_EQ(Found(key), text);
}

// The To address has no host, so the envelope has to fill in the session's host name, which makes
// the text depend on the session.
const std::string kPlain =
    "From bob@example.com Sat Jul  5 09:03:07 1997\n"
    "From: \"Bob\" <bob@example.com>\n"
    "Subject: Lunch\n"
    "To: carol\n"
    "\n"
    "hello\n";
// The second part is itself a message, so section 2 has header fields of its own to ask for.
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
    // The mailbox is written here, so its state is still unsettled when a test begins.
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
    // No message has a part 5, so the answer for an absent section must also come out the same the
    // second time.
    const char *const kItems[] = {"1:* (ENVELOPE BODYSTRUCTURE BODY UID)", "1:* FULL", "1:* ALL",
                                  "2 (BODY.PEEK[HEADER] BODYSTRUCTURE ENVELOPE)",
                                  "1:* (BODY.PEEK[HEADER.FIELDS (Subject To)] BODY.PEEK[HEADER.FIELDS.NOT (To)])",
                                  "2 (BODY.PEEK[2.HEADER.FIELDS (SUBJECT)] BODY.PEEK[5.HEADER.FIELDS (SUBJECT)])"};
    for (const char *items : kItems) {
        SCOPED_TRACE(items);
        ForgetFetchCache();
        std::string fresh = Fetch(items);
        // Without this check the comparison below could pass with nothing kept at all.
        ASSERT_GT(FetchCacheBytes(), 0u);
        EXPECT_EQ(Fetch(items), fresh);
    }
    // Field lists differ by the section as written.
    std::string upper = Fetch("1 BODY.PEEK[HEADER.FIELDS (SUBJECT)]");
    EXPECT_EQ(upper, "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: Lunch\r\n\r\n)\r\na1 OK FETCH completed\r\n");
    EXPECT_EQ(Fetch("1 BODY.PEEK[HEADER.FIELDS (TO)]"),
              "* 1 FETCH (BODY[HEADER.FIELDS (TO)] {13}\r\nTo: carol\r\n\r\n)\r\na1 OK FETCH completed\r\n");
    // The TO list fetched in between must not have replaced or changed the text kept for SUBJECT.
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
    // The first fetch is read-only, so it fills the cache without marking the message. The same
    // fetch with writing allowed can then use the kept text and must still store \Seen: the mark
    // may not depend on the text being read from the mailbox.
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
        // Message 1 starts at byte 0 of the mailbox, so a position in its CR LF form is also the
        // position in the file. "Lurch" is as long as "Lunch", so sizes and offsets in the index
        // stay right.
        file.seekp((std::streamoff)Crlf(kPlain).find("Lunch"));
        file << "Lurch";
    }
    // Right away, and again once the new state has settled.
    std::string after = Fetch("1 (ENVELOPE BODYSTRUCTURE)");
    EXPECT_NE(after.find("\"Lurch\""), std::string::npos) << after;
    WaitUntilSettled();
    // The first fetch after the wait may keep its texts under the settled state, and the second
    // may then be served from them; both must show the new subject.
    EXPECT_EQ(Fetch("1 (ENVELOPE BODYSTRUCTURE)"), after);
    EXPECT_EQ(Fetch("1 (ENVELOPE BODYSTRUCTURE)"), after);
}

TEST_F(FetchCacheCommandTest, ANewProcessServesTheCacheFileAsAFreshBuild) {
    // Read-only, and with PEEK, so no \Seen report can make a later reply differ from the first.
    connection.selection.readWrite = 0;
    WaitUntilSettled();
    const char *items = "1:* (ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (Subject To)])";
    std::string fresh = Fetch(items);
    char cachePath[1024];
    ASSERT_TRUE(ParseCachePathFor(mailbox->path.c_str(), cachePath, sizeof cachePath));
    // The fetch itself must have written the cache file beside its reply.
    ASSERT_TRUE(PathExists(cachePath));
    // A new process holds nothing but what the file gives it.
    FileHandle index = FileOpen(connection.selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    ASSERT_NE(index, kInvalidFile);
    // The state is read with the UID validity from the index, since the default in StateOf need
    // not be the one the command used.
    uint32_t validity = IndexUidValidity(index);
    FileClose(index);
    ForgetFetchCache();
    FetchCacheFile loaded = StateOf(mailbox->path, connection.userName, validity);
    // Memory was just emptied and no FETCH has run since, so these bytes can only come from the
    // file.
    EXPECT_GT(FetchCacheBytes(), 0u);
    loaded = FetchCacheFile{};
    // The state was released first, so the command runs without a hold from the test.
    EXPECT_EQ(Fetch(items), fresh);
    // A file that lost its last byte is not read.
    std::string bytes;
    {
        std::ifstream in(cachePath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 1u);
    // Removes one byte from the end and leaves the rest intact. The temporary stream closes at the
    // end of the statement, so the shortened file is complete before it is read.
    std::ofstream(cachePath, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1);
    ForgetFetchCache();
    loaded = StateOf(mailbox->path, connection.userName, validity);
    // A damaged file is refused as a whole: not even its intact leading part is taken in.
    EXPECT_EQ(FetchCacheBytes(), 0u);
    loaded = FetchCacheFile{};
    // With the file refused, the texts are built from the mailbox again and the reply must not
    // change.
    EXPECT_EQ(Fetch(items), fresh);
}

}  // namespace
