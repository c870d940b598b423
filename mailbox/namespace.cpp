// NAMESPACE: the personal mailboxes (no prefix, "/" between levels) and the
// shared ones, public folders and, when news is set up, news groups (each
// with its prefix and "." between levels), as LIST shows them.
#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "server/settings.h"

int NamespaceCommand(Connection *connection, const ArgumentReader *arguments) {
    if (arguments->problem != kArgumentsFine || arguments->count != 0) {
        SendFormattedReply(connection, "%s BAD NAMESPACE takes no arguments\r\n", connection->command.tag);
        return 0;
    }
    int news = serverSettings.newsDirectory[0] != '\0' && serverSettings.activeFile[0] != '\0';
    SendFormattedReply(connection, "* NAMESPACE ((\"\" \"/\")) NIL ((\"%.*s\" \".\")%s%.*s%s)\r\n",
                       (int)kPublicPrefix.size(), kPublicPrefix.data(), news ? "(\"" : "",
                       news ? (int)kNewsPrefix.size() : 0, kNewsPrefix.data(), news ? "\" \".\")" : "");
    SendFormattedReply(connection, "%s OK NAMESPACE completed\r\n", connection->command.tag);
    return 0;
}
