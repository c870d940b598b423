/*
 * Reads and writes the UID index of a mailbox: a 32-byte header followed by 32-byte records, so
 * slot n starts at byte 32 * n and slot 0 is the header. Fields are stored as little-endian words
 * whatever the host. Functions for a header or single record seek first and demand all 32 bytes,
 * while an IndexRecordReader reads on from the handle's position, so nothing else may move that
 * handle between StartIndexRecords and the last NextIndexRecord. The header's times decide whether
 * a mailbox is marked; the UID validity comes from the file's creation time, not from its content.
 */
#include "store/uid_index.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "platform/text.h"

void EncodeIndexWords(const uint32_t words[8], unsigned char bytes_r[32]) {
    // On a little-endian host the words are the bytes: one copy of the record.
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(bytes_r, words, 32);
        return;
    }
    for (int w = 0; w < 8; w++)
        for (int b = 0; b < 4; b++) bytes_r[4 * w + b] = (unsigned char)(words[w] >> (8 * b));
}

void DecodeIndexWords(const unsigned char bytes[32], uint32_t words_r[8]) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(words_r, bytes, 32);
        return;
    }
    for (int w = 0; w < 8; w++) {
        uint32_t value = 0;
        for (int b = 0; b < 4; b++) value |= (uint32_t)bytes[4 * w + b] << (8 * b);
        words_r[w] = value;
    }
}

void EncodeIndexHeader(const IndexHeader *h, unsigned char bytes_r[32]) {
    if constexpr (std::endian::native == std::endian::little) {
        // The whole copy needs IndexHeader to lie in memory exactly as its 32 bytes lie in the
        // file; moving or adding a field changes the file format.
        memcpy(bytes_r, h, 32);
        return;
    }
    uint32_t words[8] = {h->count,      h->coveredSize, h->lastUid,   h->modifiedTime,
                         h->formatMark, h->reserved1,   h->reserved2, h->accessTime};
    EncodeIndexWords(words, bytes_r);
}

void DecodeIndexHeader(const unsigned char bytes[32], IndexHeader *h) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(h, bytes, 32);
        return;
    }
    uint32_t w[8];
    DecodeIndexWords(bytes, w);
    *h = IndexHeader{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

void EncodeIndexRecord(const IndexRecord *r, unsigned char bytes_r[32]) {
    if constexpr (std::endian::native == std::endian::little) {
        // The same holds for IndexRecord, and the bulk functions below depend on it too, since
        // they move whole arrays of records.
        memcpy(bytes_r, r, 32);
        return;
    }
    uint32_t words[8] = {r->number,    r->offset, r->uid,       r->internalDate,
                         r->lineCount, r->flags,  r->reserved1, r->reserved2};
    EncodeIndexWords(words, bytes_r);
}

void DecodeIndexRecord(const unsigned char bytes[32], IndexRecord *r) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(r, bytes, 32);
        return;
    }
    uint32_t w[8];
    DecodeIndexWords(bytes, w);
    *r = IndexRecord{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
}

// Reads exactly 32 bytes at position. Returns 1 when all arrived.
static int ReadWordsAt(FileHandle file, int64_t position, unsigned char bytes_r[32]) {
    if (FileSeek(file, position, kSeekBegin) != position) return 0;
    uint32_t got = 0;
    // A read near the end of the file can succeed with fewer bytes, so the count is checked as
    // well.
    return FileRead(file, bytes_r, kIndexWordSize, &got) && got == kIndexWordSize;
}

static int WriteWordsAt(FileHandle file, int64_t position, const unsigned char bytes[32]) {
    if (FileSeek(file, position, kSeekBegin) != position) return 0;
    uint32_t wrote = 0;
    return FileWrite(file, bytes, kIndexWordSize, &wrote) && wrote == kIndexWordSize;
}

int ReadIndexHeader(FileHandle index, IndexHeader *header_r) {
    unsigned char bytes[32];
    if (!ReadWordsAt(index, 0, bytes)) {
        *header_r = IndexHeader{};
        return 0;
    }
    DecodeIndexHeader(bytes, header_r);
    return 1;
}

int WriteIndexHeader(FileHandle index, const IndexHeader *header) {
    unsigned char bytes[32];
    EncodeIndexHeader(header, bytes);
    return WriteWordsAt(index, 0, bytes);
}

int WriteIndexRecordAt(FileHandle index, uint32_t n, const IndexRecord *record) {
    unsigned char bytes[32];
    EncodeIndexRecord(record, bytes);
    // Record slots start at 1, at byte 32. The multiplication is done in 64 bits because slot
    // 134217728 already lies at 4 GiB.
    return WriteWordsAt(index, (int64_t)kIndexWordSize * n, bytes);
}

int WriteIndexRecordsAt(FileHandle index, uint32_t n, const IndexRecord *records, size_t count) {
    uint64_t total = (uint64_t)count * kIndexWordSize;
    // FileWrite takes a 32-bit length, so one call holds at most 134217727 records; a larger batch
    // is refused before anything is written.
    if (total > 0xFFFFFFFFu) return 0;
    int64_t position = (int64_t)kIndexWordSize * n;
    if (FileSeek(index, position, kSeekBegin) != position) return 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(records);
    // A little-endian host writes the records as they lie in memory.
    std::vector<unsigned char> encoded;
    if constexpr (std::endian::native != std::endian::little) {
        encoded.resize((size_t)total);
        for (size_t at = 0; at < count; at++) EncodeIndexRecord(&records[at], encoded.data() + at * kIndexWordSize);
        bytes = encoded.data();
    }
    uint32_t wrote = 0;
    return FileWrite(index, bytes, (uint32_t)total, &wrote) && wrote == total;
}

int StartIndexRecords(IndexRecordReader *reader, FileHandle index, uint32_t n) {
    // Dropping the buffered bytes lets a reader be started again at another slot; n is 1 for the
    // first record.
    reader->file = index;
    reader->have = 0;
    reader->used = 0;
    int64_t position = (int64_t)kIndexWordSize * n;
    return FileSeek(index, position, kSeekBegin) == position;
}

int NextIndexRecord(IndexRecordReader *reader, IndexRecord *record_r) {
    // The bytes from used to have are read but not yet handed out. When less than a record is
    // left, it moves to the front and the next read is added behind it: of 100 bytes, three
    // records take 96 and the last 4 begin the fourth.
    if (reader->have - reader->used < kIndexWordSize) {
        uint32_t left = reader->have - reader->used;
        memmove(reader->block, reader->block + reader->used, left);
        reader->have = left;
        reader->used = 0;
        while (reader->have < kIndexWordSize) {
            uint32_t got = 0;
            // The end of the file and a failed read both end the sequence with 0, and a partial
            // record at the end is not returned.
            if (!FileRead(reader->file, reader->block + reader->have,
                          (uint32_t)sizeof reader->block - reader->have, &got) ||
                got == 0)
                return 0;
            reader->have += got;
        }
    }
    DecodeIndexRecord(reader->block + reader->used, record_r);
    reader->used += kIndexWordSize;
    return 1;
}

int ReadIndexRecords(FileHandle index, std::vector<IndexRecord> *records_r) {
    int64_t size = FileSize(index);
    if (size < 0 || FileSeek(index, kIndexWordSize, kSeekBegin) != kIndexWordSize) {
        records_r->clear();
        return 0;
    }
    // A file no longer than its header has no records, which is a success, unlike the cleared
    // vector with 0 above.
    if (size <= kIndexWordSize) {
        records_r->clear();
        return 1;
    }
    // The division drops an incomplete record at the end: 100 bytes hold the header, two records
    // and 4 bytes that are ignored.
    uint64_t wanted = (uint64_t)(size - kIndexWordSize) / kIndexWordSize;
    // Every record is read over: a vector kept from an index of the same size is not cleared first.
    records_r->resize((size_t)wanted);
    // The records land straight in the vector; on a big-endian host they are decoded in place after.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(records_r->data());
    uint64_t total = wanted * kIndexWordSize, have = 0;
    while (have < total) {
        uint64_t left = total - have;
        // FileRead takes a 32-bit length, so a large index arrives in pieces of at most 1 GiB.
        uint32_t want = left < 0x40000000 ? (uint32_t)left : 0x40000000;
        uint32_t got = 0;
        if (!FileRead(index, bytes + have, want, &got)) {
            records_r->clear();
            return 0;
        }
        if (got == 0) break;  // the file was cut meanwhile: the whole records read so far count
        have += got;
    }
    // If only 70 of 96 bytes came, two records stay and the partly filled third is cut off.
    records_r->resize((size_t)(have / kIndexWordSize));
    if constexpr (std::endian::native != std::endian::little) {
        for (IndexRecord &record : *records_r) {
            unsigned char raw[32];
            memcpy(raw, &record, sizeof raw);
            DecodeIndexRecord(raw, &record);
        }
    }
    return 1;
}

uint32_t ReadIndexRecord(Selection *selection, int index, IndexRecord *record_r) {
    *record_r = IndexRecord{};
    // Index -1 is allowed and reads the header's slot; anything lower would give a negative
    // position.
    if (index < -1) return 0;
    FileHandle file = FileOpen(selection->indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    unsigned char bytes[32];
    int ok = ReadWordsAt(file, (int64_t)kIndexWordSize * (index + 1), bytes);
    FileClose(file);
    if (!ok) return 0;
    DecodeIndexRecord(bytes, record_r);
    // A record without flags also returns 0, so a caller tells it from a failure by record_r,
    // which stays zeroed when nothing was read.
    return record_r->flags;
}

uint32_t FirstRecordUid(FileHandle index) {
    unsigned char bytes[32];
    // With no complete first record the result is the highest 32-bit value, distinct from the 0 of
    // a zeroed record.
    if (!ReadWordsAt(index, kIndexWordSize, bytes)) return 0xFFFFFFFF;
    IndexRecord record;
    DecodeIndexRecord(bytes, &record);
    return record.uid;
}

uint32_t IndexTimeNow() { return (uint32_t)FileTimeToUnixSeconds(FileTimeNow()); }

int StampAccessTime(Selection *selection) {
    IndexHeader written;
    return StampAccessTimeHeader(selection, &written);
}

int StampAccessTimeHeader(Selection *selection, IndexHeader *written_r) {
    *written_r = IndexHeader{};
    FileHandle file = FileOpen(selection->indexPath, kAccessReadWrite, kShareRead, kOpenExisting);
    if (file == kInvalidFile) return 0;
    IndexHeader header;
    int ok = ReadIndexHeader(file, &header);
    if (ok) {
        // Only this field changes; the header is written back with the other words as they were
        // just read.
        header.accessTime = IndexTimeNow();
        ok = WriteIndexHeader(file, &header);
    }
    FileClose(file);
    // The caller sees the header only once it is in the file; after a failure written_r stays
    // zeroed.
    if (ok) *written_r = header;
    return ok;
}

int IsMailboxMarked(const char *mailboxPath) {
    char indexPath[256];
    // Whatever keeps the index from being read counts as marked.
    if (!IndexPathFor(mailboxPath, indexPath, sizeof indexPath)) return 1;
    FileHandle file = FileOpen(indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 1;
    unsigned char bytes[32] = {};
    uint32_t got = 0;
    // One read is enough here, as the buffer starts zeroed. A header cut to 20 bytes still has its
    // modifiedTime at byte 12 but an accessTime of 0, so it is marked unless modifiedTime is 0
    // too.
    int read = FileRead(file, bytes, sizeof bytes, &got);
    FileClose(file);
    if (!read || got == 0) return 1;
    IndexHeader header;
    DecodeIndexHeader(bytes, &header);  // a short header reads as zeros past its end
    // Equal times count as caught up.
    return header.accessTime < header.modifiedTime;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
static void CivilFromDays(int64_t days, int *year_r, unsigned *month_r, unsigned *day_r) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so it does
    // not shift the months before it.
    days += 719468;
    // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
    // lowered first to round down.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = (unsigned)(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and five of them from March take 153 days. For 2026-12-21, day
    // 20808, dayOfEra is 9791, yearOfEra 26 and dayOfYear 295, so mp is 9: month 12, day 21.
    // January and February belong to the March year before, hence the year added for them below.
    unsigned mp = (5 * dayOfYear + 2) / 153;
    *day_r = dayOfYear - (153 * mp + 2) / 5 + 1;
    *month_r = mp < 10 ? mp + 3 : mp - 9;
    *year_r = (int)(yearOfEra + era * 400) + (*month_r <= 2);
}

uint32_t DosTimeValue(int64_t unixSeconds) {
    // Rounds down before 1970 too: -1 gives day -1 and second 86399, so secondOfDay is never
    // negative.
    int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
    int64_t secondOfDay = unixSeconds - days * 86400;
    int year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    // The year has seven bits, enough for 127 years after 1980.
    if (year < 1980 || year > 2107) return 0;
    uint32_t dateWord = ((uint32_t)(year - 1980) << 9) | (month << 5) | day;
    uint32_t hours = (uint32_t)(secondOfDay / 3600), minutes = (uint32_t)(secondOfDay / 60 % 60);
    uint32_t timeWord = (hours << 11) | (minutes << 5) | (uint32_t)(secondOfDay % 60 / 2);
    return timeWord * 65536 + dateWord;
}

uint32_t IndexUidValidity(FileHandle index) {
    FileTime creation = 0;
    // A failure gives 0, the same as a creation time DosTimeValue cannot express.
    if (!FileGetTimes(index, &creation, nullptr)) return 0;
    return DosTimeValue(FileTimeToUnixSeconds(creation));
}

int CarryUidValidity(FileHandle from, FileHandle to) {
    FileTime creation = 0;
    // The full creation time is copied, so IndexUidValidity derives the same value from both
    // files. IMAP clients discard the UIDs they have cached when the validity changes.
    return FileGetTimes(from, &creation, nullptr) && FileSetCreationTime(to, creation);
}

int IndexPathFor(const char *mailboxPath, char *out, size_t size) {
    std::string_view path(mailboxPath);
    size_t nameStart = path.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    // The last dot counts only inside the file name: in C:\mail.d\joe\inbox it is at 7 and the
    // name starts at 14, so the whole path is kept and extended.
    std::string_view base = (dot != std::string_view::npos && dot >= nameStart) ? path.substr(0, dot) : path;
    size_t need = base.size() + 4;
    // The extra byte is for the terminator. A path that does not fit is refused, because a
    // shortened one could name another file.
    if (need + 1 > size) {
        if (size) out[0] = '\0';
        return 0;
    }
    CopyTextCut(out, size, base);
    AppendTextCut(out, size, ".uid");
    return 1;
}
