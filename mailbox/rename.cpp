// RENAME: moves a personal mailbox's file to the new name and gives it the
// old index, synchronised; INBOX is left empty in place with its index.
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "mailbox/argument_pair.h"
#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/change_report.h"
#include "store/index_append.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/parse_cache_file.h"

static const ArgumentPairForm renameForm = {
    "%s BAD Invalid RENAME syntax\r\n",
    "%s BAD Invalid RENAME syntax \"{\" without \"}\"\r\n",
    "%s BAD Invalid RENAME syntax; No New Name\r\n",
    "%s BAD Invalid RENAME syntax; no destination or literal\r\n",
    0,
};

static int Finish(Connection *connection) {
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

// Returns 1 when path can be opened for reading and writing.
static int IsWritable(const char *path) {
    FileHandle file = FileOpen(path, kAccessReadWrite, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    FileClose(file);
    return 1;
}

// Synchronises the index of the mailbox files name through a selection of
// its own, so the connection's selection stays as it is. Returns 1 when the
// index then describes the whole file.
static int SyncMailbox(const char *mailDirectory, const MailboxFiles *files) {
    std::unique_ptr<Selection> scratch(new (std::nothrow) Selection);
    if (!scratch) return 0;
    AimSelection(scratch.get(), mailDirectory, files->mailboxPath, files->indexPath, files->popPath);
    return SyncUidIndex(scratch.get()) && IndexCoversFile(scratch.get());
}

// Puts INBOX's messages back after its rename failed half way. Returns 1 when
// they are back; never while mail delivered since then is in the new file.
static int RestoreInbox(const MailboxFiles *oldFiles, const MailboxFiles *newFiles) {
    if (PathExists(oldFiles->mailboxPath) &&
        (MailboxFileSize(oldFiles->mailboxPath) != 0 || !PathDelete(oldFiles->mailboxPath)))
        return 0;
    if (!PathMove(newFiles->mailboxPath, oldFiles->mailboxPath)) return 0;
    PathDelete(newFiles->indexPath);
    return 1;
}

int RenameCommand(Connection *connection, const ArgumentReader *arguments) {
    char from[kArgumentSize];
    char to[kArgumentSize];
    int read = ReadArgumentPair(connection, arguments, &renameForm, from, to);
    if (read == kPairFailed) return Finish(connection);
    if (read == kPairFirstEmpty) {
        SendFormattedReply(connection, "%s NO No source mailbox\r\n", connection->command.tag);
        return Finish(connection);
    }
    if (read == kPairSecondEmpty) {
        SendFormattedReply(connection, "%s NO No destination mailbox\r\n", connection->command.tag);
        return Finish(connection);
    }
    std::string_view oldName = from;
    std::string_view newName = to;
    if (IsInboxName(newName) || NamespaceOf(newName) != kPersonalNamespace || !IsSafeMailboxName(newName)) {
        SendFormattedReply(connection, "%s NO rename failure: can't create mailbox with that name\r\n",
                           connection->command.tag);
        return Finish(connection);
    }
    if (NamespaceOf(oldName) != kPersonalNamespace || !IsSafeMailboxName(oldName)) {
        SendFormattedReply(connection, "%s NO rename failure: can't rename mailbox with that name\r\n",
                           connection->command.tag);
        return Finish(connection);
    }
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "%s NO Internal Server Error %s-%.*s\r\n", connection->command.tag,
                           connection->userName, (int)oldName.size(), oldName.data());
        return Finish(connection);
    }
    int inbox = IsInboxName(oldName);
    MailboxFiles oldFiles, newFiles;
    if (!BuildMailboxPaths(user.mailDirectory, inbox ? std::string_view("main") : oldName, &oldFiles) ||
        !BuildMailboxPaths(user.mailDirectory, newName, &newFiles)) {
        SendFormattedReply(connection, "%s NO rename failure: can't create mailbox with that name\r\n",
                           connection->command.tag);
        return Finish(connection);
    }
    // A mailbox file delivered to but never selected is listed: it is indexed
    // as a first selection would, so that its messages keep the UIDs it gets.
    if (PathExists(oldFiles.mailboxPath) && !PathExists(oldFiles.indexPath)) IndexMailboxFiles(&oldFiles);
    for (const char *path : {oldFiles.mailboxPath, oldFiles.indexPath}) {
        if (!IsWritable(path)) {
            SendFormattedReply(connection, "%s NO %s does not exist or wrong permissions\r\n", connection->command.tag, path);
            return Finish(connection);
        }
    }
    if (PathExists(newFiles.mailboxPath)) {
        SendFormattedReply(connection, "%s NO %s already exists\r\n", connection->command.tag, newFiles.mailboxPath);
        return Finish(connection);
    }
    PathDelete(newFiles.indexPath);
    if (!PathMove(oldFiles.mailboxPath, newFiles.mailboxPath)) {
        SendFormattedReply(connection, "%s NO Error renaming %s to %s\r\n", connection->command.tag, oldFiles.mailboxPath,
                           newFiles.mailboxPath);
        return Finish(connection);
    }
    // The messages keep their UIDs: the new mailbox starts from the old index.
    // Without it they would get new ones, so the mailbox goes back instead.
    if (!PathCopy(oldFiles.indexPath, newFiles.indexPath, 1)) {
        PathMove(newFiles.mailboxPath, oldFiles.mailboxPath);
        SendFormattedReply(connection, "%s NO Error renaming %s to %s\r\n", connection->command.tag, oldFiles.mailboxPath,
                           newFiles.mailboxPath);
        return Finish(connection);
    }
    // The parsed texts go along with the messages; none stays to describe the old name.
    MoveParseCacheFile(oldFiles.mailboxPath, newFiles.mailboxPath);
    SyncMailbox(user.mailDirectory, &newFiles);

    if (inbox) {
        FileHandle mailbox = FileOpen(oldFiles.mailboxPath, kAccessReadWrite, kShareRead, kCreateNew);
        if (mailbox == kInvalidFile && !PathExists(oldFiles.mailboxPath)) {
            RestoreInbox(&oldFiles, &newFiles);
            SendFormattedReply(connection, "%s NO Error creating Mailbox %s\r\n", connection->command.tag,
                               oldFiles.mailboxPath);
            return Finish(connection);
        }
        if (mailbox != kInvalidFile) FileClose(mailbox);
        // The empty file resets INBOX's own index; its UIDVALIDITY and last UID stay.
        // An index left counting the messages that moved is not left so.
        if (!SyncMailbox(user.mailDirectory, &oldFiles) && RestoreInbox(&oldFiles, &newFiles)) {
            SendFormattedReply(connection, "%s NO Error creating Mailbox %s\r\n", connection->command.tag,
                               oldFiles.mailboxPath);
            return Finish(connection);
        }
    } else if (PathExists(newFiles.indexPath)) {
        // LIST finds mailboxes by their index: the old one would show a
        // mailbox that is gone.
        for (int attempt = 0; attempt < 3 && !PathDelete(oldFiles.indexPath) && PathExists(oldFiles.indexPath);
             attempt++) {
        }
    }
    // Renaming the selected mailbox away ends its selection.
    LeaveVanishedMailbox(connection);
    SendFormattedReply(connection, "%s OK RENAME completed\r\n", connection->command.tag);
    return Finish(connection);
}
