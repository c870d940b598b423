// Notices that a selected mailbox may have changed: its mailbox file or its
// index written, replaced or removed, by this process or any other. The
// caller then looks again (the store's change finding says what changed).
#pragma once
#include "platform/file_watch.h"
#include "store/selection.h"

struct MailboxWatch {
    FileWatch files;
    // 1 when the mailbox is on a file system that other machines write too:
    // the notices then miss their changes, and only a look finds them.
    int othersUnseen = 0;
};

// Watches the selection's mailbox file and index. Returns 1 when watched, 0
// when the system gives no notices for them (the watch is then closed and
// the caller must look again on its own time). Sets othersUnseen either way.
int MailboxWatchOpen(MailboxWatch *watch, const Selection *selection);
// Ends the watch; an unopened or closed one is left as it is.
void MailboxWatchClose(MailboxWatch *watch);

// Ends the watch on every way out of a scope.
struct MailboxWatchCloser {
    MailboxWatch *watch;
    ~MailboxWatchCloser() { MailboxWatchClose(watch); }
};
