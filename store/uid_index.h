// The UID index beside each mailbox file: a 32-byte header and one 32-byte
// record per message, all words unsigned 32-bit little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "store/selection.h"

constexpr uint32_t kIndexFormatMark = 300;
constexpr uint32_t kIndexWordSize = 32;
constexpr uint32_t kCoveredSizeUnknown = 0xFFFFFFFF;

enum : uint32_t {
    kFlagSeen = 0x01,
    kFlagAnswered = 0x02,
    kFlagDeleted = 0x04,
    kFlagAttached = 0x08,
    kFlagDraft = 0x10,
    kFlagFlagged = 0x20,
};

struct IndexHeader {
    uint32_t count;         // number of records
    uint32_t coveredSize;   // bytes of the mailbox file the records describe
    uint32_t lastUid;       // highest UID given so far
    uint32_t modifiedTime;  // last change to the messages, seconds since 1970
    uint32_t formatMark;    // always kIndexFormatMark
    uint32_t reserved1;
    uint32_t reserved2;     // left as found by every writer
    uint32_t accessTime;    // last selection or flag change by a client
};

struct IndexRecord {
    uint32_t number;        // sequence number, from 1
    uint32_t offset;        // byte offset of the separator line
    uint32_t uid;
    uint32_t internalDate;  // when the message entered the index
    uint32_t lineCount;     // lines as stored, separator line included
    uint32_t flags;         // kFlag* bits
    uint32_t reserved1;
    uint32_t reserved2;
};

static_assert(sizeof(IndexHeader) == kIndexWordSize && sizeof(IndexRecord) == kIndexWordSize);
static_assert(offsetof(IndexHeader, formatMark) == 16 && offsetof(IndexHeader, accessTime) == 28);
static_assert(offsetof(IndexRecord, uid) == 8 && offsetof(IndexRecord, flags) == 20);

// The eight words of a header or record in file order, and back.
void EncodeIndexWords(const uint32_t words[8], unsigned char bytes_r[32]);
void DecodeIndexWords(const unsigned char bytes[32], uint32_t words_r[8]);
void EncodeIndexHeader(const IndexHeader *header, unsigned char bytes_r[32]);
void DecodeIndexHeader(const unsigned char bytes[32], IndexHeader *header_r);
void EncodeIndexRecord(const IndexRecord *record, unsigned char bytes_r[32]);
void DecodeIndexRecord(const unsigned char bytes[32], IndexRecord *record_r);

// Reads the header at byte 0. Returns 1 when all 32 bytes were read, else 0
// with header_r zeroed.
int ReadIndexHeader(FileHandle index, IndexHeader *header_r);
// Writes the header at byte 0. Returns 1 when all 32 bytes were written.
int WriteIndexHeader(FileHandle index, const IndexHeader *header);
// Writes record n (from 1) at byte 32 * n. Returns 1 when all 32 bytes were written.
int WriteIndexRecordAt(FileHandle index, uint32_t n, const IndexRecord *record);

// Writes count records as records n (from 1) onward with one write. Returns 1
// when every byte was written.
int WriteIndexRecordsAt(FileHandle index, uint32_t n, const IndexRecord *records, size_t count);

// Reads the records of an open index in order, a block at a time.
struct IndexRecordReader {
    FileHandle file;
    uint32_t have;   // bytes in block
    uint32_t used;   // bytes of block already handed out
    unsigned char block[4096];
};
// Positions the reader at record n (from 1). Returns 1 when the position was set.
int StartIndexRecords(IndexRecordReader *reader, FileHandle index, uint32_t n);
// Returns 1 with the next whole record; 0 at the end or before a partial record.
int NextIndexRecord(IndexRecordReader *reader, IndexRecord *record_r);

// Reads every whole record of an open index, from record 1 to its end, with
// one read. Returns 1 when read (records_r may be empty), 0 when reading failed.
int ReadIndexRecords(FileHandle index, std::vector<IndexRecord> *records_r);

// Beyond this many records a buffer a thread keeps from one command to the
// next goes back after it, so that an idle session does not sit on a huge
// mailbox's worth of memory.
constexpr size_t kKeptRecordBuffer = 32768;

// Frees buffer when it grew past kKeptRecordBuffer entries.
template <typename T>
void ReleaseLargeBuffer(std::vector<T> *buffer) {
    if (buffer->capacity() > kKeptRecordBuffer) std::vector<T>().swap(*buffer);
}

// Reads record index (from 0; -1 for the header) of the selected mailbox's
// index into record_r. Returns the record's flags; 0 when the index cannot be
// opened or read.
uint32_t ReadIndexRecord(Selection *selection, int index, IndexRecord *record_r);
// Returns the uid of the first record of an open index, 0xFFFFFFFF when it has none.
uint32_t FirstRecordUid(FileHandle index);
// Sets the selected mailbox's accessTime to now. Returns 1 when the header was rewritten.
int StampAccessTime(Selection *selection);
// StampAccessTime that also gives the header as written (zeroed when not written).
int StampAccessTimeHeader(Selection *selection, IndexHeader *written_r);
// Returns 1 when the mailbox changed since a client last looked (accessTime <
// modifiedTime) or its index cannot be read; 0 otherwise.
int IsMailboxMarked(const char *mailboxPath);
// Returns the UIDVALIDITY of an open index: its creation time as MS-DOS time
// word * 65536 + date word; 0 when the time cannot be read or has no DOS form.
uint32_t IndexUidValidity(FileHandle index);
// Gives index to the creation time, and so the UIDVALIDITY, of from: a new
// index file that replaces another (expunge) keeps the UIDs valid. Returns 1 when set.
int CarryUidValidity(FileHandle from, FileHandle to);
// The DOS form of a time in seconds since 1970 (UTC). Returns 0 outside 1980-2107.
uint32_t DosTimeValue(int64_t unixSeconds);
// Places the index path of a mailbox file path in out: the extension replaced
// by "uid", or ".uid" added. Returns 1 when it fit.
int IndexPathFor(const char *mailboxPath, char *out, size_t size);
// The current time in seconds since 1970, as the index stores it.
uint32_t IndexTimeNow();
