// BODY and BODYSTRUCTURE: the MIME structure of a stored message, read from
// the mailbox file on every request.
#pragma once
#include <cstdint>

#include "message/quoted_string.h"
#include "platform/files.h"
#include "server/connection.h"

constexpr size_t kStructureSize = 16384;
// Multiparts and embedded messages nested deeper than this are described as
// single parts.
constexpr int kMaxStructureDepth = 12;

// Builds the structure of the entity at start, which ends at the line that
// begins with separator or at end. extensible 1 gives the BODYSTRUCTURE form,
// 0 the BODY form. The text goes to output (kStructureSize bytes hold any
// structure) or, without output, is sent. Returns 1, or -1 when the file
// cannot be read.
int SendBodyStructure(Connection *connection, TextOutput *output, uint32_t start, FileHandle file,
                      const char *separator, uint32_t end, int extensible);

// The Content-Disposition (followed by a blank) and the Content-Language of
// the extensible form, from the entity at the file's position; NIL when the
// field is missing or its text does not fit. Return 1 when appended.
int AppendDisposition(FileHandle file, TextOutput *output);
int AppendLanguage(FileHandle file, TextOutput *output);
