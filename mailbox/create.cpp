// CREATE: makes a personal mailbox, its file and a bare index, and the
// directory of a hierarchical name.
#include <cstring>
#include <string_view>

#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/personal_argument.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/change_report.h"
#include "store/uid_index.h"

static const char reservedReply[] = "%s NO create failure: can't create mailbox with that name\r\n";

static int Finish(Connection *connection) { return FinishMailboxCommand(connection); }

// Writes the header of an index with no messages (format mark only) and cuts
// the file after it.
static void WriteBareIndex(const char *indexPath) {
    FileHandle index = FileOpen(indexPath, kAccessReadWrite, kShareRead, kOpenAlways);
    if (index == kInvalidFile) return;
    IndexHeader header{};
    header.formatMark = kIndexFormatMark;
    if (WriteIndexHeader(index, &header) && FileSeek(index, kIndexWordSize, kSeekBegin) == kIndexWordSize)
        FileSetEnd(index);
    FileClose(index);
}

int CreateCommand(Connection *connection, const ArgumentReader *arguments) {
    char name[kMailboxNameSize];
    UserRecord user;
    if (!ReadPersonalNameArgument(connection, arguments, "CREATE", reservedReply, name,
                                  sizeof name, &user))
        return 0;
    std::string_view text(name);
    MailboxFiles files;
    if (!BuildMailboxPaths(user.mailDirectory, text, &files)) {
        SendFormattedReply(connection, reservedReply, connection->command.tag);
        return Finish(connection);
    }
    if (text.find_first_of("/\\") != std::string_view::npos) {
        char directory[kMailboxPathSize];
        CopyTextCut(directory, sizeof directory, files.mailboxPath);
        char *slash = strrchr(directory, '/');
        char *backslash = strrchr(directory, '\\');
        if (backslash > slash) slash = backslash;
        if (slash != nullptr) *slash = '\0';
        EnsureDirectory(directory);
    }
    FileHandle mailbox = FileOpen(files.mailboxPath, kAccessReadWrite, kShareRead, kCreateNew);
    if (mailbox == kInvalidFile) {
        SendFormattedReply(connection, "%s NO Error creating Mailbox or %s already exists\r\n", connection->command.tag,
                           files.mailboxPath);
        return Finish(connection);
    }
    FileClose(mailbox);
    // An index left from an earlier mailbox of this name would hand the new
    // one the old UIDVALIDITY while its UIDs start again.
    PathDelete(files.indexPath);
    WriteBareIndex(files.indexPath);
    SendFormattedReply(connection, "%s OK CREATE completed\r\n", connection->command.tag);
    return Finish(connection);
}
