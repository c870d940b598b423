#include "store/index_sync.h"
#include "store/parse_cache_file.h"

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "store/store_log.h"
#include "store/expunge.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

namespace {

// Reads a mailbox file front to back in large blocks and hands out its lines
// in pieces of at most kScanLineLimit - 1 bytes, the same pieces the carry
// reader gives, but with one read per block rather than per 2 KB.
struct ScanReader {
    FileHandle file;
    uint32_t start;
    uint32_t end;
    int atEnd;
    int failed;  // a read failed: the scan stopped before the file's end
    char block[1 << 16];
};

// Returns the length of the next piece (line end included), with its first
// byte in *line_r; -1 when no bytes are left.
int NextScanLine(ScanReader *reader, const char **line_r) {
    constexpr uint32_t piece = kScanLineLimit - 1;
    if (reader->end - reader->start < piece && !reader->atEnd) {
        uint32_t left = reader->end - reader->start;
        memmove(reader->block, reader->block + reader->start, left);
        reader->start = 0;
        reader->end = left;
        while (reader->end < piece && !reader->atEnd) {
            uint32_t got = 0;
            if (!FileRead(reader->file, reader->block + reader->end,
                          (uint32_t)sizeof reader->block - reader->end, &got)) {
                reader->failed = 1;
                reader->atEnd = 1;
            } else if (got == 0) {
                reader->atEnd = 1;
            }
            reader->end += got;
            // A long scan must not leave the thread's window messages unserviced.
            WindowMessage message;
            MessagePeek(&message, 0, 0);
        }
    }
    uint32_t available = reader->end - reader->start;
    if (available == 0) return -1;
    uint32_t most = available < piece ? available : piece;
    const char *line = reader->block + reader->start;
    const void *lineFeed = memchr(line, '\n', most);
    uint32_t n = lineFeed ? (uint32_t)((const char *)lineFeed - line) + 1 : most;
    reader->start += n;
    *line_r = line;
    return (int)n;
}

// Collects new records and writes them to the index a block at a time.
struct RecordWriter {
    FileHandle index;
    uint32_t firstNumber;  // record number of the first buffered record
    uint32_t used;
    int failed;
    unsigned char block[4096];
};

void FlushRecords(RecordWriter *writer) {
    if (writer->used == 0) return;
    int64_t position = (int64_t)kIndexWordSize * writer->firstNumber;
    uint32_t wrote = 0;
    if (FileSeek(writer->index, position, kSeekBegin) != position ||
        !FileWrite(writer->index, writer->block, writer->used, &wrote) || wrote != writer->used)
        writer->failed = 1;
    writer->firstNumber += writer->used / kIndexWordSize;
    writer->used = 0;
}

void AddRecord(RecordWriter *writer, const IndexRecord *record) {
    EncodeIndexRecord(record, writer->block + writer->used);
    writer->used += kIndexWordSize;
    if (writer->used == sizeof writer->block) FlushRecords(writer);
}

// The decimal number after an "X-UIDL:" line's blanks; 0 when there is none
// or it does not fit a UID.
uint32_t XUidlNumber(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
    uint64_t value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; i++) {
        value = value * 10 + (uint64_t)(rest[i] - '0');
        if (value > 0xFFFFFFFEull) return 0;
    }
    return (uint32_t)value;
}

bool IsEmptyLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

// Scans the mailbox from start to its end and adds a record for every message
// that begins there. record comes in as the work record: number = messages
// before the one at start, uid = the last UID given; when startIndexed is set
// the message at start already has a record and is only passed over. Returns
// with record's number and uid those of the last message, *total_r the bytes
// up to the end of the scan. Returns 0 when a record could not be written or
// the file could not be read to its end.
int ScanMessages(Selection *selection, FileHandle mailbox, RecordWriter *writer, uint32_t start,
                 int startIndexed, IndexRecord *record, uint32_t now, uint32_t *total_r) {
    // The block is too large for a connection thread's stack.
    std::unique_ptr<ScanReader> held(new (std::nothrow) ScanReader);
    if (!held) return 0;
    ScanReader &reader = *held;
    reader.file = mailbox;
    reader.start = reader.end = 0;
    reader.atEnd = FileSeek(mailbox, start, kSeekBegin) != (int64_t)start;
    reader.failed = reader.atEnd;
    uint32_t total = start;
    int indexed = startIndexed;
    int inHeader = 0;
    record->offset = start;
    record->lineCount = 0;
    record->flags = 0;
    auto closeMessage = [&]() {
        record->number++;
        if (!indexed) {
            record->internalDate = now;
            AddRecord(writer, record);
        }
    };
    const char *text;
    int n;
    while ((n = NextScanLine(&reader, &text)) >= 0) {
        std::string_view line(text, (size_t)n);
        total += (uint32_t)n;
        if (inHeader) {
            if (StartsWithNoCase(line, "Status: R")) {
                record->flags = kFlagSeen;
                uint32_t number = record->number + 1;
                SetToldFlags(&selection->told, number, ToldFlags(&selection->told, number) | kFlagSeen);
            } else if (StartsWithNoCase(line, "X-UIDL:")) {
                uint32_t v = XUidlNumber(line.substr(7));
                if (v > record->uid) record->uid = v;
            } else if (IsEmptyLine(line)) {
                inHeader = 0;
            }
        }
        if (IsSeparatorLine(text, (size_t)n)) {
            if (record->lineCount > 0) {
                closeMessage();
                indexed = 0;
            }
            if (!indexed) {
                record->offset = total - (uint32_t)n;
                record->uid++;
                record->flags = 0;
                inHeader = 1;
            }
            record->lineCount = 0;
        } else if (record->lineCount == 0 && !indexed) {
            // Bytes before the first separator line form a message of their
            // own; it still gets a UID above those given before.
            record->uid++;
        }
        record->lineCount++;
    }
    if (record->lineCount > 0) closeMessage();
    FlushRecords(writer);
    *total_r = total;
    return !writer->failed && !reader.failed;
}

// Cuts the index after its header and record count.
int CutIndexAfter(FileHandle index, uint32_t count) {
    int64_t end = (int64_t)kIndexWordSize * ((int64_t)count + 1);
    return FileSeek(index, end, kSeekBegin) == end && FileSetEnd(index);
}

void LogNumbered(uint32_t number, std::initializer_list<MessageInsert> inserts) {
    StoreLogNumbered(number, inserts);
}

void TraceText(const char *text) {
    StoreTraceText(text);
}

// Stores the flags of a record in the table the client was last told of.
void LoadReportedFlags(Selection *selection, const IndexRecord *record) {
    if (record->number >= 1) SetTold(&selection->told, record->number, record->uid, (int)record->flags);
}

// Mailbox files whose separator lines were all found where an index's
// records point. That check reads the file once per record; a file whose
// identity has not moved since still holds them there. Only a file settled
// before the check is kept: a later change then gets a later time stamp
// even on a file system whose clock ticks coarsely.
struct CheckedSeparators {
    std::string path;
    FileIdentity mailbox;
    std::vector<uint32_t> offsets;
};
constexpr size_t kCheckedMailboxes = 64;
std::mutex checkedLock;
std::vector<CheckedSeparators> checkedMailboxes;  // most recent last

int SeparatorsChecked(const char *path, const FileIdentity *mailbox, const std::vector<uint32_t> &offsets) {
    std::lock_guard<std::mutex> guard(checkedLock);
    for (const CheckedSeparators &entry : checkedMailboxes)
        if (entry.path == path) return SameFileIdentity(&entry.mailbox, mailbox) && entry.offsets == offsets;
    return 0;
}

void RememberSeparators(const char *path, const FileIdentity *mailbox, std::vector<uint32_t> offsets) {
    std::lock_guard<std::mutex> guard(checkedLock);
    for (size_t i = 0; i < checkedMailboxes.size(); i++)
        if (checkedMailboxes[i].path == path) {
            checkedMailboxes.erase(checkedMailboxes.begin() + (long)i);
            break;
        }
    if (checkedMailboxes.size() >= kCheckedMailboxes) checkedMailboxes.erase(checkedMailboxes.begin());
    checkedMailboxes.push_back(CheckedSeparators{path, *mailbox, std::move(offsets)});
}

// How many leading records of an index of a file that has only grown since
// its separators were checked need no new look: the same file (device and
// number), no smaller, whose checked offsets are the first of records. New
// mail then costs a look at its own separators, not at every message's. The
// last record checked before is looked at again, so a file rewritten to a
// larger size is still caught where its messages moved.
size_t SeparatorsCheckedBefore(const char *path, const FileIdentity *mailbox, const IndexRecord *records,
                               size_t count) {
    std::lock_guard<std::mutex> guard(checkedLock);
    for (const CheckedSeparators &entry : checkedMailboxes) {
        if (entry.path != path) continue;
        const std::vector<uint32_t> &offsets = entry.offsets;
        if (entry.mailbox.device != mailbox->device || entry.mailbox.fileNumber != mailbox->fileNumber ||
            entry.mailbox.size > mailbox->size || offsets.size() > count || offsets.empty())
            return 0;
        for (size_t i = 0; i < offsets.size(); i++)
            if (records[i].offset != offsets[i]) return 0;
        return offsets.size() - 1;
    }
    return 0;
}

// Reads the identity of the mailbox file now. Returns 1 when it was read,
// with settled_r set when the file had settled.
int ReadMailboxIdentity(const char *path, FileIdentity *identity_r, int *settled_r) {
    *identity_r = FileIdentity{};
    *settled_r = 0;
    FileCloser file{FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (file.file == kInvalidFile || !FileGetIdentity(file.file, identity_r)) return 0;
    *settled_r = FileIdentitySettled(identity_r);
    return 1;
}

// ReadMailboxIdentity for a caller that needs only a settled identity.
int SettledIdentity(const char *path, FileIdentity *identity_r) {
    int settled = 0;
    return ReadMailboxIdentity(path, identity_r, &settled) && settled;
}

std::vector<uint32_t> RecordOffsets(const IndexRecord *records, size_t count) {
    std::vector<uint32_t> offsets(count);
    for (size_t i = 0; i < count; i++) offsets[i] = records[i].offset;
    return offsets;
}

// What a look at the index against the mailbox file found.
enum IndexVerdict : int {
    kIndexUnread = -1,       // a read failed or came short: nothing is known
    kIndexInconsistent = 0,  // read in full, and it does not describe the file
    kIndexValid = 1,
};

// Checks the records of an index of indexSize bytes against its header and the mailbox
// file: numbered from 1 without gaps, offsets rising inside coveredSize and
// each at a separator line (the first may be bytes before any separator),
// UIDs rising up to lastUid, and nothing but whole records after the header.
// Loads reportedFlags on the way. Returns an IndexVerdict, with the last record in last_r.
// The separator lines are taken as checked when the mailbox, settled with
// identity, was checked before with the same offsets; checked_r tells
// whether they were checked or known (a mailbox that cannot be opened is
// passed over).
int CheckRecords(Selection *selection, int64_t indexSize, const IndexHeader *header, const IndexRecord *records,
                 size_t recordCount, const FileIdentity *identity, int settled, IndexRecord *last_r, int *checked_r) {
    *last_r = IndexRecord{};
    *checked_r = 0;
    if (indexSize != (int64_t)kIndexWordSize * ((int64_t)header->count + 1)) return 0;
    if ((header->count == 0) != (header->coveredSize == 0)) return 0;
    std::vector<uint32_t> offsets;
    if (settled) offsets = RecordOffsets(records, recordCount);
    int known = settled && SeparatorsChecked(selection->mailboxPath, identity, offsets);
    size_t checkedBefore = known ? recordCount
                                 : SeparatorsCheckedBefore(selection->mailboxPath, identity, records, recordCount);
    // Opened only to be read.
    FileCloser mailbox{known ? kInvalidFile
                             : FileOpen(selection->mailboxPath, kAccessRead, kShareRead, kOpenExisting)};
    int valid = 1;
    uint32_t seen = 0;
    for (size_t i = 0; i < recordCount; i++) {
        const IndexRecord &record = records[i];
        if (seen > 0 && record.offset <= last_r->offset) {
            TraceText("lastoffset greater than this offset\r\n");
            valid = 0;
            break;
        }
        if (record.number != seen + 1 || record.offset >= header->coveredSize ||
            (seen > 0 && record.uid <= last_r->uid) || record.uid > header->lastUid) {
            valid = 0;
            break;
        }
        if (i >= checkedBefore && mailbox.file != kInvalidFile && !(seen == 0 && record.offset == 0)) {
            char start[5];
            uint32_t got = 0;
            // A read that fails or stops short inside the covered bytes tells nothing of the file.
            if (FileSeek(mailbox.file, record.offset, kSeekBegin) != (int64_t)record.offset ||
                !FileRead(mailbox.file, start, sizeof start, &got) ||
                (got < sizeof start && record.offset + sizeof start <= header->coveredSize)) {
                TraceText("separator not read\r\n");
                valid = kIndexUnread;
                break;
            }
            if (!IsSeparatorLine(start, got)) {
                TraceText("no From, break\r\n");
                valid = 0;
                break;
            }
        }
        LoadReportedFlags(selection, &record);
        *last_r = record;
        seen++;
    }
    ForgetToldFrom(&selection->told, seen + 1);
    if (valid == kIndexUnread) return kIndexUnread;
    valid = valid && seen == header->count;
    // A file that changed during the check has moved from identity: the entry is never found.
    *checked_r = known || mailbox.file != kInvalidFile;
    if (valid && settled && !known && mailbox.file != kInvalidFile)
        RememberSeparators(selection->mailboxPath, identity, std::move(offsets));
    return valid;
}

// CheckRecords on the records of an open index. With left_r given, records
// behind the count that all describe bytes beyond the covered size (a writer
// died between its records and the header that counts them) are passed over,
// and left_r says there were some: the caller cuts them.
int ValidateRecords(Selection *selection, FileHandle index, const IndexHeader *header, const FileIdentity *identity,
                    int settled, IndexRecord *last_r, int *checked_r, int *left_r = nullptr) {
    *last_r = IndexRecord{};
    *checked_r = 0;
    if (left_r != nullptr) *left_r = 0;
    int64_t size = FileSize(index);
    if (size < 0) return kIndexUnread;
    int64_t counted = (int64_t)kIndexWordSize * ((int64_t)header->count + 1);
    if (size < counted || (size > counted && left_r == nullptr)) return kIndexInconsistent;
    std::vector<IndexRecord> records;
    if (!ReadIndexRecords(index, &records) || (int64_t)kIndexWordSize * ((int64_t)records.size() + 1) > size)
        return kIndexUnread;
    if (size > counted) {
        if (records.size() < header->count) return kIndexUnread;
        for (size_t i = header->count; i < records.size(); i++)
            if (records[i].offset < header->coveredSize) return kIndexInconsistent;
        records.resize(header->count);
        *left_r = 1;
    }
    return CheckRecords(selection, counted, header, records.data(), records.size(), identity, settled, last_r,
                        checked_r);
}

// Indexes the messages behind the part of the mailbox file that a valid index
// covers. The message last indexed is scanned again from its separator line,
// since bytes added to it belong to it. Returns 1 when the index was written.
int IndexAppendedMail(Selection *selection, const IndexHeader *header, const IndexRecord *last) {
    FileHandle index = OpenWithRetry(selection, kIndexOpenWrite);
    if (index == kInvalidFile) return 0;
    FileHandle mailbox = FileOpen(selection->mailboxPath, kAccessRead, kShareRead, kOpenExisting);
    if (mailbox == kInvalidFile) {
        FileClose(index);
        return 0;
    }
    uint32_t now = IndexTimeNow();
    IndexRecord record = header->count > 0 ? *last : IndexRecord{};
    record.number = header->count > 0 ? header->count - 1 : 0;
    record.uid = header->lastUid;
    RecordWriter writer;
    writer.index = index;
    writer.firstNumber = header->count + 1;
    writer.used = 0;
    writer.failed = 0;
    uint32_t total = 0;
    int ok = ScanMessages(selection, mailbox, &writer, header->count > 0 ? last->offset : 0,
                          header->count > 0, &record, now, &total);
    FileClose(mailbox);
    if (!ok) {
        // A scan cut short would count the last message short, or lose its
        // record: the index stays as it was, without the records written.
        CutIndexAfter(index, header->count);
        FileClose(index);
        return 0;
    }
    IndexHeader updated = *header;
    updated.count = record.number;
    updated.coveredSize = total;
    updated.lastUid = record.uid;
    if (updated.count > header->count) updated.modifiedTime = now;
    // Records first, then the header that counts them: a reader never sees a count without its records.
    ok = ok && WriteIndexHeader(index, &updated) && CutIndexAfter(index, updated.count);
    FileClose(index);
    selection->messageCount = (int)updated.count;
    return ok;
}

// An empty mailbox file: the index keeps only its header.
void ResetIndex(Selection *selection) {
    // An empty mailbox file without an index gets a bare one: without it every
    // later open of the index would wait out its retries, seconds per command.
    uint32_t disposition = PathExists(selection->mailboxPath) ? kOpenAlways : kOpenExisting;
    FileHandle index = FileOpen(selection->indexPath, kAccessReadWrite, kShareRead, disposition);
    if (index != kInvalidFile) {
        IndexHeader header{};
        ReadIndexHeader(index, &header);
        header.count = 0;
        header.coveredSize = 0;
        header.formatMark = kIndexFormatMark;
        // The records go only once no header counts them.
        if (WriteIndexHeader(index, &header)) CutIndexAfter(index, 0);
        FileClose(index);
    }
    selection->messageCount = 0;
    selection->mailboxSize = 0;
}

}  // namespace

int RebuildUidIndex(Selection *selection, uint32_t base) {
    selection->messageCount = 0;
    uint32_t now = IndexTimeNow();
    FileHandle index = FileOpen(selection->indexPath, kAccessReadWrite, kShareRead, kOpenAlways);
    if (index == kInvalidFile) return 0;
    unsigned char old[32] = {};
    uint32_t got = 0;
    FileSeek(index, 0, kSeekBegin);
    FileRead(index, old, sizeof old, &got);
    IndexHeader header;
    DecodeIndexHeader(old, &header);
    header.reserved1 = 0;
    header.formatMark = kIndexFormatMark;
    header.lastUid = base;
    int ok = WriteIndexHeader(index, &header);

    // The header's words serve as the first work record, so its reserved2 and
    // accessTime travel into the reserved words of every record.
    IndexRecord record{};
    record.uid = base;
    record.reserved1 = header.reserved2;
    record.reserved2 = header.accessTime;
    uint32_t total = 0;
    FileHandle mailbox = FileOpen(selection->mailboxPath, kAccessRead, kShareRead, kOpenExisting);
    if (mailbox != kInvalidFile) {
        RecordWriter writer;
        writer.index = index;
        writer.firstNumber = 1;
        writer.used = 0;
        writer.failed = 0;
        ok = ScanMessages(selection, mailbox, &writer, 0, 0, &record, now, &total) && ok;
        FileClose(mailbox);
    }
    selection->messageCount = (int)record.number;
    header.count = record.number;
    header.coveredSize = total;
    header.lastUid = record.uid;
    header.modifiedTime = 0;
    header.formatMark = kIndexFormatMark;
    header.accessTime = 0;
    ok = WriteIndexHeader(index, &header) && CutIndexAfter(index, header.count) && ok;
    FileClose(index);
    return ok;
}

namespace {

// Whether the index already describes the whole mailbox file, found without
// the mailbox lock, which every selecting session would otherwise queue for.
// A writer at work (its lock file there, or its steps half done) or anything
// amiss sends the caller the locked way. Returns 1 with messageCount,
// mailboxSize and reportedFlags loaded as SyncUidIndexHeld loads them.
int InStepWithoutLock(Selection *selection) {
    char lockName[kMaxPath + 8];
    if (!LockFileName(selection->mailboxPath, lockName, sizeof lockName) || PathExists(lockName) ||
        HasExpungeLeftovers(selection))
        return 0;
    FileIdentity identity;
    int settled = 0;
    if (!ReadMailboxIdentity(selection->mailboxPath, &identity, &settled) || identity.size == 0 ||
        identity.size > 0xFFFFFFFEull)
        return 0;
    uint32_t size = (uint32_t)identity.size;
    if (size == (uint32_t)selection->mailboxSize) return 1;
    FileCloser index{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    IndexHeader header{};
    if (index.file == kInvalidFile || !ReadIndexHeader(index.file, &header) || header.formatMark != kIndexFormatMark ||
        header.coveredSize != size)
        return 0;
    IndexRecord last;
    int checked = 0;
    if (ValidateRecords(selection, index.file, &header, &identity, settled, &last, &checked) != kIndexValid)
        return 0;
    selection->messageCount = (int)header.count;
    selection->mailboxSize = (int)header.coveredSize;
    return 1;
}

}  // namespace

int SyncUidIndex(Selection *selection) {
    if (InStepWithoutLock(selection)) return 1;
    if (!LockMailbox(selection->mailboxPath)) {
        DirCreateAll(selection->mailDirectory);
        if (!LockMailbox(selection->mailboxPath)) {
            LogNumbered(11250, {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath),
                                InsertNumber(0)});
            return 0;
        }
    }
    MailboxLockGuard held{selection->mailboxPath};
    return SyncUidIndexHeld(selection);
}

namespace {

// Whether a separator line begins at offset of the mailbox file.
int SeparatorAt(const char *mailboxPath, uint32_t offset) {
    FileCloser mailbox{FileOpen(mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    char start[5];
    uint32_t got = 0;
    return mailbox.file != kInvalidFile && FileSeek(mailbox.file, offset, kSeekBegin) == (int64_t)offset &&
           FileRead(mailbox.file, start, sizeof start, &got) && IsSeparatorLine(start, got);
}

// Reads the records after the first count of an index whose header counts
// header->count, checking that they follow last. Returns 1 when all were read.
int ReadRecordsAfter(FileHandle index, const IndexHeader *header, uint32_t count, const IndexRecord *last,
                     std::vector<IndexRecord> *added_r) {
    added_r->clear();
    if (header->count <= count) return 1;
    IndexRecordReader reader;
    if (!StartIndexRecords(&reader, index, count + 1)) return 0;
    IndexRecord previous = *last;
    for (uint32_t n = count + 1; n <= header->count; n++) {
        IndexRecord record;
        if (!NextIndexRecord(&reader, &record) || record.number != n || record.uid <= previous.uid ||
            record.offset <= previous.offset || record.offset >= header->coveredSize)
            return 0;
        added_r->push_back(record);
        previous = record;
    }
    return 1;
}

}  // namespace

int IndexMailAppendedBehind(Selection *selection, const FileIdentity *index, IndexHeader *header_r,
                            std::vector<IndexRecord> *added_r) {
    added_r->clear();
    if (selection->messageCount <= 0 || selection->mailboxSize <= 0) return 0;
    uint32_t count = (uint32_t)selection->messageCount;
    if (!LockMailbox(selection->mailboxPath)) return 0;
    MailboxLockGuard held{selection->mailboxPath};
    if (HasExpungeLeftovers(selection)) return 0;
    IndexHeader header{};
    IndexRecord last{};
    {
        FileCloser file{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
        FileIdentity now{};
        IndexRecordReader reader;
        if (file.file == kInvalidFile || !FileGetIdentity(file.file, &now) || !SameFileIdentity(&now, index) ||
            !ReadIndexHeader(file.file, &header) || header.formatMark != kIndexFormatMark || header.count != count ||
            header.coveredSize != (uint32_t)selection->mailboxSize ||
            FileSize(file.file) != (int64_t)kIndexWordSize * ((int64_t)count + 1) ||
            !StartIndexRecords(&reader, file.file, count) || !NextIndexRecord(&reader, &last) ||
            last.number != count || last.offset >= header.coveredSize || last.uid > header.lastUid)
            return 0;
    }
    uint32_t size = MailboxFileSize(selection->mailboxPath);
    if (size <= header.coveredSize || size > 0x7FFFFFFEu) return 0;
    // A file rewritten elsewhere has its messages in other places.
    if (!(count == 1 && last.offset == 0) && !SeparatorAt(selection->mailboxPath, last.offset)) return 0;
    int ok = IndexAppendedMail(selection, &header, &last);
    FileCloser file{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    ok = ok && file.file != kInvalidFile && ReadIndexHeader(file.file, header_r) &&
         header_r->formatMark == kIndexFormatMark && header_r->coveredSize == size &&
         header_r->count == (uint32_t)selection->messageCount && ReadRecordsAfter(file.file, header_r, count, &last, added_r);
    if (!ok) {
        // The whole synchronisation that follows starts from the view as it was.
        selection->messageCount = (int)count;
        ForgetToldFrom(&selection->told, count + 1);
        added_r->clear();
    }
    return ok;
}

int CreateEmptyMailbox(Selection *selection) {
    DirCreateAll(selection->mailDirectory);
    FileHandle mailbox = FileOpen(selection->mailboxPath, kAccessWrite, kShareReadWrite, kCreateNew);
    if (mailbox == kInvalidFile) return 0;  // it exists (a writer holds its lock), or cannot be made
    FileClose(mailbox);
    return SyncUidIndex(selection);
}

int IndexAsFirstSelection(Selection *selection, MissingMailbox missing) {
    if (!PathExists(selection->mailboxPath)) {
        if (missing != kMissingIsCreated) return 0;
        if (CreateEmptyMailbox(selection)) return 1;
        // Another session made it meanwhile: it is indexed as any mailbox file.
        if (!PathExists(selection->mailboxPath)) return 0;
    }
    return PathExists(selection->indexPath) || SyncUidIndex(selection);
}

namespace {

// A look at the index counts as inconsistent only when a fresh look under the
// lock finds the same: a network file system may fail a read once or serve a
// stale size for a moment, and a rebuild gives every message a new UID.
constexpr int kIndexLookAttempts = 3;
constexpr unsigned kIndexLookRetryMs = 100;

// What one look at the index and the mailbox file found, under the lock.
struct IndexLook {
    uint32_t size = 0;  // of the mailbox file
    FileIdentity identity{};
    int settled = 0;
    int checked = 0;  // the separators of the records kept were checked
    int left = 0;     // records behind the count, to be cut
    int missing = 0;  // there is no index file: nothing to look at again
    IndexHeader header{};
    IndexRecord last{};
};

// The mailbox file's size, 0 for a file that is not there. Returns 0 when it
// is there but could not be read.
int ReadMailboxSize(const char *path, uint32_t *size_r) {
    *size_r = 0;
    FileCloser file{FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (file.file == kInvalidFile) return !PathExists(path);
    int64_t size = FileSize(file.file);
    if (size < 0) return 0;
    // The index counts bytes in 32-bit words; a larger file reads as the largest it can describe.
    *size_r = size > 0xFFFFFFFELL ? 0xFFFFFFFEu : (uint32_t)size;
    return 1;
}

// Looks at the index against the mailbox file of look->size bytes. Returns an IndexVerdict.
int LookAtIndex(Selection *selection, IndexLook *look) {
    // Taken before any check of the file: see CheckedSeparators.
    look->settled = SettledIdentity(selection->mailboxPath, &look->identity);
    FileCloser index{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (index.file == kInvalidFile) {
        look->missing = !PathExists(selection->indexPath);
        return look->missing ? kIndexInconsistent : kIndexUnread;
    }
    int64_t indexSize = FileSize(index.file);
    if (indexSize < 0) return kIndexUnread;
    if (indexSize < (int64_t)kIndexWordSize) return kIndexInconsistent;  // a header cut short
    if (!ReadIndexHeader(index.file, &look->header)) return kIndexUnread;
    if (look->header.formatMark != kIndexFormatMark || look->header.coveredSize > look->size)
        return kIndexInconsistent;
    return ValidateRecords(selection, index.file, &look->header, &look->identity, look->settled, &look->last,
                           &look->checked, &look->left);
}

}  // namespace

int SyncUidIndexHeld(Selection *selection) {
    uint32_t base = 1;
    // What an interrupted expunge left is put right before the files are read.
    RecoverExpunge(selection);

    IndexLook look;
    int verdict = kIndexUnread;
    for (int attempt = 0; attempt < kIndexLookAttempts; attempt++) {
        if (attempt > 0) SleepMs(kIndexLookRetryMs);
        look = IndexLook{};
        if (!ReadMailboxSize(selection->mailboxPath, &look.size)) continue;
        if (look.size == 0) {
            ResetIndex(selection);
            return 1;
        }
        if (look.size == (uint32_t)selection->mailboxSize) return 1;
        verdict = LookAtIndex(selection, &look);
        if (verdict == kIndexValid || look.missing) break;
    }
    if (verdict == kIndexUnread) {
        StoreLogLine("(%1!08X!) the index of %2!s! could not be read; it is left as it is\r\n",
                     {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath)});
        return 0;
    }
    uint32_t size = look.size;
    FileIdentity identity = look.identity;
    int settled = look.settled;
    int checked = look.checked;
    int valid = verdict == kIndexValid;
    IndexHeader header = look.header;
    IndexRecord last = look.last;
    if (header.lastUid != 0) base = header.lastUid;
    selection->messageCount = (int)header.count;
    if (header.coveredSize != kCoveredSizeUnknown) selection->mailboxSize = (int)header.coveredSize;
    if (valid && look.left) {
        // The records a writer that died left behind the count go; the mail they describe is indexed again.
        FileHandle index = OpenWithRetry(selection, kIndexOpenWrite);
        if (index == kInvalidFile) return 0;
        int cut = CutIndexAfter(index, header.count);
        FileClose(index);
        if (!cut) return 0;
    }
    if (valid && header.coveredSize == size) return 1;

    if (valid) {
        IndexAppendedMail(selection, &header, &last);
    } else {
        LogNumbered(11269, {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath)});
        RebuildUidIndex(selection, base);
        checked = 1;  // every record comes from a scan of the file
    }

    FileHandle index = OpenWithRetry(selection, kIndexOpenRead);
    if (index == kInvalidFile) return 1;
    std::vector<IndexRecord> records;
    int haveHeader = ReadIndexHeader(index, &header);
    if (!ReadIndexRecords(index, &records)) haveHeader = 0;
    if (!haveHeader || header.formatMark != kIndexFormatMark || header.coveredSize != size ||
        (!records.empty() && records.front().offset != 0)) {
        FileClose(index);
        LogNumbered(11255, {InsertNumber(CurrentThreadId()), InsertText(selection->mailboxPath),
                            InsertNumber(header.coveredSize), InsertNumber(size),
                            InsertNumber(header.formatMark)});
        return 0;
    }
    selection->messageCount = (int)header.count;
    if (header.coveredSize != kCoveredSizeUnknown) selection->mailboxSize = (int)header.coveredSize;
    for (const IndexRecord &record : records) LoadReportedFlags(selection, &record);
    // Every offset was checked or found by a scan of the file in this state.
    FileIdentity after;
    if (settled && checked && SettledIdentity(selection->mailboxPath, &after) && SameFileIdentity(&identity, &after))
        RememberSeparators(selection->mailboxPath, &identity, RecordOffsets(records.data(), records.size()));
    ForgetToldFrom(&selection->told, header.count + 1);
    FileClose(index);
    return 1;
}

namespace {

// A whole index file read at once, into storage kept by the thread: nothing
// in it is zeroed first, every byte is overwritten by the read.
struct IndexBytes {
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;
    size_t size = 0;
};

// Makes room for size bytes, the storage kept when it holds them already.
// Returns 0 when it could not grow.
int HoldIndexBytes(IndexBytes *bytes, size_t size) {
    if (size <= bytes->capacity) return 1;
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[size]);
    if (!grown) return 0;
    bytes->data = std::move(grown);
    bytes->capacity = size;
    return 1;
}

// Reads the whole of an open index into bytes, its words in host order.
// Returns 1 when read (a file cut meanwhile gives what was there).
int ReadWholeIndex(FileHandle index, IndexBytes *bytes) {
    bytes->size = 0;
    int64_t size = FileSize(index);
    if (size < 0 || size > 0x7FFFFFFF || FileSeek(index, 0, kSeekBegin) != 0) return 0;
    if (!HoldIndexBytes(bytes, (size_t)size)) return 0;
    while (bytes->size < (size_t)size) {
        uint32_t got = 0;
        if (!FileRead(index, bytes->data.get() + bytes->size, (uint32_t)((size_t)size - bytes->size), &got)) return 0;
        if (got == 0) break;
        bytes->size += got;
    }
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t at = 0; at + kIndexWordSize <= bytes->size; at += kIndexWordSize) {
            uint32_t words[8];
            DecodeIndexWords(bytes->data.get() + at, words);
            memcpy(bytes->data.get() + at, words, sizeof words);
        }
    }
    return 1;
}

// The index bytes the session's selection last checked in full against
// the mailbox file, settled then with the identity kept here. While both
// read the same again, every record is known to pass the same checks and
// the told table of tableOwner, untouched since, holds what loading gives.
struct SelectionMemo {
    int known = 0;
    std::string mailboxPath;
    std::string indexPath;
    FileIdentity mailbox{};
    IndexBytes index;
    // The index file's identity when those bytes were last found in it,
    // settled then: while it reads the same, so do the bytes.
    FileIdentity indexIdentity{};
    int indexIdentityKnown = 0;
    const Selection *tableOwner = nullptr;
    uint64_t tableChanges = 0;
    // The counts of those records, valid for the header's accessTime in them.
    int counted = 0;
    SelectionCounts counts{};
    // A mailbox selected once only is not kept: most sessions select one
    // mailbox once, and the copy would cost them time and memory for nothing.
    std::string selectedOnce;
};

// The index bytes the session's last selection loaded its told table
// and counts from, while selection's view still stands on them.
struct LoadedSelection {
    const Selection *selection = nullptr;
    uint64_t tableChanges = 0;
    IndexBytes bytes;
    IndexBytes again;  // the index read once more, to be compared
    // The header and the index's identity at that read; the bytes themselves
    // are in bytes, or only in the memo when its identity vouched for them.
    IndexHeader header{};
    FileIdentity indexIdentity{};
    int indexSettled = 0;
    int bytesHeld = 0;
};

// The mailbox of the session's last selection found without a lock file
// or the work files of an interrupted expunge, while their folder had gone
// unwritten for a while: any name made there since moves its write time.
struct AbsentTraces {
    int known = 0;
    std::string mailboxPath;
    std::string indexPath;
    std::string popPath;
    FileTime folderWrite = 0;
};

}  // namespace

// What the store keeps of its session's last looks at its mailboxes.
struct SelectionCache {
    SelectionMemo memo;
    LoadedSelection loaded;
    AbsentTraces absent;
};

void SelectionCacheRelease::operator()(SelectionCache *cache) const { delete cache; }

namespace {

// The selection's cache, made at its first use; null when there was no memory for it.
SelectionCache *CacheOf(const Selection *selection) {
    if (!selection->cache) selection->cache.reset(new (std::nothrow) SelectionCache);
    return selection->cache.get();
}

// Whether the memo was made for selection's mailbox and index, the mailbox file as it is now.
int MemoIsFor(const Selection *selection, const FileIdentity *mailbox) {
    const SelectionMemo &memo = selection->cache->memo;
    return memo.known && memo.mailboxPath == selection->mailboxPath && memo.indexPath == selection->indexPath &&
           SameFileIdentity(&memo.mailbox, mailbox);
}

int MemoHolds(const Selection *selection, const FileIdentity *mailbox, const IndexBytes *bytes) {
    const SelectionMemo &memo = selection->cache->memo;
    return MemoIsFor(selection, mailbox) && memo.index.size == bytes->size &&
           memcmp(memo.index.data.get(), bytes->data.get(), bytes->size) == 0;
}

void RememberSelection(const Selection *selection, const FileIdentity *mailbox, const IndexBytes *bytes) {
    SelectionMemo &memo = selection->cache->memo;
    memo.known = 0;
    if (!HoldIndexBytes(&memo.index, bytes->size)) return;
    memcpy(memo.index.data.get(), bytes->data.get(), bytes->size);
    memo.index.size = bytes->size;
    memo.mailboxPath = selection->mailboxPath;
    memo.indexPath = selection->indexPath;
    memo.mailbox = *mailbox;
    memo.indexIdentityKnown = 0;
    memo.counted = 0;
    memo.known = 1;
}

// Notes the identity the index had when its bytes were found to be the memo's.
void VouchForMemo(SelectionMemo *memo_r, const FileIdentity *index, int settled) {
    SelectionMemo &memo = *memo_r;
    memo.indexIdentityKnown = memo.known && settled;
    if (memo.indexIdentityKnown) memo.indexIdentity = *index;
}

// Whether the memo stands for this index without reading it: the mailbox
// file and the index have the settled identities of the last full look.
int MemoVouches(const Selection *selection, const FileIdentity *mailbox, const FileIdentity *index, int settled) {
    const SelectionMemo &memo = selection->cache->memo;
    return settled && memo.indexIdentityKnown && MemoIsFor(selection, mailbox) &&
           SameFileIdentity(&memo.indexIdentity, index) && memo.index.size >= kIndexWordSize;
}

// Whether the told table is the one loaded from the memo's records: nothing
// changed it since, and its ends hold those records (a table made afresh at
// the same place holds zeros).
int TableFromMemo(const Selection *selection, const IndexRecord *records, size_t count) {
    const SelectionMemo &memo = selection->cache->memo;
    return memo.tableOwner == selection && memo.tableChanges == ToldTableChanges() &&
           (count == 0 || (ToldUid(&selection->told, 1) == records[0].uid &&
                           ToldUid(&selection->told, (uint32_t)count) == records[count - 1].uid));
}

// RECENT, UNSEEN and its first message over the first count records.
void CountRecords(const IndexHeader *header, const IndexRecord *records, size_t count, SelectionCounts *counts_r) {
    uint32_t recent = 0, unseen = 0, firstUnseen = 0;
    for (size_t i = 0; i < count; i++) {
        const IndexRecord &record = records[i];
        recent += record.internalDate == 0 || header->accessTime < record.internalDate;
        if (!(record.flags & kFlagSeen)) {
            if (unseen == 0) firstUnseen = (uint32_t)i + 1;
            unseen++;
        }
    }
    counts_r->recent = recent;
    counts_r->unseen = unseen;
    counts_r->firstUnseen = firstUnseen;
}

// The folder part of path, up to its last separator; empty when it has none.
std::string_view DirectoryPart(std::string_view path) {
    size_t end = path.find_last_of("\\/");
    return end == std::string_view::npos ? std::string_view() : path.substr(0, end);
}


// Whether the folder's write time is old enough that a later change moves it.
int FolderTimeSettled(FileTime written) {
    constexpr FileTime kSettledTicks = 1000000;  // 100 ms in 100 ns ticks
    FileTime now = FileTimeNow();
    return now > written && now - written > kSettledTicks;
}

// The last part of path, after its last separator.
std::string_view NamePart(std::string_view path) {
    size_t end = path.find_last_of("\\/");
    return end == std::string_view::npos ? path : path.substr(end + 1);
}

// The expunge's work file name made from path, its last three characters replaced.
std::string WorkFileName(std::string_view path, const char *ending) {
    return path.size() < 3 ? std::string() : std::string(NamePart(path.substr(0, path.size() - 3))) + ending;
}

// Looks for the lock file and an interrupted expunge's work files, all in
// folder, with one listing of the names that begin as the mailbox's does
// (up to its extension) in place of a lookup per name: a name not found in
// its own spelling is looked up again without case, a folder read each time.
// Returns 1 when the listing shows nothing but the mailbox and its index, 0
// when something else is there or the names do not share that beginning.
int ListedNone(const Selection *selection, const char *lockName, std::string_view folder) {
    std::string_view mailboxName = NamePart(selection->mailboxPath);
    size_t dot = mailboxName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return 0;
    std::string_view stem = mailboxName.substr(0, dot + 1);
    std::string pop = selection->popPath[0] != '\0' ? std::string(NamePart(selection->popPath))
                                                     : WorkFileName(selection->mailboxPath, "POP");
    std::string newIndex = WorkFileName(selection->indexPath, "nui");
    std::string_view indexName = NamePart(selection->indexPath);
    for (std::string_view name : {std::string_view(NamePart(lockName)), std::string_view(pop),
                                  std::string_view(newIndex), indexName})
        if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return 0;
    // Wildcards in the name only widen the listing.
    std::string pattern(folder);
    pattern += selection->mailboxPath[folder.size()];
    pattern += stem;
    pattern += '*';
    FindData entry;
    FindHandle find = DirFindFirst(pattern.c_str(), &entry);
    if (find == kInvalidFind) return 0;
    // The parse cache file beside the index tells of no writer either.
    char cachePath[kMaxPath + 8];
    std::string_view cacheName;
    if (ParseCachePathFor(selection->mailboxPath, cachePath, sizeof cachePath)) cacheName = NamePart(cachePath);
    int none = 1;
    do {
        if (!EqualNoCase(entry.name, mailboxName) && !EqualNoCase(entry.name, indexName) &&
            (cacheName.empty() || !EqualNoCase(entry.name, cacheName)))
            none = 0;
    } while (none && DirFindNext(find, &entry));
    DirFindClose(find);
    return none;
}

// Returns 1 when no writer is at work on the mailbox: no lock file, nothing
// an interrupted expunge left. Every one of those names lies in the mailbox's
// folder, so an unmoved folder spares looking for them one by one.
int NoWriterTraces(Selection *selection) {
    char lockName[kMaxPath + 8];
    if (!LockFileName(selection->mailboxPath, lockName, sizeof lockName)) return 0;
    std::string_view folder = DirectoryPart(selection->mailboxPath);
    int oneFolder = !folder.empty() && DirectoryPart(lockName) == folder &&
                    DirectoryPart(selection->indexPath) == folder &&
                    (selection->popPath[0] == '\0' || DirectoryPart(selection->popPath) == folder);
    FileTime folderWrite = 0;
    std::string folderPath(folder);
    int timed = oneFolder && PathGetTimes(folderPath.c_str(), nullptr, &folderWrite);
    SelectionCache *cache = CacheOf(selection);
    AbsentTraces spare;  // without a cache nothing is remembered
    AbsentTraces &absent = cache != nullptr ? cache->absent : spare;
    if (timed && absent.known && absent.folderWrite == folderWrite && absent.mailboxPath == selection->mailboxPath &&
        absent.indexPath == selection->indexPath && absent.popPath == selection->popPath)
        return 1;
    absent.known = 0;
    if (!(oneFolder && ListedNone(selection, lockName, folder)) &&
        (PathExists(lockName) || HasExpungeLeftovers(selection)))
        return 0;
    // Timed before the names were looked for: one made meanwhile moved it past this.
    if (timed && FolderTimeSettled(folderWrite)) {
        absent.mailboxPath = selection->mailboxPath;
        absent.indexPath = selection->indexPath;
        absent.popPath = selection->popPath;
        absent.folderWrite = folderWrite;
        absent.known = 1;
    }
    return 1;
}

// InStepWithoutLock for a selection, the told table cleared and loaded
// afresh, with its counts from the same read of the index.
int SelectInStep(Selection *selection, SelectionCounts *counts_r) {
    if (!NoWriterTraces(selection)) return 0;
    FileIdentity identity;
    int settled = 0;
    if (!ReadMailboxIdentity(selection->mailboxPath, &identity, &settled) || identity.size == 0 ||
        identity.size > 0xFFFFFFFEull)
        return 0;
    SelectionCache *cache = CacheOf(selection);
    if (cache == nullptr) return 0;
    FileCloser index{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    LoadedSelection &loaded = cache->loaded;
    loaded.selection = nullptr;
    loaded.bytesHeld = 0;
    if (index.file == kInvalidFile) return 0;
    FileIdentity indexIdentity{};
    int indexSettled = FileGetIdentity(index.file, &indexIdentity) && FileIdentitySettled(&indexIdentity);
    // An index unchanged since the memo's look is not read again.
    int vouched = MemoVouches(selection, &identity, &indexIdentity, settled && indexSettled);
    IndexBytes &bytes = loaded.bytes;
    if (!vouched) {
        if (!ReadWholeIndex(index.file, &bytes) || bytes.size < kIndexWordSize) return 0;
        loaded.bytesHeld = 1;
    }
    const IndexBytes &source = vouched ? cache->memo.index : bytes;
    IndexHeader header;
    memcpy(&header, source.data.get(), sizeof header);
    if (header.formatMark != kIndexFormatMark || header.coveredSize != (uint32_t)identity.size) return 0;
    const IndexRecord *records = reinterpret_cast<const IndexRecord *>(source.data.get() + kIndexWordSize);
    size_t recordCount = (source.size - kIndexWordSize) / kIndexWordSize;
    loaded.header = header;
    loaded.indexIdentity = indexIdentity;
    loaded.indexSettled = indexSettled;

    int known = vouched || (settled && MemoHolds(selection, &identity, &bytes));
    if (known && !vouched) VouchForMemo(&cache->memo, &indexIdentity, indexSettled);
    if (known) {
        if (!TableFromMemo(selection, records, recordCount)) {
            ClearToldTable(&selection->told);
            for (size_t i = 0; i < recordCount; i++) LoadReportedFlags(selection, &records[i]);
            ForgetToldFrom(&selection->told, (uint32_t)recordCount + 1);
        }
    } else {
        cache->memo.known = 0;
        ClearToldTable(&selection->told);
        IndexRecord last;
        int checked = 0;
        if (CheckRecords(selection, (int64_t)bytes.size, &header, records, recordCount, &identity, settled, &last,
                         &checked) != kIndexValid)
            return 0;
        if (settled && checked) {
            if (cache->memo.selectedOnce == selection->mailboxPath) {
                RememberSelection(selection, &identity, &bytes);
                VouchForMemo(&cache->memo, &indexIdentity, indexSettled);
            } else {
                cache->memo.selectedOnce = selection->mailboxPath;
            }
        }
    }
    selection->messageCount = (int)header.count;
    selection->mailboxSize = (int)header.coveredSize;
    counts_r->haveIndex = 1;
    counts_r->accessTime = header.accessTime;
    counts_r->validity = IndexUidValidity(index.file);
    counts_r->nextUid = header.lastUid + 1;
    SelectionMemo &memo = cache->memo;
    if (known && memo.counted) {
        counts_r->recent = memo.counts.recent;
        counts_r->unseen = memo.counts.unseen;
        counts_r->firstUnseen = memo.counts.firstUnseen;
    } else {
        CountRecords(&header, records, recordCount, counts_r);
        // The bytes compared include the header, accessTime too: the counts hold while they do.
        memo.counts = *counts_r;
        memo.counted = memo.known;
    }
    cache->memo.tableOwner = selection;
    cache->memo.tableChanges = ToldTableChanges();
    loaded.selection = selection;
    loaded.tableChanges = cache->memo.tableChanges;
    return 1;
}

// The counts of a selection synchronised the general way, from the index as it is now.
void CountSelection(Selection *selection, SelectionCounts *counts_r) {
    FileHandle index = OpenWithRetry(selection, kIndexOpenRead);
    if (index == kInvalidFile) return;
    IndexHeader header;
    ReadIndexHeader(index, &header);
    counts_r->validity = IndexUidValidity(index);
    counts_r->nextUid = header.lastUid + 1;
    std::vector<IndexRecord> records;
    ReadIndexRecords(index, &records);
    FileClose(index);
    size_t count = records.size() < (size_t)selection->messageCount ? records.size() : (size_t)selection->messageCount;
    counts_r->haveIndex = 1;
    counts_r->accessTime = header.accessTime;
    CountRecords(&header, records.data(), count, counts_r);
}

}  // namespace

int SyncSelectedIndex(Selection *selection, SelectionCounts *counts_r) {
    *counts_r = SelectionCounts{};
    if (SelectInStep(selection, counts_r)) return 1;
    // Nothing loaded stands for the view now; a failed selection never reaches
    // SelectionStillCurrent, so the bytes read go here, not there.
    SelectionCache *cache = CacheOf(selection);
    if (cache != nullptr) cache->loaded = LoadedSelection{};
    *counts_r = SelectionCounts{};
    selection->messageCount = 0;
    selection->mailboxSize = 0;
    ClearToldTable(&selection->told);
    if (!SyncUidIndex(selection)) return 0;
    CountSelection(selection, counts_r);
    if (cache != nullptr) cache->memo.selectedOnce = selection->mailboxPath;
    return 1;
}

void StampSelectedIndex(Selection *selection, const SelectionCounts *counts) {
    // A header that holds this second already would be written with the same bytes.
    if (counts->haveIndex && counts->accessTime == IndexTimeNow()) return;
    IndexHeader written;
    if (!StampAccessTimeHeader(selection, &written)) return;
    if (!selection->cache) return;
    SelectionMemo &memo = selection->cache->memo;
    if (!memo.known || memo.indexPath != selection->indexPath || memo.index.size < kIndexWordSize) return;
    IndexHeader &kept = *reinterpret_cast<IndexHeader *>(memo.index.data.get());
    IndexHeader stamped = kept;
    stamped.accessTime = written.accessTime;
    // The stamp rewrote only the header: the records kept still stand for the file.
    if (memcmp(&stamped, &written, sizeof written) == 0) {
        // RECENT depends on accessTime: counted again at the next selection.
        memo.counted = memo.counted && stamped.accessTime == kept.accessTime;
        kept = stamped;
        memo.indexIdentityKnown = 0;  // the write gave the file a new identity
    } else {
        memo.known = 0;
    }
}

int SelectionStillCurrent(Selection *selection) {
    SelectionCache *cache = selection->cache.get();
    if (cache == nullptr) return 0;
    LoadedSelection &loaded = cache->loaded;
    // The buffers go with the look: an idle session holds no copy of its index.
    struct Release {
        LoadedSelection &loaded;
        ~Release() {
            loaded.selection = nullptr;
            loaded.bytes = IndexBytes{};
            loaded.again = IndexBytes{};
        }
    } release{loaded};
    if (loaded.selection != selection || loaded.tableChanges != ToldTableChanges()) return 0;
    const IndexHeader &header = loaded.header;
    if (header.count != (uint32_t)selection->messageCount || header.coveredSize != (uint32_t)selection->mailboxSize)
        return 0;
    FileIdentity mailbox;
    int settled = 0;
    if (!ReadMailboxIdentity(selection->mailboxPath, &mailbox, &settled) || mailbox.size != header.coveredSize)
        return 0;
    FileCloser index{FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting)};
    if (index.file == kInvalidFile) return 0;
    // An index whose settled identity stands was not written since the read.
    FileIdentity now{};
    if (loaded.indexSettled && FileGetIdentity(index.file, &now) && SameFileIdentity(&now, &loaded.indexIdentity))
        return 1;
    // The bytes read then: held, or the memo's when its identity vouched for them.
    const IndexBytes *then = loaded.bytesHeld ? &loaded.bytes : nullptr;
    if (then == nullptr && cache->memo.known && cache->memo.indexPath == selection->indexPath)
        then = &cache->memo.index;
    IndexBytes &again = loaded.again;
    if (then == nullptr || then->size < kIndexWordSize || !ReadWholeIndex(index.file, &again) ||
        again.size != then->size)
        return 0;
    IndexHeader reread;
    memcpy(&reread, again.data.get(), sizeof reread);
    // A change report reads the count, the covered size and the records; accessTime moved with the stamp.
    return reread.count == header.count && reread.coveredSize == header.coveredSize &&
           memcmp(again.data.get() + kIndexWordSize, then->data.get() + kIndexWordSize,
                  again.size - kIndexWordSize) == 0;
}
