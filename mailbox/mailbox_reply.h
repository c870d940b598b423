// Reply lines of the mailbox commands, built in a bounded buffer.
#pragma once
#include "server/connection.h"

// Formats a reply line (printf-style; the caller passes the tag where the
// format wants it) and sends it. Returns SendReply's result.
int SendFormattedReply(Connection *connection, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#include <string_view>

// Sends "* WORD (ATTRIBUTES) DELIMITER NAME\r\n", NAME being prefix and name
// joined: as they stand when they form an atom, else as a quoted string, or
// as a literal when they hold 8-bit bytes, so that every client can parse
// the line whatever the names on disk hold. Returns SendReply's result.
int SendListLine(Connection *connection, const char *word, const char *attributes,
                 const char *delimiter, std::string_view prefix, std::string_view name);

// Ends a mailbox command: no literal is awaited any more, and the selected
// mailbox's changes follow the tagged reply. Returns 0, the handlers' result.
int FinishMailboxCommand(Connection *connection);
