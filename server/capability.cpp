#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/transport.h"

int SendGreeting(Connection *connection) {
    return SendReply(connection, "* OK IMAP4 Server (Orvex 4.0)\r\n", 1);
}

int CapabilityCommand(Connection *connection) {
    // STARTTLS and LOGINDISABLED are named only where they apply, so a server
    // without a certificate answers as it always has.
    char line[96];
    FormatTextCut(line, sizeof line, "* CAPABILITY IMAP4 IMAP4rev1%s%s\r\n",
                  TlsOfferedTo(connection) ? " STARTTLS" : "",
                  LoginNeedsTls(connection) ? " LOGINDISABLED" : "");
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
