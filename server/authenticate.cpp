#include "platform/text.h"
#include "server/commands.h"
#include "server/reply.h"

// No mechanism is offered, so no continuation request is ever sent.
int AuthenticateCommand(Connection *connection) {
    char reply[128];
    if (connection->state == ConnectionState::NotAuthenticated)
        FormatTextCut(reply, sizeof reply,
                      "%s NO authenticate failure:  usupported authentication mechanism, "
                      "credentials rejected\r\n",
                      connection->command.tag);
    else
        FormatTextCut(reply, sizeof reply, "%s BAD invalid state\r\n", connection->command.tag);
    SendReply(connection, reply, 1);
    return 0;
}
