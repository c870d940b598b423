#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mailbox/mailbox_names.h"
#include "platform/text.h"
#include "server/settings.h"
#include "server/test_session_support.h"

static HostRecord TestHost() {
    HostRecord host{};
    CopyTextCut(host.topDirectory, sizeof host.topDirectory, "C:\\mail");
    return host;
}

// Names that would leave their namespace's directory once they become a path.
TEST(MailboxNameSafety, RefusesEveryNameThatLeavesItsNamespace) {
    const std::string hostile[] = {
        "..",
        "../bob/main",
        "a/../../bob/main",
        "a/..",
        "..\\bob\\main",
        "a\\..\\..\\x",
        "/etc/passwd",  // what remains of "//etc/passwd" after its one leading '/'
        "\\x",
        "C:\\x",
        "c:x",
        "work:stream",
        std::string("ab\0../x", 7),
        "ab\x01",
        "tab\there",
        "cr\rlf",
        "del\x7f",
        "",
        "ORVEXPUB.",
        "ORVEXPUB...",
        "ORVEXPUB.../alice/main",
        "orvexpub./etc/passwd",
        "ORVEXPUB.a/../../alice/main",
        "#news./etc",
        "#news.comp/../../x",
        "#news.",
    };
    HostRecord host = TestHost();
    for (const std::string &name : hostile) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(IsSafeName(name));
        MailboxFiles files;
        EXPECT_FALSE(MapMailboxName(name, "C:\\mail\\users\\alice", &host, &files));
        EXPECT_STREQ(files.mailboxPath, "");
    }
}

TEST(MailboxNameSafety, KeepsOrdinaryNames) {
    for (const char *name : {"INBOX", "work", "a/b", "a..b", "...", ".x", "a/.../b", "ORVEXPUB",
                             "ORVEXPUBstaff", "orvexpub.staff", "#news.comp.lang.c", "\"quoted\""}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsSafeName(name));
    }
}

TEST(MailboxNameMapping, PersonalAndPublicNamesBecomeTheirFiles) {
    struct Case {
        const char *mailDirectory;
        const char *name;
        const char *mailboxPath;
        const char *indexPath;
        const char *popPath;
        MailboxNamespace space;
    };
    const Case cases[] = {
        {"C:\\mail\\users\\alice", "INBOX", "C:\\mail\\users\\alice\\main.mbx",
         "C:\\mail\\users\\alice\\main.uid", "C:\\mail\\users\\alice\\main.POP", kPersonalNamespace},
        {"C:\\mail\\users\\alice", "inbox", "C:\\mail\\users\\alice\\main.mbx", "", "", kPersonalNamespace},
        {"C:\\mail\\users\\alice", "Main", "C:\\mail\\users\\alice\\main.mbx", "", "", kPersonalNamespace},
        {"C:\\mail\\users\\alice", "a/b", "C:\\mail\\users\\alice\\a/b.mbx",
         "C:\\mail\\users\\alice\\a/b.uid", "", kPersonalNamespace},
        {"C:\\mail\\users\\alice", "ORVEXPUB", "C:\\mail\\users\\alice\\ORVEXPUB.mbx", "", "",
         kPersonalNamespace},
        {"C:\\mail\\users\\alice", "orvexpub.staff", "C:\\mail\\users\\public\\staff.mbx",
         "C:\\mail\\users\\public\\staff.uid", "C:\\mail\\users\\public\\staff.POP", kPublicNamespace},
        {"/srv/mail/alice", "ORVEXPUB.staff", "/srv/mail/public\\staff.mbx", "", "", kPublicNamespace},
        // Without any separator the public folder is the host's.
        {"alice", "ORVEXPUB.staff", "C:\\mail\\users\\public\\staff.mbx", "", "", kPublicNamespace},
    };
    HostRecord host = TestHost();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxFiles files;
        ASSERT_TRUE(MapMailboxName(c.name, c.mailDirectory, &host, &files));
        EXPECT_EQ(files.space, c.space);
        EXPECT_STREQ(files.mailboxPath, c.mailboxPath);
        if (c.indexPath[0]) {
            EXPECT_STREQ(files.indexPath, c.indexPath);
        }
        if (c.popPath[0]) {
            EXPECT_STREQ(files.popPath, c.popPath);
        }
    }
}

TEST(MailboxNameMapping, RefusesPathsThatWouldBeCut) {
    HostRecord host = TestHost();
    MailboxFiles files;
    // Cut, the path could name another file of the directory (orvnews.rc).
    std::string directory = "C:\\" + std::string(240, 'd');
    EXPECT_FALSE(MapMailboxName("orvnews.rc", directory.c_str(), &host, &files));
    EXPECT_STREQ(files.mailboxPath, "");
    EXPECT_TRUE(MapMailboxName("x", directory.c_str(), &host, &files));
}

TEST(MailboxNameMapping, NewsGroupsBecomeSpoolDirectories) {
    char out[256];
    serverSettings.newsDirectory[0] = '\0';
    EXPECT_FALSE(NewsGroupDirectory("comp.lang.c", out, sizeof out));
    CopyTextCut(serverSettings.newsDirectory, sizeof serverSettings.newsDirectory, "C:\\news");
    ASSERT_TRUE(NewsGroupDirectory("comp.lang.c", out, sizeof out));
    EXPECT_STREQ(out, "C:\\news\\comp\\lang\\c");
    EXPECT_FALSE(NewsGroupDirectory("comp/../../x", out, sizeof out));
    EXPECT_FALSE(NewsGroupDirectory(std::string(300, 'g'), out, sizeof out));
    serverSettings.newsDirectory[0] = '\0';
}

class NameArgument : public SessionTest {
protected:
    void SetLine(const std::string &line) {
        ASSERT_LT(line.size(), sizeof connection.input);
        memcpy(connection.input, line.data(), line.size());
        connection.input[line.size()] = '\0';
        connection.inputLength = (int)line.size();
    }
};

TEST_F(NameArgument, ReadsEachForm) {
    struct Case {
        const char *line;
        int quotes;
        int result;
        const char *name;
    };
    const Case cases[] = {
        {"a1 SELECT", kRemoveQuotes, kNameMissing, ""},
        {"a1 SELECT INBOX", kRemoveQuotes, kNameRead, "INBOX"},
        {"a1 SELECT \"INBOX\"", kRemoveQuotes, kNameRead, "INBOX"},
        {"a1 SUBSCRIBE \"work\"", kKeepQuotes, kNameRead, "\"work\""},
        {"a1 SELECT \"a b", kRemoveQuotes, kNameRead, "a b"},
        {"a1 SELECT /work", kRemoveQuotes, kNameRead, "work"},
        {"a1 SELECT \"/work\"", kRemoveQuotes, kNameRead, "work"},
        {"a1 SELECT //work", kRemoveQuotes, kNameRead, "/work"},
        {"a1 SELECT ", kRemoveQuotes, kNameRead, ""},
        {"a1 SELECT {5", kRemoveQuotes, kNameUnclosedBrace, ""},
        {"a1 SELECT 123456789012345678901234567890123456789012345678901234567890123", kRemoveQuotes,
         kNameRead, "123456789012345678901234567890123456789012345678901234567890123"},
        {"a1 SELECT 1234567890123456789012345678901234567890123456789012345678901234", kRemoveQuotes,
         kNameRefused, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SetLine(c.line);
        char name[kSelectNameSize];
        EXPECT_EQ(ReadNameArgument(&connection, ContinuationState::SelectLiteral, c.quotes, name, sizeof name),
                  c.result);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(connection.continuation, ContinuationState::None);
    }
    EXPECT_EQ(Received(), "");
}

TEST_F(NameArgument, TakesALiteralFromTheNextLine) {
    char name[kSelectNameSize];
    SetLine("a1 SELECT {7}");
    ASSERT_EQ(ReadNameArgument(&connection, ContinuationState::SelectLiteral, kRemoveQuotes, name, sizeof name),
              kNameLiteralAsked);
    EXPECT_EQ(connection.literalLength, 7);
    EXPECT_EQ(connection.continuation, ContinuationState::SelectLiteral);
    EXPECT_EQ(Received(), "+ Ready for additional command text\r\n");

    struct Case {
        std::string line;
        int result;
        const char *name;
    };
    const Case cases[] = {
        {"\"INBOX\" and the rest", kNameRead, "INBOX"},
        {"/work/b", kNameRead, "work/b"},
        {"short", kNameRefused, ""},
        {std::string("ab\0../x", 7), kNameRefused, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        SetLine(c.line);
        EXPECT_EQ(ReadNameArgument(&connection, ContinuationState::SelectLiteral, kRemoveQuotes, name, sizeof name),
                  c.result);
        EXPECT_STREQ(name, c.name);
    }
    // Another command's literal state is not this one's.
    SetLine("a2 SUBSCRIBE work");
    connection.continuation = ContinuationState::None;
    EXPECT_EQ(ReadNameArgument(&connection, ContinuationState::SubscribeLiteral, kKeepQuotes, name, sizeof name),
              kNameRead);
    EXPECT_STREQ(name, "work");
}
