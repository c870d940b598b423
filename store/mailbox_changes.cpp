// Map: the quiet report (an unchanged settled index is not read again), the
// kept record buffer, the removals, then the changes of most commands.
#include "store/mailbox_changes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/file_identity.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

// The last report of this thread that read every record and found nothing to
// tell. While the index keeps the identity it had then, settled, and neither
// the view nor its told table moved, the same records would be read again.
// An entry that this thread's own APPEND moved on (owed) holds an identity
// taken a moment after a write, which a change in the same clock tick does
// not move: it serves only the next APPEND's report, and any other report
// reads every record again.
struct QuietReport {
    const Selection *selection = nullptr;
    int owed = 0;
    std::string indexPath;
    FileIdentity index{};
    uint64_t tableChanges = 0;
    int messageCount = 0;
    int mailboxSize = 0;
    // What a report of new mail tells besides the count, over those records.
    uint32_t recent = 0;
    uint32_t unseen = 0;
    uint32_t firstUnseen = 0;  // 0: none unseen
};
static thread_local QuietReport quietReport;

// The report of mail added behind a quiet view: the new count, and its status
// from the quiet counts and those of the new records (recent, unseen and the
// first unseen of them).
static void TellNewMail(const IndexHeader &header, const QuietReport &quiet, uint32_t recent, uint32_t unseen,
                        uint32_t firstUnseen, uint32_t validity, MailboxChanges *changes) {
    changes->countChanged = 1;
    changes->count = header.count;
    changes->statusChanged = 1;
    changes->recent = quiet.recent + recent;
    changes->unseen = quiet.unseen + unseen;
    changes->firstUnseen = quiet.firstUnseen != 0 ? quiet.firstUnseen : firstUnseen != 0 ? firstUnseen : header.count;
    changes->uidValidity = validity;
}

// The one write of a record and its header that this thread's last APPEND
// made, with the index's identity just before and just after it, both taken
// under the index's write handle, so that nothing else wrote in between.
struct OwnAppend {
    int live = 0;
    std::string indexPath;
    FileIdentity before{};
    FileIdentity after{};
    IndexHeader header{};
    IndexRecord record{};
};
static thread_local OwnAppend ownAppend;

// Recent and unseen messages among records, as a report of new mail tells
// them; firstUnseen_r is 0 when every message was seen.
static void CountStatus(const IndexRecord *records, size_t count, uint32_t accessTime, uint32_t *recent_r,
                        uint32_t *unseen_r, uint32_t *firstUnseen_r) {
    uint32_t recent = 0, unseen = 0, firstUnseen = 0;
    for (size_t i = 0; i < count; i++) {
        const IndexRecord &record = records[i];
        if (record.internalDate > accessTime) recent++;
        if (!(record.flags & kFlagSeen)) {
            unseen++;
            if (record.number >= 1 && (firstUnseen == 0 || record.number < firstUnseen)) firstUnseen = record.number;
        }
    }
    *recent_r = recent;
    *unseen_r = unseen;
    *firstUnseen_r = firstUnseen;
}

// The quiet entry describes the view and its index at identity index, owed or not.
static int QuietAt(const Selection *selection, const FileIdentity *index) {
    const QuietReport &quiet = quietReport;
    return quiet.selection == selection && quiet.indexPath == selection->indexPath &&
           SameFileIdentity(&quiet.index, index) && quiet.tableChanges == ToldTableStamp(&selection->told) &&
           quiet.messageCount == selection->messageCount && quiet.mailboxSize == selection->mailboxSize;
}

static int StillQuiet(const Selection *selection, const FileIdentity *index) {
    return !quietReport.owed && QuietAt(selection, index);
}

// Remembers the view as in step with the records read at identity index. An
// identity not yet settled, or a report that told flags, leaves the entry
// owed (owed says so too): it then serves only an APPEND's report.
static void RememberQuiet(const Selection *selection, const FileIdentity *index, const IndexHeader &header,
                          const std::vector<IndexRecord> &records, int owed) {
    CountStatus(records.data(), records.size(), header.accessTime, &quietReport.recent, &quietReport.unseen,
                &quietReport.firstUnseen);
    quietReport.selection = selection;
    quietReport.owed = owed || !FileIdentitySettled(index);
    quietReport.indexPath = selection->indexPath;
    quietReport.index = *index;
    quietReport.tableChanges = ToldTableStamp(&selection->told);
    quietReport.messageCount = selection->messageCount;
    quietReport.mailboxSize = selection->mailboxSize;
}

void ClearMailboxChanges(MailboxChanges *changes) {
    changes->removed.clear();
    changes->countChanged = 0;
    changes->count = 0;
    changes->flags.clear();
    changes->statusChanged = 0;
    changes->recent = 0;
    changes->unseen = 0;
    changes->firstUnseen = 0;
    changes->uidValidity = 0;
    changes->removalsPending = 0;
}

static int IsReportable(const IndexRecord *record) {
    return record->number >= 1;
}

// Opens the index for reading and reads its header. Returns the file, or
// kInvalidFile when either failed.
static FileHandle OpenIndexHeader(Selection *selection, IndexHeader *header_r) {
    FileHandle index = OpenWithRetry(selection, kIndexOpenRead);
    if (index == kInvalidFile) return kInvalidFile;
    if (!ReadIndexHeader(index, header_r)) {
        FileClose(index);
        return kInvalidFile;
    }
    return index;
}

// The records of an open index that its header counts, in order, read into
// the thread's kept buffer: a report follows nearly every command, and a
// fresh buffer for a large mailbox costs more in page faults than the
// reading. Reports do not nest, so one buffer serves them all. A writer adds
// its records before the header that counts them: one past the count is not
// a message yet.
static thread_local uint64_t wholeIndexReads = 0;

uint64_t WholeIndexReads() { return wholeIndexReads; }

static std::vector<IndexRecord> &ReadAllRecords(FileHandle index, const IndexHeader &header) {
    static thread_local std::vector<IndexRecord> records;
    wholeIndexReads++;
    if (!ReadIndexRecords(index, &records)) records.clear();
    if (records.size() > header.count) records.resize(header.count);
    return records;
}

// Lets the kept buffer go after a report on a mailbox too large to keep it for.
struct KeptRecordsTrim {
    std::vector<IndexRecord> *records;
    ~KeptRecordsTrim() { ReleaseLargeBuffer(records); }
};

// The client is to be told the record's flags; the table remembers them as told.
static void AddFlagChange(Selection *selection, const IndexRecord *record, MailboxChanges *changes) {
    changes->flags.push_back(FlagChange{record->number, record->uid, record->flags});
    SetTold(&selection->told, record->number, record->uid, (int)record->flags);
}

// A message the client holds is told again only when its flags (or, after a
// renumbering elsewhere, its UID) moved. One it was never told of is new
// mail, which its count announces: it is remembered with the flags it has,
// for the client fetches them.
static void NoteRecord(Selection *selection, const IndexRecord *record, MailboxChanges *changes) {
    if (!IsReportable(record)) return;
    ToldMessage told = ToldAt(&selection->told, record->number);
    if (told.uid == 0)
        SetTold(&selection->told, record->number, record->uid, (int)record->flags);
    else if (told.uid != record->uid || told.flags != (int)record->flags)
        AddFlagChange(selection, record, changes);
}

int FindRemovedMessages(Selection *selection, MailboxChanges *changes_r) {
    ClearMailboxChanges(changes_r);
    // A view without UIDs (a news group, nothing announced) has nothing to compare.
    if (selection->messageCount <= 0 || ToldUid(&selection->told, (uint32_t)selection->messageCount) == 0) return 1;
    IndexHeader header;
    FileHandle index = OpenIndexHeader(selection, &header);
    if (index == kInvalidFile) return 0;
    // An index as it was when a full report found every told message in
    // place, with the told table as it was then, still has them all.
    FileIdentity identity{};
    if (FileGetIdentity(index, &identity) && StillQuiet(selection, &identity)) {
        FileClose(index);
        return 1;
    }
    std::vector<IndexRecord> &records = ReadAllRecords(index, header);
    KeptRecordsTrim trim{&records};
    FileClose(index);
    std::vector<uint32_t> uids;
    uids.reserve(records.size());
    for (const IndexRecord &record : records) uids.push_back(record.uid);
    // The index keeps its records in UID order: mostly there is nothing to sort.
    if (!std::is_sorted(uids.begin(), uids.end())) std::sort(uids.begin(), uids.end());
    uint32_t count = (uint32_t)selection->messageCount;
    uint32_t removed = 0;
    std::vector<char> gone(count + 1, 0);
    // The told UIDs rise with their numbers too, so one walk finds the gone;
    // a UID out of that order is looked up.
    size_t at = 0;
    uint32_t previous = 0;
    for (uint32_t n = 1; n <= count; n++) {
        uint32_t uid = ToldAt(&selection->told, n).uid;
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
    // From the end, so each number is the one the client holds at that step.
    for (uint32_t n = count; n >= 1 && removed > 0; n--)
        if (gone[n]) changes_r->removed.push_back(n);
    // The survivors close up in one pass, however many went.
    uint32_t to = 1;
    for (uint32_t n = 1; n <= count && removed > 0; n++) {
        if (gone[n]) continue;
        if (to != n) SetTold(&selection->told, to, ToldUid(&selection->told, n), ToldFlags(&selection->told, n));
        to++;
    }
    if (removed > 0) ForgetToldFrom(&selection->told, to);
    selection->messageCount = (int)(count - removed);
    // The numbers are in step again; a file the index covers needs no new synchronisation.
    if (removed > 0 && header.coveredSize == MailboxFileSize(selection->mailboxPath))
        selection->mailboxSize = (int)header.coveredSize;
    return 1;
}

// Whether a message the client was told of is no longer among records. Both
// lists rise by UID, so one walk compares them.
static int HasUnreportedRemovals(const Selection *selection, const std::vector<IndexRecord> &records) {
    size_t at = 0;
    for (uint32_t n = 1; n <= (uint32_t)selection->messageCount; n++) {
        uint32_t uid = ToldAt(&selection->told, n).uid;
        if (uid == 0) continue;
        while (at < records.size() && records[at].uid < uid) at++;
        if (at == records.size() || records[at].uid != uid) return 1;
    }
    return 0;
}

// HasUnreportedRemovals for records that may be out of UID order. An index
// the synchronisation checked keeps them rising: then no sort is needed.
static int ToldMessageGone(const Selection *selection, const std::vector<IndexRecord> &records) {
    auto byUid = [](const IndexRecord &a, const IndexRecord &b) { return a.uid < b.uid; };
    if (std::is_sorted(records.begin(), records.end(), byUid)) return HasUnreportedRemovals(selection, records);
    std::vector<uint32_t> uids;
    uids.reserve(records.size());
    for (const IndexRecord &record : records) uids.push_back(record.uid);
    std::sort(uids.begin(), uids.end());
    for (uint32_t n = 1; n <= (uint32_t)selection->messageCount; n++) {
        uint32_t uid = ToldUid(&selection->told, n);
        if (uid != 0 && !std::binary_search(uids.begin(), uids.end(), uid)) return 1;
    }
    return 0;
}

// The messages above the last one the client holds, numbered after every
// number it holds, messages removed elsewhere included.
static void FindMailPastRemovals(Selection *selection, const std::vector<IndexRecord> &records,
                                 MailboxChanges *changes) {
    uint32_t count = selection->messageCount > 0 ? (uint32_t)selection->messageCount : 0;
    uint32_t lastUid = count > 0 ? ToldUid(&selection->told, count) : 0;
    if (lastUid == 0) return;
    uint32_t grown = count;
    for (const IndexRecord &record : records)
        if (record.uid > lastUid && SetTold(&selection->told, grown + 1, record.uid, (int)record.flags)) grown++;
    if (grown == count) return;
    selection->messageCount = (int)grown;
    changes->countChanged = 1;
    changes->count = grown;
}

// The report of mail indexed behind a quiet index: the count, and recent and
// unseen from the quiet report's counts and the new records. Returns 1 when
// told, 0 when IndexMailAppendedBehind refused (nothing changed then).
static int ReportMailAppendedBehind(Selection *selection, const FileIdentity *index, uint32_t validity,
                                    MailboxChanges *changes) {
    static thread_local std::vector<IndexRecord> added;
    KeptRecordsTrim trim{&added};
    IndexHeader header{};
    if (!IndexMailAppendedBehind(selection, index, &header, &added)) return 0;
    QuietReport quiet = quietReport;
    quietReport.selection = nullptr;
    uint32_t recent = 0, unseen = 0, firstUnseen = 0;
    CountStatus(added.data(), added.size(), header.accessTime, &recent, &unseen, &firstUnseen);
    for (const IndexRecord &record : added) NoteRecord(selection, &record, changes);
    selection->mailboxSize = (int)header.coveredSize;
    TellNewMail(header, quiet, recent, unseen, firstUnseen, validity, changes);
    return 1;
}

void NoteOwnIndexAppend(const char *indexPath, const FileIdentity *before, const FileIdentity *after,
                        const IndexHeader *updated, const IndexRecord *record) {
    ownAppend.live = 1;
    ownAppend.indexPath = indexPath;
    ownAppend.before = *before;
    ownAppend.after = *after;
    ownAppend.header = *updated;
    ownAppend.record = *record;
}

void ForgetOwnIndexAppend() { ownAppend.live = 0; }

// The report after this thread's APPEND to a view that was quiet: the index
// holds what the view knew and the one record the APPEND added, and nothing
// else wrote it since (its identity and header are as the APPEND left them,
// the mailbox file as large as the header covers). The count, recent and
// unseen are told from the quiet counts and that record, which costs the
// message, not the mailbox; the entry moves on, owed. Returns 1 when told.
static int ReportOwnAppend(Selection *selection, FileHandle index, const IndexHeader &header, uint32_t size,
                           MailboxChanges *changes) {
    OwnAppend own = ownAppend;
    ownAppend.live = 0;
    FileIdentity now{};
    if (!own.live || own.indexPath != selection->indexPath || !QuietAt(selection, &own.before) ||
        !FileGetIdentity(index, &now) || !SameFileIdentity(&now, &own.after) ||
        memcmp(&header, &own.header, sizeof header) != 0 || header.coveredSize != size ||
        header.count != (uint32_t)selection->messageCount + 1 || own.record.number != header.count)
        return 0;
    uint32_t validity = IndexUidValidity(index);
    uint32_t recent = 0, unseen = 0, firstUnseen = 0;
    CountStatus(&own.record, 1, header.accessTime, &recent, &unseen, &firstUnseen);
    NoteRecord(selection, &own.record, changes);
    selection->mailboxSize = (int)header.coveredSize;
    selection->messageCount = (int)header.count;
    QuietReport &quiet = quietReport;
    TellNewMail(header, quiet, recent, unseen, firstUnseen, validity, changes);
    quiet.owed = 1;
    quiet.index = own.after;
    quiet.recent = changes->recent;
    quiet.unseen = changes->unseen;
    quiet.firstUnseen = quiet.firstUnseen != 0 ? quiet.firstUnseen : firstUnseen;
    quiet.tableChanges = ToldTableStamp(&selection->told);
    quiet.messageCount = selection->messageCount;
    quiet.mailboxSize = selection->mailboxSize;
    return 1;
}

int FindMailboxChanges(Selection *selection, MailboxChanges *changes_r) {
    ClearMailboxChanges(changes_r);
    IndexHeader header;
    FileHandle index = OpenIndexHeader(selection, &header);
    if (index == kInvalidFile) return 0;
    uint32_t size = MailboxFileSize(selection->mailboxPath);
    int inStep = size == header.coveredSize && header.coveredSize == (uint32_t)selection->mailboxSize &&
                 header.count == (uint32_t)selection->messageCount;
    if (!inStep && ownAppend.live && ReportOwnAppend(selection, index, header, size, changes_r)) {
        FileClose(index);
        return 1;
    }
    FileIdentity identity{};
    int identified = inStep && FileGetIdentity(index, &identity);
    if (identified && StillQuiet(selection, &identity)) {
        FileClose(index);
        return 1;
    }
    // Mail delivered behind an index untouched since a full report found
    // every told message in place: only the new messages are read.
    FileIdentity quietIndex{};
    if (!inStep && size > header.coveredSize && FileGetIdentity(index, &quietIndex) &&
        StillQuiet(selection, &quietIndex)) {
        uint32_t validity = IndexUidValidity(index);
        FileClose(index);
        if (ReportMailAppendedBehind(selection, &quietIndex, validity, changes_r)) return 1;
        index = OpenIndexHeader(selection, &header);
        if (index == kInvalidFile) return 0;
        size = MailboxFileSize(selection->mailboxPath);
    }
    quietReport.selection = nullptr;
    // One read of the records serves every pass below.
    std::vector<IndexRecord> &records = ReadAllRecords(index, header);
    KeptRecordsTrim trim{&records};
    // The removals wait for a command that may tell them; until then the
    // survivors keep their numbers, and new mail is numbered after them all.
    if (HasUnreportedRemovals(selection, records)) {
        FileClose(index);
        FindMailPastRemovals(selection, records, changes_r);
        changes_r->removalsPending = 1;
        return 1;
    }

    if (inStep) {
        FileClose(index);
        for (const IndexRecord &record : records) NoteRecord(selection, &record, changes_r);
        if (identified) RememberQuiet(selection, &identity, header, records, !changes_r->flags.empty());
        return 1;
    }
    uint32_t validity = IndexUidValidity(index);

    if (size != header.coveredSize) {
        FileClose(index);
        // The index is brought up to date through a selection of its own:
        // the told table keeps what the client was told, so that flags
        // changed meanwhile are still told and what a file rewritten
        // elsewhere lost is found as removals.
        // The file's size the view last saw is no sign that nothing changed:
        // removals and new mail elsewhere can bring it back to the same size.
        std::unique_ptr<Selection> scratch = SelectionOfSameFiles(selection);
        if (!scratch) return 0;
        SyncUidIndex(scratch.get());
        selection->mailboxSize = scratch->mailboxSize;
        index = OpenIndexHeader(selection, &header);
        if (index == kInvalidFile) return 0;
        validity = IndexUidValidity(index);
        ReadAllRecords(index, header);  // the same kept buffer, read again
        if (ToldMessageGone(selection, records)) {
            FileClose(index);
            changes_r->removalsPending = 1;
            return 1;
        }
    }
    FileIdentity finalIdentity{};
    int finalIdentified = FileGetIdentity(index, &finalIdentity);
    FileClose(index);
    // An index another session brought up to the file leaves the view in step
    // once this report is told: the next one is quiet.
    if (size == header.coveredSize) selection->mailboxSize = (int)size;
    changes_r->countChanged = 1;
    changes_r->count = header.count;
    selection->messageCount = (int)header.count;
    uint32_t firstUnseen = header.count;
    uint32_t recent = 0, unseen = 0;
    for (const IndexRecord &record : records) {
        if (record.internalDate > header.accessTime) recent++;
        if (!(record.flags & kFlagSeen)) {
            unseen++;
            if (record.number < firstUnseen) firstUnseen = record.number;
        }
        NoteRecord(selection, &record, changes_r);
    }
    changes_r->statusChanged = 1;
    changes_r->recent = recent;
    changes_r->unseen = unseen;
    changes_r->firstUnseen = firstUnseen;
    changes_r->uidValidity = validity;
    // In step with the records read once told: an APPEND that follows at once
    // may build on it (the entry is owed, for it was not found quiet).
    if (finalIdentified && size == header.coveredSize) RememberQuiet(selection, &finalIdentity, header, records, 1);
    return 1;
}
