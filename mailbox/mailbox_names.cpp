/*
 * Turns the mailbox name a client sent into files on disk. ReadNameArgument takes the name from
 * the parsed arguments, NamespaceOf and NameInNamespace split off its prefix, IsSafeMailboxName
 * vets the rest, and MapMailboxName or NewsGroupDirectory builds the paths. BuildMailboxPaths
 * makes no safety check of its own, so a name must be vetted before it gets there. Results go into
 * the caller's buffers, and a path that would not fit is a failure.
 */
#include "mailbox/mailbox_names.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/text.h"
#include "server/settings.h"
#include "store/index_sync.h"

MailboxNamespace NamespaceOf(std::string_view name) {
    if (StartsWithNoCase(name, kNewsPrefix)) return kNewsNamespace;
    if (StartsWithNoCase(name, kPublicPrefix)) return kPublicNamespace;
    return kPersonalNamespace;
}

// The prefix test has shown that name is at least as long as the prefix, so substr cannot throw. A
// bare "#news." gives an empty name, which IsSafeMailboxName refuses.
std::string_view NameInNamespace(std::string_view name) {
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
    // The cast keeps 8-bit bytes out of the control range: where char is signed, 0xE9 would be
    // negative and refused.
    for (char c : name)
        if ((unsigned char)c < 0x20 || c == 0x7f || c == ':') return 0;
    size_t start = 0;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes. The bound is
    // inclusive because start equals the size after a closing separator, where substr gives an
    // empty part.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) end++;
        if (name.substr(start, end - start) == "..") return 0;
        start = end + 1;
    }
    return 1;
}

int IsSafeName(std::string_view name) { return IsSafeMailboxName(NameInNamespace(name)); }

int NameArgumentText(const ArgumentReader *arguments, int index, std::string_view *text_r) {
    int at = ArgumentAt(arguments, index);
    if (at >= arguments->count) return 0;
    int kind = arguments->entries[at].kind;
    if (kind == kArgumentList || kind == kArgumentStreamed) return 0;
    std::string_view text = ArgumentText(arguments, at);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (kind == kArgumentLiteral && text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    *text_r = text;
    return 1;
}

// On 0 name_r may hold part of the join, so use it only on 1. The word NIL is accepted like an
// atom, since it may be part of a name.
int UnquotedNameText(const ArgumentReader *arguments, int position, char *name_r, size_t size) {
    name_r[0] = '\0';
    int at = ArgumentAt(arguments, position);
    if (arguments->count - at < 2) return 0;
    size_t length = 0;
    for (; at < arguments->count; at++) {
        int kind = arguments->entries[at].kind;
        if (kind != kArgumentAtom && kind != kArgumentNil) return 0;
        if (name_r[0] != '\0') length = AppendTextCut(name_r, size, " ");
        length = AppendTextCut(name_r, size, ArgumentText(arguments, at));
    }
    return length + 1 < size;
}

int ReadNameArgument(const ArgumentReader *arguments, char *name_r, size_t size) {
    name_r[0] = '\0';
    switch (arguments->problem) {
    case kArgumentsFine:
        break;
    case kArgumentsUnclosedBrace:
        return kNameUnclosedBrace;
    case kArgumentsLiteralTooLarge:
        return kNameRefused;
    default:
        return kNameMissing;
    }
    std::string_view name;
    // Declared outside the branch because name may view this buffer until the final copy.
    char joined[kMailboxPathSize];
    if (arguments->topCount > 1 && UnquotedNameText(arguments, 0, joined, sizeof joined))
        name = joined;
    else if (arguments->topCount != 1 || !NameArgumentText(arguments, 0, &name))
        return kNameMissing;
    // "/Work" is read as Work, while "//Work" keeps one '/' and fails IsSafeMailboxName later. An
    // empty name still counts as read, so callers must check it.
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // A name cut to fit, or ending at a NUL, would be another mailbox's name.
    if (name.size() >= size || name.find('\0') != std::string_view::npos) return kNameRefused;
    CopyTextCut(name_r, size, name);
    return kNameRead;
}

int PublicDirectory(const char *mailDirectory, const HostRecord *host, char *out, size_t size) {
    std::string_view directory(mailDirectory);
    size_t last = directory.rfind('\\');
    if (last == std::string_view::npos) last = directory.rfind('/');
    size_t length;
    if (last == std::string_view::npos)
        length = FormatTextCut(out, size, "%s\\users\\public", host->topDirectory);
    else
        length = FormatTextCut(out, size, "%.*spublic", (int)(last + 1), mailDirectory);
    return length + 1 < size;
}

int BuildMailboxPaths(const char *directory, std::string_view baseName, MailboxFiles *files_r) {
    static const char *const formats[] = {"%s\\%.*s.mbx", "%s\\%.*s.uid", "%s\\%.*s.POP"};
    char *paths[] = {files_r->mailboxPath, files_r->indexPath, files_r->popPath};
    int fits = baseName.size() < sizeof files_r->baseName;
    // A text that fills its buffer exactly cannot be told from a cut one, so the longest path
    // accepted has 254 characters in a room of 256.
    for (int i = 0; i < 3; i++) {
        size_t length = FormatTextCut(paths[i], kMailboxPathSize, formats[i], directory,
                                      (int)baseName.size(), baseName.data());
        if (length + 1 >= kMailboxPathSize) fits = 0;
    }
    if (CopyTextCut(files_r->directory, sizeof files_r->directory, directory) + 1 >=
        sizeof files_r->directory)
        fits = 0;
    CopyTextCut(files_r->baseName, sizeof files_r->baseName, baseName);
    // All five texts are emptied together, so no cut path stays behind in files_r.
    if (!fits) {
        files_r->mailboxPath[0] = files_r->indexPath[0] = files_r->popPath[0] = '\0';
        files_r->directory[0] = files_r->baseName[0] = '\0';
    }
    return fits;
}

int MapMailboxName(std::string_view name, const char *mailDirectory, const HostRecord *host,
                   MailboxFiles *files_r) {
    *files_r = MailboxFiles{};
    // Set before any refusal, so a caller that gets 0 can still tell a news group from a refused
    // name.
    files_r->space = NamespaceOf(name);
    std::string_view base = NameInNamespace(name);
    if (files_r->space == kNewsNamespace || !IsSafeMailboxName(base)) return 0;
    if (files_r->space == kPublicNamespace) {
        char directory[kMailboxPathSize];
        if (!PublicDirectory(mailDirectory, host, directory, sizeof directory)) return 0;
        return BuildMailboxPaths(directory, base, files_r);
    }
    // Public names have returned by now, so a public folder called main or INBOX keeps its own
    // name.
    if (IsInboxName(base)) base = "main";
    return BuildMailboxPaths(mailDirectory, base, files_r);
}

int IndexMailboxFiles(const MailboxFiles *files) {
    std::unique_ptr<Selection> target(new (std::nothrow) Selection);
    if (!target) return 0;
    AimSelection(target.get(), files->directory, files->mailboxPath, files->indexPath, files->popPath);
    int inbox = files->space == kPersonalNamespace && IsInboxName(files->baseName);
    return IndexAsFirstSelection(target.get(), inbox ? kMissingIsCreated : kMissingStaysMissing);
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
    // Starts behind the news directory and its separator, so dots in the configured path stay. The
    // group comp.lang.c ends in comp\lang\c.
    for (char *c = out + strlen(serverSettings.newsDirectory) + 1; *c != '\0'; c++)
        if (*c == '.') *c = '\\';
    return 1;
}
