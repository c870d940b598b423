// The parse cache file: its path, the stamp of the mailbox file state, and
// the whole-file read and write. Layout, every word in host order:
//   header  magic "ORVXPCF" NUL, version, uidValidity, device, fileNumber,
//           size, change and write times, tailChecksum, record count (64 bytes)
//   records uid, offset, length, payload length, then the payload
//   trailer the checksum of every byte before it (8 bytes)
#include "store/parse_cache_file.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'P', 'C', 'F', '\0'};
constexpr size_t kHeaderSize = 64;
constexpr size_t kRecordHeadSize = 16;
constexpr size_t kTrailerSize = 8;

// Not a defence against a forger (the file is the owner's alone), only
// against a torn or damaged file: every byte moves every later state.
uint64_t ChecksumBytes(const char *bytes, size_t length) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    }
    for (; i < length; i++) {
        hash = (hash ^ (unsigned char)bytes[i]) * 0xC4CEB9FE1A85EC53ull;
        hash ^= hash >> 31;
    }
    return hash;
}

template <typename T>
void Put(std::string *out, T value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

template <typename T>
T Get(const char *at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

// The checksum of the bytes before the stamped size. Returns 1, 0 when they cannot be read.
int TailChecksum(FileHandle mailbox, uint64_t size, uint32_t *checksum_r) {
    char tail[kParseCacheTailBytes];
    uint32_t want = size < sizeof tail ? (uint32_t)size : (uint32_t)sizeof tail;
    uint32_t got = 0;
    if (FileSeek(mailbox, (int64_t)(size - want), kSeekBegin) < 0 || !FileRead(mailbox, tail, want, &got) ||
        got != want)
        return 0;
    *checksum_r = (uint32_t)ChecksumBytes(tail, want);
    // Readers of the mailbox that follow expect it where an open leaves it.
    return FileSeek(mailbox, 0, kSeekBegin) == 0;
}

// Reads the whole file at path into bytes. Returns 1, 0 when absent, unreadable or too large.
int ReadWhole(const char *path, std::string *bytes) {
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    int64_t size = FileSize(file);
    int ok = size >= (int64_t)(kHeaderSize + kTrailerSize) && size <= (int64_t)kParseCacheFileLimit;
    if (ok) {
        bytes->resize((size_t)size);
        uint32_t got = 0;
        ok = FileSeek(file, 0, kSeekBegin) == 0 && FileRead(file, bytes->data(), (uint32_t)size, &got) &&
             got == (uint32_t)size;
    }
    FileClose(file);
    return ok;
}

}  // namespace

int ParseCachePathFor(const char *mailboxPath, char *out, size_t size) {
    std::string_view path(mailboxPath);
    size_t nameStart = path.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    std::string_view base = (dot != std::string_view::npos && dot >= nameStart) ? path.substr(0, dot) : path;
    if (base.size() + 5 > size) {
        if (size) out[0] = '\0';
        return 0;
    }
    CopyTextCut(out, size, base);
    AppendTextCut(out, size, ".cch");
    return 1;
}

int StampMailboxFile(FileHandle mailbox, uint32_t uidValidity, ParseCacheStamp *stamp_r) {
    *stamp_r = ParseCacheStamp{};
    FileIdentity identity;
    if (!FileGetIdentity(mailbox, &identity)) return 0;
    stamp_r->uidValidity = uidValidity;
    stamp_r->device = identity.device;
    stamp_r->fileNumber = identity.fileNumber;
    stamp_r->size = identity.size;
    stamp_r->changeNanoseconds = identity.changeNanoseconds;
    stamp_r->writeNanoseconds = identity.writeNanoseconds;
    return TailChecksum(mailbox, identity.size, &stamp_r->tailChecksum);
}

int CompareMailboxStamp(FileHandle mailbox, const ParseCacheStamp *now, const ParseCacheStamp *earlier) {
    if (now->uidValidity != earlier->uidValidity || now->device != earlier->device ||
        now->fileNumber != earlier->fileNumber || now->size < earlier->size)
        return kStampChanged;
    if (now->size == earlier->size) {
        // Same length and times: unchanged. A rewrite in place moved the times.
        int same = now->changeNanoseconds == earlier->changeNanoseconds &&
                   now->writeNanoseconds == earlier->writeNanoseconds && now->tailChecksum == earlier->tailChecksum;
        return same ? kStampSame : kStampChanged;
    }
    // Grown: mail added behind the stamped bytes leaves the bytes before them as they were.
    uint32_t tail = 0;
    if (!TailChecksum(mailbox, earlier->size, &tail) || tail != earlier->tailChecksum) return kStampChanged;
    return kStampAppended;
}

int ReadParseCacheFile(const char *path, ParseCacheStamp *stamp_r, std::string *bytes_r,
                       std::vector<ParseCacheRecord> *records_r) {
    records_r->clear();
    *stamp_r = ParseCacheStamp{};
    std::string &bytes = *bytes_r;
    bytes.clear();
    if (!ReadWhole(path, &bytes)) return 0;
    const char *data = bytes.data();
    size_t body = bytes.size() - kTrailerSize;
    if (memcmp(data, kMagic, sizeof kMagic) != 0 || Get<uint32_t>(data + 8) != kParseCacheVersion ||
        Get<uint64_t>(data + body) != ChecksumBytes(data, body))
        return 0;
    ParseCacheStamp stamp;
    stamp.uidValidity = Get<uint32_t>(data + 12);
    stamp.device = Get<uint64_t>(data + 16);
    stamp.fileNumber = Get<uint64_t>(data + 24);
    stamp.size = Get<uint64_t>(data + 32);
    stamp.changeNanoseconds = Get<int64_t>(data + 40);
    stamp.writeNanoseconds = Get<int64_t>(data + 48);
    stamp.tailChecksum = Get<uint32_t>(data + 56);
    uint32_t count = Get<uint32_t>(data + 60);
    // Every record takes its head at least: a count the bytes cannot hold is refused before reserving for it.
    if (count > (body - kHeaderSize) / kRecordHeadSize) return 0;
    records_r->reserve(count);
    size_t at = kHeaderSize;
    for (uint32_t i = 0; i < count; i++) {
        if (body - at < kRecordHeadSize) break;
        ParseCacheRecord record;
        record.uid = Get<uint32_t>(data + at);
        record.offset = Get<uint32_t>(data + at + 4);
        record.length = Get<uint32_t>(data + at + 8);
        uint32_t payload = Get<uint32_t>(data + at + 12);
        at += kRecordHeadSize;
        if (payload > body - at) break;
        record.payload = std::string_view(data + at, payload);
        at += payload;
        records_r->push_back(std::move(record));
    }
    if (records_r->size() != count || at != body) {
        records_r->clear();
        return 0;
    }
    *stamp_r = stamp;
    return 1;
}

int WriteParseCacheFile(const char *path, const ParseCacheStamp *stamp, const std::vector<ParseCacheRecord> &records) {
    std::string bytes;
    size_t total = kHeaderSize + kTrailerSize;
    for (const ParseCacheRecord &record : records) total += kRecordHeadSize + record.payload.size();
    if (total > kParseCacheFileLimit) return 0;
    bytes.reserve(total);
    bytes.append(kMagic, sizeof kMagic);
    Put(&bytes, kParseCacheVersion);
    Put(&bytes, stamp->uidValidity);
    Put(&bytes, stamp->device);
    Put(&bytes, stamp->fileNumber);
    Put(&bytes, stamp->size);
    Put(&bytes, stamp->changeNanoseconds);
    Put(&bytes, stamp->writeNanoseconds);
    Put(&bytes, stamp->tailChecksum);
    Put(&bytes, (uint32_t)records.size());
    for (const ParseCacheRecord &record : records) {
        Put(&bytes, record.uid);
        Put(&bytes, record.offset);
        Put(&bytes, record.length);
        Put(&bytes, (uint32_t)record.payload.size());
        bytes.append(record.payload);
    }
    Put(&bytes, ChecksumBytes(bytes.data(), bytes.size()));

    // A name of this process and thread: concurrent writers never share a file.
    char temporary[kParsePathSize + 48];
    int length = snprintf(temporary, sizeof temporary, "%s.%d-%u.tmp", path, (int)ProcessCurrentId(),
                          CurrentThreadId());
    if (length < 0 || (size_t)length >= sizeof temporary) return 0;
    FileHandle file = FileOpen(temporary, kAccessWrite, kShareNone, kCreateAlways);
    if (file == kInvalidFile) return 0;
    uint32_t written = 0;
    int ok = FileWrite(file, bytes.data(), (uint32_t)bytes.size(), &written) && written == bytes.size();
    FileClose(file);
    // Not flushed: a file torn by a crash fails its checksum and is ignored.
    if (!ok || !PathMoveReplace(temporary, path)) {
        PathDelete(temporary);
        return 0;
    }
    return 1;
}

int RemoveParseCacheFile(const char *mailboxPath) {
    char path[kParsePathSize];
    if (!ParseCachePathFor(mailboxPath, path, sizeof path)) return 0;
    return PathDelete(path) || !PathExists(path);
}

int MoveParseCacheFile(const char *fromMailboxPath, const char *toMailboxPath) {
    char from[kParsePathSize], to[kParsePathSize];
    if (!ParseCachePathFor(fromMailboxPath, from, sizeof from) || !ParseCachePathFor(toMailboxPath, to, sizeof to))
        return 0;
    if (!PathExists(from)) return RemoveParseCacheFile(toMailboxPath);
    if (PathMoveReplace(from, to)) return 1;
    // Not moved: neither may stay behind to describe the other mailbox.
    PathDelete(from);
    return RemoveParseCacheFile(toMailboxPath);
}
