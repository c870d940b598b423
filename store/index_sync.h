// Keeping the UID index in step with its mailbox file: new mail appended by
// other writers is indexed behind the existing records; an index that does not
// describe the file is rebuilt from it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/file_identity.h"
#include "store/selection.h"
#include "store/uid_index.h"

// Longest piece of a line the scans look at; longer lines come in pieces.
constexpr uint32_t kScanLineLimit = 1024;

// Rewrites the index at indexPath from the mailbox file at mailboxPath, in
// place, giving the messages UIDs above base. Returns 1 when the index was
// written, 0 when it could not be opened, made or written.
int RebuildUidIndex(Selection *selection, uint32_t base);

// Brings the selected mailbox's index up to date under the mailbox lock and
// loads messageCount, mailboxSize and reportedFlags from it. Returns 1 when
// done, 0 when the lock was not obtained or the index is still inconsistent.
int SyncUidIndex(Selection *selection);
// SyncUidIndex for a caller that already holds the mailbox lock (a writer
// that must see the index describe the whole file before it adds or removes).
int SyncUidIndexHeld(Selection *selection);
// Indexes mail appended to the selected mailbox file behind an index that
// still has the identity index had when the view last read every record, so
// that new mail costs its own messages, not the mailbox. Under the mailbox
// lock the index is checked at its header and at the view's last record, the
// mailbox file at that record's separator line, and only what follows is
// scanned. Returns 1 with the header as written and the new records in
// added_r (messageCount is then the new count); 0 when the lock was not had,
// the index or file moved otherwise, or a write failed, with the selection
// as it was: the caller then synchronises the whole index.
int IndexMailAppendedBehind(Selection *selection, const FileIdentity *index, IndexHeader *header_r,
                            std::vector<IndexRecord> *added_r);
// Makes the selection's mailbox file, empty, when there is none (its mail
// directory too), and gives it the bare index the synchronisation gives every
// empty mailbox file: an index left behind keeps its UIDVALIDITY and last
// UID. Returns 1 when the file was made and indexed, 0 when it was there
// already or could not be made or indexed.
int CreateEmptyMailbox(Selection *selection);

// What IndexAsFirstSelection does when the mailbox file is missing.
enum MissingMailbox : int {
    kMissingStaysMissing = 0,
    kMissingIsCreated = 1,  // INBOX: there before it was ever selected
};
// Gives a mailbox the index its first selection gives it, for a command that
// reads the index without selecting: a mailbox file without an index is
// indexed, a missing file is made with CreateEmptyMailbox when missing says
// so, and an indexed mailbox is left alone. Returns 1 when the mailbox file
// and its index are there then, 0 when not.
int IndexAsFirstSelection(Selection *selection, MissingMailbox missing);

// What a selection tells of its mailbox besides EXISTS.
struct SelectionCounts {
    int haveIndex;  // the index was read: the words below come from it
    uint32_t recent;
    uint32_t unseen;
    uint32_t firstUnseen;  // number of the first unseen message; 0 when none
    uint32_t validity;     // UIDVALIDITY
    uint32_t nextUid;      // the UID the next message will get
    uint32_t accessTime;   // the header's accessTime as read
};

// SyncUidIndex for a new selection: the told table ends loaded from the
// index alone, whatever it held before, and counts_r holds the selection's
// counts from the index as synchronised. Returns SyncUidIndex's result.
int SyncSelectedIndex(Selection *selection, SelectionCounts *counts_r);
// Stamps the selected index's accessTime, as a selection does. Returns
// without writing when the header read for counts holds this second already.
void StampSelectedIndex(Selection *selection, const SelectionCounts *counts);
// After a selection that SyncSelectedIndex answered by reading the index
// without the lock, and before anything else: whether the mailbox file and
// the index still read as they did then and the told table is as loaded, so
// that FindMailboxChanges would find nothing to tell. Returns 1 when so; 0
// when it cannot tell, and the report must run.
int SelectionStillCurrent(Selection *selection);
