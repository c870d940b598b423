/*
 * Takes one line at a time from a connection's input and runs the code that should get it.
 * CommandDispatcher has CutLine end the line in place, then picks the receiver: LoginCommand while
 * a login literal is pending, the matching continuationRoutes row for a pending continuation, or
 * else RunNewCommand, which splits off tag and word and looks the word up in commandTable. The
 * bytes after the line then move to the front of input, and their count tells the loop in
 * ServeConnection whether to call again.
 */
#include "server/dispatcher.h"

#include <cstring>

#include "mailbox/append.h"
#include "mailbox/copy.h"
#include "mailbox/expunge_close.h"
#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_commands.h"
#include "message/fetch.h"
#include "message/store.h"
#include "message/partial.h"
#include "message/search.h"
#include "message/uid.h"
#include "platform/text.h"
#include "server/commands.h"
#include "server/reply.h"

// Looked up in this order. The mailbox and message commands join as their
// handlers are built; until then their words get the reply for an unknown word.
static const CommandEntry commandTable[] = {
    {"CAPABILITY", kGroupAnyState, CapabilityCommand, nullptr},
    {"NOOP", kGroupAnyState, NoopCommand, nullptr},
    {"LOGOUT", kGroupAnyState, LogoutCommand, nullptr},
    {"AUTHENTICATE", kGroupAnyState, AuthenticateCommand, nullptr},
    {"LOGIN", kGroupAnyState, LoginCommand, nullptr},
    {"SELECT", kGroupAuthenticated, SelectCommand, nullptr},
    {"EXAMINE", kGroupAuthenticated, ExamineCommand, nullptr},
    {"CREATE", kGroupAuthenticated, CreateCommand, nullptr},
    {"DELETE", kGroupAuthenticated, DeleteCommand, nullptr},
    {"RENAME", kGroupAuthenticated, RenameCommand, nullptr},
    {"SUBSCRIBE", kGroupAuthenticated, SubscribeCommand, nullptr},
    {"UNSUBSCRIBE", kGroupAuthenticated, UnsubscribeCommand, nullptr},
    {"LIST", kGroupAuthenticated, ListCommand, nullptr},
    {"LSUB", kGroupAuthenticated, LsubCommand, nullptr},
    {"STATUS", kGroupAuthenticated, StatusCommand, nullptr},
    {"APPEND", kGroupAuthenticated, AppendCommand, nullptr},
    {"CHECK", kGroupSelected, CheckCommand, nullptr},
    {"EXPUNGE", kGroupSelected, ExpungeCommand, nullptr},
    {"CLOSE", kGroupSelected, CloseCommand, nullptr},
    {"FETCH", kGroupSelected, nullptr, HandleFetch},
    {"PARTIAL", kGroupSelected, HandlePartial, nullptr},
    {"STORE", kGroupSelected, nullptr, HandleStore},
    {"SEARCH", kGroupSelected, nullptr, HandleSearch},
    {"UID", kGroupSelected, HandleUid, nullptr},
    {"COPY", kGroupSelected, nullptr, CopyCommand},
};

// The handler that takes the next line while a command awaits a literal.
struct ContinuationRoute {
    ContinuationState state;
    CommandHandler handler;
    AppendDataHandler appendHandler;  // AppendData only: also gets the line's TerminatorCode
};

// The commands that ask for a literal through continuation; each takes the
// line that carries it.
static const ContinuationRoute continuationRoutes[] = {
    {ContinuationState::SelectLiteral, SelectCommand, nullptr},
    {ContinuationState::ExamineLiteral, ExamineCommand, nullptr},
    {ContinuationState::SubscribeLiteral, SubscribeCommand, nullptr},
    {ContinuationState::UnsubscribeLiteral, UnsubscribeCommand, nullptr},
    {ContinuationState::CreateLiteral, CreateCommand, nullptr},
    {ContinuationState::DeleteLiteral, DeleteCommand, nullptr},
    {ContinuationState::RenameFromLiteral, RenameCommand, nullptr},
    {ContinuationState::RenameToLiteral, RenameCommand, nullptr},
    {ContinuationState::ListReferenceLiteral, ListCommand, nullptr},
    {ContinuationState::ListPatternLiteral, ListCommand, nullptr},
    {ContinuationState::LsubReferenceLiteral, LsubCommand, nullptr},
    {ContinuationState::LsubPatternLiteral, LsubCommand, nullptr},
    {ContinuationState::AppendNameLiteral, AppendCommand, nullptr},
    {ContinuationState::AppendLiteral, nullptr, ReceiveAppendData},
    {ContinuationState::AppendData, nullptr, ReceiveAppendData},
    {ContinuationState::AppendLineEnd, nullptr, ReceiveAppendData},
};

const CommandEntry *FindCommand(std::string_view word) {
    for (const CommandEntry &entry : commandTable)
        if (EqualNoCase(word, entry.name)) return &entry;
    return nullptr;
}

// A state without a row gives null just as None does, and CommandDispatcher then reads the line as
// a new command; a state added to the enum therefore needs a row in continuationRoutes.
static const ContinuationRoute *FindContinuation(ContinuationState state) {
    if (state == ContinuationState::None) return nullptr;
    for (const ContinuationRoute &route : continuationRoutes)
        if (route.state == state) return &route;
    return nullptr;
}

// Selected satisfies all three groups and Authenticated the first two; NotAuthenticated and the
// login literal states pass kGroupAnyState alone.
static int RunsInState(CommandGroup group, ConnectionState state) {
    switch (group) {
    case kGroupAnyState:
        return 1;
    case kGroupAuthenticated:
        return state == ConnectionState::Authenticated || state == ConnectionState::Selected;
    case kGroupSelected:
        return state == ConnectionState::Selected;
    }
    return 0;
}

// Splits off tag and command word and runs the command the state allows.
static void RunNewCommand(Connection *connection, const char *line) {
    char reply[256];
    const char *blank = strchr(line, ' ');
    if (blank == nullptr) {
        // The echo is cut so that the reply keeps its closing quote and line end.
        static const size_t fixedLength = sizeof("* BAD No Tag \"\"\r\n") - 1;
        size_t echoLength = strlen(line);
        // The fixed text is 17 characters, so at most 256 - 1 - 17 = 238 characters of the line
        // are echoed.
        if (echoLength > sizeof reply - 1 - fixedLength) echoLength = sizeof reply - 1 - fixedLength;
        FormatTextCut(reply, sizeof reply, "* BAD No Tag \"%.*s\"\r\n", (int)echoLength, line);
        SendReply(connection, reply, 1);
        return;
    }
    CopyTextCut(connection->tag, sizeof connection->tag, std::string_view(line, (size_t)(blank - line)));
    std::string_view word(blank + 1);
    size_t wordEnd = word.find(' ');
    if (wordEnd != std::string_view::npos) word = word.substr(0, wordEnd);
    // AUTHENTICATE, the longest name in the table, has exactly 12 letters, so the cut does not
    // shorten a valid word.
    if (word.size() > (size_t)kCommandWordLength) word = word.substr(0, kCommandWordLength);

    // A selection whose mailbox another connection removed is left first, so
    // that no command reads the missing files.
    LeaveVanishedMailbox(connection);
    const CommandEntry *entry = FindCommand(word);
    // The state is read after LeaveVanishedMailbox, so whatever state that call leaves decides
    // whether the command may run.
    if (entry != nullptr && RunsInState(entry->group, connection->state)) {
        if (entry->handler != nullptr)
            entry->handler(connection);
        else
            entry->uidHandler(connection, 0);
        return;
    }
    // An unknown word and a known one in the wrong state both end here: FETCH without a selected
    // mailbox is an unknown command after login and an illegal one before it.
    if (connection->state == ConnectionState::NotAuthenticated)
        FormatTextCut(reply, sizeof reply, "%s BAD illegal command\r\n", connection->tag);
    else
        FormatTextCut(reply, sizeof reply, "%s BAD unknown command\r\n", connection->tag);
    SendReply(connection, reply, 1);
}

// CommandDispatcher resets continuation before a new command; this entry does not, so a value left
// by the calling handler stays in force unless the command changes it.
void RunCommandLine(Connection *connection, const char *line) { RunNewCommand(connection, line); }

int CutLine(Connection *connection, int *rest_r, int *terminator_r) {
    char *input = connection->input;
    int length = connection->inputLength;
    const char *newline = (const char *)memchr(input, '\n', (size_t)length);
    // Below 1000 bytes an unfinished line waits for the next read. From there on it must be cut,
    // since ReceiveInput reads nothing more at that length and the connection would stall.
    if (newline == nullptr && length < kLineLimit) return 0;

    // An overlong line without a line end is taken whole.
    int lineEnd = newline != nullptr ? (int)(newline - input) : length;
    // The code is built in two steps: 2 if a CR precedes the cut, else 0, then 1 more if an LF
    // stands at rest. For "ab\r\n" lineEnd becomes 2 and rest 3, where the LF stands, giving rest
    // 4 and kTerminatorCrLf; "ab\n\n" reaches the same offsets with kTerminatorLfLf.
    int terminator = kTerminatorLoneLf;
    if (lineEnd > 0 && input[lineEnd - 1] == '\r') {
        --lineEnd;
        terminator = kTerminatorLoneCr;
    }
    int rest = lineEnd + 1 < length ? lineEnd + 1 : length;
    if (rest < length && input[rest] == '\n') {
        ++rest;
        ++terminator;
    }
    input[lineEnd] = '\0';
    *rest_r = rest;
    *terminator_r = terminator;
    return 1;
}

int CommandDispatcher(Connection *connection) {
    // Length and rest are fixed before the handler runs and used after it, so a handler must leave
    // the bytes from rest on in place.
    int length = connection->inputLength;
    int rest = 0;
    int terminator = 0;
    if (!CutLine(connection, &rest, &terminator)) return 0;
    char *input = connection->input;

    // A pending login literal is recorded in state, not in continuation, so it is tested first;
    // otherwise the user name or password would be parsed as a tagged command.
    if (connection->state == ConnectionState::LoginUserLiteral ||
        connection->state == ConnectionState::LoginPasswordLiteral) {
        LoginCommand(connection);
    } else if (const ContinuationRoute *route = FindContinuation(connection->continuation)) {
        // CutLine has already taken the line end off, so the append receiver needs the code to
        // know how the line was closed.
        if (route->appendHandler != nullptr)
            route->appendHandler(connection, terminator);
        else
            route->handler(connection);
    } else {
        connection->continuation = ContinuationState::None;
        RunNewCommand(connection, input);
    }

    // The rest is kept byte for byte (it may hold NULs); a connection that is
    // closing drops it.
    int restLength = connection->closing ? 0 : length - rest;
    // Source and target may overlap, hence memmove. With "a1 NOOP\r\n" and "a2 NOOP\r\n" in input,
    // length is 18 and rest 9, so the last 9 bytes move to the front and the result 9 brings
    // another call.
    if (restLength > 0) memmove(input, input + rest, (size_t)restLength);
    input[restLength] = '\0';
    connection->inputLength = restLength;
    return restLength;
}
