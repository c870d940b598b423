#include "mailbox/mailbox_reply.h"

#include <cstdarg>

#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"

int SendFormattedReply(Connection *connection, const char *format, ...) {
    // Room for the longest name a reply echoes (a subscription name) and its text.
    char reply[1280];
    va_list args;
    va_start(args, format);
    FormatTextCutV(reply, sizeof reply, format, args);
    va_end(args);
    return SendReply(connection, reply, 1);
}

enum NameForm { kNameAtom, kNameQuoted, kNameLiteral };

static NameForm FormOfName(std::string_view name) {
    if (name.empty()) return kNameQuoted;
    NameForm form = kNameAtom;
    for (unsigned char c : name) {
        if (c >= 0x80 || c < 0x20 || c == 0x7f) return kNameLiteral;
        if (c == ' ' || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' || c == '"' ||
            c == '\\')
            form = kNameQuoted;
    }
    return form;
}

int SendListLine(Connection *connection, const char *word, const char *attributes,
                 const char *delimiter, std::string_view prefix, std::string_view name) {
    char joined[600];
    size_t length = CopyTextCut(joined, sizeof joined, prefix);
    length = AppendTextCut(joined, sizeof joined, name);
    std::string_view full(joined, length);
    char reply[1400];
    size_t used = FormatTextCut(reply, sizeof reply, "* %s (%s) %s ", word, attributes, delimiter);
    switch (FormOfName(full)) {
    case kNameAtom:
        used = AppendTextCut(reply, sizeof reply, full);
        break;
    case kNameQuoted:
        used = AppendTextCut(reply, sizeof reply, "\"");
        for (char c : full) {
            if (c == '"' || c == '\\') used = AppendTextCut(reply, sizeof reply, "\\");
            used = AppendTextCut(reply, sizeof reply, std::string_view(&c, 1));
        }
        used = AppendTextCut(reply, sizeof reply, "\"");
        break;
    case kNameLiteral: {
        char count[24];
        FormatTextCut(count, sizeof count, "{%zu}\r\n", full.size());
        used = AppendTextCut(reply, sizeof reply, count);
        used = AppendTextCut(reply, sizeof reply, full);
        break;
    }
    }
    // The room is sized for the longest name, so nothing is ever cut here.
    (void)used;
    AppendTextCut(reply, sizeof reply, "\r\n");
    return SendReply(connection, reply, 1);
}

int FinishMailboxCommand(Connection *connection) {
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}
