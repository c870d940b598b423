// COPY and UID COPY: messages of the selected mailbox appended to another
// personal mailbox (or the same one) with new UIDs, all or none of them.
#pragma once
#include "server/connection.h"

// COPY (byUid 0) and UID COPY (byUid 1), arguments from position first as
// UidCommandHandler says. Returns 1 when the messages were
// copied, 0 on failure, -1 when the TRYCREATE reply was sent. In UID mode
// replies that would carry the tag carry "*" and no completion is sent,
// except the TRYCREATE reply, which carries the tag in both forms.
int CopyCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid);
