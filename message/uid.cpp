#include "message/uid.h"

#include <string_view>

#include "mailbox/copy.h"
#include "mailbox/expunge_close.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/move.h"
#include "message/fetch.h"
#include "message/search.h"
#include "message/store.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "server/settings.h"

namespace {

struct UidSubcommand {
    const char *name;
    UidCommandHandler handler;
    Extension extension;  // the sub-command is known only while this is on
};

const UidSubcommand kSubcommands[] = {
    {"SEARCH", HandleSearch, kExtensionBase},
    {"FETCH", HandleFetch, kExtensionBase},
    {"STORE", HandleStore, kExtensionBase},
    {"COPY", CopyCommand, kExtensionBase},
    {"EXPUNGE", UidExpungeCommand, kExtensionUidPlus},
    {"MOVE", MoveCommand, kExtensionMove},
};

}  // namespace

int HandleUid(Connection *connection, const ArgumentReader *arguments) {
    char reply[96];
    int result = -1;
    int at = ArgumentAt(arguments, 0);
    if (at >= arguments->count) {
        FormatTextCut(reply, sizeof reply, "%s BAD invalid UID syntax\r\n", connection->command.tag);
        SendReply(connection, reply, 1);
    } else {
        std::string_view word = ArgumentText(arguments, at);
        const UidSubcommand *found = nullptr;
        if (arguments->entries[at].kind == kArgumentAtom)
            for (const UidSubcommand &subcommand : kSubcommands)
                if (ExtensionOn(subcommand.extension) && StartsWithNoCase(word, subcommand.name)) found = &subcommand;
        if (found == nullptr) {
            FormatTextCut(reply, sizeof reply, "%s BAD unknown UID command\r\n", connection->command.tag);
            SendReply(connection, reply, 1);
        } else if (!EqualNoCase(word, found->name)) {
            // A sub-command name run on into more letters: its arguments cannot be read.
            FormatTextCut(reply, sizeof reply, "%s BAD invalid UID %s syntax\r\n", connection->command.tag,
                          found->name);
            SendReply(connection, reply, 1);
        } else {
            result = found->handler(connection, arguments, 1, 1);
        }
        if (result == 1 || result == 0) {
            if (result == 1 && connection->command.completionCode[0] != '\0') {
                SendFormattedReply(connection, "%s OK [%s] UID command completed\r\n", connection->command.tag,
                                   connection->command.completionCode);
            } else {
                FormatTextCut(reply, sizeof reply,
                              result == 1 ? "%s OK UID command completed\r\n" : "%s NO UID Command Error\r\n",
                              connection->command.tag);
                SendReply(connection, reply, 1);
            }
        }
    }
    if (connection->state == ConnectionState::Selected && !connection->closing) ReportMailboxChanges(connection);
    return 0;
}
