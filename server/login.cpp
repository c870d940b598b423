#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mailbox/mailbox_names.h"
#include "platform/path_links.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "security/orvexsec.h"
#include "server/commands.h"
#include "server/language.h"
#include "server/log.h"
#include "server/login_delay.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/transport.h"

// Replies that echo the client's text are built in this room; the echo is cut
// so that the reply keeps its line end.
constexpr size_t kEchoReplySize = 512;

static void Reply(Connection *connection, const char *format, int trace = 1) {
    char reply[kEchoReplySize];
    FormatTextCut(reply, sizeof reply, format, connection->command.tag);
    SendReply(connection, reply, trace);
}

// Resetting the state ends a pending literal exchange; otherwise the client's next line would be
// read as a user name or password instead of a command.
static void Abort(Connection *connection, const char *format) {
    connection->state = ConnectionState::NotAuthenticated;
    Reply(connection, format);
}

// Reads a literal's announcement, text from its "{" to the end of the line:
// "{n}" or "{n+}", n digits up to 4294967295. Returns 1 with n, 0 when text
// is no announcement.
static int ReadLiteralCount(std::string_view text, uint64_t *count_r) {
    if (text.size() < 3 || text.front() != '{' || text.back() != '}') return 0;
    std::string_view digits = text.substr(1, text.size() - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 10) return 0;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (uint64_t)(c - '0');
    }
    if (value > 0xFFFFFFFFu) return 0;
    *count_r = value;
    return 1;
}

// Asks for the literal announced by text (from its "{"), or refuses an
// announcement that is none, or a user name longer than any, before a byte
// of it is sent. Returns 1 when asked.
static int AskForLiteral(Connection *connection, std::string_view text, ConnectionState next) {
    // "{n+}" sends the literal unasked once the extensions offer LITERAL+.
    size_t close = text.find('}');
    int unasked = ExtensionOn(kExtensionOthers) && close != std::string_view::npos && close > 0 && text[close - 1] == '+';
    uint64_t count = 0;
    if (!ReadLiteralCount(text, &count) ||
        (next == ConnectionState::LoginUserLiteral && count > (uint64_t)kUserNameFieldSize - 1)) {
        connection->command.literalLength = 0;
        Abort(connection, "%s BAD invalid syntax LOGIN Aborted\r\n");
        // A refused literal sent unasked is on its way: no byte of it may be
        // read as a command, so the connection ends.
        if (unasked) {
            SendReply(connection, "* BYE literal refused\r\n", 1);
            connection->closing = 1;
        }
        return 0;
    }
    // The password is the line that follows, whatever its count.
    connection->command.literalLength = count > INT_MAX ? INT_MAX : (int)count;
    connection->state = next;
    if (!unasked) SendReply(connection, "+ Ready for additional command text\r\n", 1);
    return 1;
}

// Copies text into a field, cut to fit, without the enclosing double quotes.
static void CopyUnquoted(char *field, size_t size, std::string_view text) {
    // The size test keeps a lone quote as it is: it is both first and last character and would
    // otherwise be stripped to nothing.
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

// A refusal: waits as the failures so far of the name and the address ask,
// on this connection's thread alone, then replies.
static int RefuseLogin(Connection *connection) {
    uint32_t delayMs = NoteLoginFailure(connection->userName, connection->peerAddress.address);
    if (delayMs > 0) SleepMs(delayMs);
    Abort(connection, "%s NO login failure: user name or password rejected\r\n");
    return 0;
}

int VerifyCredentials(Connection *connection, std::string_view password, const char *commandWord) {
    char peer[16];
    PeerAddressText(connection, peer, sizeof peer);
    if (password.size() > (size_t)kPasswordLength) password = password.substr(0, kPasswordLength);
    CopyTextCut(connection->password, sizeof connection->password, password);

    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        // Checked all the same, against a throwaway hash: a name that does
        // not exist takes as long to refuse as a wrong password.
        CheckLogin(connection);
        LogMessage("UNK: %1!s! - %2!s!\n",
                   {InsertText(connection->host.hostName), InsertText(connection->userName)});
        return RefuseLogin(connection);
    }
    // No link below the user's own and the public directory is followed;
    // one whose tree cannot be guarded is not let in.
    char publicDirectory[kMailboxPathSize];
    if (!GuardDirectoryTree(user.mailDirectory) ||
        (PublicDirectory(user.mailDirectory, &connection->host, publicDirectory, sizeof publicDirectory) &&
         !GuardDirectoryTree(publicDirectory))) {
        Abort(connection, "%s NO login failure: user name or password rejected\r\n");
        return 0;
    }
    CopyTextCut(connection->selection.mailDirectory, sizeof connection->selection.mailDirectory, user.mailDirectory);
    LogMessage("DIR: %1!s!\r\n", {InsertText(connection->selection.mailDirectory)});
    EnsureDirectory(connection->selection.mailDirectory);

    char format[kMessageTextSize];
    if (CheckLogin(connection)) {
        NoteLoginSuccess(connection->userName, connection->peerAddress.address);
        LoadMessageText(kLibraryCst, 10768, format);
        LogMessage(format, {InsertNumber(CurrentThreadId()), InsertText(connection->userName),
                            InsertText(connection->host.hostName), InsertText(peer)});
        char reply[64];
        FormatTextCut(reply, sizeof reply, "%s OK %s completed\r\n", connection->command.tag, commandWord);
        SendReply(connection, reply, 1);
        connection->state = ConnectionState::Authenticated;
        return 1;
    }
    LoadMessageText(kLibraryCst, 11253, format);
    LogMessage(format, {InsertNumber(CurrentThreadId()), InsertText(connection->userName),
                        InsertText(connection->host.hostName), InsertText(peer)});
    return RefuseLogin(connection);
}

// LOGIN's password is taken without its quotes, whichever form it came in.
static int VerifyLogin(Connection *connection, std::string_view password) {
    if (password.size() >= 2 && password.front() == '"' && password.back() == '"')
        password = password.substr(1, password.size() - 2);
    return VerifyCredentials(connection, password, "LOGIN");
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
        AskForLiteral(connection, work, ConnectionState::LoginUserLiteral);
        return 0;
    }

    if (state == ConnectionState::LoginUserLiteral) {
        // The line holds the user name's bytes, a blank and the password:
        // a literal's announcement, a quoted string or an atom.
        size_t nameLength = (size_t)connection->command.literalLength;
        size_t lineLength = strlen(line);
        if (lineLength < nameLength + 2 || line[nameLength] != ' ') {
            connection->command.literalLength = 0;
            Abort(connection, "%s BAD invalid syntax LOGIN Aborted\r\n");
            return 0;
        }
        CopyTextCut(connection->userName, sizeof connection->userName, std::string_view(line, nameLength));
        const char *password = line + nameLength + 1;
        if (password[0] == '{') {
            AskForLiteral(connection, password, ConnectionState::LoginPasswordLiteral);
            return 0;
        }
        connection->state = ConnectionState::NotAuthenticated;
        VerifyLogin(connection, password);
        return 0;
    }

    if (state == ConnectionState::LoginPasswordLiteral) {
        VerifyLogin(connection, line);
        return 0;
    }

    // Inline arguments: a user name, then a password or its literal announcement.
    std::string_view userName;
    const char *password;
    // The password's literal announcement ends the line; a "{" elsewhere is
    // a character of a quoted password.
    const char *open = strrchr(work, '{');
    uint64_t count = 0;
    if (open != nullptr && open > work && open[-1] == ' ' && ReadLiteralCount(open, &count)) {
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
        AskForLiteral(connection, password, ConnectionState::LoginPasswordLiteral);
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
