/*
 * Carries out the user verbs of orvexctl: RunUserVerb sorts the words and options, checks them
 * against the verb, and calls the matching account function. Those functions return 0 on failure
 * and leave a message in the error buffer, whereas a verb returns 0 on success, so results are
 * turned round on the way out. A password is read only after the command line has passed its
 * checks, and is wiped once the account call returns.
 */
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "tools/orvexctl/orvexctl.h"
#include "tools/orvexctl/verb_options.h"

static const char userUsage[] =
    "usage: orvexctl user add NAME --host HOST [--maildir PATH] [--full-name TEXT]"
    " | passwd|disable|enable|delete|show NAME --host HOST | list --host HOST"
    " (passwords are read from standard input)";

// Overwrites a buffer in a way the compiler may not drop.
static void WipePassword(char *buffer, size_t size) {
    // The buffer is not read again after wiping, so ordinary stores could be optimized away;
    // volatile ones must be carried out.
    volatile char *bytes = buffer;
    for (size_t i = 0; i < size; i++) bytes[i] = 0;
}

// Reads the new password from the first line of standard input. Returns 1, or
// 0 after reporting why not.
static int ReadPassword(char *password_r, size_t size) {
    int read = ConsoleReadSecretLine("Password: ", password_r, size);
    // ReportToolError returns a nonzero exit status, and comparing it with 0 turns that into this
    // function's 0 for failure.
    if (read < 0) return ReportToolError("the password on standard input is too long") == 0;
    if (read == 0) return ReportToolError("no password on standard input") == 0;
    if (!password_r[0]) return ReportToolError("empty password") == 0;
    return 1;
}

// Callback for ListUsers, one tab-separated line a user; the context pointer is unused and passed
// as null.
static void PrintUser(const UserRecord *user, void *) {
    printf("%s\t%s\t%s\n", user->userName,
           (user->flags & kUserLoginDisabled) ? "disabled" : "enabled", user->fullName);
}

static int ShowUser(const char *hostName, const char *userName) {
    HostRecord host;
    if (!LookupHostByName(&host, hostName)) return ReportToolError("unknown host \"%s\"", hostName);
    UserRecord user;
    if (!LookupUser(&user, &host, userName))
        return ReportToolError("unknown user \"%s\" on host \"%s\"", userName, hostName);
    char native[kMaxPath * 2];
    // If the stored path cannot be translated, it is shown as stored, cut to fit the buffer.
    if (!TranslatePath(user.mailDirectory, native, sizeof native))
        FormatTextCut(native, sizeof native, "%s", user.mailDirectory);
    printf("user: %s\n", user.userName);
    printf("host: %s\n", user.hostName);
    printf("full name: %s\n", user.fullName);
    printf("maildir: %s\n", native);
    printf("stored maildir: %s\n", user.mailDirectory);
    printf("login: %s\n", (user.flags & kUserLoginDisabled) ? "disabled" : "enabled");
    return 0;
}

// orvexctl user VERB NAME --host HOST ...
int RunUserVerb(int argc, char **argv) {
    if (argc < 1) return ReportToolError("%s", userUsage);
    // Later code picks these by position: 0 is host, 1 maildir, 2 full-name.
    VerbOption options[] = {{"host", nullptr}, {"maildir", nullptr}, {"full-name", nullptr}};
    const char *words[1];
    int wordCount = 0;
    // There is room for one positional word, so a second one is already reported by the parser.
    // wordCount can still be 0 and is checked per verb below.
    if (!ParseVerbOptions(argc - 1, argv + 1, options, 3, words, 1, &wordCount)) return 1;
    const char *verb = argv[0];
    const char *hostName = options[0].value;
    if (!hostName) return ReportToolError("user %s needs --host HOST", verb);
    int isAdd = strcmp(verb, "add") == 0;
    if (!isAdd && (options[1].value || options[2].value))
        return ReportToolError("--maildir and --full-name belong to user add");
    char error[512];
    if (strcmp(verb, "list") == 0) {
        if (wordCount != 0) return ReportToolError("usage: orvexctl user list --host HOST");
        if (!ListUsers(hostName, PrintUser, nullptr, error, sizeof error))
            return ReportToolError("%s", error);
        return 0;
    }
    if (wordCount != 1) return ReportToolError("%s", userUsage);
    const char *userName = words[0];
    if (isAdd || strcmp(verb, "passwd") == 0) {
        char password[256];
        if (!ReadPassword(password, sizeof password)) return 1;
        // An option that was not given reaches AddUser as null, and the full name goes before the
        // maildir, the reverse of the table order.
        int done = isAdd ? AddUser(hostName, userName, options[2].value, options[1].value, password,
                                   error, sizeof error)
                         : SetUserPassword(hostName, userName, password, error, sizeof error);
        WipePassword(password, sizeof password);
        return done ? 0 : ReportToolError("%s", error);
    }
    // The first letter is enough to tell disable from enable, since that branch admits no other
    // verb. show returns directly because ShowUser reports its own errors and does not fill the
    // buffer.
    int done;
    if (strcmp(verb, "disable") == 0 || strcmp(verb, "enable") == 0)
        done = SetUserDisabled(hostName, userName, verb[0] == 'd', error, sizeof error);
    else if (strcmp(verb, "delete") == 0)
        done = DeleteUser(hostName, userName, error, sizeof error);
    else if (strcmp(verb, "show") == 0)
        return ShowUser(hostName, userName);
    else
        return ReportToolError("unknown user verb \"%s\"; %s", verb, userUsage);
    return done ? 0 : ReportToolError("%s", error);
}
