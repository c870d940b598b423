#include "server/login_delay.h"

#include <cstdint>
#include <mutex>

#include "platform/system.h"
#include "server/settings.h"

namespace {

// Counts are kept for this many names and as many addresses; when a table is
// full the count that failed longest ago gives way.
constexpr int kFailureSlots = 1024;

struct FailureCount {
    uint64_t key;  // 0: free
    uint32_t failures;
    uint64_t lastFailureMs;
};

struct FailureTables {
    std::mutex lock;
    FailureCount names[kFailureSlots];
    FailureCount addresses[kFailureSlots];
};

FailureTables &Tables() {
    static FailureTables tables;
    return tables;
}

// Names are kept as a hash: two names that meet share a count, which only delays.
uint64_t NameKey(const char *userName) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char *c = userName; *c; ++c) hash = (hash ^ (unsigned char)*c) * 0x100000001b3ULL;
    return hash | 1;
}

uint64_t AddressKey(uint32_t address) { return ((uint64_t)address << 1) | 1; }

// The count for key, taken from the oldest slot when key has none and make is set.
FailureCount *FindCount(FailureCount *table, uint64_t key, int make) {
    FailureCount *oldest = &table[0];
    for (int i = 0; i < kFailureSlots; i++) {
        if (table[i].key == key) return &table[i];
        if (table[i].key == 0 || (oldest->key != 0 && table[i].lastFailureMs < oldest->lastFailureMs))
            oldest = &table[i];
    }
    if (!make) return nullptr;
    oldest->key = key;
    oldest->failures = 0;
    return oldest;
}

}  // namespace

uint32_t LoginDelayFor(uint32_t failures, uint32_t freeFailures, uint32_t firstMs, uint32_t mostMs) {
    if (failures <= freeFailures || firstMs == 0) return 0;
    uint64_t delay = firstMs;
    for (uint32_t n = freeFailures + 1; n < failures && delay < mostMs; n++) delay *= 2;
    return delay < mostMs ? (uint32_t)delay : mostMs;
}

uint32_t NoteLoginFailure(const char *userName, uint32_t address) {
    FailureTables &tables = Tables();
    uint64_t now = TickCountMs();
    uint32_t failures = 0;
    {
        std::lock_guard<std::mutex> hold(tables.lock);
        FailureCount *counts[] = {FindCount(tables.names, NameKey(userName), 1),
                                  FindCount(tables.addresses, AddressKey(address), 1)};
        for (FailureCount *count : counts) {
            if (count->failures < UINT32_MAX) count->failures++;
            count->lastFailureMs = now;
            if (count->failures > failures) failures = count->failures;
        }
    }
    return LoginDelayFor(failures, serverSettings.loginFreeFailures, serverSettings.loginDelayFirstMs,
                         serverSettings.loginDelayMostMs);
}

void NoteLoginSuccess(const char *userName, uint32_t address) {
    FailureTables &tables = Tables();
    std::lock_guard<std::mutex> hold(tables.lock);
    if (FailureCount *count = FindCount(tables.names, NameKey(userName), 0)) count->key = 0;
    if (FailureCount *count = FindCount(tables.addresses, AddressKey(address), 0)) count->key = 0;
}
