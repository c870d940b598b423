// Keeping the UID index in step with its mailbox file: new mail appended by
// other writers is indexed behind the existing records; an index that does not
// describe the file is rebuilt from it.
#pragma once
#include <cstdint>

#include "server/connection.h"

// Longest piece of a line the scans look at; longer lines come in pieces.
constexpr uint32_t kScanLineLimit = 1024;

// Rewrites the index at indexPath from the mailbox file at mailboxPath, in
// place, giving the messages UIDs above base. Returns 1 when the index was
// written, 0 when it could not be opened, made or written.
int RebuildUidIndex(Connection *connection, uint32_t base);

// Brings the selected mailbox's index up to date under the mailbox lock and
// loads messageCount, mailboxSize and reportedFlags from it. Returns 1 when
// done, 0 when the lock was not obtained or the index is still inconsistent.
int SyncUidIndex(Connection *connection);
// SyncUidIndex for a caller that already holds the mailbox lock (a writer
// that must see the index describe the whole file before it adds or removes).
int SyncUidIndexHeld(Connection *connection);
