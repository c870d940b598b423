#include "mailbox/mailbox_reply.h"

#include <cstdarg>

#include "message/quoted_string.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"

int SendFormattedReply(Connection *connection, const char *format, ...) {
    // Room for the longest name a reply echoes (a subscription name) and its text.
    char reply[1280];
    va_list args;
    va_start(args, format);
    FormatTextCutV(reply, sizeof reply, format, args);
    va_end(args);
    return SendReply(connection, reply, 1);
}

int SendListLine(Connection *connection, const char *word, const char *attributes,
                 const char *delimiter, std::string_view prefix, std::string_view name) {
    char joined[600];
    size_t length = CopyTextCut(joined, sizeof joined, prefix);
    length = AppendTextCut(joined, sizeof joined, name);
    // Room for the longest name as a literal, so that nothing is ever left out.
    char reply[1400];
    TextOutput line;
    StartTextOutput(&line, reply, sizeof reply);
    AppendFormat(&line, "* %s (%s) %s ", word, attributes, delimiter);
    AppendImapAstring(&line, std::string_view(joined, length));
    AppendWhole(&line, "\r\n");
    return SendReply(connection, reply, 1);
}

int FinishMailboxCommand(Connection *connection) {
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}
