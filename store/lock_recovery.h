// What a writer that died while adding to a mailbox file left, cut off: the
// bytes after the end its lock noted, unless the index counts them already;
// and the check of a lock file that no living writer holds.
#pragma once
#include <cstddef>
#include <cstdint>

// The cut that CutBackLeftAddition makes of the mailbox file at mailboxPath,
// from size from_r back to to_r (equal when nothing is cut). Returns 1 when
// known, 0 when the mailbox file cannot be read.
int PlanLeftAdditionCut(const char *mailboxPath, uint32_t end, uint32_t *from_r, uint32_t *to_r);
// Cuts the mailbox file back to end bytes, and its index back to the records
// it counts, unless the index covers the whole file (the addition was
// complete and counted). The caller holds the mailbox lock. Returns 1 when the
// files are in order, 0 when they could not be cut (a missing mailbox is in order).
int CutBackLeftAddition(const char *mailboxPath, uint32_t end);
// Looks at the lock file of mailboxPath. Returns 1 when there is none or a
// living writer may hold it; 0 with a line in problem (cut to fit) when a
// writer of ours that ended left it, or another one is older than an hour,
// saying what the next writer does with it.
int CheckMailboxLock(const char *mailboxPath, char *problem, size_t size);
