// Checks of the texts that administration stores in host and user records.
// Internal to the library.
#pragma once
#include <cstddef>
#include <string_view>

// Longest password a login can present; a longer one could never be matched.
constexpr size_t kLongestPassword = 32;

// Returns 1 for a host name of letters, digits, '-', '_' and '.' that fits its field.
int IsValidHostName(std::string_view name);
// Returns 1 for a user name that fits its field and is safe as a directory
// name: printable ASCII without blanks, \ / : * ? " < > |, and no leading or
// trailing '.'.
int IsValidUserName(std::string_view name);
// Returns 1 for a full name without control characters that fits its field.
int IsValidFullName(std::string_view name);
// Returns 1 for an absolute Windows ("C:\...") or native ("/...") directory
// path without control characters that fits size - 1 bytes.
int IsValidDirectory(std::string_view path, size_t size);

// Parses a comma-separated list of dotted IPv4 addresses (blanks around each
// allowed) into normalised_r as "a.b.c.d,a.b.c.d". Returns 1 on success, or 0
// with the first bad entry in bad_r.
int ParseAddressList(std::string_view list, char *normalised_r, size_t size, char *bad_r,
                     size_t badSize);
