// Profile (ini) files with NT semantics: sections and keys without case,
// defaults, bare file names in the Windows directory, win.ini for the plain form.
#pragma once
#include <cstdint>

// The value of key in section, or def. With key null: every key name of the
// section, each NUL-terminated, the list ended by a second NUL; with section
// null: every section name the same way. Returns the number of characters
// placed in out, not counting the final NUL (size - 1, or size - 2 for lists,
// when the text was cut). fileName null means win.ini.
uint32_t ProfileGetString(const char *section, const char *key, const char *def, char *out,
                          uint32_t size, const char *fileName);
// The value as an unsigned number (leading digits), or def.
uint32_t ProfileGetInt(const char *section, const char *key, int def, const char *fileName);
// Writes key = value; value null deletes the key, key null deletes the section.
// Returns 1 on success.
int ProfileWriteString(const char *section, const char *key, const char *value,
                       const char *fileName);
