// Handlers of the commands that make, remove, rename, list and count whole
// mailboxes. Each takes its arguments as the argument reader read them (or
// refused them) and returns 0.
#pragma once
#include "server/argument_reader.h"
#include "server/connection.h"

int CreateCommand(Connection *connection, const ArgumentReader *arguments);
int DeleteCommand(Connection *connection, const ArgumentReader *arguments);
int RenameCommand(Connection *connection, const ArgumentReader *arguments);
int ListCommand(Connection *connection, const ArgumentReader *arguments);
int LsubCommand(Connection *connection, const ArgumentReader *arguments);
int StatusCommand(Connection *connection, const ArgumentReader *arguments);
int NamespaceCommand(Connection *connection, const ArgumentReader *arguments);

// When the selected mailbox was deleted or renamed away by another connection,
// leaves it (the connection is then Authenticated) and tells the client so.
// Returns 1 when it did, 0 when the selection stands.
int LeaveVanishedMailbox(Connection *connection);
