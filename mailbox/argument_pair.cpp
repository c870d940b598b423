/*
 * Splits a command's two arguments out of its input when either may arrive as a literal, which can
 * spread them over three lines. ReadArgumentPair runs once per line, and the connection's
 * continuation tells it whether that line is the command, the first literal or the second. When a
 * literal is announced, the awaited state and length go into the connection, a "+" reply is sent,
 * and a first argument already read waits in stash for the next call. Errors go through Fail,
 * which drops that state.
 */
#include "mailbox/argument_pair.h"

#include <cstring>
#include <string_view>

#include "mailbox/mailbox_reply.h"
#include "platform/text.h"
#include "server/reply.h"

// The count of "{n}" (text after the brace); a count beyond any line saturates.
static int LiteralCount(std::string_view digits) {
    int count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        // The cap is tested after every digit, so this product never starts from more than
        // kInputSize. "12" gives 12, "12+" stops at the plus and also gives 12, and no digits give
        // 0.
        count = count * 10 + (c - '0');
        if (count > kInputSize) return kInputSize;
    }
    return count;
}

// Clearing continuation makes the next line count as a new command, and emptying stash keeps a
// half-read first argument out of it.
static int Fail(Connection *connection, const char *format, char *stash) {
    connection->continuation = ContinuationState::None;
    connection->literalLength = 0;
    stash[0] = '\0';
    SendFormattedReply(connection, format, connection->tag);
    return kPairFailed;
}

// text begins with "{": asks for the literal it announces as next.
static int AskForLiteral(Connection *connection, const ArgumentPairForm *form, std::string_view text,
                         ContinuationState next, char *stash) {
    size_t close = text.find('}');
    if (close == std::string_view::npos) return Fail(connection, form->braceReply, stash);
    connection->literalLength = LiteralCount(text.substr(1, close - 1));
    connection->continuation = next;
    SendReply(connection, "+ Ready for additional command text\r\n", 1);
    return kPairAsked;
}

// size includes the NUL: with 256, a text of 255 characters is kept and one of 256 is refused,
// leaving out untouched.
static int Keep(char *out, size_t size, std::string_view text) {
    if (text.size() >= size) return 0;  // a cut name would be another mailbox's name
    CopyTextCut(out, size, text);
    return 1;
}

// The first n characters of the literal's line; 0 when the line is shorter
// (the literal was cut short or held a NUL, either would give another name).
static int TakeLiteral(const Connection *connection, std::string_view *literal_r, std::string_view *rest_r) {
    const char *line = connection->input;
    size_t wanted = connection->literalLength > 0 ? (size_t)connection->literalLength : 0;
    if (strnlen(line, wanted) < wanted) return 0;
    *literal_r = std::string_view(line, wanted);
    *rest_r = std::string_view(line + wanted);
    return 1;
}

int ReadArgumentPair(Connection *connection, const ArgumentPairForm *form, char *stash,
                     char first_r[kArgumentSize], char *second_r, size_t secondSize) {
    first_r[0] = second_r[0] = '\0';
    std::string_view literal, rest;

    if (connection->continuation == form->secondLiteral) {
        if (!TakeLiteral(connection, &literal, &rest) || !Keep(second_r, secondSize, literal))
            return Fail(connection, form->syntaxReply, stash);
        // The first argument was stashed by an earlier call, when the second literal was asked
        // for.
        CopyTextCut(first_r, kArgumentSize, stash);
        connection->continuation = ContinuationState::None;
        return kPairRead;
    }

    if (connection->continuation == form->firstLiteral) {
        // The literal goes to stash, not first_r, because a second literal may still have to be
        // awaited.
        if (!TakeLiteral(connection, &literal, &rest) || !Keep(stash, kArgumentSize, literal))
            return Fail(connection, form->syntaxReply, stash);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '{')
            return AskForLiteral(connection, form, rest, form->secondLiteral, stash);
        if (!rest.empty()) {
            // What follows a literal on its line continues the command.
            if (!Keep(second_r, secondSize, rest)) return Fail(connection, form->syntaxReply, stash);
            CopyTextCut(first_r, kArgumentSize, stash);
            connection->continuation = ContinuationState::None;
            return kPairRead;
        }
        // Nothing followed the literal, so it may hold both arguments: "a b c" splits into "a" and
        // "b c".
        std::string_view both(stash);
        size_t blank = both.find(' ');
        if (!form->splitLoneFirstLiteral || blank == std::string_view::npos)
            return Fail(connection, form->literalOnlyReply, stash);
        CopyTextCut(first_r, kArgumentSize, both.substr(0, blank));
        CopyTextCut(second_r, secondSize, both.substr(blank + 1));
        connection->continuation = ContinuationState::None;
        return kPairRead;
    }

    connection->continuation = ContinuationState::None;
    const char *line = connection->input;
    // Skips the tag and the command word: "a1 RENAME old new" leaves "old new".
    const char *tagEnd = strchr(line, ' ');
    const char *wordEnd = tagEnd != nullptr ? strchr(tagEnd + 1, ' ') : nullptr;
    if (wordEnd == nullptr) return Fail(connection, form->syntaxReply, stash);
    std::string_view text(wordEnd + 1);
    if (!text.empty() && text.front() == '{')
        return AskForLiteral(connection, form, text, form->firstLiteral, stash);
    size_t brace = text.find('{');
    if (brace != std::string_view::npos) {
        // For "old {3}" the brace is at 4 and the blank at 3, so "old" is stashed and "{3}"
        // announces the second argument.
        size_t blank = text.rfind(' ', brace);
        if (blank == std::string_view::npos) return Fail(connection, form->noSecondReply, stash);
        if (!Keep(stash, kArgumentSize, text.substr(0, blank))) return Fail(connection, form->syntaxReply, stash);
        return AskForLiteral(connection, form, text.substr(brace), form->secondLiteral, stash);
    }
    // Only the first blank separates, so "old new name" gives "old" and "new name".
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return Fail(connection, form->noSecondReply, stash);
    if (!Keep(first_r, kArgumentSize, text.substr(0, blank)) || !Keep(second_r, secondSize, text.substr(blank + 1)))
        return Fail(connection, form->syntaxReply, stash);
    return kPairRead;
}
