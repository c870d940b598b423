// The flag list of a message as replies write it: "FLAGS (...)", the names in
// the spelling the FlagSpelling setting chooses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/uid_index.h"

// "FLAGS (...)" with the names of the flags in bits, from a table made once
// for each spelling.
std::string_view FlagTextOf(uint32_t bits);
// Places FlagTextOf the record's flags in text (96 bytes hold them all).
void FormatFlagText(const IndexRecord *record, char *text, size_t size);
