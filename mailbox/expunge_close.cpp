#include "mailbox/expunge_close.h"

#include <cstring>
#include <vector>

#include "mailbox/mailbox_reply.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "store/expunge.h"
#include "store/index_sync.h"

int ExpungeCommand(Connection *connection) {
    {
        // The EXPUNGE lines, up to the tagged reply, leave in large sends.
        ReplyBatchScope replies(connection);
        // Removals made elsewhere first, so this expunge's numbers are the client's.
        if (connection->state == ConnectionState::Selected) ReportRemovedMessages(connection);
        int result = kExpungeDone;
        if (connection->selection.readWrite == 1) {
            std::vector<uint32_t> expunged;
            result = ExpungeMailbox(&connection->selection, &expunged);
            if (result == kExpungeNotRewritten)
                SendReply(connection, "* NO expunge failure:  couldn't re-write; Mailbox restored\r\n", 1);
            char line[32];
            for (uint32_t number : expunged) {
                FormatTextCut(line, sizeof line, "* %u EXPUNGE\r\n", number);
                SendReply(connection, line, 1);
            }
        }
        if (result != kExpungeDone) {
            SyncUidIndex(&connection->selection);
            SendFormattedReply(connection, "%s NO Expunge failure:  mailbox restored\r\n", connection->command.tag);
        } else {
            SendFormattedReply(connection, "%s OK Expunge completed\r\n", connection->command.tag);
        }
    }
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

int CloseCommand(Connection *connection) {
    int removed = 1;
    if (connection->selection.readWrite == 1) {
        std::vector<uint32_t> expunged;
        int result = ExpungeMailbox(&connection->selection, &expunged);
        if (result == kExpungeNotRewritten)
            SendReply(connection, "* NO close failure:  couldn't remove deleted messages; Mailbox restored\r\n", 1);
        removed = result == kExpungeDone;
    }
    LeaveSelection(connection, kLeaveClearingAll);
    if (removed)
        SendFormattedReply(connection, "%s OK Close completed, now in authenticated state\r\n", connection->command.tag);
    else
        SendFormattedReply(connection, "%s NO Close failure:  mailbox restored, now in authenticated state\r\n",
                           connection->command.tag);
    return 0;
}

int UnselectCommand(Connection *connection, const ArgumentReader *arguments) {
    if (arguments->problem != kArgumentsFine || arguments->count != 0) {
        SendFormattedReply(connection, "%s BAD UNSELECT takes no arguments\r\n", connection->command.tag);
        return 0;
    }
    LeaveSelection(connection, kLeaveClearingAll);
    SendFormattedReply(connection, "%s OK Unselect completed, now in authenticated state\r\n",
                       connection->command.tag);
    return 0;
}
