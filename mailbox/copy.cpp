// COPY. The target is locked for the whole command; every chosen message is
// copied to its end with its "X-UIDL:" line set to its new UID, then the
// records are added to the target's index. Should anything fail, the target's
// mailbox file and index are cut back to what they were (after a crash, by
// the next writer, from the size the lock notes): a COPY is all or nothing,
// and never touches the source.
#include "mailbox/copy.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "message/sequence_set.h"
#include "platform/crash_points.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/reply.h"
#include "server/settings.h"
#include "server/change_report.h"
#include "store/index_append.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"
#include "store/mailbox_pair.h"
#include "store/uid_index.h"

namespace {

constexpr uint32_t kCopyLineSize = 2048;
constexpr uint32_t kCopyOutputSize = 65536;

// Buffered writes to the target; any failure sticks.
struct Output {
    FileHandle file;
    std::unique_ptr<char[]> buffer;
    uint32_t used = 0;
    int failed = 0;
    void Flush() {
        uint32_t wrote = 0;
        if (used > 0 && !failed && (!FileWrite(file, buffer.get(), used, &wrote) || wrote != used)) failed = 1;
        used = 0;
    }
    void Put(const char *data, uint32_t size) {
        if (used + size > kCopyOutputSize) Flush();
        if (size > kCopyOutputSize) {
            uint32_t wrote = 0;
            if (!failed && (!FileWrite(file, data, size, &wrote) || wrote != size)) failed = 1;
            return;
        }
        memcpy(buffer.get() + used, data, size);
        used += size;
    }
};

// Copies the message of length bytes at the source's position line by line,
// its header's "X-UIDL:" line replaced by one with uid. Lines longer than
// kCopyLineSize - 1 bytes are taken in pieces of that size, as the header
// test sees them. Returns 1 with the lines written in lines_r and the bytes
// put in written_r, 0 when the source ended early or a write failed.
int CopyOneMessage(FileHandle source, uint32_t length, uint32_t uid, Output *out, uint32_t *lines_r,
                   uint32_t *written_r) {
    constexpr uint32_t kPiece = kCopyLineSize - 1;
    static thread_local std::unique_ptr<char[]> block;
    constexpr uint32_t kBlockSize = 1 << 16;
    if (!block) block.reset(new (std::nothrow) char[kBlockSize + kCopyLineSize]);
    if (!block) return 0;
    char *data = block.get();
    uint32_t have = 0, used = 0;
    uint32_t left = length;
    int inHeader = 1, atLineStart = 1, skipping = 0;
    uint32_t lines = 0, written = 0;
    auto put = [&](const char *text, uint32_t size) {
        out->Put(text, size);
        written += size;
    };
    auto emit = [&](const char *text, uint32_t size, int complete) {
        std::string_view line(text, size);
        if (atLineStart && inHeader && (line.empty() || line[0] == '\r' || line[0] == '\n') && complete) inHeader = 0;
        if (atLineStart && inHeader && StartsWithNoCase(line, "x-uidl")) {
            char replaced[32];
            FormatTextCut(replaced, sizeof replaced, "X-UIDL: %u\r\n", uid);
            put(replaced, (uint32_t)strlen(replaced));
            skipping = !complete;
        } else if (!skipping) {
            put(text, size);
        } else if (complete) {
            skipping = 0;
        }
        if (complete) lines++;
        atLineStart = complete;
    };
    int ended = 0;
    for (;;) {
        // Enough bytes for a whole piece in view, unless the message ends first.
        if (have - used < kPiece && !ended) {
            memmove(data, data + used, have - used);
            have -= used;
            used = 0;
            while (have < kPiece && left > 0) {
                uint32_t room = kBlockSize - have;
                uint32_t want = left < room ? left : room;
                uint32_t got = 0;
                if (!FileRead(source, data + have, want, &got) || got == 0) return 0;
                left -= got;
                have += got;
            }
            ended = left == 0;
        }
        if (used == have) break;
        uint32_t available = have - used;
        uint32_t most = available < kPiece ? available : kPiece;
        const char *start = data + used;
        const char *lineFeed = (const char *)memchr(start, '\n', most);
        if (lineFeed != nullptr) {
            uint32_t size = (uint32_t)(lineFeed - start) + 1;
            emit(start, size, 1);
            used += size;
        } else if (most == kPiece) {
            emit(start, most, 0);
            used += most;
        } else {
            // The message's last bytes, without a line end.
            emit(start, most, 1);
            used += most;
        }
    }
    *lines_r = lines;
    *written_r = written;
    return !out->failed;
}

// Puts the target's mailbox file and index back to their old sizes (and header).
void CutBack(FileHandle mailbox, uint32_t mailboxSize, FileHandle index, const IndexHeader *header) {
    if (FileSeek(mailbox, mailboxSize, kSeekBegin) == (int64_t)mailboxSize) FileSetEnd(mailbox);
    FileFlush(mailbox);
    int64_t indexSize = (int64_t)kIndexWordSize * ((int64_t)header->count + 1);
    if (FileSeek(index, indexSize, kSeekBegin) == indexSize) FileSetEnd(index);
    FileFlush(index);
}

}  // namespace

const char *CopyLockedMessages(Connection *connection, int byUid, std::string_view set, const MailboxFiles *target,
                               Selection *scratch, uint32_t started, CopiedMessages *copied_r) {
    copied_r->sourceUids.clear();
    copied_r->firstTargetUid = 0;
    copied_r->targetValidity = 0;
    if (PathExists(target->indexPath) && !CatchUpIndex(scratch))
        return "%s NO Error Updating Destination UID File\r\n";
    FileCloser targetMailbox{FileOpen(target->mailboxPath, kAccessReadWrite, kShareRead, kOpenExisting)};
    if (targetMailbox.file == kInvalidFile) return "%s NO Error Opening Destination Mailbox\r\n";
    if (!PathExists(target->indexPath)) {
        FileClose(targetMailbox.file);
        targetMailbox.file = kInvalidFile;
        int built = RebuildUidIndex(scratch, 1);
        targetMailbox.file = FileOpen(target->mailboxPath, kAccessReadWrite, kShareRead, kOpenExisting);
        if (!built || targetMailbox.file == kInvalidFile) return "%s NO Error Updating Destination UID File\r\n";
    }
    FileCloser targetIndex{OpenWithRetry(scratch, kIndexOpenWrite)};
    if (targetIndex.file == kInvalidFile) return "%s NO Error Accessing Destination UID File\r\n";
    FileCloser sourceMailbox{kInvalidFile}, sourceIndex{kInvalidFile};
    int opened = OpenMailboxPair(&connection->selection, &sourceIndex.file, &sourceMailbox.file);
    if (opened != kPairOpened) {
        return opened == kPairNoMailbox ? "%s NO Error Accessing Source Mailbox\r\n"
                                        : "%s NO Error Accessing Source UID File\r\n";
    }
    IndexHeader sourceHeader, targetHeader;
    if (!ReadIndexHeader(sourceIndex.file, &sourceHeader)) return "%s NO Error Reading Source UID File\r\n";
    if (!ReadIndexHeader(targetIndex.file, &targetHeader)) return "%s NO Error Reading Destination UID File\r\n";
    int64_t targetSize = FileSeek(targetMailbox.file, 0, kSeekEnd);
    if (targetHeader.formatMark != kIndexFormatMark || targetSize != (int64_t)targetHeader.coveredSize ||
        FileSize(targetIndex.file) != (int64_t)kIndexWordSize * ((int64_t)targetHeader.count + 1))
        return "%s NO Error Updating Destination UID File\r\n";
    // What the copies add is cut off again should the COPY not end.
    NoteMailboxEnd(target->mailboxPath, targetHeader.coveredSize);
    copied_r->targetBefore = targetHeader;
    copied_r->targetValidity = IndexUidValidity(targetIndex.file);
    copied_r->firstTargetUid = targetHeader.lastUid + 1;

    // The chosen messages and where each ends, read before the target grows
    // (it may be the source itself).
    struct Chosen {
        IndexRecord record;
        uint32_t end;
    };
    std::vector<Chosen> chosen;
    {
        std::unique_ptr<IndexRecordReader> reader(new (std::nothrow) IndexRecordReader);
        if (!reader || !StartIndexRecords(reader.get(), sourceIndex.file, 1))
            return "%s NO Error Reading Source UID File\r\n";
        IndexRecord record, next;
        uint32_t seen = 0;
        int have = NextIndexRecord(reader.get(), &record);
        while (have && seen < sourceHeader.count) {
            seen++;
            int haveNext = seen < sourceHeader.count && NextIndexRecord(reader.get(), &next);
            chosen.push_back({record, haveNext ? next.offset : sourceHeader.coveredSize});
            record = next;
            have = haveNext;
        }
    }
    // "*" names the last message.
    uint32_t last = chosen.empty()  ? 0
                    : byUid         ? chosen.back().record.uid
                                    : (uint32_t)connection->selection.messageCount;
    std::string normalised;
    NormaliseSequenceSet(set, last, &normalised);
    const char *resolved = normalised.c_str();
    size_t kept = 0;
    for (const Chosen &message : chosen) {
        // The client's numbers: a message removed elsewhere is not copied, nor
        // mail not yet announced to it, which has no number the client knows.
        uint32_t number = ClientNumberOf(connection, &message.record);
        if (number > (uint32_t)connection->selection.messageCount) continue;
        uint32_t key = byUid ? message.record.uid : number;
        if (key != 0 && NextInSequenceSet(resolved, key - 1) == key) chosen[kept++] = message;
    }
    chosen.resize(kept);

    Output out;
    out.file = targetMailbox.file;
    out.buffer.reset(new (std::nothrow) char[kCopyOutputSize]);
    std::vector<IndexRecord> added;
    IndexHeader updated = targetHeader;
    uint32_t position = targetHeader.coveredSize;
    int ok = out.buffer != nullptr && !chosen.empty();
    for (size_t i = 0; ok && i < chosen.size(); i++) {
        const IndexRecord &source = chosen[i].record;
        if (chosen[i].end < source.offset ||
            FileSeek(sourceMailbox.file, source.offset, kSeekBegin) != (int64_t)source.offset) {
            ok = 0;
            break;
        }
        IndexRecord record{};
        record.number = updated.count + 1;
        record.offset = position;
        record.uid = updated.lastUid + 1;
        record.internalDate = source.internalDate;
        record.flags = source.flags;
        uint32_t written = 0;
        if (!CopyOneMessage(sourceMailbox.file, chosen[i].end - source.offset, record.uid, &out, &record.lineCount,
                            &written)) {
            ok = 0;
            break;
        }
        // The buffered bytes count as in the file: every write of them is checked before the flush.
        uint64_t size = (uint64_t)position + written;
        if (size > 0x7FFFFFFF) {
            ok = 0;
            break;
        }
        position = (uint32_t)size;
        updated.count++;
        updated.lastUid++;
        added.push_back(record);
    }
    if (ok) {
        out.Flush();
        CrashPoint("copy-writing");
        ok = !out.failed && FileSize(targetMailbox.file) == (int64_t)position && FileFlush(targetMailbox.file);
        updated.coveredSize = position;
        updated.modifiedTime = started;
    }
    int recorded = ok ? AddIndexRecords(targetIndex.file, &targetHeader, &updated, added.data(), (uint32_t)added.size()) : 0;
    if (recorded == 0) {
        CutBack(targetMailbox.file, targetHeader.coveredSize, targetIndex.file, &targetHeader);
        return "%s NO Copy failed\r\n";
    }
    if (recorded < 0) return "%s NO Copy failed\r\n";  // counted: the copies stay whole
    CrashPoint("copy-after-record");
    for (const Chosen &message : chosen) copied_r->sourceUids.push_back(message.record.uid);
    return nullptr;
}

int UndoLockedCopy(const MailboxFiles *target, Selection *scratch, const CopiedMessages *copied) {
    const IndexHeader &before = copied->targetBefore;
    // The header first: from then on no reader counts the copies.
    FileCloser index{OpenWithRetry(scratch, kIndexOpenWrite)};
    if (index.file == kInvalidFile || !WriteIndexHeader(index.file, &before)) return 0;
    int64_t indexSize = (int64_t)kIndexWordSize * ((int64_t)before.count + 1);
    int ok = FileSeek(index.file, indexSize, kSeekBegin) == indexSize && FileSetEnd(index.file) && FileFlush(index.file);
    FileCloser mailbox{FileOpen(target->mailboxPath, kAccessReadWrite, kShareRead, kOpenExisting)};
    if (mailbox.file == kInvalidFile) return 0;
    return ok && FileSeek(mailbox.file, before.coveredSize, kSeekBegin) == (int64_t)before.coveredSize &&
           FileSetEnd(mailbox.file) && FileFlush(mailbox.file);
}

int FormatCopyUidCode(const CopiedMessages *copied, char *out, size_t size) {
    out[0] = '\0';
    const std::vector<uint32_t> &uids = copied->sourceUids;
    if (copied->targetValidity == 0 || uids.empty() || size == 0) return 0;
    std::string code = "COPYUID " + std::to_string(copied->targetValidity) + " ";
    // Runs of consecutive UIDs as ranges.
    for (size_t at = 0; at < uids.size();) {
        size_t end = at;
        while (end + 1 < uids.size() && uids[end + 1] == uids[end] + 1) end++;
        if (at > 0) code += ",";
        code += std::to_string(uids[at]);
        if (end > at) code += ":" + std::to_string(uids[end]);
        at = end + 1;
    }
    code += " " + std::to_string(copied->firstTargetUid);
    if (uids.size() > 1) code += ":" + std::to_string(copied->firstTargetUid + (uint32_t)uids.size() - 1);
    if (code.size() >= size) return 0;
    CopyTextCut(out, size, code);
    return 1;
}

int ReadCopyTarget(Connection *connection, const ArgumentReader *arguments, int first, const CopyWords *words,
                   std::string_view *set_r, MailboxFiles *target_r, const char **failure_r) {
    *failure_r = words->syntaxReply;
    int setAt = ArgumentAt(arguments, first);
    std::string_view setText = ArgumentText(arguments, setAt);
    if (arguments->problem != kArgumentsFine || !IsSequenceSet(setText)) return kCopyTargetRefused;
    *set_r = setText;
    // One name, or a name with blanks sent unquoted.
    std::string_view name;
    char joined[kMailboxPathSize];
    if (arguments->topCount - first > 2 && UnquotedNameText(arguments, first + 1, joined, sizeof joined))
        name = joined;
    else if (arguments->topCount - first != 2 || !NameArgumentText(arguments, first + 1, &name))
        return kCopyTargetRefused;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty() || name.find('\0') != std::string_view::npos) return kCopyTargetRefused;
    if (NamespaceOf(name) != kPersonalNamespace) {
        *failure_r = words->readOnlyReply;
        return kCopyTargetRefused;
    }

    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "%s NO failed to get User HomeDirectory\r\n",
                           first > 0 ? "*" : connection->command.tag);
        return kCopyTargetAnswered;
    }
    // The same mapping and name check as SELECT.
    *failure_r = "%s NO Error Accessing Destination Mailbox\r\n";
    if (name.size() >= kMailboxNameSize || !MapMailboxName(name, user.mailDirectory, &connection->host, target_r))
        return kCopyTargetRefused;
    if (!PathExists(target_r->mailboxPath)) {
        SendFormattedReply(connection, "%s NO [TRYCREATE] Mailbox \"%s\" does not exist\r\n", connection->command.tag,
                           target_r->mailboxPath);
        return kCopyTargetTryCreate;
    }
    return kCopyTargetFound;
}

int FailCopy(Connection *connection, int byUid, const char *format) {
    SendFormattedReply(connection, format, byUid ? "*" : connection->command.tag);
    if (!byUid && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

int PlanCopy(Connection *connection, const ArgumentReader *arguments, int first, const CopyWords *words, int byUid,
             CopyPlan *plan) {
    static const char *const kNoTarget = "%s NO Error Accessing Destination Mailbox\r\n";
    plan->started = IndexTimeNow();
    plan->target.reset(new (std::nothrow) MailboxFiles);
    if (!plan->target) return FailCopy(connection, byUid, kNoTarget);
    const char *failure = kNoTarget;
    switch (ReadCopyTarget(connection, arguments, first, words, &plan->set, plan->target.get(), &failure)) {
    case kCopyTargetFound:
        break;
    case kCopyTargetRefused:
        return FailCopy(connection, byUid, failure);
    case kCopyTargetTryCreate:
        return -1;
    default:
        return 0;
    }
    // Under the lock the target's index must cover the whole file.
    plan->scratch.reset(new (std::nothrow) Selection);
    plan->copied.reset(new (std::nothrow) CopiedMessages);
    if (!plan->scratch || !plan->copied) return FailCopy(connection, byUid, kNoTarget);
    AimSelection(plan->scratch.get(), connection->selection.mailDirectory, plan->target->mailboxPath,
                 plan->target->indexPath, plan->target->popPath);
    return 1;
}

int CopyCommand(Connection *connection, const ArgumentReader *arguments, int first, int byUid) {
    static const CopyWords copyWords = {"%s BAD Invalid COPY syntax\r\n", "%s NO Can't copy to READ-ONLY Mailbox\r\n"};
    CopyPlan plan;
    int planned = PlanCopy(connection, arguments, first, &copyWords, byUid, &plan);
    if (planned != 1) return planned;
    const char *failure = nullptr;
    const MailboxFiles *target = plan.target.get();
    CopiedMessages *copied = plan.copied.get();

    if (!LockMailbox(target->mailboxPath)) return FailCopy(connection, byUid, "%s NO Can't Set Locks\r\n");
    {
        MailboxLockGuard lock{target->mailboxPath};
        failure = CopyLockedMessages(connection, byUid, plan.set, target, plan.scratch.get(), plan.started, copied);
    }
    if (failure != nullptr) return FailCopy(connection, byUid, failure);
    char code[kCompletionCodeSize] = "";
    if (ExtensionOn(kExtensionUidPlus)) FormatCopyUidCode(copied, code, sizeof code);
    if (byUid) {
        CopyTextCut(connection->command.completionCode, sizeof connection->command.completionCode, code);
        return 1;
    }
    if (code[0] != '\0')
        SendFormattedReply(connection, "%s OK [%s] Copy completed\r\n", connection->command.tag, code);
    else
        SendFormattedReply(connection, "%s OK Copy completed\r\n", connection->command.tag);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 1;
}
