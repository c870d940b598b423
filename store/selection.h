// A session's hold on one mailbox: its files, the counts last read from its
// index, and what the client was told of each message. The store reads and
// keeps the index in step through it; reaching a second mailbox means a
// Selection of its own, never a copy of this one (it cannot be copied).
#pragma once
#include <cstdint>
#include <memory>

#include "store/told_table.h"

constexpr int kSelectionPathSize = 256;

// What the store keeps of the session's last looks at its mailboxes (index
// bytes checked against the file, the absence of writers' traces), so that a
// mailbox selected again unchanged is not read again; the store's own, made
// at its first use.
struct SelectionCache;
struct SelectionCacheRelease {
    void operator()(SelectionCache *cache) const;
};

struct Selection {
    char mailboxName[80] = {};
    char mailDirectory[kSelectionPathSize] = {};  // the owner's mail directory, made when missing
    char mailboxPath[kSelectionPathSize] = {};
    char popPath[kSelectionPathSize] = {};  // the expunge work file; empty: derived from mailboxPath
    char indexPath[kSelectionPathSize] = {};
    int messageCount = 0;  // messages as the client counts them
    int mailboxSize = 0;   // bytes of the mailbox file the counts describe; -1: not read yet
    int readWrite = 0;
    int lockHeld = 0;
    ToldTable told;
    mutable std::unique_ptr<SelectionCache, SelectionCacheRelease> cache;
};

// A selection of the same mailbox's files as selection, for synchronising
// its index without touching what the client was told: the told table empty
// and the file's size unknown, so that nothing is taken as indexed already.
// Returns null when there was no memory for it.
std::unique_ptr<Selection> SelectionOfSameFiles(const Selection *selection);
// Points selection at another mailbox's files, its counts unread and its told table empty.
void AimSelection(Selection *selection, const char *mailDirectory, const char *mailboxPath, const char *indexPath,
                  const char *popPath);
