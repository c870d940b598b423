#include "server/dispatcher.h"

#include <cstring>

#include "mailbox/append.h"
#include "mailbox/copy.h"
#include "mailbox/expunge_close.h"
#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_commands.h"
#include "mailbox/move.h"
#include "message/fetch.h"
#include "message/store.h"
#include "message/partial.h"
#include "message/search.h"
#include "message/uid.h"
#include "platform/text.h"
#include "server/commands.h"
#include "server/idle.h"
#include "server/reply.h"
#include "server/settings.h"

// Looked up in this order. The mailbox and message commands join as their
// handlers are built; until then their words get the reply for an unknown word.
static const CommandEntry commandTable[] = {
    {"CAPABILITY", kGroupAnyState, CapabilityCommand, nullptr, nullptr, 0},
    {"NOOP", kGroupAnyState, NoopCommand, nullptr, nullptr, 0},
    {"LOGOUT", kGroupAnyState, LogoutCommand, nullptr, nullptr, 0},
    {"AUTHENTICATE", kGroupAnyState, AuthenticateCommand, nullptr, nullptr, 0},
    {"LOGIN", kGroupAnyState, LoginCommand, nullptr, nullptr, 0},
    {"STARTTLS", kGroupAnyState, StartTlsCommand, nullptr, nullptr, 0},
    {"SELECT", kGroupAuthenticated, nullptr, nullptr, SelectCommand, 0},
    {"EXAMINE", kGroupAuthenticated, nullptr, nullptr, ExamineCommand, 0},
    {"CREATE", kGroupAuthenticated, nullptr, nullptr, CreateCommand, 0},
    {"DELETE", kGroupAuthenticated, nullptr, nullptr, DeleteCommand, 0},
    {"RENAME", kGroupAuthenticated, nullptr, nullptr, RenameCommand, 0},
    {"SUBSCRIBE", kGroupAuthenticated, nullptr, nullptr, SubscribeCommand, 0},
    {"UNSUBSCRIBE", kGroupAuthenticated, nullptr, nullptr, UnsubscribeCommand, 0},
    {"LIST", kGroupAuthenticated, nullptr, nullptr, ListCommand, 0},
    {"LSUB", kGroupAuthenticated, nullptr, nullptr, LsubCommand, 0},
    {"STATUS", kGroupAuthenticated, nullptr, nullptr, StatusCommand, 0},
    // The message literal follows the mailbox name; APPEND streams it itself.
    {"APPEND", kGroupAuthenticated, nullptr, nullptr, AppendCommand, 1},
    {"CHECK", kGroupSelected, CheckCommand, nullptr, nullptr, 0},
    {"EXPUNGE", kGroupSelected, ExpungeCommand, nullptr, nullptr, 0},
    {"CLOSE", kGroupSelected, CloseCommand, nullptr, nullptr, 0},
    {"FETCH", kGroupSelected, nullptr, HandleFetch, nullptr, 0},
    {"PARTIAL", kGroupSelected, nullptr, nullptr, HandlePartial, 0},
    {"STORE", kGroupSelected, nullptr, HandleStore, nullptr, 0},
    {"SEARCH", kGroupSelected, nullptr, HandleSearch, nullptr, 0},
    {"UID", kGroupSelected, nullptr, nullptr, HandleUid, 0},
    {"COPY", kGroupSelected, nullptr, CopyCommand, nullptr, 0},
    {"IDLE", kGroupAuthenticated, IdleCommand, nullptr, nullptr, 0, kExtensionIdle},
    {"MOVE", kGroupSelected, nullptr, MoveCommand, nullptr, 0, kExtensionMove},
    {"ID", kGroupAnyState, nullptr, nullptr, IdCommand, 0, kExtensionOthers},
    {"ENABLE", kGroupAuthenticated, nullptr, nullptr, EnableCommand, 0, kExtensionOthers},
    {"NAMESPACE", kGroupAuthenticated, nullptr, nullptr, NamespaceCommand, 0, kExtensionOthers},
    {"UNSELECT", kGroupSelected, nullptr, nullptr, UnselectCommand, 0, kExtensionOthers},
};

// The handler that takes the next line while APPEND streams its literal; it
// also gets the line's TerminatorCode.
struct ContinuationRoute {
    ContinuationState state;
    AppendDataHandler handler;
};

static const ContinuationRoute continuationRoutes[] = {
    {ContinuationState::AppendLiteral, ReceiveAppendData},
    {ContinuationState::AppendData, ReceiveAppendData},
    {ContinuationState::AppendLineEnd, ReceiveAppendData},
    {ContinuationState::Idle, ReceiveIdleLine},
};

const CommandEntry *FindCommand(std::string_view word) {
    for (const CommandEntry &entry : commandTable)
        if (EqualNoCase(word, entry.name)) return ExtensionOn(entry.extension) ? &entry : nullptr;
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

// Hands bytes to the argument reader of the command that awaits its
// arguments, asking for literals as it says, and runs the command once they
// are read or refused. Returns the bytes taken.
static size_t FeedArguments(Connection *connection, const char *bytes, size_t length) {
    size_t taken = 0;
    for (;;) {
        size_t used = 0;
        int result = ReadArguments(&connection->command.arguments, bytes + taken, length - taken, &used);
        taken += used;
        if (result == kArgumentsNeedMore || result == kArgumentsContinue) {
            connection->command.continuation = ContinuationState::Arguments;
            if (result == kArgumentsNeedMore) return taken;
            SendReply(connection, kContinuationRequest.data(), 1);
            if (taken == length || connection->closing) return taken;
            continue;
        }
        connection->command.continuation = ContinuationState::None;
        const CommandEntry *entry = connection->command.argumentsCommand;
        if (entry->argumentsHandler != nullptr)
            entry->argumentsHandler(connection, &connection->command.arguments);
        else
            entry->uidHandler(connection, &connection->command.arguments, 0, 0);
        return taken;
    }
}

// Starts reading the arguments of entry's command from text, the rest of its
// first line after the command word; the line end was cut off with it.
static void StartCommandArguments(Connection *connection, const CommandEntry *entry, const char *text) {
    connection->command.argumentsCommand = entry;
    StartArguments(&connection->command.arguments, entry->streamAfter);
    connection->command.arguments.acceptNonSynchronizing = ExtensionOn(kExtensionOthers);
    FeedArguments(connection, text, strlen(text));
    // The line has ended: the reader learns so unless it has finished.
    if (connection->command.continuation == ContinuationState::Arguments) FeedArguments(connection, "\r\n", 2);
}

// Splits off tag and command word and runs the command the state allows.
static void RunNewCommand(Connection *connection, const char *line) {
    char reply[256];
    ResetCommand(connection);
    const char *blank = strchr(line, ' ');
    if (blank == nullptr) {
        // The echo is cut so that the reply keeps its closing quote and line end.
        static const size_t fixedLength = sizeof("* BAD No Tag \"\"\r\n") - 1;
        size_t echoLength = strlen(line);
        if (echoLength > sizeof reply - 1 - fixedLength) echoLength = sizeof reply - 1 - fixedLength;
        FormatTextCut(reply, sizeof reply, "* BAD No Tag \"%.*s\"\r\n", (int)echoLength, line);
        // Not traced: the line may be a password whose LOGIN was refused
        // before its literal came.
        SendReply(connection, reply, 0);
        return;
    }
    CopyTextCut(connection->command.tag, sizeof connection->command.tag, std::string_view(line, (size_t)(blank - line)));
    std::string_view word(blank + 1);
    size_t wordEnd = word.find(' ');
    if (wordEnd != std::string_view::npos) word = word.substr(0, wordEnd);
    const char *arguments = blank + 1 + word.size();
    if (word.size() > (size_t)kCommandWordLength) word = word.substr(0, kCommandWordLength);

    // A selection whose mailbox another connection removed is left first, so
    // that no command reads the missing files.
    LeaveVanishedMailbox(connection);
    const CommandEntry *entry = FindCommand(word);
    if (entry != nullptr && RunsInState(entry->group, connection->state)) {
        if (entry->handler != nullptr)
            entry->handler(connection);
        else
            StartCommandArguments(connection, entry, arguments);
        return;
    }
    ReplyUnknownCommand(connection);
}

void ReplyUnknownCommand(Connection *connection) {
    char reply[64];
    if (connection->state == ConnectionState::NotAuthenticated)
        FormatTextCut(reply, sizeof reply, "%s BAD illegal command\r\n", connection->command.tag);
    else
        FormatTextCut(reply, sizeof reply, "%s BAD unknown command\r\n", connection->command.tag);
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

// Keeps the input from rest on, byte for byte (it may hold NULs); a
// connection that is closing drops it. Returns the bytes kept.
static int KeepRest(Connection *connection, int length, int rest) {
    char *input = connection->input;
    int restLength = connection->closing ? 0 : length - rest;
    if (restLength > 0) memmove(input, input + rest, (size_t)restLength);
    input[restLength] = '\0';
    connection->inputLength = restLength;
    return restLength;
}

// A command is over unless its arguments, APPEND's message, LOGIN's
// literal or AUTHENTICATE's response are still awaited; what it leaves is forgotten then.
static void EndIfDone(Connection *connection) {
    if (connection->command.continuation != ContinuationState::None || AwaitsLoginLine(connection)) return;
    ResetCommand(connection);
}

// 1 when the next line of input is a command line (or LOGIN's literal or
// AUTHENTICATE's response, which are read as one), 0 while APPEND takes lines of its message.
static int AwaitsCommandLine(const Connection *connection) {
    ContinuationState continuation = connection->command.continuation;
    return continuation == ContinuationState::None || continuation == ContinuationState::AppendLineEnd ||
           AwaitsLoginLine(connection);
}

// Input is full and holds no line end: the line is refused whole, with the
// tag it began with, and its bytes are dropped up to its line end. Nothing of
// it is echoed, for it may hold a password.
static void RefuseOverlongLine(Connection *connection) {
    const char *input = connection->input;
    if (AwaitsLoginLine(connection)) {
        connection->state = ConnectionState::NotAuthenticated;
    } else {
        ResetCommand(connection);
        std::string_view line(input, (size_t)connection->inputLength);
        // A tag too long for its room is no tag: "*" answers then.
        size_t blank = line.find_first_of(" \r");
        if (blank < sizeof connection->command.tag)
            CopyTextCut(connection->command.tag, sizeof connection->command.tag, line.substr(0, blank));
    }
    char reply[96];
    FormatTextCut(reply, sizeof reply, "%s BAD command line too long\r\n",
                  connection->command.tag[0] != '\0' ? connection->command.tag : "*");
    SendReply(connection, reply, 1);
    ResetCommand(connection);
    connection->droppingLine = 1;
    connection->inputLength = 0;
    connection->input[0] = '\0';
}

int CommandDispatcher(Connection *connection) {
    int length = connection->inputLength;
    if (connection->droppingLine) {
        const char *newline = (const char *)memchr(connection->input, '\n', (size_t)length);
        if (newline == nullptr) {
            connection->inputLength = 0;
            connection->input[0] = '\0';
            return 0;
        }
        connection->droppingLine = 0;
        return KeepRest(connection, length, (int)(newline - connection->input) + 1);
    }
    if (connection->command.continuation == ContinuationState::Arguments) {
        // Literals hold any byte: they are taken as they came, not as lines.
        size_t taken = FeedArguments(connection, connection->input, (size_t)length);
        EndIfDone(connection);
        return KeepRest(connection, length, (int)taken);
    }
    if (length >= kLineLimit && memchr(connection->input, '\n', (size_t)length) == nullptr) {
        if (AwaitsCommandLine(connection)) {
            RefuseOverlongLine(connection);
            return 0;
        }
        // An overlong line ends IDLE as any line but DONE does; its bytes are
        // dropped up to its end, so that none of them runs as a command.
        if (connection->command.continuation == ContinuationState::Idle) {
            connection->input[0] = '\0';
            ReceiveIdleLine(connection, 0);
            EndIfDone(connection);
            connection->droppingLine = 1;
            connection->inputLength = 0;
            return 0;
        }
    }
    int rest = 0;
    int terminator = 0;
    if (!CutLine(connection, &rest, &terminator)) return 0;
    char *input = connection->input;

    if (connection->state == ConnectionState::AuthenticateResponse) {
        AuthenticateCommand(connection);
    } else if (AwaitsLoginLine(connection)) {
        LoginCommand(connection);
    } else if (const ContinuationRoute *route = FindContinuation(connection->command.continuation)) {
        route->handler(connection, terminator);
    } else {
        RunNewCommand(connection, input);
    }
    EndIfDone(connection);
    return KeepRest(connection, length, rest);
}
