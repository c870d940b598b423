// ID: the client may say who it is; the server answers with its own name.
// What the client sends is read and not kept.
#include "mailbox/mailbox_reply.h"
#include "server/commands.h"

int IdCommand(Connection *connection, const ArgumentReader *arguments) {
    // One argument: NIL, or a list of field and value pairs.
    int kind = arguments->count > 0 ? arguments->entries[0].kind : -1;
    if (arguments->problem != kArgumentsFine || arguments->topCount != 1 ||
        (kind != kArgumentNil && kind != kArgumentList) ||
        (kind == kArgumentList && arguments->entries[0].length % 2 != 0)) {
        SendFormattedReply(connection, "%s BAD ID arguments invalid\r\n", connection->command.tag);
        return 0;
    }
    SendFormattedReply(connection, "* ID (\"name\" \"Orvex\" \"version\" \"4.0\")\r\n");
    SendFormattedReply(connection, "%s OK ID completed\r\n", connection->command.tag);
    return 0;
}
