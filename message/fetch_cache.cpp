// The kept FETCH texts: the process-wide table of mailboxes, each with its
// stamp and its texts by UID; the check of a mailbox file against its stamp
// at each command; and the texts' form in the parse cache file's records.
#include "message/fetch_cache.h"

#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"
#include "store/parse_cache_file.h"

namespace {

// What a text costs beyond its bytes: its record, its share of the vector and map.
constexpr size_t kTextOverhead = 64;
constexpr size_t kMessageOverhead = 64;
// No message has UID 0: the record under it holds the names the texts were made for.
constexpr uint32_t kNamesRecordUid = 0;
// A larger section is not kept (it would be one of a kind).
constexpr size_t kKeptSectionLimit = 1024;

struct KeptText {
    int kind;
    uint32_t room;
    uint32_t section;  // index into MailboxTexts::sections
    // A text read from the cache file stays in the file's bytes (loadedLength > 0), others in text.
    uint32_t loadedAt;
    uint32_t loadedLength;
    std::string text;
};

struct MessageTexts {
    uint32_t offset;
    uint32_t length;
    std::vector<KeptText> texts;
};

}  // namespace

struct MailboxTexts {
    std::string key;  // path, user and host names
    std::string path;
    std::mutex lock;
    int loaded = 0;   // the cache file was read (or tried)
    int stamped = 0;  // stamp describes the file the texts were made from
    ParseCacheStamp stamp{};
    // Sections are few (a client asks for the same fields of every message): each is held once.
    std::vector<std::string> sections;
    std::string fileBytes;  // the cache file as read, where the texts read from it lie
    std::unordered_map<uint32_t, MessageTexts> byUid;
    size_t bytes = 0;
    size_t textCount = 0;
    size_t unsaved = 0;  // texts kept since the cache file was last written
    // Moves whenever the texts are dropped: a command that began before keeps nothing after,
    // since what it parsed may be of the bytes that were dropped.
    uint64_t generation = 0;
};

namespace {

struct FetchCache {
    std::mutex lock;
    std::list<std::shared_ptr<MailboxTexts>> mailboxes;  // least recently used first
    size_t bytes = 0;
    size_t limit = kFetchCacheDefaultLimit;
};

FetchCache &Cache() {
    static FetchCache cache;
    return cache;
}

void CountBytes(int64_t change) {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.bytes += (size_t)change;
}

// Drops every text of the mailbox; its lock is held.
void ClearTexts(MailboxTexts *mailbox) {
    CountBytes(-(int64_t)mailbox->bytes);
    mailbox->byUid.clear();
    mailbox->sections.clear();
    std::string().swap(mailbox->fileBytes);
    mailbox->bytes = 0;
    mailbox->textCount = 0;
    mailbox->unsaved = 0;
    mailbox->generation++;
}

uint32_t SectionIndex(MailboxTexts *mailbox, std::string_view section) {
    for (size_t i = 0; i < mailbox->sections.size(); i++)
        if (mailbox->sections[i] == section) return (uint32_t)i;
    mailbox->sections.emplace_back(section);
    return (uint32_t)(mailbox->sections.size() - 1);
}

std::string_view TextOf(const MailboxTexts *mailbox, const KeptText &kept) {
    if (kept.loadedLength == 0) return kept.text;
    return std::string_view(mailbox->fileBytes).substr(kept.loadedAt, kept.loadedLength);
}

// What a text costs the bound: a loaded text's bytes are counted with the file's.
size_t CostOf(const KeptText &kept) { return kept.text.size() + kTextOverhead; }

enum TextPlace : int { kTextCopied = 0, kTextInLoaded = 1 };

// Adds a text to the message's (entry made when missing); the lock is held.
// place says whether text lies in the mailbox's loaded bytes. Returns the
// change of the mailbox's bytes, for the caller to count.
int64_t AddText(MailboxTexts *mailbox, uint32_t uid, uint32_t offset, uint32_t length, int kind, uint32_t room,
                std::string_view section, std::string_view text, int place) {
    auto [found, made] = mailbox->byUid.try_emplace(uid);
    MessageTexts &message = found->second;
    int64_t change = made ? (int64_t)kMessageOverhead : 0;
    if (!made && (message.offset != offset || message.length != length)) {
        // Another message under the UID than the one its texts were made of.
        for (const KeptText &old : message.texts) change -= (int64_t)CostOf(old);
        mailbox->textCount -= message.texts.size();
        message.texts.clear();
    }
    message.offset = offset;
    message.length = length;
    uint32_t index = SectionIndex(mailbox, section);
    int kept = 0;
    for (const KeptText &each : message.texts) kept |= each.kind == kind && each.room == room && each.section == index;
    if (!kept) {
        if (place == kTextInLoaded && !text.empty())
            message.texts.push_back(
                KeptText{kind, room, index, (uint32_t)(text.data() - mailbox->fileBytes.data()), (uint32_t)text.size(), {}});
        else
            message.texts.push_back(KeptText{kind, room, index, 0, 0, std::string(text)});
        change += (int64_t)CostOf(message.texts.back());
        mailbox->textCount++;
    }
    mailbox->bytes = (size_t)((int64_t)mailbox->bytes + change);
    return change;
}

template <typename T>
void Put(std::string *out, T value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A message's texts as one record's payload: per text its kind, room, section and text, each length first.
void EncodeMessage(const MailboxTexts *mailbox, const MessageTexts &message, std::string *payload) {
    for (const KeptText &kept : message.texts) {
        const std::string &section = mailbox->sections[kept.section];
        Put(payload, (uint32_t)kept.kind);
        Put(payload, kept.room);
        Put(payload, (uint32_t)section.size());
        payload->append(section);
        std::string_view text = TextOf(mailbox, kept);
        Put(payload, (uint32_t)text.size());
        payload->append(text);
    }
}

// Reads a length-prefixed piece of payload at *at. Returns 0 when it runs past the end.
int TakePiece(std::string_view payload, size_t *at, std::string_view *piece_r) {
    uint32_t length = 0;
    if (payload.size() - *at < sizeof length) return 0;
    memcpy(&length, payload.data() + *at, sizeof length);
    *at += sizeof length;
    if (length > payload.size() - *at) return 0;
    *piece_r = payload.substr(*at, length);
    *at += length;
    return 1;
}

// One text of a record's payload at *at: kind, room, section, text. Returns 0 when it does not decode.
int TakeText(std::string_view payload, size_t *at, uint32_t *kind_r, uint32_t *room_r, std::string_view *section_r,
             std::string_view *text_r) {
    if (payload.size() - *at < 8) return 0;
    memcpy(kind_r, payload.data() + *at, 4);
    memcpy(room_r, payload.data() + *at + 4, 4);
    *at += 8;
    return TakePiece(payload, at, section_r) && TakePiece(payload, at, text_r) && *kind_r >= kFetchTextBodyStructure &&
           *kind_r <= kFetchTextHeaderFields;
}

// Adds the texts of one record, checked whole first. Returns 0 when its payload
// does not decode (nothing of it added), with the bytes added in *added_r.
int DecodeMessage(MailboxTexts *mailbox, const ParseCacheRecord &record, int64_t *added_r) {
    uint32_t kind = 0, room = 0;
    std::string_view section, text;
    size_t at = 0;
    while (at < record.payload.size())
        if (!TakeText(record.payload, &at, &kind, &room, &section, &text)) return 0;
    at = 0;
    while (at < record.payload.size()) {
        TakeText(record.payload, &at, &kind, &room, &section, &text);
        *added_r +=
            AddText(mailbox, record.uid, record.offset, record.length, (int)kind, room, section, text, kTextInLoaded);
    }
    return 1;
}

// The user and host names of the mailbox's key, as its cache file's first record holds them.
std::string NamesOf(const MailboxTexts *mailbox) { return mailbox->key.substr(mailbox->path.size() + 1); }

// Reads the mailbox's cache file; the lock is held and no texts are kept yet.
void LoadCacheFile(MailboxTexts *mailbox) {
    char path[kParsePathSize];
    if (!ParseCachePathFor(mailbox->path.c_str(), path, sizeof path)) return;
    ParseCacheStamp stamp;
    std::vector<ParseCacheRecord> records;
    if (!ReadParseCacheFile(path, &stamp, &mailbox->fileBytes, &records) || records.empty() ||
        records[0].uid != kNamesRecordUid || records[0].payload != NamesOf(mailbox)) {
        // Made for another session's names (they complete addresses), the texts are not this one's.
        std::string().swap(mailbox->fileBytes);
        return;
    }
    mailbox->byUid.reserve(records.size());
    mailbox->bytes += mailbox->fileBytes.size();
    int64_t added = (int64_t)mailbox->fileBytes.size();
    for (size_t i = 1; i < records.size(); i++) {
        if (!DecodeMessage(mailbox, records[i], &added)) {
            CountBytes(added);
            ClearTexts(mailbox);
            return;
        }
    }
    CountBytes(added);
    mailbox->stamp = stamp;
    mailbox->stamped = 1;
    mailbox->unsaved = 0;
}

// The mailbox's entry, made when missing, moved to the most recent end;
// least recently used mailboxes beyond the bound are dropped (never the one
// returned, nor one a command still holds).
std::shared_ptr<MailboxTexts> MailboxEntry(const std::string &key, const char *path) {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    std::shared_ptr<MailboxTexts> entry;
    for (auto it = cache.mailboxes.begin(); it != cache.mailboxes.end(); ++it) {
        if ((*it)->key == key) {
            entry = *it;
            cache.mailboxes.erase(it);
            break;
        }
    }
    if (!entry) {
        entry = std::make_shared<MailboxTexts>();
        entry->key = key;
        entry->path = path;
    }
    cache.mailboxes.push_back(entry);
    for (auto it = cache.mailboxes.begin(); cache.bytes > cache.limit && it != cache.mailboxes.end();) {
        if (*it == entry || it->use_count() > 1) {
            ++it;
            continue;
        }
        cache.bytes -= (*it)->bytes;
        it = cache.mailboxes.erase(it);
    }
    return entry;
}

}  // namespace

int ReadFetchCacheFile(FileHandle file, const char *mailboxPath, uint32_t uidValidity, std::string_view userName,
                       std::string_view hostName, FetchCacheFile *state_r) {
    *state_r = FetchCacheFile{};
    ParseCacheStamp now;
    if (!StampMailboxFile(file, uidValidity, &now)) return 0;
    FileIdentity identity{now.device, now.fileNumber, now.size, now.changeNanoseconds, now.writeNanoseconds};
    int settled = FileIdentitySettled(&identity);

    std::string key(mailboxPath);
    key += '\0';
    key += userName;
    key += '\0';
    key += hostName;
    std::shared_ptr<MailboxTexts> mailbox = MailboxEntry(key, mailboxPath);
    std::lock_guard<std::mutex> guard(mailbox->lock);
    if (!mailbox->loaded) {
        mailbox->loaded = 1;
        LoadCacheFile(mailbox.get());
    }
    uint64_t served = 0, kept = 0;
    if (mailbox->stamped) {
        int compared = CompareMailboxStamp(file, &now, &mailbox->stamp);
        if (compared == kStampChanged) {
            ClearTexts(mailbox.get());
            mailbox->stamped = 0;
        } else {
            served = kept = mailbox->stamp.size;
            // Settled, the grown file is stamped anew and its new messages' texts may be kept.
            if (compared == kStampAppended && settled) {
                mailbox->stamp = now;
                served = kept = now.size;
            }
        }
    }
    if (!mailbox->stamped && settled) {
        mailbox->stamp = now;
        mailbox->stamped = 1;
        served = kept = now.size;
    }
    if (!mailbox->stamped) return 0;
    state_r->mailbox = mailbox;
    state_r->servedSize = served;
    state_r->keptSize = kept;
    state_r->generation = mailbox->generation;
    return 1;
}

int FindFetchText(const FetchTextKey *key, TextOutput *output) {
    const FetchCacheFile *file = key->file;
    if (file == nullptr || !file->mailbox || (uint64_t)key->offset + key->length > file->servedSize) return 0;
    MailboxTexts *mailbox = file->mailbox.get();
    std::lock_guard<std::mutex> guard(mailbox->lock);
    auto found = mailbox->byUid.find(key->uid);
    if (found == mailbox->byUid.end()) return 0;
    const MessageTexts &message = found->second;
    if (message.offset != key->offset || message.length != key->length) return 0;
    for (const KeptText &kept : message.texts) {
        if (kept.kind != key->kind || kept.room != key->room || mailbox->sections[kept.section] != key->section)
            continue;
        std::string_view text = TextOf(mailbox, kept);
        if (text.size() > TextRoom(output)) return 0;
        return AppendWhole(output, text);
    }
    return 0;
}

void KeepFetchText(const FetchTextKey *key, const char *text, size_t length) {
    const FetchCacheFile *file = key->file;
    if (file == nullptr || !file->mailbox || (uint64_t)key->offset + key->length > file->keptSize ||
        key->section.size() > kKeptSectionLimit || key->room > UINT32_MAX)
        return;
    MailboxTexts *mailbox = file->mailbox.get();
    {
        FetchCache &cache = Cache();
        std::lock_guard<std::mutex> guard(cache.lock);
        // Beyond the bound nothing more is kept: dropping old texts for new ones would
        // make a mailbox larger than the bound miss on every message of every pass.
        if (cache.bytes + length + kTextOverhead + kMessageOverhead > cache.limit) return;
    }
    std::lock_guard<std::mutex> guard(mailbox->lock);
    if (mailbox->generation != file->generation) return;
    size_t before = mailbox->textCount;
    CountBytes(AddText(mailbox, key->uid, key->offset, key->length, key->kind, (uint32_t)key->room, key->section,
                       std::string_view(text, length), kTextCopied));
    if (mailbox->textCount > before) mailbox->unsaved++;
}

void SaveFetchTexts(const FetchCacheFile *state) {
    if (!state->mailbox) return;
    MailboxTexts *mailbox = state->mailbox.get();
    ParseCacheStamp stamp;
    std::string payloads;
    std::vector<ParseCacheRecord> records;
    std::vector<size_t> ends;  // where each record's payload ends in payloads
    {
        std::lock_guard<std::mutex> guard(mailbox->lock);
        // Written again once an eighth of the texts is new: each text is written a bounded number of times.
        if (mailbox->unsaved == 0 || mailbox->unsaved * 8 < mailbox->textCount || !mailbox->stamped) return;
        stamp = mailbox->stamp;
        records.reserve(mailbox->byUid.size() + 1);
        ends.reserve(mailbox->byUid.size() + 1);
        payloads = NamesOf(mailbox);
        records.push_back(ParseCacheRecord{kNamesRecordUid, 0, 0, {}});
        ends.push_back(payloads.size());
        for (const auto &[uid, message] : mailbox->byUid) {
            // Only texts of the stamped bytes go out under the stamp.
            if ((uint64_t)message.offset + message.length > stamp.size || message.texts.empty()) continue;
            EncodeMessage(mailbox, message, &payloads);
            records.push_back(ParseCacheRecord{uid, message.offset, message.length, {}});
            ends.push_back(payloads.size());
        }
        mailbox->unsaved = 0;
    }
    size_t start = 0;
    for (size_t i = 0; i < records.size(); i++) {
        records[i].payload = std::string_view(payloads).substr(start, ends[i] - start);
        start = ends[i];
    }
    char path[kParsePathSize];
    if (ParseCachePathFor(mailbox->path.c_str(), path, sizeof path)) WriteParseCacheFile(path, &stamp, records);
}

void SetFetchCacheLimit(size_t bytes) {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.limit = bytes;
}

size_t FetchCacheBytes() {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.bytes;
}

void ForgetFetchCache() {
    std::list<std::shared_ptr<MailboxTexts>> dropped;
    FetchCache &cache = Cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        dropped.swap(cache.mailboxes);
    }
    for (const std::shared_ptr<MailboxTexts> &mailbox : dropped) {
        std::lock_guard<std::mutex> guard(mailbox->lock);
        ClearTexts(mailbox.get());
    }
}
