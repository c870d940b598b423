// The Content-Type of one MIME entity, and the body line counter.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/files.h"

constexpr int kMaxContentParams = 10;
constexpr unsigned kHeaderFieldLimit = 1024;

// Names and values are views into text, so a value of any length (a
// boundary usually has more than 24 bytes) stays whole.
struct ContentTypeInfo {
    char type[128];     // as written; "TEXT" when the field is missing
    char subtype[128];  // as written; "NIL" without "/"; "PLAIN" when the field is missing
    int paramCount;
    uint16_t nameStart[kMaxContentParams], nameLength[kMaxContentParams];
    uint16_t valueStart[kMaxContentParams], valueLength[kMaxContentParams];
    char text[kHeaderFieldLimit + 2];  // the parameters' text, values unquoted in place
};

// Reads the Content-Type field of the entity at the file's position into
// info. Returns 1 when the field exists, 0 when not (info is then TEXT/PLAIN).
int ParseContentType(FileHandle file, ContentTypeInfo *info);
// Parses the value of a Content-Type field (the text after "Content-Type: ").
void ParseContentTypeValue(std::string_view value, ContentTypeInfo *info);
// Parameter i's name and value; empty views beyond paramCount.
std::string_view ParamName(const ContentTypeInfo *info, int i);
std::string_view ParamValue(const ContentTypeInfo *info, int i);
// The value of the parameter called name (without case), or an empty view;
// found_r tells an empty value from a missing one.
std::string_view FindParam(const ContentTypeInfo *info, std::string_view name, int *found_r);

// Parses "name=value" parameters separated by ";" from text (changed in
// place: quoted values lose their quotes and escapes). Returns the count, at
// most limit; starts and lengths are offsets into text.
int ParseParameters(char *text, size_t length, int limit, uint16_t *nameStart, uint16_t *nameLength,
                    uint16_t *valueStart, uint16_t *valueLength);

// Counts the lines from the file's position up to the line that begins with
// separator, or to end. Places the bytes before that line in size_r. Returns the line count.
uint32_t CountBodyLines(FileHandle file, const char *separator, uint32_t end, uint32_t *size_r);
