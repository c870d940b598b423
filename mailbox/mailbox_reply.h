// Reply lines of the mailbox commands, built in a bounded buffer.
#pragma once
#include "server/connection.h"

// Formats a reply line (printf-style; the caller passes the tag where the
// format wants it) and sends it. Returns SendReply's result.
int SendFormattedReply(Connection *connection, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
