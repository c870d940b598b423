// ENABLE: none of the capabilities offered is one that a client turns on,
// so every name is taken and none is enabled.
#include "mailbox/mailbox_reply.h"
#include "server/commands.h"

int EnableCommand(Connection *connection, const ArgumentReader *arguments) {
    int atoms = arguments->problem == kArgumentsFine && arguments->topCount > 0;
    for (int at = 0; atoms && at < arguments->count; at++)
        if (arguments->entries[at].kind != kArgumentAtom) atoms = 0;
    if (!atoms) {
        SendFormattedReply(connection, "%s BAD ENABLE arguments invalid\r\n", connection->command.tag);
        return 0;
    }
    SendFormattedReply(connection, "* ENABLED\r\n");
    SendFormattedReply(connection, "%s OK ENABLE completed\r\n", connection->command.tag);
    return 0;
}
