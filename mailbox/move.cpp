// MOVE. Both mailboxes are locked for the whole command, in the order of
// their paths, so that two MOVEs in opposite directions between the same
// mailboxes take turns instead of each holding what the other waits for.
// The chosen messages are copied as COPY copies them, then the source is
// rewritten without them as EXPUNGE rewrites it. Should the rewrite fail,
// the source is as it was and the copy is taken back under the same locks:
// a MOVE is all or nothing.
#include "mailbox/move.h"

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "mailbox/copy.h"
#include "mailbox/mailbox_reply.h"
#include "platform/text.h"
#include "server/change_report.h"
#include "server/reply.h"
#include "server/settings.h"
#include "store/expunge.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"

namespace {

// 1 when path a sorts before path b, letters compared without case.
int PathBefore(const char *a, const char *b) {
    for (;; a++, b++) {
        int x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y || x == 0) return x < y;
    }
}

// The part of MOVE that holds the locks. Returns null when the messages were
// moved, with the numbers to report as expunged in expunged_r; else the
// failure reply's format, both mailboxes as they were (but for a copy that
// could not be taken back, which the reply says too).
const char *MoveUnderLocks(Connection *connection, int byUid, std::string_view set, const MailboxFiles *target,
                           Selection *scratch, uint32_t started, CopiedMessages *copied,
                           std::vector<uint32_t> *expunged_r) {
    const char *failure = CopyLockedMessages(connection, byUid, set, target, scratch, started, copied);
    if (failure != nullptr) return failure;
    ExpungeChoice choice = {&copied->sourceUids, 0, 1};
    int result = ExpungeMailbox(&connection->selection, expunged_r, choice);
    // An index that moves in later still leaves the messages gone from here.
    if (result == kExpungeDone || result == kExpungeIndexBehind) return nullptr;
    expunged_r->clear();
    if (!UndoLockedCopy(target, scratch, copied)) return "%s NO Move failed; copies left in the destination\r\n";
    return "%s NO Move failed\r\n";
}

}  // namespace

int MoveCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid) {
    static const CopyWords moveWords = {"%s BAD Invalid MOVE syntax\r\n", "%s NO Can't move to READ-ONLY Mailbox\r\n"};
    CopyPlan plan;
    int planned = PlanCopy(connection, arguments, first, &moveWords, byUid, &plan);
    if (planned != 1) return planned;
    const char *failure = nullptr;
    if (connection->selection.readWrite != 1) return FailCopy(connection, byUid, "%s NO Can't move from READ-ONLY Mailbox\r\n");
    const MailboxFiles *target = plan.target.get();

    std::vector<uint32_t> expunged;
    {
        // Paths name the same file whatever their case.
        const char *source = connection->selection.mailboxPath;
        int same = EqualNoCase(source, target->mailboxPath);
        int sourceFirst = same || PathBefore(source, target->mailboxPath);
        const char *firstPath = sourceFirst ? source : target->mailboxPath;
        const char *secondPath = sourceFirst ? target->mailboxPath : source;
        MailboxLockGuard firstLock{nullptr}, secondLock{nullptr};
        if (LockMailbox(firstPath)) firstLock.path = firstPath;
        if (firstLock.path != nullptr && !same && LockMailbox(secondPath)) secondLock.path = secondPath;
        if (firstLock.path == nullptr || (!same && secondLock.path == nullptr))
            failure = "%s NO Can't Set Locks\r\n";
        else
            failure = MoveUnderLocks(connection, byUid, plan.set, target, plan.scratch.get(), plan.started,
                                     plan.copied.get(), &expunged);
    }
    if (failure != nullptr) {
        // The rewrite may have failed after the index was read: the selection follows the files again.
        SyncUidIndex(&connection->selection);
        return FailCopy(connection, byUid, failure);
    }
    {
        // The EXPUNGE lines, up to the tagged reply, leave in large sends.
        ReplyBatchScope replies(connection);
        char code[kCompletionCodeSize];
        if (ExtensionOn(kExtensionUidPlus) && FormatCopyUidCode(plan.copied.get(), code, sizeof code))
            SendFormattedReply(connection, "* OK [%s] Moved\r\n", code);
        char line[32];
        for (uint32_t number : expunged) {
            FormatTextCut(line, sizeof line, "* %u EXPUNGE\r\n", number);
            SendReply(connection, line, 1);
        }
        if (!byUid) SendFormattedReply(connection, "%s OK Move completed\r\n", connection->command.tag);
    }
    if (!byUid && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 1;
}
