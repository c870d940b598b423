// The listers behind LIST and LSUB: personal mailboxes from the user's mail
// directory tree, public folders from the public directory, news groups from
// the active file, and the records of the subscription file. Each sends its
// untagged lines and returns 1, or 0 when the command is to fail.
#pragma once
#include <string_view>

#include "server/connection.h"

// How deep LIST walks below the mail directory.
constexpr int kListDepthLimit = 16;

// Lists personal mailboxes matching searchText (commandWord "LIST"), INBOX
// included. Returns 0 when the user is unknown or the text would leave the
// mail directory.
int ListPersonal(Connection *connection, std::string_view searchText, const char *commandWord);
// Lists the mailboxes (".mbx" files: a mailbox file delivered to but never
// selected is one, an index left without its mailbox file is not) and
// sub-directories of directory (and of subDirectory below it, when not empty)
// that pattern names; a directory beside the mailbox file of its name is that
// mailbox's hierarchy, not a line of its own. Reads only; never descends into
// a symbolic link or below kListDepthLimit. Returns 1 when INBOX was listed
// or a sub-directory was searched, else 0.
int ListDirectory(Connection *connection, const char *directory, const char *subDirectory,
                  std::string_view pattern, const char *commandWord);
// Lists the public folders matching searchText (with its prefix). Returns 0
// when the user is unknown or the pattern would leave the public directory.
int ListPublicFolders(Connection *connection, std::string_view searchText);
// Lists the news groups of the active file matching searchText (with its
// prefix). Returns 0 without news settings, user or readable active file.
int ListNewsGroups(Connection *connection, std::string_view searchText);
// Lists the subscription records matching searchText for LSUB. Returns 0 when
// the user is unknown.
int ListSubscribed(Connection *connection, std::string_view searchText);
