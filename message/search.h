// SEARCH and UID SEARCH: the numbers or UIDs of the selected mailbox's
// messages that satisfy the client's keys.
#pragma once
#include "server/connection.h"

// SEARCH (uidMode 0) and UID SEARCH (uidMode 1), arguments from position
// first as UidCommandHandler says. Returns 1 when done (in UID
// mode the tagged OK is left to the UID command), -1 when it sent its own
// failure reply.
int HandleSearch(Connection *connection, const ArgumentReader *arguments, int first, int uidMode);
