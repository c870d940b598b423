#include "server/change_report.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "store/index_sync.h"
#include "server/line_batch.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

// Flag lines are written into one block and handed to the batch whole: a
// growth of a large mailbox tells thousands of them.
struct FlagLines {
    LineBatch *batch;
    size_t used;
    char text[16 * 1024];
};

static void FlushFlagLines(FlagLines *lines) {
    if (lines->used > 0) AddBatchBytes(lines->batch, lines->text, lines->used);
    lines->used = 0;
}

// "* n FETCH (UID u FLAGS (...))", and the table remembers what was told.
static void SendFlagUpdate(FlagLines *lines, const IndexRecord *record) {
    constexpr size_t kLongestLine = 192;
    if (protocolTrace) {
        // The trace keeps its line for each piece.
        FlushFlagLines(lines);
        char text[kLongestLine];
        FormatTextCut(text, sizeof text, "* %u FETCH (UID %u ", record->number, record->uid);
        AddBatchLine(lines->batch, text);
        FormatFlagText(record, text, sizeof text);
        AddBatchLine(lines->batch, text);
        AddBatchLine(lines->batch, ")\r\n");
    } else {
        if (lines->used + kLongestLine > sizeof lines->text) FlushFlagLines(lines);
        // Without the formatter: two numbers and a flag text, thousands of times.
        char *text = lines->text + lines->used;
        memcpy(text, "* ", 2);
        size_t n = 2 + PutDecimal(text + 2, record->number);
        memcpy(text + n, " FETCH (UID ", 12);
        n += 12;
        n += PutDecimal(text + n, record->uid);
        text[n++] = ' ';
        std::string_view flags = FlagTextOf(record->flags);
        memcpy(text + n, flags.data(), flags.size());
        n += flags.size();
        memcpy(text + n, ")\r\n", 3);
        lines->used += n + 3;
    }
    // A flagless message is told again at every growth: its entry is mostly as it was.
    Connection *connection = lines->batch->connection;
    ToldMessage told = ToldAt(&connection->selection.told, record->number);
    if (told.flags != (int)record->flags || told.uid != record->uid)
        SetTold(&connection->selection.told, record->number, record->uid, (int)record->flags);
}

// The last report of this thread that read every record and found nothing to
// tell. While the index keeps the identity it had then, settled, and neither
// the view nor its told table moved, the same records would be read again.
struct QuietReport {
    const Connection *connection = nullptr;
    std::string indexPath;
    FileIdentity index{};
    uint64_t tableChanges = 0;
    int messageCount = 0;
    int mailboxSize = 0;
};
static thread_local QuietReport quietReport;

static int StillQuiet(const Connection *connection, const FileIdentity *index) {
    const QuietReport &quiet = quietReport;
    return quiet.connection == connection && quiet.indexPath == connection->selection.indexPath &&
           SameFileIdentity(&quiet.index, index) && quiet.tableChanges == ToldTableChanges() &&
           quiet.messageCount == connection->selection.messageCount && quiet.mailboxSize == connection->selection.mailboxSize;
}

static void RememberQuiet(const Connection *connection, const FileIdentity *index) {
    if (!FileIdentitySettled(index)) {
        quietReport.connection = nullptr;
        return;
    }
    quietReport.connection = connection;
    quietReport.indexPath = connection->selection.indexPath;
    quietReport.index = *index;
    quietReport.tableChanges = ToldTableChanges();
    quietReport.messageCount = connection->selection.messageCount;
    quietReport.mailboxSize = connection->selection.mailboxSize;
}

static int IsReportable(const IndexRecord *record) {
    return record->number >= 1;
}

// Opens the index for reading and reads its header. Returns the file, or
// kInvalidFile when either failed.
static FileHandle OpenIndexHeader(Connection *connection, IndexHeader *header_r) {
    FileHandle index = OpenWithRetry(&connection->selection, kIndexOpenRead);
    if (index == kInvalidFile) return kInvalidFile;
    if (!ReadIndexHeader(index, header_r)) {
        FileClose(index);
        return kInvalidFile;
    }
    return index;
}

// The records of an open index, in order, read into the thread's kept
// buffer: a report follows nearly every command, and a fresh buffer for a
// large mailbox costs more in page faults than the reading. Reports do not
// nest, so one buffer serves them all.
static std::vector<IndexRecord> &ReadAllRecords(FileHandle index) {
    static thread_local std::vector<IndexRecord> records;
    if (!ReadIndexRecords(index, &records)) records.clear();
    return records;
}

// Lets the kept buffer go after a report on a mailbox too large to keep it for.
struct KeptRecordsTrim {
    std::vector<IndexRecord> *records;
    ~KeptRecordsTrim() { ReleaseLargeBuffer(records); }
};

// Whether a message the client was told of is no longer among records. Both
// lists rise by UID, so one walk compares them.
static int HasUnreportedRemovals(const Connection *connection, const std::vector<IndexRecord> &records) {
    size_t at = 0;
    for (uint32_t n = 1; n <= (uint32_t)connection->selection.messageCount; n++) {
        uint32_t uid = ToldAt(&connection->selection.told, n).uid;
        if (uid == 0) continue;
        while (at < records.size() && records[at].uid < uid) at++;
        if (at == records.size() || records[at].uid != uid) return 1;
    }
    return 0;
}

// Announces the messages above the last one the client holds, numbered
// after every number it holds, messages removed elsewhere included.
static void AnnounceMailPastRemovals(Connection *connection, const std::vector<IndexRecord> &records) {
    Selection *selection = &connection->selection;
    uint32_t count = selection->messageCount > 0 ? (uint32_t)selection->messageCount : 0;
    uint32_t lastUid = count > 0 ? ToldUid(&selection->told, count) : 0;
    if (lastUid == 0) return;
    uint32_t grown = count;
    for (const IndexRecord &record : records)
        if (record.uid > lastUid && SetTold(&selection->told, grown + 1, record.uid, (int)record.flags)) grown++;
    if (grown == count) return;
    selection->messageCount = (int)grown;
    char text[32];
    FormatTextCut(text, sizeof text, "* %u EXISTS\r\n", grown);
    LineBatch batch{connection, {}};
    AddBatchLine(&batch, text);
    FlushLineBatch(&batch);
}

uint32_t ClientNumberOf(const Connection *connection, const IndexRecord *record) {
    uint32_t known = ToldUid(&connection->selection.told, record->number);
    if (known == record->uid || (known == 0 && record->number > (uint32_t)connection->selection.messageCount))
        return record->number;
    if (known == 0 && ToldUid(&connection->selection.told, 1) == 0) return record->number;  // UIDs never loaded
    return ToldNumberOf(&connection->selection.told, record->uid, (uint32_t)connection->selection.messageCount);
}

int ReportRemovedMessages(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    ReplyBatchScope replies(connection);
    // A view without UIDs (a news group, nothing announced) has nothing to compare.
    if (connection->selection.messageCount <= 0 || ToldUid(&connection->selection.told, (uint32_t)connection->selection.messageCount) == 0) return 1;
    IndexHeader header;
    FileHandle index = OpenIndexHeader(connection, &header);
    if (index == kInvalidFile) return 0;
    // An index as it was when a full report found every told message in
    // place, with the told table as it was then, still has them all.
    FileIdentity identity{};
    if (FileGetIdentity(index, &identity) && StillQuiet(connection, &identity)) {
        FileClose(index);
        return 1;
    }
    std::vector<IndexRecord> &records = ReadAllRecords(index);
    KeptRecordsTrim trim{&records};
    FileClose(index);
    std::vector<uint32_t> uids;
    uids.reserve(records.size());
    for (const IndexRecord &record : records) uids.push_back(record.uid);
    // The index keeps its records in UID order: mostly there is nothing to sort.
    if (!std::is_sorted(uids.begin(), uids.end())) std::sort(uids.begin(), uids.end());
    uint32_t count = (uint32_t)connection->selection.messageCount;
    uint32_t removed = 0;
    std::vector<char> gone(count + 1, 0);
    // The told UIDs rise with their numbers too, so one walk finds the gone;
    // a UID out of that order is looked up.
    size_t at = 0;
    uint32_t previous = 0;
    for (uint32_t n = 1; n <= count; n++) {
        uint32_t uid = ToldAt(&connection->selection.told, n).uid;
        if (uid == 0) continue;
        if (uid < previous)
            at = (size_t)(std::lower_bound(uids.begin(), uids.end(), uid) - uids.begin());
        else
            while (at < uids.size() && uids[at] < uid) at++;
        previous = uid;
        if (at == uids.size() || uids[at] != uid) {
            gone[n] = 1;
            removed++;
        }
    }
    // From the end, so each number sent is the one the client holds at that step.
    char line[32];
    LineBatch batch{connection, {}};
    for (uint32_t n = count; n >= 1 && removed > 0; n--) {
        if (!gone[n]) continue;
        FormatTextCut(line, sizeof line, "* %u EXPUNGE\r\n", n);
        AddBatchLine(&batch, line);
    }
    FlushLineBatch(&batch);
    // The survivors close up in one pass, however many went.
    uint32_t to = 1;
    for (uint32_t n = 1; n <= count && removed > 0; n++) {
        if (gone[n]) continue;
        if (to != n) SetTold(&connection->selection.told, to, ToldUid(&connection->selection.told, n), ToldFlags(&connection->selection.told, n));
        to++;
    }
    if (removed > 0) ForgetToldFrom(&connection->selection.told, to);
    connection->selection.messageCount = (int)(count - removed);
    // The numbers are in step again; a file the index covers needs no new synchronisation.
    if (removed > 0 && header.coveredSize == MailboxFileSize(connection->selection.mailboxPath))
        connection->selection.mailboxSize = (int)header.coveredSize;
    return 1;
}

int ReportMailboxChanges(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    // Thousands of lines may follow a change to the mailbox file: they leave in large sends.
    ReplyBatchScope replies(connection);
    IndexHeader header;
    FileHandle index = OpenIndexHeader(connection, &header);
    if (index == kInvalidFile) return 0;
    uint32_t size = MailboxFileSize(connection->selection.mailboxPath);
    int inStep = size == header.coveredSize && header.coveredSize == (uint32_t)connection->selection.mailboxSize &&
                 header.count == (uint32_t)connection->selection.messageCount;
    FileIdentity identity{};
    int identified = inStep && FileGetIdentity(index, &identity);
    if (identified && StillQuiet(connection, &identity)) {
        FileClose(index);
        return 1;
    }
    quietReport.connection = nullptr;
    // One read of the records serves every pass below.
    std::vector<IndexRecord> &records = ReadAllRecords(index);
    KeptRecordsTrim trim{&records};
    // The removals wait for a command that may tell them; until then the
    // survivors keep their numbers, and new mail is numbered after them all.
    if (HasUnreportedRemovals(connection, records)) {
        FileClose(index);
        AnnounceMailPastRemovals(connection, records);
        return kRemovalsPending;
    }
    LineBatch batch{connection, {}};

    if (inStep) {
        FileClose(index);
        int told = 0;
        FlagLines lines;
        lines.batch = &batch;
        lines.used = 0;
        for (const IndexRecord &record : records)
            if (IsReportable(&record) && (int)record.flags != ToldAt(&connection->selection.told, record.number).flags) {
                SendFlagUpdate(&lines, &record);
                told = 1;
            }
        FlushFlagLines(&lines);
        FlushLineBatch(&batch);
        if (!told && identified) RememberQuiet(connection, &identity);
        return 1;
    }
    uint32_t validity = IndexUidValidity(index);

    if (size != header.coveredSize) {
        FileClose(index);
        // The index is brought up to date through a selection of its own:
        // the told table keeps what the client was told, so that flags
        // changed meanwhile are still told and what a file rewritten
        // elsewhere lost is reported as removals.
        Selection *selection = &connection->selection;
        std::unique_ptr<Selection> scratch(new (std::nothrow) Selection);
        if (!scratch) return 0;
        AimSelection(scratch.get(), selection->mailDirectory, selection->mailboxPath, selection->indexPath,
                     selection->popPath);
        scratch->mailboxSize = selection->mailboxSize;
        SyncUidIndex(scratch.get());
        selection->mailboxSize = scratch->mailboxSize;
        index = OpenIndexHeader(connection, &header);
        if (index == kInvalidFile) return 0;
        validity = IndexUidValidity(index);
        ReadAllRecords(index);  // the same kept buffer, read again
        std::vector<uint32_t> uids;
        for (const IndexRecord &kept : records) uids.push_back(kept.uid);
        std::sort(uids.begin(), uids.end());
        for (uint32_t n = 1; n <= (uint32_t)selection->messageCount; n++) {
            uint32_t uid = ToldUid(&selection->told, n);
            if (uid != 0 && !std::binary_search(uids.begin(), uids.end(), uid)) {
                FileClose(index);
                return kRemovalsPending;
            }
        }
    }
    FileClose(index);
    uint32_t firstUnseen = header.count;
    char text[128];
    FormatTextCut(text, sizeof text, "* %u EXISTS\r\n", header.count);
    AddBatchLine(&batch, text);
    connection->selection.messageCount = (int)header.count;
    uint32_t recent = 0, unseen = 0;
    FlagLines lines;
    lines.batch = &batch;
    lines.used = 0;
    for (const IndexRecord &record : records) {
        if (record.internalDate > header.accessTime) recent++;
        if (!(record.flags & kFlagSeen)) {
            unseen++;
            if (record.number < firstUnseen) firstUnseen = record.number;
        }
        int told = IsReportable(&record) ? ToldAt(&connection->selection.told, record.number).flags : 0;
        if (IsReportable(&record) && (told == 0 || (int)record.flags != told))
            SendFlagUpdate(&lines, &record);
    }
    FlushFlagLines(&lines);
    if (recent > 0) {
        FormatTextCut(text, sizeof text, "* %u RECENT\r\n", recent);
        AddBatchLine(&batch, text);
    }
    if (unseen > 0) {
        FormatTextCut(text, sizeof text, "* OK [UNSEEN %u] Message %u is the first unseen message\r\n",
                      firstUnseen, firstUnseen);
        AddBatchLine(&batch, text);
    }
    FormatTextCut(text, sizeof text, "* OK [UIDVALIDITY %u] UIDs valid\r\n", validity);
    AddBatchLine(&batch, text);
    FlushLineBatch(&batch);
    return 1;
}

int TellFlagList(Connection *connection, const IndexRecord *record) {
    uint32_t shown = ClientNumberOf(connection, record);
    if (shown != 0) SetTold(&connection->selection.told, shown, record->uid, (int)record->flags);
    return FormatFlagList(connection, record);
}
