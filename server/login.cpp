#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "platform/threads.h"
#include "security/orvexsec.h"
#include "server/commands.h"
#include "server/language.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/transport.h"

// Replies that echo the client's text are built in this room; the echo is cut
// so that the reply keeps its line end.
constexpr size_t kEchoReplySize = 512;

static void Reply(Connection *connection, const char *format, int trace = 1) {
    char reply[kEchoReplySize];
    FormatTextCut(reply, sizeof reply, format, connection->command.tag);
    SendReply(connection, reply, trace);
}

static void Abort(Connection *connection, const char *format) {
    connection->state = ConnectionState::NotAuthenticated;
    Reply(connection, format);
}

static void AskForLiteral(Connection *connection, const char *count, ConnectionState next) {
    // Read as atoi does, but a count beyond an int saturates: cut to an int,
    // {4294967608} would become 312 and pass for a short name.
    long value = strtol(count, nullptr, 10);
    connection->command.literalLength = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
    connection->state = next;
    SendReply(connection, "+ Ready for additional command text\r\n", 1);
}

// Copies text into a field, cut to fit, without the enclosing double quotes.
static void CopyUnquoted(char *field, size_t size, std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    CopyTextCut(field, size, text);
}

// The room that the fixed text of format and the tag leave for its echoes
// (each written "%.*s").
static size_t EchoRoom(const Connection *connection, const char *format, size_t echoes) {
    size_t fixed = strlen(format) - echoes * strlen("%.*s") - strlen("%s") + strlen(connection->command.tag);
    return kEchoReplySize - 1 - fixed;
}

static int VerifyLogin(Connection *connection, std::string_view password) {
    char peer[16];
    PeerAddressText(connection, peer, sizeof peer);
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        LogMessage("UNK: %1!s! - %2!s!\n",
                   {InsertText(connection->host.hostName), InsertText(connection->userName)});
        Abort(connection, "%s NO login failure: user name or password rejected\r\n");
        return 0;
    }
    CopyTextCut(connection->selection.mailDirectory, sizeof connection->selection.mailDirectory, user.mailDirectory);
    LogMessage("DIR: %1!s!\r\n", {InsertText(connection->selection.mailDirectory)});
    EnsureDirectory(connection->selection.mailDirectory);

    if (password.size() >= 2 && password.front() == '"' && password.back() == '"')
        password = password.substr(1, password.size() - 2);
    if (password.size() > (size_t)kPasswordLength) password = password.substr(0, kPasswordLength);
    CopyTextCut(connection->password, sizeof connection->password, password);

    char format[kMessageTextSize];
    if (CheckLogin(connection)) {
        LoadMessageText(kLibraryCst, 10768, format);
        LogMessage(format, {InsertNumber(CurrentThreadId()), InsertText(connection->userName),
                            InsertText(connection->host.hostName), InsertText(peer)});
        Reply(connection, "%s OK LOGIN completed\r\n");
        connection->state = ConnectionState::Authenticated;
        return 1;
    }
    Abort(connection, "%s NO login failure: user name or password rejected\r\n");
    LoadMessageText(kLibraryCst, 11253, format);
    LogMessage(format, {InsertNumber(CurrentThreadId()), InsertText(connection->userName),
                        InsertText(connection->host.hostName), InsertText(peer)});
    return 0;
}

int LoginCommand(Connection *connection) {
    ConnectionState state = connection->state;
    if (state != ConnectionState::NotAuthenticated && state != ConnectionState::LoginUserLiteral &&
        state != ConnectionState::LoginPasswordLiteral) {
        Reply(connection, "%s BAD invalid state\r\n");
        return 0;
    }
    // CAPABILITY said LOGINDISABLED: no password is taken in the clear.
    if (state == ConnectionState::NotAuthenticated && LoginNeedsTls(connection)) {
        Reply(connection, "%s NO [PRIVACYREQUIRED] LOGIN only after STARTTLS\r\n");
        return 0;
    }
    const char *line = connection->input;
    char reply[kEchoReplySize];

    // W: the arguments after the command word, or the whole line of a literal.
    const char *work = line;
    if (state == ConnectionState::NotAuthenticated) {
        const char *word = strchr(line, ' ');
        if (word == nullptr) word = line + strlen(line);
        while (*word == ' ') ++word;
        if (*word == '\0') {
            Reply(connection, "%s BAD arguments invalid 2:\r\n");
            return 0;
        }
        const char *afterWord = strchr(word, ' ');
        if (afterWord == nullptr) {
            static const char format[] = "%s BAD arguments invalid 3: %.*s (%.*s)\r\n";
            size_t room = EchoRoom(connection, format, 2);
            int wordEcho = (int)std::min(strlen(word), room / 2);
            int lineEcho = (int)std::min(strlen(line), room - (size_t)wordEcho);
            FormatTextCut(reply, sizeof reply, format, connection->command.tag, wordEcho, word, lineEcho, line);
            SendReply(connection, reply, 1);
            return 0;
        }
        work = afterWord + 1;
    }

    // A user name announced as a literal (also restarts a LOGIN awaiting one).
    if (work[0] == '{') {
        const char *close = strchr(work, '}');
        if (close == nullptr) {
            static const char format[] = "%s BAD arguments invalid 4: %.*s\r\n";
            int echo = (int)std::min(strlen(work + 1), EchoRoom(connection, format, 1));
            FormatTextCut(reply, sizeof reply, format, connection->command.tag, echo, work + 1);
            // The text after the brace may hold a password.
            SendReply(connection, reply, 0);
            connection->state = ConnectionState::NotAuthenticated;
            return 0;
        }
        AskForLiteral(connection, work + 1, ConnectionState::LoginUserLiteral);
        return 0;
    }

    if (state == ConnectionState::LoginUserLiteral) {
        // The line holds the user name, a blank and the password's literal announcement.
        const char *open = strchr(line, '{');
        const char *close = open != nullptr ? strchr(open, '}') : nullptr;
        if (connection->command.literalLength > kUserNameFieldSize || close == nullptr) {
            connection->command.literalLength = 0;
            Abort(connection, "%s BAD invalid syntax LOGIN Aborted\r\n");
            return 0;
        }
        size_t namePart = open > line ? (size_t)(open - line - 1) : 0;
        size_t nameLength = connection->command.literalLength > 0 ? (size_t)connection->command.literalLength : 0;
        if (nameLength > namePart) nameLength = namePart;
        CopyTextCut(connection->userName, sizeof connection->userName,
                    std::string_view(line, nameLength));
        AskForLiteral(connection, open + 1, ConnectionState::LoginPasswordLiteral);
        return 0;
    }

    if (state == ConnectionState::LoginPasswordLiteral) {
        VerifyLogin(connection, line);
        return 0;
    }

    // Inline arguments: a user name, then a password or its literal announcement.
    std::string_view userName;
    const char *password;
    if (const char *open = strchr(work, '{')) {
        if (strchr(open, '}') == nullptr) {
            Reply(connection, "%s BAD invalid syntax LOGIN Aborted\r\n");
            return 0;
        }
        userName = std::string_view(work, (size_t)(open - work - 1));
        password = open;
    } else {
        const char *blank = strchr(work, ' ');
        if (blank == nullptr) {
            static const char format[] = "%s BAD invalid syntax LOGIN Aborted (%.*s)\r\n";
            int echo = (int)std::min(strlen(work), EchoRoom(connection, format, 1));
            FormatTextCut(reply, sizeof reply, format, connection->command.tag, echo, work);
            // Not traced: a client that separates its arguments otherwise sends
            // its password in this one argument.
            SendReply(connection, reply, 0);
            return 0;
        }
        userName = std::string_view(work, (size_t)(blank - work));
        password = blank + 1;
    }
    if (userName.size() > (size_t)kUserNameFieldSize - 1)
        userName = userName.substr(0, kUserNameFieldSize - 1);
    CopyUnquoted(connection->userName, sizeof connection->userName, userName);
    if (password[0] == '{') {
        AskForLiteral(connection, password + 1, ConnectionState::LoginPasswordLiteral);
        return 0;
    }
    VerifyLogin(connection, password);
    return 0;
}

int CheckLogin(Connection *connection) {
    // VerifyPassword reads the user's record itself and refuses a missing or
    // disabled user, at the price of a hash like a wrong password.
    return VerifyPassword(&connection->host, connection->userName, connection->password, 0,
                          serviceName, 0, &userDatabaseHandle) != 0;
}
