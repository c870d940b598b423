// Every command that changes a mailbox, run through the dispatcher with one
// of its file operations (write, flush, move, create, delete) failing in
// turn, and with the disk filling up at each of them. Whatever fails, the reply never says OK for a
// change that did not happen, the files are exactly as before or exactly as
// after the command, no lock is left, and the connection and the next one go
// on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mailbox/append.h"
#include "platform/errors.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "security/orvexsec.h"
#include "server/dispatcher.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/test_loopback.h"
#include "store/uid_index.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kHostName = "faults.example";
constexpr const char *kPassword = "alice-disk-7";
// Times written by the test run are told apart from the seed's fixed old ones.
const uint32_t kRunStart = (uint32_t)time(nullptr) - 2;
constexpr uint32_t kSeedTime = 1000000000;

// Relative path to the file's bytes; a folder maps to "/".
typedef std::map<std::string, std::string> Tree;

std::string Crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string TaggedLine(const std::string &replies, const std::string &tag);

// A logged-in client: the server end is fed by the test, the client end read.
struct Session {
    Connection connection;
    Socket client = kInvalidSocket;
    ~Session() {
        AbandonAppend(&connection);
        ReleaseToldTable(&connection.selection.told);
        if (client != kInvalidSocket) SocketClose(client);
        SocketClose(connection.socket);
        SocketCleanup();
    }
    // Hands bytes to the dispatcher as a connection thread does.
    void Feed(const std::string &bytes) {
        size_t at = 0;
        while (!connection.closing && at < bytes.size()) {
            size_t take = std::min(bytes.size() - at, (size_t)(kInputReadLimit - connection.inputLength));
            memcpy(connection.input + connection.inputLength, bytes.data() + at, take);
            connection.inputLength += (int)take;
            at += take;
            connection.input[connection.inputLength] = '\0';
            if (memchr(connection.input, '\n', (size_t)connection.inputLength) != nullptr ||
                connection.inputLength >= kLineLimit)
                while (!connection.closing && CommandDispatcher(&connection) > 0) {
                }
        }
    }
    // The replies to a command that has run: up to its tagged line and the
    // change report sent after it, all sent before the dispatcher returned.
    std::string Replies(const std::string &tag) {
        std::string data;
        char buffer[4096];
        while (TaggedLine(data, tag).empty()) {
            if (SocketWaitReadable(client, 5, 0) != 1) return data + "<no tagged reply>";
            int n = SocketRecv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return data + "<closed>";
            data.append(buffer, (size_t)n);
        }
        while (SocketWaitReadable(client, 0, 0) == 1) {
            int n = SocketRecv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, (size_t)n);
        }
        return data;
    }
    // Runs one command (the tag is its first word) and returns its replies.
    std::string Run(const std::string &command) {
        Feed(command);
        return Replies(command.substr(0, command.find(' ')));
    }
};

// The whole tagged line of tag in replies, or "" while it has not come.
std::string TaggedLine(const std::string &replies, const std::string &tag) {
    const std::string start = tag + " ";
    for (size_t at = 0; at < replies.size(); at = replies.find("\r\n", at) + 2) {
        size_t end = replies.find("\r\n", at);
        if (end == std::string::npos) break;
        if (replies.compare(at, start.size(), start) == 0) return replies.substr(at, end - at);
    }
    return "";
}

int IsOk(const std::string &replies, const std::string &tag) {
    return TaggedLine(replies, tag).compare(0, tag.size() + 4, tag + " OK ") == 0;
}

// The host and user alice of these tests, the server marked running;
// directory_r is alice's mail directory, native.
void AddAlice(std::string *directory_r) {
    char error[512];
    ASSERT_TRUE(AddHost(kHostName, "127.0.0.1", "C:\\faultmail", error, sizeof error)) << error;
    ASSERT_TRUE(AddUser(kHostName, "alice", nullptr, nullptr, kPassword, error, sizeof error)) << error;
    HostRecord host;
    UserRecord user;
    ASSERT_TRUE(LookupHostByName(&host, kHostName));
    ASSERT_TRUE(LookupUser(&user, &host, "alice"));
    char native[1024];
    ASSERT_TRUE(TranslatePath(user.mailDirectory, native, sizeof native));
    *directory_r = native;
    serverRunning = 1;
}

std::unique_ptr<Session> LogIn() {
    std::unique_ptr<Session> session(new Session);
    ConnectLoopback(&session->connection, &session->client);
    if (session->client == kInvalidSocket || session->connection.socket == kInvalidSocket) return nullptr;
    LookupHostByAddress(&session->connection.host, "127.0.0.1");
    std::string replies = session->Run(std::string("l0 LOGIN alice ") + kPassword + "\r\n");
    EXPECT_TRUE(IsOk(replies, "l0")) << replies;
    return session;
}

// Time words of the index: modifiedTime and accessTime of the header, internalDate and
// reserved2 (the accessTime it was added under) of a record.
int IsTimeWord(size_t word) { return word == 3 || word == 7; }

// The file's bytes with what only the clock decides made the same in every
// run: times this run wrote in the index, the dates of separators APPEND wrote.
std::string Normalized(const std::string &name, std::string bytes) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".uid") == 0) {
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            uint32_t words[8];
            DecodeIndexWords((const unsigned char *)bytes.data() + at, words);
            for (size_t w = 0; w < 8; w++)
                if (IsTimeWord(w) && words[w] >= kRunStart) words[w] = 1;
            EncodeIndexWords(words, (unsigned char *)&bytes[at]);
        }
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mbx") == 0) {
        const std::string separator = std::string("From alice@") + kHostName + " ";
        for (size_t at = 0; (at = bytes.find(separator, at)) != std::string::npos; at += separator.size()) {
            if (at != 0 && bytes[at - 1] != '\n') continue;
            for (size_t i = at + separator.size(); i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n'; i++)
                bytes[i] = '#';
        }
    }
    return bytes;
}


// Every folder and file below directory, work files and locks included.
Tree ReadTree(const std::string &directory, int normalize) {
    Tree tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(directory, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative = fs::relative(it->path(), directory).string();
        if (it->is_directory()) {
            tree[relative] = "/";
        } else {
            std::string bytes = ReadAll(it->path().string());
            tree[relative] = normalize ? Normalized(relative, bytes) : bytes;
        }
    }
    return tree;
}

void WriteTree(const std::string &directory, const Tree &tree) {
    RemoveTree(directory);
    fs::create_directories(directory);
    for (const auto &[name, bytes] : tree) {
        if (bytes == "/") fs::create_directories(directory + "/" + name);
        else std::ofstream(directory + "/" + name, std::ios::binary) << bytes;
    }
}

// What differs between two trees, for the failure message.
std::string TreeDifference(const Tree &a, const Tree &b) {
    std::string text;
    for (const auto &[name, bytes] : a) {
        auto other = b.find(name);
        if (other == b.end()) text += " only in the first: " + name + ";";
        else if (other->second != bytes) {
            size_t at = std::mismatch(bytes.begin(), bytes.end(), other->second.begin(), other->second.end()).first -
                        bytes.begin();
            text += " " + name + " differs from byte " + std::to_string(at) + " (sizes " +
                    std::to_string(bytes.size()) + ", " + std::to_string(other->second.size()) + ");";
        }
    }
    for (const auto &[name, bytes] : b)
        if (!a.count(name)) text += " only in the second: " + name + ";";
    return text;
}

void IndexFault(const char *what) { ADD_FAILURE() << what; }

struct CommandCase {
    const char *name;
    std::vector<std::string> setup;  // run before the fault is set, each answered OK
    std::string command;             // tag "t1"
    int subscriptions = 0;           // personal subscriptions are recorded
    int inPlace = 0;                 // writes only over bytes the files have
    int extensions = 0;              // the Extensions setting is on
};

class FailingWrites : public ::testing::TestWithParam<int> {
protected:
    static std::string mailDirectory;  // native
    static Tree seed;

    static void SetUpTestSuite() {
        AddAlice(&mailDirectory);
        if (HasFatalFailure()) return;

        fs::create_directories(mailDirectory + "/lists");
        std::ofstream(mailDirectory + "/main.mbx", std::ios::binary) << Crlf(
            "From joe@example.com Tue Jun 03 10:00:00 1997\nSubject: one\nStatus: O\n\nfirst\n\n"
            "From ann@example.com Tue Jun 03 11:00:00 1997\nSubject: two\n\nsecond\n>From the body\n\n"
            "From joe@example.com Tue Jun 03 12:00:00 1997\nSubject: three\nStatus: O\n\nthird\n\n");
        std::ofstream(mailDirectory + "/work.mbx", std::ios::binary)
            << Crlf("From bob@example.com Wed Jun 04 09:00:00 1997\nSubject: work\n\nto do\n\n");
        std::ofstream(mailDirectory + "/lists/orvex.mbx", std::ios::binary)
            << Crlf("From list@example.com Wed Jun 04 10:00:00 1997\nSubject: list\n\nnews\n\n");
        {
            std::unique_ptr<Session> session = LogIn();
            ASSERT_TRUE(session);
            for (const char *line : {"s1 SELECT work\r\n", "s2 SELECT lists/orvex\r\n", "s3 SELECT INBOX\r\n",
                                     "s4 STORE 1 +FLAGS (\\Answered)\r\n", "s5 SUBSCRIBE work\r\n",
                                     "s6 SUBSCRIBE INBOX\r\n"}) {
                RequireSubscriptions(strstr(line, "SUBSCRIBE") != nullptr);
                std::string replies = session->Run(line);
                ASSERT_TRUE(IsOk(replies, std::string(line).substr(0, 2))) << line << replies;
            }
            RequireSubscriptions(0);
        }
        seed = ReadTree(mailDirectory, 0);
        // The seed's times are fixed and old, so that only the command's own are new.
        for (auto &[name, bytes] : seed) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".uid") != 0) continue;
            for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
                uint32_t words[8];
                DecodeIndexWords((const unsigned char *)bytes.data() + at, words);
                for (size_t w = 0; w < 8; w++)
                    if (IsTimeWord(w) && words[w] >= kRunStart) words[w] = kSeedTime + (w == 7 ? 100 : 0);
                EncodeIndexWords(words, (unsigned char *)&bytes[at]);
            }
        }
        ASSERT_EQ(seed.count("main.uid"), 1u);
        ASSERT_EQ(seed.count("orvnews.rc"), 1u);
    }
    void TearDown() override {
        FaultClear();
        serverSettings.extensions = kExtensionsNone;
        RequireSubscriptions(0);
    }
    // Whether personal subscriptions are recorded (SUBSCRIBE then writes the
    // file); SELECT then wants them, so only the subscription commands run so.
    static void RequireSubscriptions(int required) {
        if (required) serverSettings.imapFlags |= kFlagSubscribedPersonalOnly;
        else serverSettings.imapFlags &= ~(uint32_t)kFlagSubscribedPersonalOnly;
    }

    // A fresh mail directory and a session that has run the case's setup.
    std::unique_ptr<Session> Prepare(const CommandCase &c) {
        WriteTree(mailDirectory, seed);
        std::unique_ptr<Session> session = LogIn();
        if (!session) return nullptr;
        RequireSubscriptions(c.subscriptions);
        serverSettings.extensions = c.extensions ? kExtensionsAll : kExtensionsNone;
        for (const std::string &line : c.setup) {
            std::string replies = session->Run(line);
            EXPECT_TRUE(IsOk(replies, line.substr(0, 2))) << line << replies;
        }
        return session;
    }

    // The connection answers on; a new one finds every mailbox valid.
    void CheckGoesOn(Session *session) {
        RequireSubscriptions(0);
        std::string replies = session->Run("f1 NOOP\r\n");
        EXPECT_TRUE(IsOk(replies, "f1")) << replies;
        replies = session->Run("f2 SELECT INBOX\r\n");
        EXPECT_TRUE(IsOk(replies, "f2")) << replies;
        replies = session->Run("f3 FETCH 1:* FLAGS\r\n");
        EXPECT_TRUE(IsOk(replies, "f3")) << replies;

        std::unique_ptr<Session> fresh = LogIn();
        ASSERT_TRUE(fresh);
        for (const char *name : {"INBOX", "work", "archive", "oldinbox", "lists/orvex"}) {
            std::string file = std::string(name) == "INBOX" ? "main" : name;
            if (!fs::exists(mailDirectory + "/" + file + ".mbx")) continue;
            SCOPED_TRACE(name);
            replies = fresh->Run(std::string("g1 SELECT ") + name + "\r\n");
            ASSERT_TRUE(IsOk(replies, "g1")) << replies;
            size_t exists = replies.find(" EXISTS\r\n");
            ASSERT_NE(exists, std::string::npos) << replies;
            size_t start = replies.rfind("* ", exists);
            int count = atoi(replies.c_str() + start + 2);
            if (count == 0) continue;
            replies = fresh->Run("g2 FETCH 1:* FLAGS\r\n");
            EXPECT_TRUE(IsOk(replies, "g2")) << replies;
            int fetched = 0;
            for (size_t at = 0; (at = replies.find(" FETCH (FLAGS", at)) != std::string::npos; at++) fetched++;
            EXPECT_EQ(fetched, count) << replies;
        }
        fresh.reset();
        for (const auto &entry : fs::recursive_directory_iterator(mailDirectory)) {
            std::string path = entry.path().string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mbx") == 0)
                CheckIndex(path, path.substr(0, path.size() - 4) + ".uid", IndexFault);
        }
    }

    // Runs c fault-free, then once for every step with that step failing.
    void RunEveryStep(const CommandCase &c, int filling) {
        SCOPED_TRACE(std::string(c.name) + (filling ? ", the disk filling up" : ", each operation failing once"));
        std::unique_ptr<Session> session = Prepare(c);
        ASSERT_TRUE(session);
        const Tree before = ReadTree(mailDirectory, 1);
        FaultSetNthOperation(kFaultAnyKind, 0, 0, filling);
        std::string replies = session->Run(c.command);
        const uint32_t steps = FaultOperationCount();
        FaultClear();
        ASSERT_TRUE(IsOk(replies, "t1")) << replies;
        const Tree after = ReadTree(mailDirectory, 1);
        ASSERT_NE(before, after) << "the command changed nothing";
        // STORE writes in place only: a full disk does not stop it.
        if (filling && steps == 0 && c.inPlace) return;
        ASSERT_GT(steps, 0u);
        CheckGoesOn(session.get());
        session.reset();

        for (uint32_t n = 1; n <= steps; n++) {
            SCOPED_TRACE(testing::Message() << "step " << n << " of " << steps);
            session = Prepare(c);
            ASSERT_TRUE(session);
            ASSERT_TRUE(ReadTree(mailDirectory, 1) == before);
            FaultSetNthOperation(kFaultAnyKind, n, kErrorDiskFull, filling);
            replies = session->Run(c.command);
            FaultClear();
            const std::string tagged = TaggedLine(replies, "t1");
            ASSERT_TRUE(tagged.compare(0, 6, "t1 OK ") == 0 || tagged.compare(0, 6, "t1 NO ") == 0) << replies;
            EXPECT_FALSE(session->connection.closing);
            const Tree now = ReadTree(mailDirectory, 1);
            for (const auto &[name, bytes] : now)
                ASSERT_EQ(name.find(".~"), std::string::npos) << "a lock was left: " << name;
            if (IsOk(replies, "t1")) {
                EXPECT_TRUE(now == after) << "OK, but not as after:" << TreeDifference(now, after) << "\n" << replies;
            } else {
                EXPECT_TRUE(now == before || now == after)
                    << "NO, and neither as before (" << TreeDifference(now, before) << ") nor as after ("
                    << TreeDifference(now, after) << ")\n" << replies;
            }
            CheckGoesOn(session.get());
            session.reset();
        }
    }
};

std::string FailingWrites::mailDirectory;
Tree FailingWrites::seed;

const std::string kLiteral = Crlf("Subject: appended\n\nFrom a body line\nlast\n");

std::string AppendTo(const char *mailbox) {
    return std::string("t1 APPEND ") + mailbox + " (\\Flagged) {" + std::to_string(kLiteral.size()) + "}\r\n" +
           kLiteral + "\r\n";
}

const std::vector<std::string> kSelected = {"s1 SELECT INBOX\r\n"};
// Message 2 deleted, and message 3 read here only, so its \Seen is written at the expunge.
const std::vector<std::string> kDeleted = {"s1 SELECT INBOX\r\n", "s2 STORE 2 +FLAGS.SILENT (\\Deleted)\r\n",
                                           "s3 FETCH 3 BODY[TEXT]\r\n"};

const CommandCase kCases[] = {
    {"APPEND to the selected mailbox", kSelected, AppendTo("INBOX")},
    {"APPEND to another mailbox", kSelected, AppendTo("work")},
    {"COPY", kSelected, "t1 COPY 1:2 work\r\n"},
    {"STORE", kSelected, "t1 STORE 1:3 +FLAGS (\\Flagged \\Draft)\r\n", 0, 1},
    {"EXPUNGE", kDeleted, "t1 EXPUNGE\r\n"},
    {"CLOSE", kDeleted, "t1 CLOSE\r\n"},
    {"MOVE", kSelected, "t1 MOVE 1,3 work\r\n", 0, 0, 1},
    {"MOVE within the mailbox", kSelected, "t1 MOVE 2 INBOX\r\n", 0, 0, 1},
    {"UID EXPUNGE", kDeleted, "t1 UID EXPUNGE 1:*\r\n", 0, 0, 1},
    {"RENAME", {}, "t1 RENAME work archive\r\n"},
    {"RENAME INBOX", {}, "t1 RENAME INBOX oldinbox\r\n"},
    {"SUBSCRIBE", {}, "t1 SUBSCRIBE lists/orvex\r\n", 1},
    {"UNSUBSCRIBE", {}, "t1 UNSUBSCRIBE work\r\n", 1},
};

// Each step failing alone, then the disk full from each step that takes room on.
TEST_P(FailingWrites, EveryStepLeavesBeforeOrAfter) {
    RunEveryStep(kCases[GetParam()], 0);
    RunEveryStep(kCases[GetParam()], 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailingWrites, ::testing::Range(0, (int)(sizeof kCases / sizeof kCases[0])),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name;
                             for (const char *c = kCases[info.param].name; *c; c++)
                                 if (isalnum((unsigned char)*c)) name += *c;
                             return name;
                         });

// A COPY into a mailbox whose index must be caught up, while more messages
// are selected than a told table first holds: the catch-up reads the
// target's records through a selection of its own, and the selected
// mailbox's table stays as the client was told it.
TEST(CopyCatchUp, LeavesTheSelectedToldTableAsItWas) {
    std::string directory;
    AddAlice(&directory);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    fs::create_directories(directory);
    auto messages = [](int count, const char *word) {
        std::string text;
        for (int n = 1; n <= count; n++)
            text += Crlf("From joe@example.com Tue Jun 03 10:00:00 1997\nSubject: " + std::string(word) + " " +
                         std::to_string(n) + "\n\nbody\n\n");
        return text;
    };
    std::ofstream(directory + "/main.mbx", std::ios::binary) << messages(1100, "main");
    std::ofstream(directory + "/big.mbx", std::ios::binary) << messages(3000, "big");
    // An index that describes none of the file yet.
    IndexHeader header{};
    header.formatMark = kIndexFormatMark;
    unsigned char bytes[32];
    EncodeIndexHeader(&header, bytes);
    std::ofstream(directory + "/big.uid", std::ios::binary).write((const char *)bytes, sizeof bytes);

    std::unique_ptr<Session> session = LogIn();
    ASSERT_TRUE(session);
    ASSERT_TRUE(IsOk(session->Run("s1 SELECT INBOX\r\n"), "s1"));
    const ToldTable *told = &session->connection.selection.told;
    uint32_t last = ToldUid(told, 1100);
    ASSERT_NE(last, 0u);
    std::string replies = session->Run("c1 COPY 1 big\r\n");
    ASSERT_TRUE(IsOk(replies, "c1")) << replies;
    EXPECT_EQ(session->connection.selection.messageCount, 1100);
    EXPECT_EQ(ToldUid(told, 1100), last);
    EXPECT_EQ(ToldUid(told, 1101), 0u);
    replies = session->Run("f1 FETCH 1100 (UID)\r\n");
    EXPECT_NE(replies.find("* 1100 FETCH (UID " + std::to_string(last) + ")"), std::string::npos) << replies;
}

}  // namespace
