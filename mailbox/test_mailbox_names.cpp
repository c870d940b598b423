/*
 * Checks how mailbox names are judged, turned into file paths and read out of command arguments.
 * Names that must be refused go through both IsSafeName and MapMailboxName; the mapping tests then
 * compare whole paths, including names too long for one. Newsgroup names depend on the global
 * serverSettings.newsDirectory, which their test sets and empties again. For arguments, ReadAll
 * has to run a reader to its end before ReadNameArgument is asked for the name.
 */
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
    // Held as std::string because one entry has a NUL inside: the explicit length 7 keeps the
    // "../x" behind it, which a C string would lose. The last rows repeat the parent steps and
    // absolute paths behind the public and news prefixes.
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
        // Mapping has to refuse by itself, without an earlier IsSafeName, and must leave
        // mailboxPath empty so that no half-built path remains.
        EXPECT_FALSE(MapMailboxName(name, "C:\\mail\\users\\alice", &host, &files));
        EXPECT_STREQ(files.mailboxPath, "");
    }
}

// Guards against refusing too much. Dots inside a longer component, as in "a..b" or "...", are no
// parent step.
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
        // An empty index or POP path in a row means that path goes unchecked, not that it must
        // come out empty.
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
    // The directory has 243 characters. With the separator and ".mbx", orvnews.rc makes 258 and
    // must be refused, while x makes 249 and must still fit, so the pair brackets the limit.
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

// The arguments of bytes, all that follows the command word, each literal's
// request answered at once.
static void ReadAll(ArgumentReader *reader, const std::string &bytes) {
    StartArguments(reader, 0);
    size_t at = 0;
    int result;
    do {
        size_t used = 0;
        // ReadArguments may stop early at a literal and reports in used how much it took, so the
        // next call resumes there. If the bytes run out while it still wants more, the assertion
        // below fails.
        result = ReadArguments(reader, bytes.data() + at, bytes.size() - at, &used);
        at += used;
    } while (result == kArgumentsContinue && at < bytes.size());
    ASSERT_TRUE(result == kArgumentsComplete || result == kArgumentsRefused) << result;
}

TEST(NameArgument, ReadsEachForm) {
    struct Case {
        std::string arguments;
        int result;
        const char *name;
    };
    // One leading slash is dropped, so //work keeps one. Quotes inside a literal are taken off
    // too. An unquoted name of 63 characters is read where 64 are refused. {4294967295} is a count
    // but too large a one; one more is no count, and the name is missing.
    const Case cases[] = {
        {"", kNameMissing, ""},
        {" ", kNameMissing, ""},
        {" INBOX", kNameRead, "INBOX"},
        {" \"INBOX\"", kNameRead, "INBOX"},
        {" \"Sent Items\"", kNameRead, "Sent Items"},
        {" \"say \\\"hi\\\"\"", kNameRead, "say \"hi\""},
        {" \"a b", kNameMissing, ""},
        {" Sent  Items", kNameRead, "Sent Items"},
        {" Sent \"Items\"", kNameMissing, ""},
        {" (INBOX)", kNameMissing, ""},
        {" /work", kNameRead, "work"},
        {" \"/work\"", kNameRead, "work"},
        {" //work", kNameRead, "/work"},
        {" {5", kNameUnclosedBrace, ""},
        {" 123456789012345678901234567890123456789012345678901234567890123", kNameRead,
         "123456789012345678901234567890123456789012345678901234567890123"},
        {" 1234567890123456789012345678901234567890123456789012345678901234", kNameRefused, ""},
        {" {9}\r\nMy Folder", kNameRead, "My Folder"},
        {" {7}\r\n\"INBOX\"", kNameRead, "INBOX"},
        {" {7}\r\n/work/b", kNameRead, "work/b"},
        {" {7}\r\n" + std::string("ab\0../x", 7), kNameRefused, ""},
        {" {4294967295}\r\nINBOX", kNameRefused, ""},
        {" {4294967296}\r\nINBOX", kNameMissing, ""},  // no count at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ArgumentReader reader;
        ReadAll(&reader, c.arguments + "\r\n");
        char name[kSelectNameSize];
        // name starts out unset, so comparing it for the failing rows too shows that
        // ReadNameArgument leaves an empty string when it reads none.
        EXPECT_EQ(ReadNameArgument(&reader, name, sizeof name), c.result);
        EXPECT_STREQ(name, c.name);
    }
}
