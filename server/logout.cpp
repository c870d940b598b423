#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/language.h"
#include "server/log.h"
#include "server/reply.h"

int LogoutCommand(Connection *connection) {
    if (connection->userName[0] != '\0') {
        char format[kMessageTextSize];
        LoadMessageText(kLibraryCst, 11252, format);
        LogMessage(format, {InsertNumber(CurrentThreadId()), InsertText(connection->userName),
                            InsertNumber(0), InsertNumber(0),
                            InsertNumber((uint32_t)connection->command.appendReceived)});
    }
    char reply[64];
    FormatTextCut(reply, sizeof reply, "%s OK LOGOUT completed\r\n", connection->command.tag);
    if (SendReply(connection, "* BYE IMAP4 Server logging out\r\n", 1)) SendReply(connection, reply, 1);
    // Whatever the client sent after LOGOUT is dropped.
    connection->closing = 1;
    connection->inputLength = 0;
    return 0;
}
