// The mailbox file and its index opened as a pair that describe each other.
// An expunge moves its new mailbox file in before its new index, so two
// plain opens may pair the new file with the old index, whose offsets then
// point at other messages' bytes. Every reader of message bytes opens them
// here.
#pragma once
#include "platform/files.h"
#include "store/selection.h"

enum MailboxPairResult : int {
    kPairNoIndex = 0,    // the index could not be opened; neither file is open
    kPairOpened = 1,     // both are open and describe each other
    kPairNoMailbox = 2,  // the index is open, the mailbox file could not be opened
};

// Opens the selection's index for reading and its mailbox file for reading,
// both sharing reading and writing. Returns a MailboxPairResult.
int OpenMailboxPair(Selection *selection, FileHandle *index_r, FileHandle *mailbox_r);
