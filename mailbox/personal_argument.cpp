/*
 * Reads and vets a command's single mailbox name, then looks up the user's record. Each failure
 * sends its own tagged reply and returns the 0 of FinishMailboxCommand, so the caller must not
 * reply again. On 1 nothing has been sent, and the caller still owes the reply.
 */
#include "mailbox/personal_argument.h"

#include <string_view>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"

int ReadPersonalNameArgument(Connection *connection, const ArgumentReader *arguments, const char *word,
                             const char *reservedReply, char *name, size_t size, UserRecord *user_r) {
    switch (ReadNameArgument(arguments, name, size)) {
    case kNameMissing:
        SendFormattedReply(connection, "%s BAD Invalid %s syntax\r\n", connection->command.tag, word);
        return FinishMailboxCommand(connection);
    case kNameUnclosedBrace:
        SendFormattedReply(connection, "%s BAD Invalid %s syntax \"{\" without \"}\"\r\n", connection->command.tag,
                           word);
        return FinishMailboxCommand(connection);
    case kNameRefused:
        SendFormattedReply(connection, reservedReply, connection->command.tag);
        return FinishMailboxCommand(connection);
    default:
        break;
    }
    std::string_view text(name);
    // An empty name also ends here, as IsSafeMailboxName refuses it. reservedReply is used as a
    // format whose one argument is the tag.
    if (IsInboxName(text) || NamespaceOf(text) != kPersonalNamespace || !IsSafeMailboxName(text)) {
        SendFormattedReply(connection, reservedReply, connection->command.tag);
        return FinishMailboxCommand(connection);
    }
    if (!LookupUser(user_r, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "%s NO Internal Server Error %s-%s\r\n", connection->command.tag,
                           connection->userName, name);
        return FinishMailboxCommand(connection);
    }
    return 1;
}
