// EXPUNGE and CLOSE: the \Deleted messages of the selected mailbox removed,
// with and without EXPUNGE responses.
#pragma once
#include "server/argument_reader.h"
#include "server/connection.h"

int ExpungeCommand(Connection *connection);
int CloseCommand(Connection *connection);
// Leaves the selected mailbox as CLOSE does, without removing anything.
int UnselectCommand(Connection *connection, const ArgumentReader *arguments);
