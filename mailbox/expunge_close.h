// EXPUNGE and CLOSE: the \Deleted messages of the selected mailbox removed,
// with and without EXPUNGE responses.
#pragma once
#include "server/connection.h"

int ExpungeCommand(Connection *connection);
int CloseCommand(Connection *connection);
