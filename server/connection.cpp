#include "server/connection.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress) {
    *connection = Connection{};
    connection->socket = socket;
    connection->peerAddress = *peerAddress;
    connection->localAddress = *localAddress;
    ResetCommand(connection);
}

void ResetCommand(Connection *connection) {
    // The argument reader's space is read only as far as StartArguments
    // counts it: it is kept, not cleared, from one command to the next.
    CommandState &command = connection->command;
    ArgumentReader kept = std::move(command.arguments);
    command = CommandState{};
    command.arguments = std::move(kept);
    StartArguments(&command.arguments, 0);
    // 0 names a real descriptor; no file is open.
    connection->command.appendFile = kInvalidFile;
}

int AwaitsLoginLine(const Connection *connection) {
    return connection->state == ConnectionState::LoginUserLiteral ||
           connection->state == ConnectionState::LoginPasswordLiteral ||
           connection->state == ConnectionState::AuthenticateResponse;
}

void PeerAddressText(const Connection *connection, char *out, size_t size) {
    SocketFormatDotted(connection->peerAddress.address, out, size);
}

void LeaveSelection(Connection *connection, int options) {
    Selection *selection = &connection->selection;
    connection->state = ConnectionState::Authenticated;
    selection->mailboxPath[0] = '\0';
    selection->popPath[0] = '\0';
    selection->indexPath[0] = '\0';
    if (!(options & kLeaveKeepingName)) selection->mailboxName[0] = '\0';
    selection->messageCount = 0;
    selection->mailboxSize = 0;
    selection->readWrite = 0;
    if (!(options & kLeaveKeepingTold)) ClearToldTable(&selection->told);
}

// Storage for room bytes of input and its slack, uncleared; null when there is no memory.
static char *NewInputStorage(int room) { return new (std::nothrow) char[(size_t)room + kInputSlack]; }

// Moves input into storage of room, which holds the bytes in it and a NUL after them.
static void MoveInput(Connection *connection, char *storage, int room) {
    memcpy(storage, connection->input, (size_t)connection->inputLength);
    storage[connection->inputLength] = '\0';
    connection->inputStorage.reset(storage);
    connection->input = storage;
    connection->inputRoom = room;
}

int GrowInput(Connection *connection) {
    int room = connection->inputRoom > kInputReadLimit / 2 ? kInputReadLimit : connection->inputRoom * 2;
    if (room < kInputIdleRoom) room = kInputIdleRoom;
    char *storage = NewInputStorage(room);
    if (storage == nullptr) return 0;
    MoveInput(connection, storage, room);
    return 1;
}

int TrimIdleConnection(Connection *connection) {
    ContinuationState continuation = connection->command.continuation;
    if (connection->inputLength != 0 || AwaitsLoginLine(connection) ||
        (continuation != ContinuationState::None && continuation != ContinuationState::Idle))
        return 0;
    ReleaseArgumentSpace(&connection->command.arguments);
    if (!connection->replyBatch.open && connection->replyBatch.length == 0) connection->replyBatch.bytes.reset();
    if (connection->inputRoom > kInputIdleRoom) {
        // Without memory for the small storage the large one is kept.
        char *storage = NewInputStorage(kInputIdleRoom);
        if (storage != nullptr) MoveInput(connection, storage, kInputIdleRoom);
    }
    return 1;
}
