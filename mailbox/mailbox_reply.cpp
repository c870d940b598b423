#include "mailbox/mailbox_reply.h"

#include <cstdarg>

#include "platform/text.h"
#include "server/reply.h"

int SendFormattedReply(Connection *connection, const char *format, ...) {
    // Room for the longest name a reply echoes (a subscription name) and its text.
    char reply[1280];
    va_list args;
    va_start(args, format);
    FormatTextCutV(reply, sizeof reply, format, args);
    va_end(args);
    return SendReply(connection, reply, 1);
}
