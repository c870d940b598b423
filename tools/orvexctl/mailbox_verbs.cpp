#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mailbox_listers.h"
#include "mailbox/mailbox_names.h"
#include "platform/files.h"
#include "platform/path_links.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "store/index_check.h"
#include "store/lock_recovery.h"
#include "tools/orvexctl/orvexctl.h"
#include "tools/orvexctl/verb_options.h"

static const char mailboxUsage[] =
    "usage: orvexctl mailbox check USER [--host HOST] [--new-mail-ok] | check --all [--host HOST] [--new-mail-ok]";

// What one check run has seen.
struct CheckTally {
    uint32_t options;
    int mailboxes;
    int problems;
};

// The name must be longer than the tail, so a file called just ".uid" does not match and every
// match has a stem in front of the extension.
static int EndsWithNoCase(const char *name, std::string_view tail) {
    size_t length = strlen(name);
    return length > tail.size() && EqualNoCase(std::string_view(name + length - tail.size()), tail);
}

// Checks every mailbox (an index file and its mailbox file) in directory and
// below it, never through a link or deeper than LIST walks. owner names the
// tree in each problem line.
static void CheckDirectory(const char *owner, const std::string &directory, int depth, CheckTally *tally) {
    FindData entry;
    FindHandle find = DirFindFirst((directory + "\\*.*").c_str(), &entry);
    if (find == kInvalidFind) return;  // no mail directory yet: nothing to check
    std::vector<std::string> subdirectories;
    do {
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
        std::string path = directory + "\\" + entry.name;
        if (PathIsSymbolicLink(path.c_str())) continue;
        if (entry.attributes & kAttributeDirectory) {
            subdirectories.push_back(path);
            continue;
        }
        if (!EndsWithNoCase(entry.name, ".uid")) continue;
        std::string mailboxPath = path.substr(0, path.size() - 4) + ".mbx";
        char problem[768];
        tally->mailboxes++;
        int fine = 1;
        if (!CheckMailboxIndex(mailboxPath.c_str(), path.c_str(), tally->options, problem, sizeof problem)) {
            printf("%s: %s\n", owner, problem);
            fine = 0;
        }
        if (!CheckMailboxLock(mailboxPath.c_str(), problem, sizeof problem)) {
            printf("%s: %s\n", owner, problem);
            fine = 0;
        }
        if (!fine) tally->problems++;
    } while (DirFindNext(find, &entry));
    DirFindClose(find);
    if (depth >= kListDepthLimit) return;
    for (const std::string &subdirectory : subdirectories) CheckDirectory(owner, subdirectory, depth + 1, tally);
}

static void CollectHost(const HostRecord *host, void *context) {
    ((std::vector<HostRecord> *)context)->push_back(*host);
}

static void CollectUser(const UserRecord *user, void *context) {
    ((std::vector<UserRecord> *)context)->push_back(*user);
}

// Checks the personal mailboxes of user on host; with publicToo, the public
// folders beside them once per directory.
static void CheckUser(const HostRecord *host, const UserRecord *user, int publicToo,
                      std::set<std::string> *publicSeen, CheckTally *tally) {
    char owner[kUserNameSize + kHostNameSize + 2];
    FormatTextCut(owner, sizeof owner, "%s@%s", user->userName, host->hostName);
    CheckDirectory(owner, user->mailDirectory, 0, tally);
    char publicDirectory[kMailboxPathSize];
    // PublicDirectory has to succeed first because it fills the buffer that insert reads. insert
    // gives second as false for a path already in the set, so users who share a public folder do
    // not have it counted again.
    if (publicToo && PublicDirectory(user->mailDirectory, host, publicDirectory, sizeof publicDirectory) &&
        publicSeen->insert(publicDirectory).second)
    {
        char publicOwner[kHostNameSize + 10];
        FormatTextCut(publicOwner, sizeof publicOwner, "public@%s", host->hostName);
        CheckDirectory(publicOwner, publicDirectory, 0, tally);
    }
}

// orvexctl mailbox check USER | --all [--host HOST] [--new-mail-ok]
int RunMailboxVerb(int argc, char **argv) {
    if (argc < 1 || strcmp(argv[0], "check") != 0) return ReportToolError("%s", mailboxUsage);
    // The flags take no value, so they are taken out before the options are read.
    int all = 0;
    CheckTally tally{0, 0, 0};
    std::vector<char *> rest;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--all") == 0)
            all = 1;
        else if (strcmp(argv[i], "--new-mail-ok") == 0)
            tally.options |= kIndexCheckNewMailPending;
        else
            rest.push_back(argv[i]);
    }
    VerbOption options[] = {{"host", nullptr}};
    const char *words[1];
    int wordCount = 0;
    if (!ParseVerbOptions((int)rest.size(), rest.data(), options, 1, words, 1, &wordCount)) return 1;
    // Exactly one of USER and --all is required. With both, the two sides are 1 and 1; with
    // neither, 0 and 0; either way they are equal and the usage is shown.
    if (all == (wordCount == 1)) return ReportToolError("%s", mailboxUsage);
    const char *hostName = options[0].value;

    char error[512];
    std::vector<HostRecord> hosts;
    if (!ListHosts(CollectHost, &hosts, error, sizeof error)) return ReportToolError("%s", error);
    int usersChecked = 0, hostsMatched = 0;
    std::set<std::string> publicSeen;
    for (const HostRecord &host : hosts) {
        if (hostName && !EqualNoCase(host.hostName, hostName)) continue;
        hostsMatched++;
        if (!all) {
            UserRecord user;
            // A user missing on one host is no error yet, since without --host the name is tried
            // on every host and checked wherever it exists. Only when no host knew it does the
            // test after the loop report it.
            if (!LookupUser(&user, &host, words[0])) continue;
            CheckUser(&host, &user, 0, &publicSeen, &tally);
            usersChecked++;
            continue;
        }
        std::vector<UserRecord> users;
        if (!ListUsers(host.hostName, CollectUser, &users, error, sizeof error)) return ReportToolError("%s", error);
        for (const UserRecord &user : users) {
            CheckUser(&host, &user, 1, &publicSeen, &tally);
            usersChecked++;
        }
    }
    if (hostName && hostsMatched == 0) return ReportToolError("unknown host \"%s\"", hostName);
    if (!all && usersChecked == 0)
        return hostName ? ReportToolError("unknown user \"%s\" on host \"%s\"", words[0], hostName)
                        : ReportToolError("unknown user \"%s\"", words[0]);
    printf("%d mailboxes of %d users checked, %d with problems\n", tally.mailboxes, usersChecked, tally.problems);
    // Found problems give the same exit status as a failed run, 1; the summary line is printed
    // only when the run got through.
    return tally.problems ? 1 : 0;
}
