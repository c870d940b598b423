/*
 * Turns the name argument of a command into a mailbox name and that name into file paths. The
 * prefix sorts a name into one of three namespaces, the rest is checked for characters and
 * components that could leave the directory, and only then is a path formatted. MapMailboxName
 * runs these steps for personal and public names; NewsGroupDirectory does so for a group given
 * without its prefix. Reading a literal takes two calls of ReadNameArgument, linked by
 * continuation and literalLength in the connection. A path that does not fit is reported as
 * failure.
 */
#include "mailbox/mailbox_names.h"

#include <cstring>

#include "platform/text.h"
#include "server/reply.h"
#include "server/settings.h"

MailboxNamespace NamespaceOf(std::string_view name) {
    if (StartsWithNoCase(name, kNewsPrefix)) return kNewsNamespace;
    if (StartsWithNoCase(name, kPublicPrefix)) return kPublicNamespace;
    return kPersonalNamespace;
}

std::string_view NameInNamespace(std::string_view name) {
    // NamespaceOf has matched the whole prefix, so substr cannot start past the end; a bare
    // "#news." gives an empty name, which IsSafeMailboxName refuses.
    switch (NamespaceOf(name)) {
    case kNewsNamespace:
        return name.substr(kNewsPrefix.size());
    case kPublicNamespace:
        return name.substr(kPublicPrefix.size());
    case kPersonalNamespace:
        break;
    }
    return name;
}

int IsInboxName(std::string_view name) { return EqualNoCase(name, "INBOX") || EqualNoCase(name, "main"); }

static int IsSeparator(char c) { return c == '/' || c == '\\'; }

int IsSafeMailboxName(std::string_view name) {
    if (name.empty() || IsSeparator(name[0])) return 0;
    for (char c : name)
        if ((unsigned char)c < 0x20 || c == 0x7f || c == ':') return 0;
    size_t start = 0;
    // The bound is inclusive so that an empty last component is still a valid substr. "a/.." is
    // checked as "a" and then "..", and refused; "a..b" is one component and passes.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) end++;
        if (name.substr(start, end - start) == "..") return 0;
        start = end + 1;
    }
    return 1;
}

int IsSafeName(std::string_view name) { return IsSafeMailboxName(NameInNamespace(name)); }

// The number of a literal announcement "{n}"; a count beyond any line saturates.
static int LiteralCount(std::string_view digits) {
    int count = 0;
    for (char c : digits) {
        // Stops at the first character that is no digit, so "12+" gives 12 and an empty text gives
        // 0.
        if (c < '0' || c > '9') break;
        count = count * 10 + (c - '0');
        if (count > kInputSize) return kInputSize;
    }
    return count;
}

int ReadNameArgument(Connection *connection, ContinuationState literalState, int quotes,
                     char *name_r, size_t size) {
    name_r[0] = '\0';
    const char *line = connection->input;
    std::string_view argument;
    // Second call for a literal: the line now holds the literal itself, without tag or command
    // word.
    if (connection->continuation == literalState) {
        size_t wanted = connection->literalLength > 0 ? (size_t)connection->literalLength : 0;
        // The line ends at its first NUL: a shorter line means the literal
        // was cut short or held a NUL, and either would give another name.
        if (strnlen(line, wanted) < wanted) return kNameRefused;
        argument = std::string_view(line, wanted);
    } else {
        // In "a1 SELECT work" the first blank ends the tag and the second ends the command word,
        // leaving "work".
        const char *tagEnd = strchr(line, ' ');
        const char *wordEnd = tagEnd != nullptr ? strchr(tagEnd + 1, ' ') : nullptr;
        if (wordEnd == nullptr) return kNameMissing;
        argument = std::string_view(wordEnd + 1);
        if (!argument.empty() && argument[0] == '{') {
            size_t close = argument.find('}');
            if (close == std::string_view::npos) return kNameUnclosedBrace;
            connection->literalLength = LiteralCount(argument.substr(1, close - 1));
            // Both fields must outlast this call: the next line has to come back here with the
            // same literalState to be taken as the name.
            connection->continuation = literalState;
            SendReply(connection, "+ Ready for additional command text\r\n", 1);
            return kNameLiteralAsked;
        }
    }
    if (quotes == kRemoveQuotes) {
        if (!argument.empty() && argument.front() == '"') argument.remove_prefix(1);
        if (!argument.empty() && argument.back() == '"') argument.remove_suffix(1);
    }
    // Done after the quotes, so a quoted "/work" also becomes "work". A second slash stays and
    // makes IsSafeMailboxName refuse the name.
    if (!argument.empty() && argument.front() == '/') argument.remove_prefix(1);
    // A name cut to fit would be another mailbox's name.
    if (argument.size() >= size) return kNameRefused;
    CopyTextCut(name_r, size, argument);
    return kNameRead;
}

int PublicDirectory(const char *mailDirectory, const HostRecord *host, char *out, size_t size) {
    std::string_view directory(mailDirectory);
    // A '/' counts only when there is no '\' at all. For "C:\mail\anna" last is 7, so the first 8
    // characters are kept and the result is "C:\mail\public".
    size_t last = directory.rfind('\\');
    if (last == std::string_view::npos) last = directory.rfind('/');
    size_t length;
    if (last == std::string_view::npos)
        length = FormatTextCut(out, size, "%s\\users\\public", host->topDirectory);
    else
        length = FormatTextCut(out, size, "%.*spublic", (int)(last + 1), mailDirectory);
    // A text that exactly fills the room is treated like a cut one.
    return length + 1 < size;
}

int BuildMailboxPaths(const char *directory, std::string_view baseName, MailboxFiles *files_r) {
    static const char *const formats[] = {"%s\\%.*s.mbx", "%s\\%.*s.uid", "%s\\%.*s.POP"};
    char *paths[] = {files_r->mailboxPath, files_r->indexPath, files_r->popPath};
    int fits = baseName.size() < sizeof files_r->baseName;
    for (int i = 0; i < 3; i++) {
        size_t length = FormatTextCut(paths[i], kMailboxPathSize, formats[i], directory,
                                      (int)baseName.size(), baseName.data());
        if (length + 1 >= kMailboxPathSize) fits = 0;
    }
    if (CopyTextCut(files_r->directory, sizeof files_r->directory, directory) + 1 >=
        sizeof files_r->directory)
        fits = 0;
    CopyTextCut(files_r->baseName, sizeof files_r->baseName, baseName);
    if (!fits) {
        // Emptied so that a caller that overlooks the result finds no shortened path to open;
        // space keeps its value.
        files_r->mailboxPath[0] = files_r->indexPath[0] = files_r->popPath[0] = '\0';
        files_r->directory[0] = files_r->baseName[0] = '\0';
    }
    return fits;
}

int MapMailboxName(std::string_view name, const char *mailDirectory, const HostRecord *host,
                   MailboxFiles *files_r) {
    *files_r = MailboxFiles{};
    files_r->space = NamespaceOf(name);
    std::string_view base = NameInNamespace(name);
    if (files_r->space == kNewsNamespace || !IsSafeMailboxName(base)) return 0;
    if (files_r->space == kPublicNamespace) {
        char directory[kMailboxPathSize];
        if (!PublicDirectory(mailDirectory, host, directory, sizeof directory)) return 0;
        return BuildMailboxPaths(directory, base, files_r);
    }
    // Every spelling of INBOX and main must reach the same files. Public folders have returned
    // above, so one called INBOX keeps its own name.
    if (IsInboxName(base)) base = "main";
    return BuildMailboxPaths(mailDirectory, base, files_r);
}

int NewsGroupDirectory(std::string_view group, char *out, size_t size) {
    out[0] = '\0';
    // Without a news directory the group would be taken from the drive's root.
    if (!IsSafeMailboxName(group) || serverSettings.newsDirectory[0] == '\0') return 0;
    size_t length = FormatTextCut(out, size, "%s\\%.*s", serverSettings.newsDirectory,
                                  (int)group.size(), group.data());
    if (length + 1 >= size) {
        out[0] = '\0';
        return 0;
    }
    // Starts behind the news directory and its '\', so dots in the configured directory stay. The
    // group "comp.lang.c" becomes "comp\lang\c".
    for (char *c = out + strlen(serverSettings.newsDirectory) + 1; *c != '\0'; c++)
        if (*c == '.') *c = '\\';
    return 1;
}
