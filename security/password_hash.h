// Salted password hashes (yescrypt) and their constant-time check. Internal
// to the library.
#pragma once
#include <cstddef>

// Room for a hash text, NUL included.
constexpr size_t kPasswordHashSize = 384;

// Fills hash_r with the hash of password under a fresh random salt.
// Returns 1 on success, 0 when no hash could be made.
int HashPassword(const char *password, char *hash_r, size_t size);

// Returns 1 when password hashes to storedHash. The comparison covers the
// whole fixed-size output without stopping at the first difference.
int CheckPasswordHash(const char *password, const char *storedHash);

// Spends the time of one CheckPasswordHash on a throwaway salt, so that an
// unknown or disabled user takes as long to refuse as a wrong password.
void SpendPasswordCheck(const char *password);

// Overwrites a buffer in a way the compiler may not drop.
void WipeSecret(void *buffer, size_t size);
