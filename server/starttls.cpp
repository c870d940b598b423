#include <cstring>

#include "platform/text.h"
#include "server/commands.h"
#include "server/dispatcher.h"
#include "server/reply.h"
#include "server/transport.h"

// The handshake cannot run inside the command: the connection thread first
// drops whatever the client sent behind this line, then begins it.
int StartTlsCommand(Connection *connection) {
    // A server without a certificate does not know the word, as before TLS existed.
    if (serverTls == nullptr) {
        ReplyUnknownCommand(connection);
        return 0;
    }
    char reply[96];
    int begins = 0;
    if (TransportHasTls(connection)) {
        FormatTextCut(reply, sizeof reply, "%s BAD TLS is active already\r\n", connection->command.tag);
    } else if (connection->state != ConnectionState::NotAuthenticated) {
        FormatTextCut(reply, sizeof reply, "%s BAD STARTTLS only before login\r\n", connection->command.tag);
    } else {
        FormatTextCut(reply, sizeof reply, "%s OK Begin TLS negotiation now\r\n", connection->command.tag);
        begins = 1;
    }
    if (!SendReply(connection, reply, 1) || !begins) return 0;
    // Every byte of the reply goes in the clear, before the handshake.
    while (connection->replyLength > 0 && !connection->closing) FlushReplyBuffer(connection);
    if (!connection->closing) connection->transport.startPending = 1;
    return 0;
}
