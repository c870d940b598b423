// What changed in a selected mailbox since its client was last told, as
// data: the layer above words it. Finding the changes also brings the
// selection (its told table and counts) to what the client holds once they
// are told, so every change is found once.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/file_identity.h"
#include "store/selection.h"
#include "store/uid_index.h"

// One message's flags as the client is to be told them.
struct FlagChange {
    uint32_t number;  // as the client holds it
    uint32_t uid;
    uint32_t flags;   // kFlag* bits
};

struct MailboxChanges {
    // Numbers gone, each as the client holds it at its step: told in this order.
    std::vector<uint32_t> removed;
    int countChanged = 0;  // count is to be told
    uint32_t count = 0;    // messages the client now holds
    std::vector<FlagChange> flags;
    int statusChanged = 0;  // recent, unseen and uidValidity are to be told
    uint32_t recent = 0;    // messages that entered after the last selection
    uint32_t unseen = 0;    // messages without kFlagSeen
    uint32_t firstUnseen = 0;
    uint32_t uidValidity = 0;
    int removalsPending = 0;  // messages the client holds are gone; they wait to be told as removals
};

// What this thread's APPEND wrote to the index at indexPath: its one record
// and the header counting it, with the index's identity just before and just
// after, taken under its write handle. The next report of a view that was
// quiet at before tells that record alone, unless the index moved since.
void NoteOwnIndexAppend(const char *indexPath, const FileIdentity *before, const FileIdentity *after,
                        const IndexHeader *updated, const IndexRecord *record);
// An APPEND that begins, or fails, leaves no such note.
void ForgetOwnIndexAppend();
// How many times this thread's reports read every record of an index.
uint64_t WholeIndexReads();

// Empties changes, keeping the storage of its lists for the next report.
void ClearMailboxChanges(MailboxChanges *changes);

// The changes told after most commands, removals aside: the flags that changed,
// and when the mailbox grew or was synchronised elsewhere the count, recent,
// unseen and UIDVALIDITY. A mailbox file grown past its index is synchronised
// first. While messages the client holds are gone, only new mail numbered
// after them all is found and removalsPending is set. Returns 1 when the
// index was read, 0 when it cannot be opened or read.
int FindMailboxChanges(Selection *selection, MailboxChanges *changes_r);

// The messages the client holds that are gone from the index (removed or
// renumbered elsewhere), for a command that may tell them; the survivors
// close up in the told table. Returns 1 when the index was read (or the view
// holds no UIDs to compare), 0 when it cannot be opened or read.
int FindRemovedMessages(Selection *selection, MailboxChanges *changes_r);
