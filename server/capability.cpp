#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/transport.h"

static int Always(const Connection *) { return 1; }
static int IdleOn(const Connection *) { return ExtensionOn(kExtensionIdle); }
static int UidPlusOn(const Connection *) { return ExtensionOn(kExtensionUidPlus); }
static int MoveOn(const Connection *) { return ExtensionOn(kExtensionMove); }
static int ExtensionsOn(const Connection *) { return ExtensionOn(kExtensionOthers); }

// The names CAPABILITY lists, in order, each with when it is listed: an
// extension's name only while it is on, STARTTLS and LOGINDISABLED only where
// they apply, so that a server whose settings ask for nothing answers as it
// always has.
struct CapabilityName {
    const char *name;
    int (*listed)(const Connection *connection);
};
static const CapabilityName capabilityNames[] = {
    {"IMAP4", Always},
    {"IMAP4rev1", Always},
    {"STARTTLS", TlsOfferedTo},
    {"LOGINDISABLED", LoginNeedsTls},
    {"IDLE", IdleOn},
    {"UIDPLUS", UidPlusOn},
    {"MOVE", MoveOn},
    {"LITERAL+", ExtensionsOn},
    {"ID", ExtensionsOn},
    {"NAMESPACE", ExtensionsOn},
    {"UNSELECT", ExtensionsOn},
    {"CHILDREN", ExtensionsOn},
    {"ENABLE", ExtensionsOn},
    {"SASL-IR", ExtensionsOn},
    {"AUTH=PLAIN", ExtensionsOn},
};

// "* CAPABILITY" and the names listed for connection, with the line end, cut to fit.
static void FormatCapabilityLine(const Connection *connection, char *out, size_t size) {
    size_t length = CopyTextCut(out, size, "* CAPABILITY");
    for (const CapabilityName &entry : capabilityNames)
        if (entry.listed(connection)) length += FormatTextCut(out + length, size - length, " %s", entry.name);
    FormatTextCut(out + length, size - length, "\r\n");
}

int SendGreeting(Connection *connection) {
    return SendReply(connection, "* OK IMAP4 Server (Orvex 4.0)\r\n", 1);
}

int CapabilityCommand(Connection *connection) {
    char line[256];
    FormatCapabilityLine(connection, line, sizeof line);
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
