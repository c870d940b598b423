// The registry: one hive, HKEY_LOCAL_MACHINE, kept as .reg text under the
// machine root. Every change is written atomically under a cross-process lock.
// Key paths are relative to HKEY_LOCAL_MACHINE ("SOFTWARE\Tarnwell\Orvex\Global");
// key and value names match without case. Functions set the last error on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

typedef intptr_t RegistryKey;
constexpr RegistryKey kInvalidKey = 0;

enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

// Longest key path and value name the hive accepts.
constexpr size_t kMaxKeyPath = 255;
constexpr size_t kMaxValueName = 255;
// Largest value data.
constexpr size_t kMaxValueData = 1024 * 1024;

// Opens an existing key. Returns 1 on success (kErrorFileNotFound when missing).
int RegistryOpenKey(const char *path, RegistryKey *key_r);
// Opens or creates a key and its parents; created_r (may be null) says which.
int RegistryCreateKey(const char *path, RegistryKey *key_r, int *created_r);
int RegistryCloseKey(RegistryKey key);

// Reads a value. size_io holds the buffer size and returns the data size;
// a buffer too small gives kErrorMoreData. data may be null to ask the size.
// Strings come with their NUL. Returns 1 on success.
int RegistryQueryValue(RegistryKey key, const char *name, uint32_t *type_r, void *data,
                       uint32_t *size_io);
// Writes a value (strings are given with their NUL). Returns 1 on success.
int RegistrySetValue(RegistryKey key, const char *name, uint32_t type, const void *data,
                     uint32_t size);
int RegistryDeleteValue(RegistryKey key, const char *name);
// Deletes a key by path; fails with kErrorKeyHasChildren while it has subkeys.
int RegistryDeleteKey(const char *path);
// The index-th subkey name, or 0 with kErrorNoMoreItems.
int RegistryEnumKey(RegistryKey key, uint32_t index, char *name, size_t size);
// The index-th value: name, type and data (size_io as for RegistryQueryValue).
int RegistryEnumValue(RegistryKey key, uint32_t index, char *name, size_t nameSize,
                      uint32_t *type_r, void *data, uint32_t *size_io);

// The whole hive as .reg export text. Returns 1 on success.
int RegistryExport(std::string *text_r);

// Native path of the hive file under the machine root.
size_t RegistryHivePath(char *out, size_t size);

// What was wrong with the hive when a call of this thread last failed with
// kErrorRegistryCorrupt ("HKLM.reg line 12: ..."); returns its length, 0 when none.
size_t RegistryLastProblem(char *out, size_t size);
