/*
 * Turns the result of ExpungeMailbox into a tagged reply, for a mailbox that stays selected and
 * for one being left. Both commands call it only when readWrite is 1; any other selection gets OK
 * with nothing removed here. CLOSE gives up the selection whatever the result.
 */
#include "mailbox/expunge_close.h"

#include <cstring>

#include "mailbox/mailbox_reply.h"
#include "server/reply.h"
#include "store/change_report.h"
#include "store/expunge.h"
#include "store/index_sync.h"

int ExpungeCommand(Connection *connection) {
    {
        // The EXPUNGE lines, up to the tagged reply, leave in large sends.
        ReplyBatchScope replies(connection);
        // Removals made elsewhere first, so this expunge's numbers are the client's.
        if (connection->state == ConnectionState::Selected) ReportRemovedMessages(connection);
        if (connection->readWrite == 1 && !ExpungeMailbox(connection, 1)) {
            SyncUidIndex(connection);
            SendFormattedReply(connection, "%s NO Expunge failure:  mailbox restored\r\n", connection->tag);
        } else {
            SendFormattedReply(connection, "%s OK Expunge completed\r\n", connection->tag);
        }
    }
    // Runs after the batch scope has closed, so the change report follows the tagged reply instead
    // of joining its batch.
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

int CloseCommand(Connection *connection) {
    int removed = connection->readWrite != 1 || ExpungeMailbox(connection, 0);
    // The selection is cleared only now, because ExpungeMailbox is handed the connection and needs
    // the mailbox still selected.
    connection->state = ConnectionState::Authenticated;
    connection->popPath[0] = '\0';
    connection->mailboxPath[0] = '\0';
    connection->indexPath[0] = '\0';
    connection->mailboxName[0] = '\0';
    connection->messageCount = 0;
    connection->mailboxSize = 0;
    connection->readWrite = 0;
    ClearReportedFlags(connection);
    if (removed)
        SendFormattedReply(connection, "%s OK Close completed, now in authenticated state\r\n", connection->tag);
    else
        SendFormattedReply(connection, "%s NO Close failure:  mailbox restored, now in authenticated state\r\n",
                           connection->tag);
    return 0;
}
