#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/change_report.h"

// NOOP and CHECK differ only in their words.
static void CompleteIdleCommand(Connection *connection, const char *word) {
    // A client polls with NOOP and CHECK, so the mailbox's changes come before
    // their tagged reply, and leave with it in one send.
    int batched = connection->state == ConnectionState::Selected && BeginReplyBatch(connection);
    if (connection->state == ConnectionState::Selected) ReportEveryChange(connection);
    char reply[64];
    FormatTextCut(reply, sizeof reply, "%s OK %s completed\r\n", connection->command.tag, word);
    int sent = SendReply(connection, reply, 1);
    if (batched) sent = EndReplyBatch(connection) && sent;
    if (!sent && protocolTrace) {
        char format[80];
        FormatTextCut(format, sizeof format, "(%%1!08X!) failed to respond to %s request\r\n", word);
        LogMessage(format, {InsertNumber(CurrentThreadId())});
    }
}

int NoopCommand(Connection *connection) {
    CompleteIdleCommand(connection, "NOOP");
    return 0;
}

int CheckCommand(Connection *connection) {
    CompleteIdleCommand(connection, "CHECK");
    return 0;
}
