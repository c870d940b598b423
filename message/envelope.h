// The ENVELOPE of a stored message, built from its header fields.
#pragma once
#include <cstdint>
#include <string_view>

#include "message/quoted_string.h"
#include "platform/files.h"
#include "server/connection.h"

constexpr size_t kEnvelopeSize = 8192;

// Builds the parenthesised envelope of the message at messageStart into
// output (kEnvelopeSize bytes are enough for any header). Returns 1 when
// built, -1 when the file cannot be positioned.
int SendEnvelope(Connection *connection, uint32_t messageStart, TextOutput *output, FileHandle file);

// Appends the envelope form of the addresses an address field's value names
// to output: a list of (name route mailbox host) entries, a local part alone
// completed with defaultHost, a group as its start entry (NIL NIL name NIL),
// its members and an end entry (NIL NIL NIL NIL); NIL when it names none.
// Entries that would take the list past limit bytes are left out, a group
// already begun still ended. Returns the entries appended.
int AppendAddressList(std::string_view value, std::string_view defaultHost, TextOutput *output, size_t limit);
