// The registry hive in memory and its .reg export text (REGEDIT4).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct RegistryValueRecord {
    std::string name;  // as created; "" is the default value
    uint32_t type;
    std::string data;  // raw bytes, strings with their NUL
};

struct RegistryKeyRecord {
    std::string path;  // relative to HKEY_LOCAL_MACHINE, as created; "" is the root
    std::vector<RegistryValueRecord> values;
};

// Keys by folded path (RegistryFoldPath): lookups ignore case, and a key's
// subkeys follow it directly, before its siblings.
typedef std::map<std::string, RegistryKeyRecord> RegistryHive;

// The lookup form of a key path: lower case, separators as \x01.
std::string RegistryFoldPath(std::string_view path);

// Returns 1 when path (relative, no leading or trailing backslash) is one the
// hive can hold; else 0 with the reason (kErrorInvalidParameter or
// kErrorFilenameExcedRange) in error_r.
int RegistryCheckKeyPath(std::string_view path, uint32_t *error_r);

// Returns 1 when name can be a value name (length, no line breaks).
int RegistryCheckValueName(std::string_view name);

// Adds the key and its missing parents; created_r (may be null) says whether
// the key itself was new. Returns the key's record.
RegistryKeyRecord *RegistryAddKey(RegistryHive *hive, std::string_view path, int *created_r);

// Parses .reg text. Returns 1 with the hive filled; 0 with the number of the
// faulty line and what is wrong with it.
int ParseRegistryText(std::string_view text, RegistryHive *hive_r, size_t *line_r, char *problem,
                      size_t problemSize);

// The hive as .reg text, the keys in order, long hex data folded.
std::string FormatRegistryText(const RegistryHive &hive);
