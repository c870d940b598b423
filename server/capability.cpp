#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/settings.h"

// The names CAPABILITY lists, in order, each with what it belongs to: a name
// is listed only while its extension is on.
struct CapabilityName {
    const char *name;
    Extension extension;
};
static const CapabilityName capabilityNames[] = {
    {"IMAP4", kExtensionBase},
    {"IMAP4rev1", kExtensionBase},
    {"UIDPLUS", kExtensionUidPlus},
    {"MOVE", kExtensionMove},
};

// "* CAPABILITY" and the names that are on, with the line end, cut to fit.
static void FormatCapabilityLine(char *out, size_t size) {
    size_t length = CopyTextCut(out, size, "* CAPABILITY");
    for (const CapabilityName &entry : capabilityNames)
        if (ExtensionOn(entry.extension)) length += FormatTextCut(out + length, size - length, " %s", entry.name);
    FormatTextCut(out + length, size - length, "\r\n");
}

int SendGreeting(Connection *connection) {
    return SendReply(connection, "* OK IMAP4 Server (Orvex 4.0)\r\n", 1);
}

int CapabilityCommand(Connection *connection) {
    char line[256];
    FormatCapabilityLine(line, sizeof line);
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
