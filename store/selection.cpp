/*
 * Points a selection at a mailbox's files, and builds a second, separate selection of the same
 * files through that same step.
 */
#include "store/selection.h"

#include <new>

#include "platform/text.h"

// Leaves mailboxName, readWrite, lockHeld and cache as they were.
void AimSelection(Selection *selection, const char *mailDirectory, const char *mailboxPath, const char *indexPath,
                  const char *popPath) {
    CopyTextCut(selection->mailDirectory, sizeof selection->mailDirectory, mailDirectory);
    CopyTextCut(selection->mailboxPath, sizeof selection->mailboxPath, mailboxPath);
    CopyTextCut(selection->indexPath, sizeof selection->indexPath, indexPath);
    CopyTextCut(selection->popPath, sizeof selection->popPath, popPath);
    selection->messageCount = 0;
    selection->mailboxSize = 0;
    ClearToldTable(&selection->told);
}

std::unique_ptr<Selection> SelectionOfSameFiles(const Selection *selection) {
    std::unique_ptr<Selection> same(new (std::nothrow) Selection);
    if (!same) return same;
    AimSelection(same.get(), selection->mailDirectory, selection->mailboxPath, selection->indexPath,
                 selection->popPath);
    // Must follow AimSelection, which sets 0: that would pass for a file known to be empty.
    same->mailboxSize = -1;
    return same;
}
