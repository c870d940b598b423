#include "store/mailbox_pair.h"

#include "platform/file_identity.h"
#include "platform/system.h"
#include "store/expunge.h"
#include "store/mailbox_lock.h"

namespace {

constexpr int kPairAttempts = 20;
constexpr unsigned kPairRetryMs = 2;

// Whether path names the very file that is open as file now.
int PathNamesFile(const char *path, FileHandle file) {
    FileIdentity open{}, named{};
    if (!FileGetIdentity(file, &open)) return 0;
    FileCloser now{FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting)};
    return now.file != kInvalidFile && FileGetIdentity(now.file, &named) && named.device == open.device &&
           named.fileNumber == open.fileNumber;
}

// Opens both; the mailbox file first, then the index. Returns a MailboxPairResult.
int OpenBoth(Selection *selection, FileHandle *index_r, FileHandle *mailbox_r) {
    *mailbox_r = FileOpen(selection->mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting);
    *index_r = OpenWithRetry(selection, kIndexOpenRead);
    if (*index_r == kInvalidFile) {
        if (*mailbox_r != kInvalidFile) FileClose(*mailbox_r);
        *mailbox_r = kInvalidFile;
        return kPairNoIndex;
    }
    return *mailbox_r == kInvalidFile ? kPairNoMailbox : kPairOpened;
}

void CloseBoth(FileHandle *index, FileHandle *mailbox) {
    FileClose(*index);
    FileClose(*mailbox);
    *index = kInvalidFile;
    *mailbox = kInvalidFile;
}

// Opens both and keeps them when they describe each other. Returns a
// MailboxPairResult, or -1 (nothing open) when they did not.
int OpenChecked(Selection *selection, FileHandle *index_r, FileHandle *mailbox_r) {
    int opened = OpenBoth(selection, index_r, mailbox_r);
    if (opened != kPairOpened) return opened;
    // Both opened while an expunge was between its two moves: the new file
    // and the old index. Looked at before the names, since a swap that ends
    // after this look has moved the index name on by then.
    if (!ExpungeBetweenMoves(selection) && PathNamesFile(selection->mailboxPath, *mailbox_r) &&
        PathNamesFile(selection->indexPath, *index_r))
        return kPairOpened;
    CloseBoth(index_r, mailbox_r);
    return -1;
}

}  // namespace

int OpenMailboxPair(Selection *selection, FileHandle *index_r, FileHandle *mailbox_r) {
    for (int attempt = 0; attempt < kPairAttempts; attempt++) {
        int opened = OpenChecked(selection, index_r, mailbox_r);
        if (opened >= 0) return opened;
        SleepMs(kPairRetryMs);
    }
    // Still moving: under the lock no expunge is half way, and what one left
    // half way is finished first. Without the lock a pair is taken only as
    // checked, never on trust.
    if (!LockMailbox(selection->mailboxPath)) {
        int opened = OpenChecked(selection, index_r, mailbox_r);
        return opened >= 0 ? opened : kPairNoIndex;
    }
    MailboxLockGuard lock{selection->mailboxPath};
    RecoverExpunge(selection);
    return OpenBoth(selection, index_r, mailbox_r);
}
