// Mailbox names: reading a name from the command's arguments, the three
// namespaces (personal, public folders, news groups), the one safety check
// every name passes before it becomes a path, and the mapping to files.
#pragma once
#include <cstddef>
#include <string_view>

#include "security/orvexsec.h"
#include "server/argument_reader.h"
#include "server/connection.h"

// Room of the selected mailbox's name (mailboxName).
constexpr size_t kMailboxNameSize = 80;
// SELECT and EXAMINE take a name of up to 63 characters.
constexpr size_t kSelectNameSize = 64;
// Room of a path (mailboxPath, indexPath, popPath, mailDirectory).
constexpr size_t kMailboxPathSize = 256;

constexpr std::string_view kPublicPrefix = "ORVEXPUB.";
constexpr std::string_view kNewsPrefix = "#news.";

enum MailboxNamespace : int {
    kPersonalNamespace = 0,
    kPublicNamespace = 1,
    kNewsNamespace = 2,
};

// The namespace of name: its prefix compared without case over its full length.
MailboxNamespace NamespaceOf(std::string_view name);
// The name without its namespace prefix: the public base name, the news group,
// or the personal name itself.
std::string_view NameInNamespace(std::string_view name);
// Returns 1 when name is INBOX or main, without case.
int IsInboxName(std::string_view name);

// Returns 1 when a name within its namespace (as NameInNamespace gives it)
// stays inside that namespace's directory once it becomes a path: not empty,
// no control character or NUL, no ':' (drive letters, streams), no leading
// '/' or '\', and no ".." component between '/' or '\' separators. Every
// command checks a name with this before anything is opened or created.
int IsSafeMailboxName(std::string_view nameInNamespace);
// IsSafeMailboxName on the part of a full name after its namespace prefix.
int IsSafeName(std::string_view name);

// What ReadNameArgument found.
enum NameArgumentResult : int {
    kNameMissing = 0,        // no name, one that is not text, or arguments after it
    kNameRead = 1,           // name_r holds the name
    kNameUnclosedBrace = 3,  // "{" without "}"
    kNameRefused = 4,        // too long for its room, holding a NUL, or a literal beyond the reader's bound
};

// The text of the mailbox name argument at index (among those outside lists): an atom, a quoted string or
// a literal. A literal that holds a quoted string stands for that string, as
// clients that quote inside the literal mean it. Returns 1, 0 when there is
// no such argument or it is a list or a streamed literal.
int NameArgumentText(const ArgumentReader *arguments, int index, std::string_view *text_r);
// The arguments from position on as one name, when there are several and all
// are atoms: a name with blanks that a client sent unquoted, joined by one
// blank each. Returns 1 when they were and the name fits size, else 0.
int UnquotedNameText(const ArgumentReader *arguments, int position, char *name_r, size_t size);
// Reads the sole argument of a command that takes one mailbox name (or an
// unquoted name with blanks), without one leading '/'. The result says which.
int ReadNameArgument(const ArgumentReader *arguments, char *name_r, size_t size);

// The public directory: "public" in place of the last component of the
// user's mail directory, or the host's "users\public" when the mail directory
// has no separator. Returns 1 when it fit.
int PublicDirectory(const char *mailDirectory, const HostRecord *host, char *out, size_t size);

// The files of a personal mailbox or public folder.
struct MailboxFiles {
    MailboxNamespace space;
    char directory[kMailboxPathSize];
    char baseName[kMailboxNameSize];  // "main" for INBOX
    char mailboxPath[kMailboxPathSize];
    char indexPath[kMailboxPathSize];
    char popPath[kMailboxPathSize];
};

// Builds "%s\%s.mbx", "%s\%s.uid" and "%s\%s.POP" of directory and base name.
// Returns 1, 0 when a path would not fit (a cut path would name another file).
int BuildMailboxPaths(const char *directory, std::string_view baseName, MailboxFiles *files_r);
// Maps a personal or public name to its files below mailDirectory (or the
// public directory). Returns 1, 0 when the name is refused by the safety
// check, is a news group, or a path would not fit.
int MapMailboxName(std::string_view name, const char *mailDirectory, const HostRecord *host,
                   MailboxFiles *files_r);
// IndexAsFirstSelection on the files of a personal mailbox or public folder,
// INBOX's files made when it has none. For the commands that take a mailbox
// without selecting it (STATUS, APPEND), so that they find it as SELECT does.
// Returns IndexAsFirstSelection's result, 0 without memory.
int IndexMailboxFiles(const MailboxFiles *files);
// The spool directory of a news group: the news directory and the group with
// its dots turned into '\'. Returns 1, 0 when the group is refused, there is
// no news directory, or the path would not fit.
int NewsGroupDirectory(std::string_view group, char *out, size_t size);
