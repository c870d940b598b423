// Logins verified by a full password hash, remembered in this process only,
// so that the same user with the same password logs in again without the
// hash while the stored hash stays the same. Internal to the library.
#pragma once
#include <cstddef>
#include <cstdint>

// Entries kept; the least recently used gives way beyond it.
constexpr size_t kCredentialCacheEntries = 1024;

// 1 when password was verified for userId while its stored hash was
// storedHash (compared in constant time), 0 otherwise.
int CredentialCacheMatch(int64_t userId, const char *storedHash, const char *password);
// Remembers that password verified against storedHash for userId; replaces
// what was kept for that user.
void CredentialCacheRemember(int64_t userId, const char *storedHash, const char *password);
