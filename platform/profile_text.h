// The text of profile (ini) files: lookups and edits that keep every other
// line as it stands. Sections and keys match without case.
#pragma once
#include <string>
#include <string_view>

// The value of key in the first section named section, blanks trimmed and one
// pair of surrounding quotes removed. Returns 1 when the key exists.
int ProfileFindValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string *value_r);

// The section names, each followed by a NUL (the list's own final NUL not included).
std::string ProfileListSections(std::string_view text);

// The key names of the first section named section, each followed by a NUL.
std::string ProfileListKeys(std::string_view text, std::string_view section);

// The text with key set to value in section (both created when missing); value
// null deletes the key, key null deletes the section. changed_r (may be null)
// says whether anything changed; when not, the text comes back as it was.
std::string ProfileEditText(std::string_view text, std::string_view section, const char *key,
                            const char *value, int *changed_r);
