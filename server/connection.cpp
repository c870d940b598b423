#include "server/connection.h"

#include <cstdlib>
#include <cstring>

void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress) {
    *connection = Connection{};
    connection->socket = socket;
    connection->peerAddress = *peerAddress;
    connection->localAddress = *localAddress;
    ResetCommand(connection);
}

void ResetCommand(Connection *connection) {
    connection->command = CommandState{};
    // 0 names a real descriptor; no file is open.
    connection->command.appendFile = kInvalidFile;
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
