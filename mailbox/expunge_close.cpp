#include "mailbox/expunge_close.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mailbox_reply.h"
#include "message/sequence_set.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "store/expunge.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

namespace {

// Removes what choice names from the selected mailbox and sends the EXPUNGE
// lines, with EXPUNGE's failure replies under tagText. Returns the ExpungeResult.
int ExpungeChosen(Connection *connection, const ExpungeChoice &choice, const char *tagText) {
    // Removals made elsewhere first, so this expunge's numbers are the client's.
    if (connection->state == ConnectionState::Selected) ReportRemovedMessages(connection);
    int result = kExpungeDone;
    if (connection->selection.readWrite == 1) {
        std::vector<uint32_t> expunged;
        result = ExpungeMailbox(&connection->selection, &expunged, choice);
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
        SendFormattedReply(connection, "%s NO Expunge failure:  mailbox restored\r\n", tagText);
    }
    return result;
}

}  // namespace

int ExpungeCommand(Connection *connection) {
    {
        // The EXPUNGE lines, up to the tagged reply, leave in large sends.
        ReplyBatchScope replies(connection);
        if (ExpungeChosen(connection, kExpungeDeleted, connection->command.tag) == kExpungeDone)
            SendFormattedReply(connection, "%s OK Expunge completed\r\n", connection->command.tag);
    }
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

int UidExpungeCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid) {
    (void)byUid;
    std::string_view setText = ArgumentText(arguments, ArgumentAt(arguments, first));
    if (arguments->problem != kArgumentsFine || arguments->topCount - first != 1 || !IsSequenceSet(setText)) {
        SendReply(connection, "* BAD Invalid UID EXPUNGE syntax\r\n", 1);
        return 0;
    }
    // The UIDs of the set that the mailbox holds; "*" is its highest.
    std::vector<IndexRecord> records;
    if (connection->selection.readWrite == 1) {
        FileCloser index{OpenWithRetry(&connection->selection, kIndexOpenRead)};
        if (index.file == kInvalidFile || !ReadIndexRecords(index.file, &records)) {
            SendReply(connection, "* NO Expunge failure:  mailbox restored\r\n", 1);
            return 0;
        }
    }
    uint32_t highest = records.empty() ? 0 : records.back().uid;
    std::string set(setText);
    std::vector<uint32_t> uids;
    for (const IndexRecord &record : records)
        if (IsInSequenceSet(set.c_str(), record.uid, highest, 0)) uids.push_back(record.uid);
    std::sort(uids.begin(), uids.end());
    ExpungeChoice choice = {&uids, 1, 0};
    ReplyBatchScope replies(connection);
    return ExpungeChosen(connection, choice, "*") == kExpungeDone ? 1 : 0;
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
