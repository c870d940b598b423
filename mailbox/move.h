// MOVE and UID MOVE: messages of the selected mailbox copied to another
// personal mailbox (or the same one) and expunged here, all or none of them.
#pragma once
#include "server/connection.h"

// MOVE (byUid 0) and UID MOVE (byUid 1), arguments from position first as
// UidCommandHandler says; replies as CopyCommand words them. Returns 1 when
// the messages were moved, 0 on failure, -1 when the TRYCREATE reply was sent.
int MoveCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid);
