#include "server/connection_thread.h"

#include <atomic>
#include <memory>
#include <new>
#include <cstring>
#include <mutex>

#include "mailbox/append.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "server/commands.h"
#include "server/dispatcher.h"
#include "server/idle.h"
#include "server/language.h"
#include "server/listener.h"
#include "server/log.h"
#include "server/server_state.h"
#include "server/settings.h"
#include "server/transport.h"


int ReceiveWithTimeout(Socket socket, char *buffer, int size, int flags, uint32_t seconds) {
    int ready = SocketWaitReadable(socket, seconds, 0);
    if (ready == 1) return SocketRecv(socket, buffer, size, flags);
    if (ready == 0) {
        SocketSetLastError(kWsaETimedOut);
        return kSocketError;
    }
    return ready;
}

// 1 when text holds "login" in any case: a LOGIN command, or the start of one
// whose password is still to come.
static int HoldsLogin(const char *text, size_t length) {
    static const char word[] = "login";
    for (size_t i = 0; i + sizeof word - 1 <= length; ++i)
        if (StartsWithNoCase(std::string_view(text + i, sizeof word - 1), word)) return 1;
    return 0;
}

// Room for the received bytes written to the trace at once; a log line keeps fewer.
constexpr size_t kTraceTextSize = 2048;

// 1 when line (a whole command line or its start) is a command that carries
// no secret and that a client may send before LOGIN.
static int IsPlainBeforeLogin(std::string_view line) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    std::string_view word = line.substr(blank + 1);
    size_t end = word.find_first_of(" \r\n");
    if (end == std::string_view::npos) return 0;  // the word may still grow into another
    word = word.substr(0, end);
    for (std::string_view plain : {"CAPABILITY", "NOOP", "LOGOUT"})
        if (word.size() == plain.size() && StartsWithNoCase(word, plain)) return 1;
    return 0;
}

// 1 when the line holds a word but no blank: never a command, and what a
// client sends when its LOGIN was refused before its password's literal.
static int IsLoneWord(std::string_view line) {
    size_t end = line.find_first_of("\r\n");
    if (end != std::string_view::npos) line = line.substr(0, end);
    return !line.empty() && line.find(' ') == std::string_view::npos;
}

void TraceReceivedData(const Connection *connection, const char *data, int length) {
    // The bytes go to the sink as they are, so a client's "(" must not make
    // them an event line that is written with the trace off.
    if (!protocolTrace || length <= 0) return;
    std::string_view received(data, (size_t)length);
    // input holds the unfinished line that these bytes continue, so a LOGIN
    // split over several reads is still recognised.
    size_t lineStart = (size_t)(data - connection->input);
    if (connection->droppingLine) {
        // The rest of a refused overlong line, which may be a LOGIN's.
        WriteLogLine("xxxxxxxx\r\n", 0);
    } else if (StartsWithNoCase(received, "pass")) {
        WriteLogLine("PASS xxxxxxxx\r\n", 0);
        return;
    }
    if (StartsWithNoCase(received, "cpwd")) {
        WriteLogLine("CPWD xxxxxxxx\r\n", 0);
        return;
    }
    if (connection->state == ConnectionState::AuthenticateResponse) {
        WriteLogLine("AUTHENTICATE xxxxxxxx\r\n", 0);
        return;
    }
    if (connection->state == ConnectionState::LoginUserLiteral ||
        connection->state == ConnectionState::LoginPasswordLiteral ||
        HoldsLogin(connection->input, lineStart + (size_t)length)) {
        WriteLogLine("LOGIN xxxxxxxx\r\n", 0);
        return;
    }
    int beforeLogin = connection->state == ConnectionState::NotAuthenticated;
    if (!beforeLogin && connection->command.continuation != ContinuationState::None) {
        WriteLogLine(data, (size_t)length);
        return;
    }
    // Line by line: before LOGIN only the commands without secrets are
    // written, since any other line may be a password sent out of turn.
    std::string_view before(connection->input, lineStart);
    size_t previousEnd = before.rfind('\n');
    size_t firstStart = previousEnd == std::string_view::npos ? 0 : previousEnd + 1;
    // Written as one piece, as the bytes came, cut to the room of a log line.
    char text[kTraceTextSize];
    text[0] = '\0';
    size_t used = 0;
    size_t at = 0;
    while (at < received.size()) {
        size_t end = received.find('\n', at);
        size_t pieceEnd = end == std::string_view::npos ? received.size() : end + 1;
        std::string_view piece = received.substr(at, pieceEnd - at);
        std::string_view line = at == 0 ? std::string_view(connection->input + firstStart,
                                                           lineStart - firstStart + piece.size())
                                        : piece;
        int masked = beforeLogin ? connection->command.continuation != ContinuationState::None ||
                                       !IsPlainBeforeLogin(line)
                                 : IsLoneWord(line);
        used = AppendTextCut(text, sizeof text, masked ? std::string_view("xxxxxxxx\r\n") : piece);
        at = pieceEnd;
    }
    if (used > 0) WriteLogLine(text, used);
}

// Held by the thread that is showing the counters.
static std::mutex countersShowing;
// Set when the counters changed after they were last shown.
static std::atomic<bool> countersStale{false};

// Shows the counters after this thread changed them, before it goes on.
// Showing them writes the service's status, a file replacement; in a burst
// of connections, the threads that waited while one was showing find their
// changes shown by the next one, so the burst costs a few writes, not one
// per connection.
static void ShowChangedCounters() {
    countersStale.store(true);
    std::lock_guard<std::mutex> showing(countersShowing);
    if (countersStale.exchange(false)) ShowCounters(statusWindow);
}

static void LogConnectionEvent(const Connection *connection, uint32_t textNumber, uint32_t error) {
    char text[kMessageTextSize];
    LoadMessageText(kLibraryCdl, textNumber, text);
    char peer[16];
    PeerAddressText(connection, peer, sizeof peer);
    if (textNumber == 10775)
        LogMessage("(%1!08x!) %2!s! %3!s! %4!u!\r\n", {InsertNumber(CurrentThreadId()),
                                                       InsertText(peer), InsertText(text),
                                                       InsertNumber(error)});
    else
        LogMessage("(%1!08x!) %2!s! %3!s!\r\n",
                   {InsertNumber(CurrentThreadId()), InsertText(peer), InsertText(text)});
}

// Reads once into input. Returns 1 when the connection goes on, 0 when it ended.
static int ReceiveInput(Connection *connection) {
    if (connection->inputLength >= kLineLimit) return 1;
    // A line longer than the room so far: the room grows as far as a line may be long.
    if (connection->inputLength >= connection->inputRoom && !GrowInput(connection)) {
        LogConnectionEvent(connection, 10775, kErrorNotEnoughMemory);
        return 0;
    }
    char *free = connection->input + connection->inputLength;
    int room = connection->inputRoom - connection->inputLength;
    // An idling client is told of its mailbox's changes while it is silent.
    int received = connection->command.continuation == ContinuationState::Idle
                       ? ReceiveWhileIdle(connection, free, room, serverSettings.idleTime)
                       : TransportReceive(connection, free, room, serverSettings.idleTime);
    if (received == 0) {
        char text[kMessageTextSize];
        LoadMessageText(kLibraryCdl, 11653, text);
        LogMessage("(%1!08x!) %2!s!\r\n", {InsertNumber(CurrentThreadId()), InsertText(text)});
        return 0;
    }
    if (received == kSocketError) {
        uint32_t error = SocketLastError();
        if (error == kWsaEWouldBlock) return 1;
        if (error == kWsaEConnReset)
            LogConnectionEvent(connection, 10733, error);
        else if (error == kWsaETimedOut)
            LogConnectionEvent(connection, 11705, error);
        else
            LogConnectionEvent(connection, 10775, error);
        return 0;
    }
    TraceReceivedData(connection, free, received);
    connection->inputLength += received;
    return 1;
}

static void ServeConnection(Connection *connection) {
    char local[16];
    SocketFormatDotted(connection->localAddress.address, local, sizeof local);
    LookupHostByAddress(&connection->host, local);
    SendGreeting(connection);

    // An open connection outlives the listener: closing the status window
    // stops new connections only, and a service stop ends the process and
    // its connections with it.
    while (!connection->closing) {
        // A session waiting for its next command holds little memory: what
        // a deep command (a SEARCH, a FETCH) used of the stack goes too.
        if (TrimIdleConnection(connection)) ThreadReleaseUnusedStack();
        if (!ReceiveInput(connection)) {
            connection->input[connection->inputLength] = '\0';
            connection->inputLength = 0;
            connection->closing = 1;
            break;
        }
        connection->input[connection->inputLength] = '\0';
        if (memchr(connection->input, '\n', (size_t)connection->inputLength) != nullptr ||
            connection->inputLength >= kLineLimit || connection->droppingLine) {
            while (!connection->closing && !connection->transport.startPending &&
                   CommandDispatcher(connection) > 0) {
            }
        }
        // What the client sent behind STARTTLS came in the clear: none of it
        // may pass for a command of the protected session.
        if (connection->transport.startPending) {
            connection->inputLength = 0;
            connection->input[0] = '\0';
            TransportStartTls(connection);
        }
    }
    // An APPEND cut off inside its literal leaves its mailbox as it was.
    AbandonAppend(connection);
    if (connection->state == ConnectionState::Selected)
        LogMessage("(%1!08x!) reset mailbox\r\n", {InsertNumber(CurrentThreadId())});
}

uint32_t ConnectionThread(void *argument) {
    AcceptBlock block = *(AcceptBlock *)argument;
    delete (AcceptBlock *)argument;

    // Some 6 KB, and its input: kept off the thread's small stack.
    std::unique_ptr<Connection> record(new (std::nothrow) Connection);
    if (!record || record->input == nullptr) {
        SocketClose(block.socket);
        return 0;
    }
    Connection &connection = *record;
    InitConnection(&connection, block.socket, &block.peerAddress, &block.localAddress);
    // A reply goes out as several sends (untagged lines, then the tagged
    // one); held back behind the client's delayed acknowledgement, each
    // command would wait some 40 ms. The bytes on the wire are the same.
    SocketSetNoDelay(connection.socket, 1);
    // A client that stops reading fills the socket's buffers; a send that
    // cannot go on for as long as a client may stay silent then fails and
    // ends this connection instead of holding its thread for good.
    // idleTime: the seconds a client may stay silent before its connection is ended.
    uint32_t idleMs = serverSettings.idleTime > UINT32_MAX / 1000 ? UINT32_MAX : serverSettings.idleTime * 1000;
    SocketSetTimeouts(connection.socket, idleMs, idleMs);
    CriticalSectionEnter(&serverLock);
    ++currentConnections;
    ++totalConnections;
    CriticalSectionLeave(&serverLock);
    ShowChangedCounters();

    // On the IMAPS port the greeting is the first thing TLS protects.
    if (!block.implicitTls || TransportStartTls(&connection)) ServeConnection(&connection);
    ReleaseToldTable(&connection.selection.told);
    TransportEnd(&connection);

    SocketClose(connection.socket);
    CriticalSectionEnter(&serverLock);
    --currentConnections;
    CriticalSectionLeave(&serverLock);
    ShowChangedCounters();
    return 0;
}
