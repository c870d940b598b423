#include "mailbox/argument_pair.h"

#include <string_view>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "platform/text.h"

static int Fail(Connection *connection, const char *format) {
    SendFormattedReply(connection, format, connection->command.tag);
    return kPairFailed;
}

static int IsEmptyLiteral(const ArgumentReader *arguments, int position) {
    int at = ArgumentAt(arguments, position);
    return at < arguments->count && arguments->entries[at].kind == kArgumentLiteral &&
           arguments->entries[at].length == 0;
}

// The part of a split literal as a name: without the quotes around it.
static std::string_view Unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// A cut name would be another mailbox's name; one ending at a NUL, too.
static int Keep(char *out, std::string_view text) {
    if (text.size() >= kArgumentSize || text.find('\0') != std::string_view::npos) return 0;
    CopyTextCut(out, kArgumentSize, text);
    return 1;
}

int ReadArgumentPair(Connection *connection, const ArgumentReader *arguments, const ArgumentPairForm *form,
                     char first_r[kArgumentSize], char second_r[kArgumentSize]) {
    first_r[0] = second_r[0] = '\0';
    if (arguments->problem == kArgumentsUnclosedBrace) return Fail(connection, form->braceReply);
    std::string_view first, second;
    char joined[kArgumentSize];
    if (arguments->problem != kArgumentsFine || arguments->topCount == 0 || !NameArgumentText(arguments, 0, &first))
        return Fail(connection, form->syntaxReply);
    if (arguments->topCount > 2) {
        if (!UnquotedNameText(arguments, 1, joined, sizeof joined)) return Fail(connection, form->syntaxReply);
        second = joined;
    }
    int firstEmpty = IsEmptyLiteral(arguments, 0);
    int secondEmpty = 0;
    if (arguments->topCount == 1) {
        int lone = ArgumentAt(arguments, 0);
        if (arguments->entries[lone].kind != kArgumentLiteral) return Fail(connection, form->noSecondReply);
        std::string_view both = ArgumentText(arguments, lone);
        size_t blank = both.find(' ');
        if (!form->splitLoneFirstLiteral || blank == std::string_view::npos)
            return Fail(connection, form->literalOnlyReply);
        firstEmpty = blank == 0;
        secondEmpty = blank + 1 == both.size();
        first = Unquoted(both.substr(0, blank));
        second = Unquoted(both.substr(blank + 1));
    } else if (arguments->topCount == 2) {
        if (!NameArgumentText(arguments, 1, &second)) return Fail(connection, form->syntaxReply);
        secondEmpty = IsEmptyLiteral(arguments, 1);
    }
    if (!Keep(first_r, first) || !Keep(second_r, second)) return Fail(connection, form->syntaxReply);
    if (firstEmpty) return kPairFirstEmpty;
    return secondEmpty ? kPairSecondEmpty : kPairRead;
}
