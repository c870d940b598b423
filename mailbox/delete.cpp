// DELETE: removes a personal mailbox's files; the connection that had it
// selected is left authenticated.
#include <cstring>
#include <string_view>

#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/personal_argument.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "store/mailbox_lock.h"
#include "store/parse_cache_file.h"

// Takes a mailbox away on disk and brings a connection's selection in line with that.
// DeleteCommand does both for its own connection, while LeaveVanishedMailbox notices a selected
// file that is gone for another reason. Both end in LeaveSelection followed by the same untagged
// line.
static const char reservedReply[] = "%s NO Delete failure: can't delete mailbox with that name\r\n";
static const char leftLine[] = "* OK DELETED SELECTED mailbox;  state is now authenticated\r\n";

static int Finish(Connection *connection) { return FinishMailboxCommand(connection); }

int DeleteCommand(Connection *connection, const ArgumentReader *arguments) {
    char name[kMailboxNameSize];
    UserRecord user;
    if (!ReadPersonalNameArgument(connection, arguments, "DELETE", reservedReply, name,
                                  sizeof name, &user))
        return 0;
    std::string_view text(name);
    MailboxFiles files;
    if (!BuildMailboxPaths(user.mailDirectory, text, &files)) {
        SendFormattedReply(connection, reservedReply, connection->command.tag);
        return Finish(connection);
    }
    if (!PathDelete(files.mailboxPath)) {
        SendFormattedReply(connection, "%s NO Error deleting Mailbox %s \r\n", connection->command.tag, files.mailboxPath);
        return Finish(connection);
    }
    PathDelete(files.indexPath);
    PathDelete(files.popPath);
    RemoveParseCacheFile(files.mailboxPath);
    if (connection->state == ConnectionState::Selected && EqualNoCase(connection->selection.mailboxPath, files.mailboxPath)) {
        LeaveSelection(connection, kLeaveKeepingName);
        SendReply(connection, leftLine, 1);
    }
    SendFormattedReply(connection, "%s OK DELETE completed\r\n", connection->command.tag);
    return Finish(connection);
}

int LeaveVanishedMailbox(Connection *connection) {
    // News groups keep no index; their selection is not a file.
    if (connection->state != ConnectionState::Selected || connection->selection.indexPath[0] == '\0') return 0;
    if (PathExists(connection->selection.mailboxPath)) return 0;
    // A rewrite (expunge) holds the lock while it moves the new file in.
    char lock[kMailboxPathSize];
    if (LockFileName(connection->selection.mailboxPath, lock, sizeof lock) && PathExists(lock)) return 0;
    if (PathExists(connection->selection.mailboxPath)) return 0;
    LeaveSelection(connection, kLeaveKeepingName);
    SendReply(connection, leftLine, 1);
    return 1;
}
