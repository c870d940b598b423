// IDLE: the command and its DONE line, then the wait that tells changes.
#include "server/idle.h"

#include "server/transport.h"
#include <string_view>

#include "platform/file_watch.h"
#include "platform/system.h"
#include "platform/text.h"
#include "server/change_report.h"
#include "server/reply.h"
#include "server/transport.h"
#include "store/mailbox_watch.h"

// An idling client is told of changes as their notices come; it is also told
// what a look after this long finds, for notices the system cannot give
// (mail trees on network file systems) or could not deliver.
constexpr uint32_t kIdleLookAgainSeconds = 300;
// Where other machines' changes bring no notice (the mail tree shared by
// several nodes), or there are no notices at all, the look is what tells
// them, so it comes soon.
constexpr uint32_t kIdleSharedLookAgainSeconds = 5;

int IdleCommand(Connection *connection) {
    char reply[64];
    // IDLE takes no arguments: the line is the tag and the word alone.
    std::string_view line(connection->input);
    size_t blank = line.find(' ');
    std::string_view word = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (!EqualNoCase(word, "IDLE")) {
        FormatTextCut(reply, sizeof reply, "%s BAD Invalid IDLE syntax\r\n", connection->command.tag);
        SendReply(connection, reply, 1);
        return 0;
    }
    if (SendReply(connection, "+ idling\r\n", 1)) connection->command.continuation = ContinuationState::Idle;
    return 0;
}

int ReceiveIdleLine(Connection *connection, int terminator) {
    (void)terminator;
    connection->command.continuation = ContinuationState::None;
    char reply[64];
    if (EqualNoCase(connection->input, "DONE"))
        FormatTextCut(reply, sizeof reply, "%s OK IDLE terminated\r\n", connection->command.tag);
    else
        FormatTextCut(reply, sizeof reply, "%s BAD IDLE ends with DONE\r\n", connection->command.tag);
    SendReply(connection, reply, 1);
    return 0;
}

// A TickCountMs time seconds from now, scaled as every wait of the server is.
static uint64_t DeadlineAfter(uint32_t seconds) {
    uint64_t ms = (uint64_t)seconds * 1000u;
    return TickCountMs() + ScaledMs(ms > 0xfffffffeu ? 0xfffffffeu : (uint32_t)ms);
}

int ReceiveWhileIdle(Connection *connection, char *buffer, int size, uint32_t seconds) {
    int selected = connection->state == ConnectionState::Selected;
    MailboxWatch watch;
    MailboxWatchCloser closer{&watch};
    // Without notices the wait is the look again's alone.
    int watched = selected && MailboxWatchOpen(&watch, &connection->selection);
    uint32_t lookEvery = watched && !watch.othersUnseen ? kIdleLookAgainSeconds : kIdleSharedLookAgainSeconds;
    // What changed before the watch began is found by looking once now.
    if (selected) ReportEveryChange(connection);
    uint64_t deadline = DeadlineAfter(seconds);
    for (;;) {
        if (connection->closing) return kSocketError;  // a report could not be sent
        // What TLS decrypted already is not on the socket for the wait to see.
        if (TransportHasPending(connection)) return TransportReceive(connection, buffer, size, 0);
        uint64_t until = deadline;
        if (selected) {
            uint64_t lookAgain = DeadlineAfter(lookEvery);
            if (lookAgain < until) until = lookAgain;
        }
        int result = SocketWaitReadableOrChanged(connection->socket, watched ? &watch.files : nullptr, until);
        if (result == kWaitSocketReadable) return TransportReceive(connection, buffer, size, 0);
        if (result == kWaitFailed) return kSocketError;
        if (result == kWaitTimedOut && TickCountMs() >= deadline) {
            SocketSetLastError(kWsaETimedOut);
            return kSocketError;
        }
        ReportEveryChange(connection);
    }
}
