#include "message/uid.h"

#include <cstring>
#include <string_view>

#include "mailbox/copy.h"
#include "message/fetch.h"
#include "message/search.h"
#include "message/store.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"

int HandleUid(Connection *connection) {
    std::string_view line(connection->input);
    size_t tagLength = strlen(connection->command.tag);
    char reply[96];
    int result = -1;
    if (line.size() < tagLength + 10) {
        FormatTextCut(reply, sizeof reply, "%s BAD invalid UID syntax\r\n", connection->command.tag);
        SendReply(connection, reply, 1);
    } else {
        size_t at = tagLength + 4;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        std::string_view word = line.substr(at);
        // The sub-commands find their arguments at fixed places of the line.
        if (StartsWithNoCase(word, "SEARCH"))
            result = HandleSearch(connection, 1);
        else if (StartsWithNoCase(word, "FETCH"))
            result = HandleFetch(connection, 1);
        else if (StartsWithNoCase(word, "STORE"))
            result = HandleStore(connection, 1);
        else if (StartsWithNoCase(word, "COPY"))
            result = CopyCommand(connection, 1);
        else {
            FormatTextCut(reply, sizeof reply, "%s BAD unknown UID command\r\n", connection->command.tag);
            SendReply(connection, reply, 1);
        }
        if (result == 1 || result == 0) {
            FormatTextCut(reply, sizeof reply, result == 1 ? "%s OK UID command completed\r\n" : "%s NO UID Command Error\r\n",
                          connection->command.tag);
            SendReply(connection, reply, 1);
        }
    }
    if (connection->state == ConnectionState::Selected && !connection->closing) ReportMailboxChanges(connection);
    return 0;
}
