/*
 * Holds finished texts in one process-wide, mutex-guarded cache, with a list giving the order of
 * use and a hash map finding entries by encoded key. A lookup encodes its key before taking the
 * lock, then copies the text out under it and moves the entry to the list's end. Storing appends
 * there too, and eviction takes from the front until the byte count fits the limit.
 */
#include "message/fetch_cache.h"

#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// What an entry costs beyond its key and text: list node, map node, string headers.
constexpr size_t kEntryOverhead = 128;

struct KeptText {
    std::string key;
    std::string text;
};

struct FetchCache {
    std::mutex lock;
    std::list<KeptText> entries;  // least recently used first
    // Each view points into the key of its list node, so a node's key must not change while it is
    // mapped.
    std::unordered_map<std::string_view, std::list<KeptText>::iterator> byKey;
    size_t bytes = 0;
    size_t limit = kFetchCacheDefaultLimit;
};

FetchCache &Cache() {
    static FetchCache cache;
    return cache;
}

// A 60-byte key with a 400-byte text counts as 588 bytes.
size_t CostOf(const KeptText &entry) { return entry.key.size() + entry.text.size() + kEntryOverhead; }

void DropOldest(FetchCache &cache) {
    while (cache.bytes > cache.limit && !cache.entries.empty()) {
        KeptText &oldest = cache.entries.front();
        cache.bytes -= CostOf(oldest);
        // The map entry goes first, since its view reads the key that pop_front destroys.
        cache.byKey.erase(std::string_view(oldest.key));
        cache.entries.pop_front();
    }
}

template <typename T>
void AppendRaw(std::string *out, const T &value) {
    out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The key as one byte string; the lengths of the names keep two keys whose names run together apart.
void EncodeKey(const FetchTextKey *key, std::string *out) {
    out->clear();
    const FileIdentity &id = key->file->identity;
    AppendRaw(out, id.device);
    AppendRaw(out, id.fileNumber);
    AppendRaw(out, id.size);
    AppendRaw(out, id.changeNanoseconds);
    AppendRaw(out, id.writeNanoseconds);
    AppendRaw(out, key->offset);
    AppendRaw(out, key->length);
    AppendRaw(out, key->kind);
    AppendRaw(out, key->room);
    // With the length ahead, "ab" then "c" differs from "a" then "bc"; section comes last and
    // needs none.
    AppendRaw(out, key->userName.size());
    out->append(key->userName);
    AppendRaw(out, key->hostName.size());
    out->append(key->hostName);
    out->append(key->section);
}

std::string &KeyScratch() {
    // One buffer per thread keeps its capacity between lookups and needs no lock.
    static thread_local std::string scratch;
    return scratch;
}

}  // namespace

int ReadFetchCacheFile(FileHandle file, FetchCacheFile *state_r) {
    *state_r = FetchCacheFile{};
    // On failure settled stays 0 from the reset above, so lookups and stores with this state do
    // nothing.
    if (!FileGetIdentity(file, &state_r->identity)) return 0;
    state_r->settled = FileIdentitySettled(&state_r->identity);
    return state_r->settled;
}

int FindFetchText(const FetchTextKey *key, TextOutput *output) {
    if (key->file == nullptr || !key->file->settled) return 0;
    std::string &encoded = KeyScratch();
    EncodeKey(key, &encoded);
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto found = cache.byKey.find(std::string_view(encoded));
    if (found == cache.byKey.end()) return 0;
    const std::string &text = found->second->text;
    if (text.size() > TextRoom(output)) return 0;
    // A text in use is kept longest: a mailbox read again and again outlives one read once.
    cache.entries.splice(cache.entries.end(), cache.entries, found->second);
    return AppendWhole(output, text);
}

void KeepFetchText(const FetchTextKey *key, const char *text, size_t length) {
    if (key->file == nullptr || !key->file->settled) return;
    KeptText entry;
    EncodeKey(key, &entry.key);
    entry.text.assign(text, length);
    size_t cost = CostOf(entry);
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // Two threads can both miss and build the same text; the second copy is discarded here.
    if (cost > cache.limit || cache.byKey.count(std::string_view(entry.key)) != 0) return;
    cache.entries.push_back(std::move(entry));
    auto last = std::prev(cache.entries.end());
    // The view must come from the stored node, because entry has been moved from.
    cache.byKey.emplace(std::string_view(last->key), last);
    cache.bytes += cost;
    DropOldest(cache);
}

void SetFetchCacheLimit(size_t bytes) {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // A limit of 0 turns caching off, as any entry costs at least kEntryOverhead.
    cache.limit = bytes;
    DropOldest(cache);
}

size_t FetchCacheBytes() {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.bytes;
}

void ForgetFetchCache() {
    FetchCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.byKey.clear();
    cache.entries.clear();
    cache.bytes = 0;
}
