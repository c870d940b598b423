// EXPUNGE and CLOSE: the \Deleted messages of the selected mailbox removed,
// with and without EXPUNGE responses; and UID EXPUNGE, which removes only
// those of them that a UID set names.
#pragma once
#include "server/argument_reader.h"
#include "server/connection.h"

int ExpungeCommand(Connection *connection);
// UID EXPUNGE, its set at position first, as a UidCommandHandler: failure
// replies carry "*", and UID sends the tagged one. Returns 1 when the
// mailbox is expunged, 0 when not.
int UidExpungeCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid);
int CloseCommand(Connection *connection);
// Leaves the selected mailbox as CLOSE does, without removing anything.
int UnselectCommand(Connection *connection, const ArgumentReader *arguments);
