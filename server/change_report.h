// The untagged lines that keep a client's view of its selected mailbox current.
#pragma once
#include "server/connection.h"
#include "store/uid_index.h"

// ReportMailboxChanges found messages the client was told of gone: it sent
// nothing, and ReportRemovedMessages must run before a report can be made.
constexpr int kRemovalsPending = 2;

// Sends the flag updates of changed messages, and when the mailbox grew or was
// synchronised elsewhere also EXISTS, RECENT, UNSEEN and UIDVALIDITY. Returns
// 1 when reported, kRemovalsPending when held back for removals not yet
// reported, 0 when not Selected or the index cannot be read.
int ReportMailboxChanges(Connection *connection);

// The number the client knows the message of record by: its index number
// while the view is in step, else found by UID; 0 when the client holds no
// number for it (a message that came after a removal not yet reported).
uint32_t ClientNumberOf(const Connection *connection, const IndexRecord *record);

// Sends "* n EXPUNGE" for each message the client was told of that is gone
// from the index (removed or renumbered by another connection or program),
// and drops it from the connection's view. Only where an EXPUNGE may be sent:
// before the tagged reply of NOOP, CHECK and EXPUNGE. Returns 1 when the index
// was read, 0 when not Selected or the index cannot be read.
int ReportRemovedMessages(Connection *connection);
// Every change since the client was last told, removals first, as a poll
// with NOOP gets them: where an EXPUNGE may be sent. Returns
// ReportMailboxChanges's result: 0 when not Selected or the index cannot be read.
int ReportEveryChange(Connection *connection);

// Sends "FLAGS (...)" for the record, as FormatFlagList does, and remembers
// them as told, so that a later change is reported against what the client
// saw last. Returns FormatFlagList's result.
int TellFlagList(Connection *connection, const IndexRecord *record);
