#include "server/connection.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress) {
    *connection = Connection{};
    connection->socket = socket;
    connection->peerAddress = *peerAddress;
    connection->localAddress = *localAddress;
    ResetCommand(connection);
}

void ResetCommand(Connection *connection) {
    // The argument reader's entries and text are some hundred KB, read only
    // as far as StartArguments counts them: they are not cleared each command.
    static_assert(std::is_trivially_copyable_v<CommandState> && std::is_standard_layout_v<CommandState>);
    memset((void *)&connection->command, 0, offsetof(CommandState, arguments));
    StartArguments(&connection->command.arguments, 0);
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
