// A check of a mailbox's index from outside the server: does the index
// describe its mailbox file the way a reader trusts it without rebuilding?
// Used by the administration tool and by the tests that stress the store.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    // Bytes behind the covered part that begin a message are mail delivered
    // but not yet indexed (the next selection indexes them), not damage.
    kIndexCheckNewMailPending = 0x01,
};

// Checks the index at indexPath against the mailbox file at mailboxPath: whole
// 32-byte records only, the format mark, a record for each message counted,
// coveredSize the file's size (or below it at a separator, with
// kIndexCheckNewMailPending), records numbered from 1 with offsets rising
// inside coveredSize, each at a separator line (the first may be at 0
// without one), and UIDs rising up to lastUid. A missing or empty index is
// sound: the mailbox was never selected. A missing mailbox file counts as
// empty. Returns 1 when sound, 0 with what is wrong in problem_r.
int CheckMailboxIndex(const char *mailboxPath, const char *indexPath, uint32_t options,
                      char *problem_r, size_t problemSize);
