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

// Takes the first address off text, appends its four-field form to output
// and leaves the other addresses in text. Returns 1 when appended, 0 when it
// did not fit (output unchanged).
int AppendAddress(const Connection *connection, std::string_view *text, TextOutput *output);
