// The record of one client connection, owned by its connection thread, and
// the states a connection and a pending literal can be in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/files.h"
#include "platform/sockets.h"
#include "security/orvexsec.h"
#include "server/argument_reader.h"

struct CommandEntry;

enum class ConnectionState : int32_t {
    NotAuthenticated = 0,
    LoginUserLiteral = 9,
    LoginPasswordLiteral = 1,
    Authenticated = 8,
    Selected = 2,
};

// Which handler takes the next line (the next bytes, for Arguments); None
// when a new command is expected.
enum class ContinuationState : int32_t {
    None = 0,
    Arguments = 1,  // the bytes go to the argument reader of argumentsCommand
    AppendLiteral = 14,
    AppendData = 15,
    AppendLineEnd = 16,  // APPEND answered; the line end that closes its command line may follow
};

// How a line ended in the client's bytes; handed to the APPEND data receiver.
enum TerminatorCode : int {
    kTerminatorLoneLf = 0,    // a lone LF, or an overlong line with no line end
    kTerminatorLfLf = 1,      // LF followed by a second LF, both consumed
    kTerminatorLoneCr = 2,    // a CR with no LF after it (end of an overlong line)
    kTerminatorCrLf = 3,
};

// Protocol limits of the buffers below.
constexpr int kTagSize = 20;
constexpr int kCommandWordLength = 12;
constexpr int kInputSize = 1024;
constexpr int kLineLimit = 1000;       // a line this long is dispatched without its line end
constexpr int kInputReadLimit = 1020;  // reads never fill input beyond this
constexpr int kReplyBufferSize = 760;
constexpr int kUserNameFieldSize = 312;
constexpr int kPasswordFieldSize = 40;
constexpr int kPasswordLength = 32;
constexpr int kReportedFlagsCount = 1000;

// What the client was told of one message beyond the inline table.
struct ToldMessage {
    int flags;
    uint32_t uid;
};

struct Connection {
    Socket socket;
    SocketAddressV4 peerAddress;
    SocketAddressV4 localAddress;
    HostRecord host;
    int closing;
    char userName[kUserNameFieldSize];
    char password[kPasswordFieldSize];
    char mailboxName[80];
    int lockHeld;
    char mailDirectory[256];
    char mailboxPath[256];
    char popPath[256];
    char indexPath[256];
    int messageCount;
    int mailboxSize;
    int appendReceived;
    int reportedFlags[kReportedFlagsCount];
    // The UID of each message number as the client knows it (0: not known),
    // so that messages removed elsewhere keep their numbers until reported.
    uint32_t reportedUids[kReportedFlagsCount];
    // Flags and UIDs told for numbers from kReportedFlagsCount on, heap-held
    // and grown on demand (large mailboxes); freed by ReleaseReportedFlags.
    ToldMessage *moreReported;
    uint32_t moreReportedCount;
    char tag[kTagSize];
    int literalLength;
    int readWrite;
    ContinuationState continuation;
    char appendPath[256];
    char appendFlags[256];
    int appendCount;
    char appendWork[256];
    char appendMailbox[256];
    char replyBuffer[kReplyBufferSize];
    char input[kInputSize];
    int inputLength;
    int replyLength;
    ConnectionState state;
    FileHandle appendFile;
    uint32_t appendStart;  // the target's size before the APPEND: a failed one is cut back to it
    int appendMidLine;     // the APPEND data written so far end inside a line
    // The command whose arguments are being read, and their reader.
    const CommandEntry *argumentsCommand;
    ArgumentReader arguments;
};

// The record is zeroed with memset and copied for scratch work on other mailboxes.
static_assert(std::is_trivially_copyable_v<Connection>);

// Zeroes the record and gives it the accepted socket and its two addresses.
void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress);
// The flags last told to the client for message number (0 when none).
int ReportedFlags(const Connection *connection, uint32_t number);
// Remembers flags as told for message number. Returns 0 when the table could not grow.
int SetReportedFlags(Connection *connection, uint32_t number, int flags);
// The UID the client knows for message number; 0 when none is known.
uint32_t ReportedUid(const Connection *connection, uint32_t number);
// Remembers uid and flags as told for message number. Returns 0 when the table could not grow.
int SetReportedMessage(Connection *connection, uint32_t number, uint32_t uid, int flags);
// What the table holds for number, read in place as ReportedFlags and
// ReportedUid give it: across a large mailbox the calls cost more than the work.
inline ToldMessage ToldAt(const Connection *connection, uint32_t number) {
    if (number < (uint32_t)kReportedFlagsCount)
        return ToldMessage{connection->reportedFlags[number], connection->reportedUids[number]};
    uint32_t at = number - (uint32_t)kReportedFlagsCount;
    return at < connection->moreReportedCount ? connection->moreReported[at] : ToldMessage{0, 0};
}
// Forgets the told messages from number on.
void ForgetReportedFrom(Connection *connection, uint32_t number);
// The number the client knows the message with uid by, among the first count;
// 0 when it has none (removed, or never announced).
uint32_t ReportedNumberOf(const Connection *connection, uint32_t uid, uint32_t count);
// How many changes were made to told tables on this thread so far.
uint64_t ReportedTableChanges();
// Forgets every told flag, keeping the storage for the next mailbox.
void ClearReportedFlags(Connection *connection);
// Frees the heap part of the table; for a connection's end and scratch copies.
void ReleaseReportedFlags(Connection *connection);

// The client's IPv4 address as dotted text, for log lines.
void PeerAddressText(const Connection *connection, char *out, size_t size);
