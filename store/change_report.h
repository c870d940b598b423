// The untagged lines that keep a client's view of its selected mailbox current.
#pragma once
#include "server/connection.h"

// Sends the flag updates of changed messages, and when the mailbox grew or was
// synchronised elsewhere also EXISTS, RECENT, UNSEEN and UIDVALIDITY. Returns
// 1 when reported, 0 when not Selected or the index cannot be read.
int ReportMailboxChanges(Connection *connection);
