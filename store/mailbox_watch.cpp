#include "store/mailbox_watch.h"

#include "platform/shared_file_system.h"

int MailboxWatchOpen(MailboxWatch *watch, const Selection *selection) {
    watch->othersUnseen = OnSharedFileSystem(selection->mailboxPath);
    if (!FileWatchOpen(&watch->files)) return 0;
    // Every writer changes one of the two: delivery and APPEND the mailbox
    // file, STORE the index, EXPUNGE moves new ones over both. The lock file
    // is not watched: taking and releasing it changes nothing, and a look
    // that finds the mailbox grown waits for its release before reading.
    if (!FileWatchAdd(&watch->files, selection->mailboxPath) ||
        (selection->indexPath[0] != '\0' && !FileWatchAdd(&watch->files, selection->indexPath))) {
        FileWatchClose(&watch->files);
        return 0;
    }
    return 1;
}

void MailboxWatchClose(MailboxWatch *watch) { FileWatchClose(&watch->files); }
