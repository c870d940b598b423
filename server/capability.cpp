#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/settings.h"

// The capabilities beyond IMAP4rev1, offered only with the extensions on.
static const char *const extensionNames[] = {
    "LITERAL+", "ID", "NAMESPACE", "UNSELECT", "CHILDREN", "ENABLE", "SASL-IR", "AUTH=PLAIN",
};

size_t ExtensionCapabilities(char *out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    size_t length = 0;
    if (!serverSettings.extensions) return 0;
    for (const char *name : extensionNames) {
        AppendTextCut(out, size, " ");
        length = AppendTextCut(out, size, name);
    }
    return length;
}

int SendGreeting(Connection *connection) {
    return SendReply(connection, "* OK IMAP4 Server (Orvex 4.0)\r\n", 1);
}

int CapabilityCommand(Connection *connection) {
    char names[256];
    ExtensionCapabilities(names, sizeof names);
    char line[320];
    FormatTextCut(line, sizeof line, "* CAPABILITY IMAP4 IMAP4rev1%s\r\n", names);
    if (SendReply(connection, line, 1)) {
        char reply[64];
        FormatTextCut(reply, sizeof reply, "%s OK CAPABILITY completed\r\n", connection->command.tag);
        SendReply(connection, reply, 1);
    } else if (protocolTrace) {
        LogMessage("(%1!08X!) failed to respond to CAPABILITY request\r\n",
                   {InsertNumber(CurrentThreadId())});
    }
    return 0;
}
