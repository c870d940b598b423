// STORE and UID STORE: flags of the selected mailbox's messages set, added or
// removed in the index, and reported back unless the client asked for silence.
#pragma once
#include <cstddef>
#include <string_view>

#include "server/connection.h"

// The first position of needle in text without regard to case; npos when
// either is empty or text is shorter than needle.
size_t FindSubstringNoCase(std::string_view needle, std::string_view text);
// STORE (uidMode 0) and UID STORE (uidMode 1), arguments from position first
// as UidCommandHandler says. Returns 1 when done, 0 on an error (in UID mode
// its reply is untagged and the UID command answers).
int HandleStore(Connection *connection, const ArgumentReader *arguments, int first, int uidMode);
