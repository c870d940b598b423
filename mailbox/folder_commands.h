// Handlers of the commands that make, remove, rename, list and count whole
// mailboxes. Each reads its arguments from the connection's input, which
// holds the current line starting with the tag (or the line that carries an
// announced literal), and returns 0.
#pragma once
#include "server/connection.h"

int CreateCommand(Connection *connection);
int DeleteCommand(Connection *connection);
int RenameCommand(Connection *connection);
int ListCommand(Connection *connection);
int LsubCommand(Connection *connection);
int StatusCommand(Connection *connection);

// When the selected mailbox was deleted or renamed away by another connection,
// leaves it (the connection is then Authenticated) and tells the client so.
// Returns 1 when it did, 0 when the selection stands.
int LeaveVanishedMailbox(Connection *connection);
