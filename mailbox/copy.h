// COPY and UID COPY: messages of the selected mailbox appended to another
// personal mailbox (or the same one) with new UIDs, all or none of them; and
// the steps of it that MOVE shares.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <memory>
#include <vector>

#include "mailbox/mailbox_names.h"
#include "server/connection.h"
#include "store/uid_index.h"

// COPY (byUid 0) and UID COPY (byUid 1), arguments from position first as
// UidCommandHandler says. Returns 1 when the messages were
// copied, 0 on failure, -1 when the TRYCREATE reply was sent. In UID mode
// replies that would carry the tag carry "*" and no completion is sent,
// except the TRYCREATE reply, which carries the tag in both forms.
int CopyCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid);

// The replies that name the command in COPY's checks of its arguments.
struct CopyWords {
    const char *syntaxReply;    // the set or the name cannot be read
    const char *readOnlyReply;  // the target is outside the personal mailboxes
};

enum CopyTargetResult : int {
    kCopyTargetFound = 1,     // set_r and target_r hold the set and the target's files
    kCopyTargetRefused = 0,   // failure_r holds the reply's format, to be sent with the tag
    kCopyTargetTryCreate = -1,  // the TRYCREATE reply was sent, with the tag
    kCopyTargetAnswered = -2,   // another failure reply was sent
};
// Reads the set and target mailbox of COPY or MOVE from position first.
// Returns a CopyTargetResult.
int ReadCopyTarget(Connection *connection, const ArgumentReader *arguments, int first, const CopyWords *words,
                   std::string_view *set_r, MailboxFiles *target_r, const char **failure_r);

// What a copy gave its target: the UIDs of the copied messages in the
// source, ascending, the first of the consecutive UIDs they got there, the
// target's UIDVALIDITY, and the target's index header before the copy.
struct CopiedMessages {
    std::vector<uint32_t> sourceUids;
    uint32_t firstTargetUid;
    uint32_t targetValidity;  // 0 when it could not be read
    IndexHeader targetBefore;
};

// Copies the messages of the selected mailbox that set names (as UIDs with
// byUid) to the end of target; the caller holds target's lock, and scratch is
// a selection aimed at target. Returns null when every message was copied,
// else the failure reply's format, the target as it was; every file is closed
// either way.
const char *CopyLockedMessages(Connection *connection, int byUid, std::string_view set, const MailboxFiles *target,
                               Selection *scratch, uint32_t started, CopiedMessages *copied_r);
// Takes back what CopyLockedMessages added to target, whose lock the caller
// still holds: the index header as it was, the index and mailbox file cut to
// their sizes before. Returns 1 when all of it was put back.
int UndoLockedCopy(const MailboxFiles *target, Selection *scratch, const CopiedMessages *copied);

// What COPY and MOVE start from: the set, the target's files, a scratch
// selection aimed at the target, room for what the copy gives it, and when
// the command began.
struct CopyPlan {
    std::string_view set;
    std::unique_ptr<MailboxFiles> target;
    std::unique_ptr<Selection> scratch;
    std::unique_ptr<CopiedMessages> copied;
    uint32_t started = 0;
};
// Sends the failure reply format of COPY or MOVE (its own tag, or "*" under
// UID, where UID's tagged reply follows) and, but under UID, the changes to
// tell. Returns 0, the command's result.
int FailCopy(Connection *connection, int byUid, const char *format);
// Reads the arguments as ReadCopyTarget does and makes the rest of plan.
// Returns 1 when plan is made; else what the command returns, its refusal sent.
int PlanCopy(Connection *connection, const ArgumentReader *arguments, int first, const CopyWords *words, int byUid,
             CopyPlan *plan);

// "COPYUID validity source-set target-set" for copied, in out. Returns 1,
// 0 (out empty) when it does not fit in size or the validity is unknown.
int FormatCopyUidCode(const CopiedMessages *copied, char *out, size_t size);
