#include "security/credential_cache.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

// Neither a password nor its stored hash is kept: only digests under a key
// drawn at random for this process, so the table says nothing once the
// process has ended, and it is never written anywhere.
namespace {

constexpr size_t kDigestSize = crypto_generichash_BYTES;

struct CredentialEntry {
    int64_t userId;
    uint64_t lastUse;  // 0 for a free entry
    unsigned char hashIdentity[kDigestSize];
    unsigned char passwordDigest[kDigestSize];
};

struct CredentialTable {
    unsigned char key[crypto_generichash_KEYBYTES];
    CredentialEntry entries[kCredentialCacheEntries];
    uint64_t clock;
    int ready;  // 0 when no key could be made: then nothing is remembered
};

std::mutex cacheLock;
CredentialTable table;
std::once_flag tableOnce;

void MakeTable() {
    if (sodium_init() < 0) return;
    // Kept out of swap and core dumps where the system allows it.
    sodium_mlock(&table, sizeof table);
    randombytes_buf(table.key, sizeof table.key);
    table.ready = 1;
}

// The keyed digest of text; kind keeps the two uses apart.
void Digest(unsigned char kind, int64_t userId, const char *text, unsigned char *out) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, table.key, sizeof table.key, kDigestSize);
    crypto_generichash_update(&state, &kind, 1);
    crypto_generichash_update(&state, (const unsigned char *)&userId, sizeof userId);
    crypto_generichash_update(&state, (const unsigned char *)text, strlen(text));
    crypto_generichash_final(&state, out, kDigestSize);
    sodium_memzero(&state, sizeof state);
}

// The entry of userId, or null. Called under cacheLock.
CredentialEntry *FindEntry(int64_t userId) {
    for (CredentialEntry &entry : table.entries)
        if (entry.lastUse != 0 && entry.userId == userId) return &entry;
    return nullptr;
}

}  // namespace

int CredentialCacheMatch(int64_t userId, const char *storedHash, const char *password) {
    std::call_once(tableOnce, MakeTable);
    if (!table.ready || !storedHash || !password) return 0;
    unsigned char identity[kDigestSize], digest[kDigestSize];
    Digest('H', userId, storedHash, identity);
    Digest('P', userId, password, digest);
    int matched = 0;
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        if (CredentialEntry *entry = FindEntry(userId)) {
            // Both compared in full, whatever the first one gave.
            int sameHash = sodium_memcmp(entry->hashIdentity, identity, kDigestSize) == 0;
            int samePassword = sodium_memcmp(entry->passwordDigest, digest, kDigestSize) == 0;
            matched = sameHash & samePassword;
            if (matched) entry->lastUse = ++table.clock;
        }
    }
    sodium_memzero(digest, sizeof digest);
    return matched;
}

void CredentialCacheRemember(int64_t userId, const char *storedHash, const char *password) {
    std::call_once(tableOnce, MakeTable);
    if (!table.ready || !storedHash || !password) return;
    unsigned char identity[kDigestSize], digest[kDigestSize];
    Digest('H', userId, storedHash, identity);
    Digest('P', userId, password, digest);
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        CredentialEntry *entry = FindEntry(userId);
        if (entry == nullptr) {
            entry = &table.entries[0];
            for (CredentialEntry &candidate : table.entries) {
                if (candidate.lastUse < entry->lastUse) entry = &candidate;
                if (entry->lastUse == 0) break;
            }
        }
        entry->userId = userId;
        entry->lastUse = ++table.clock;
        memcpy(entry->hashIdentity, identity, kDigestSize);
        memcpy(entry->passwordDigest, digest, kDigestSize);
    }
    sodium_memzero(digest, sizeof digest);
}
