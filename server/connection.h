// The record of one client connection, owned by its connection thread, and
// the states a connection and a pending literal can be in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/files.h"
#include "platform/sockets.h"
#include "security/orvexsec.h"
#include "server/argument_reader.h"
#include "server/transport.h"
#include "store/selection.h"

struct CommandEntry;

enum class ConnectionState : int32_t {
    NotAuthenticated = 0,
    LoginUserLiteral = 9,
    LoginPasswordLiteral = 1,
    AuthenticateResponse = 10,  // AUTHENTICATE asked for the client's response, its next line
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
    Idle = 17,           // IDLE goes on: the next line is to be DONE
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
// A command line (its literals apart) may be this long; a longer one is
// refused whole and its bytes are dropped as they come, up to its line end.
constexpr int kLineLimit = 64 * 1024 + 2;
constexpr int kInputReadLimit = kLineLimit;  // reads never fill input beyond this
constexpr int kInputSlack = 4;                // bytes of input's storage beyond its room
constexpr int kInputSize = kInputReadLimit + kInputSlack;
// The room input keeps while the session waits between commands; a longer
// line grows it, up to kInputReadLimit.
constexpr int kInputIdleRoom = 4096 - kInputSlack;
constexpr int kReplyBufferSize = 760;
// A response code the tagged OK of a command carries (COPYUID, APPENDUID).
constexpr int kCompletionCodeSize = 1024;
constexpr int kUserNameFieldSize = 312;
constexpr int kPasswordFieldSize = 40;
constexpr int kPasswordLength = 32;

// Replies gathered while a command writes many lines, sent in large pieces;
// the storage is made at the first batch, kept for the next ones, and given
// back when the session waits between commands (TrimIdleConnection).
struct ReplyBatch {
    int open = 0;
    size_t length = 0;
    std::unique_ptr<char[]> bytes;
};

// The state of the command in progress, from its tag to its last reply;
// ResetCommand gives it a fresh start.
struct CommandState {
    char tag[kTagSize];
    ContinuationState continuation;
    int literalLength;  // the literal LOGIN or APPEND awaits
    // APPEND's message: where it goes and how far it has come.
    int appendReceived;
    char appendPath[256];
    char appendFlags[256];
    int appendCount;
    char appendWork[256];
    char appendMailbox[256];
    FileHandle appendFile;
    uint32_t appendStart;  // the target's size before the APPEND: a failed one is cut back to it
    int appendMidLine;     // the APPEND data written so far end inside a line
    uint32_t appendDate;   // the client's date-time as the internal date; 0 for the time of the APPEND
    // The code for the tagged OK, set by a UID sub-command; empty for none.
    char completionCode[kCompletionCodeSize];
    // The command whose arguments are being read, and their reader (last:
    // ResetCommand clears what comes before it).
    const CommandEntry *argumentsCommand;
    ArgumentReader arguments;
};

// The record of one client connection, in three parts: the connection
// itself (socket, login, input and replies), the selection (the mailbox the
// client works on, see store/selection.h), and the command in progress. It
// owns its input, the selection's told table and the argument space, so it
// cannot be copied.
struct Connection {
    // The connection.
    Socket socket;
    Transport transport;  // the TLS session over the socket, once there is one
    SocketAddressV4 peerAddress;
    SocketAddressV4 localAddress;
    HostRecord host;
    int closing;
    char userName[kUserNameFieldSize];
    char password[kPasswordFieldSize];
    ConnectionState state;
    char replyBuffer[kReplyBufferSize];
    // The bytes read and not yet taken; input points into inputStorage, of
    // inputRoom + kInputSlack bytes. Made with room for a whole line; while
    // the session waits between commands it keeps kInputIdleRoom.
    std::unique_ptr<char[]> inputStorage{new (std::nothrow) char[kInputSize]};
    char *input = inputStorage.get();
    int inputRoom = input != nullptr ? kInputReadLimit : 0;
    int inputLength;
    int droppingLine;  // an overlong line was refused: its bytes are dropped up to its LF
    int replyLength;
    ReplyBatch replyBatch;

    // The selection.
    Selection selection;

    // The command in progress.
    CommandState command;
};

// Gives the record a fresh start with the accepted socket and its two addresses.
void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress);

enum LeaveSelectionOptions : int {
    kLeaveClearingAll = 0,
    kLeaveKeepingName = 1,  // mailboxName keeps the old name, for the reply that follows
    kLeaveKeepingTold = 2,  // the told table stays, for a selection that may take it over
};
// The one way out of a selected mailbox: no mailbox selected, the old one's
// paths, counts and (unless options keep them) name and told table emptied.
// The counts go too, so that a new mailbox of the old one's size is not taken
// as already indexed.
void LeaveSelection(Connection *connection, int options);

// Makes input's room at least twice what it is, up to kInputReadLimit, the
// bytes in it kept. Returns 0 when there was no memory for it.
int GrowInput(Connection *connection);

// Gives back what only a command in progress needs, when the session waits
// with nothing read (or idles): the argument space, the storage of batched
// replies, and input beyond kInputIdleRoom. Nothing the client sees changes.
// Returns 1 when the session waits between commands, 0 while one goes on.
int TrimIdleConnection(Connection *connection);

// Forgets the command in progress: the dispatcher calls it when a command
// begins and when one has ended, so that nothing of one reaches the next.
// An APPEND's file is closed by APPEND before its command ends.
void ResetCommand(Connection *connection);

// 1 while the next line belongs to a LOGIN or AUTHENTICATE in progress (a
// literal of LOGIN's, the response AUTHENTICATE asked for), not to a new command.
int AwaitsLoginLine(const Connection *connection);

// The client's IPv4 address as dotted text, for log lines.
void PeerAddressText(const Connection *connection, char *out, size_t size);
