// BODY[section]<partial>: pieces of a stored message found by their MIME
// boundaries, and the header-field selection shared with RFC822.HEADER.LINES.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "server/connection.h"
#include "store/uid_index.h"

constexpr size_t kSectionSize = 256;
constexpr size_t kHeaderLinesSize = 8192;
constexpr int kMaxSectionParts = 32;

// What a section names after its part numbers.
enum SectionKind : int {
    kSectionWhole = 0,        // the part itself (or the whole message)
    kSectionHeader = 1,       // HEADER (and the older "0")
    kSectionFields = 2,       // HEADER.FIELDS (list)
    kSectionFieldsNot = 3,    // HEADER.FIELDS.NOT (list)
    kSectionText = 4,         // TEXT
    kSectionMime = 5,         // MIME
};

// A parsed "[" section "]" ["<" start ["." length] ">"].
struct SectionSpec {
    char section[kSectionSize];  // as the client wrote it between the brackets
    int partCount;
    uint32_t parts[kMaxSectionParts];
    int kind;
    char fieldList[kSectionSize];  // the names of HEADER.FIELDS, blank-separated
    int partial;                   // "<...>" was given
    uint32_t start;
    uint32_t length;               // 0: to the end
    int lengthStar;                // the length was written "*": the whole message size
};

// Parses spec (from "[" on, nothing after the closing ">" or "]"). Returns 1
// when it is valid, 0 otherwise.
int ParseSectionSpec(std::string_view spec, SectionSpec *section_r);

// Appends to output (kHeaderLinesSize bytes, NUL-terminated) the header lines
// of the entity at start whose field names are in fieldList (keep 1) or are
// not (keep 0); a folded field goes with its first line; the empty line
// ending the header is kept. Returns 1 done, 0 nothing could be read.
int BuildHeaderLines(Connection *connection, uint32_t start, const char *separator,
                     const char *fieldList, char *output, FileHandle file, int keep);

// Writes prefix, "BODY[section]<origin> " and the section's data for the
// message of record, whose stored bytes end at end; nothing when the file
// cannot be read before the data begin. Returns 1 done; 0 when the message
// has no such part (the value is then NIL); or a SectionFailure.
enum SectionFailure : int {
    kSectionUnread = -1,      // the file could not be read; nothing was written
    kSectionLost = -2,        // the connection failed
    kSectionCompleted = -3,   // the data ended early and were completed with blanks
};
int SendBodySection(Connection *connection, const char *prefix, const IndexRecord *record,
                    const SectionSpec *spec, uint32_t end, FileHandle file);

// The position after the empty line that ends the header at start, or limit
// when there is none before it; -1 when the file cannot be read.
int64_t FindHeaderEnd(FileHandle file, uint32_t start, uint32_t limit);

// A piece of a message a section names: a byte range of the file, or text
// collected from its header.
struct SectionRange {
    int found;          // 0: no such part
    int isText;         // the data are in text
    uint32_t begin;
    uint32_t end;
    int mode;           // TextRangeMode for a file range
    uint32_t textLength;
    char text[kHeaderLinesSize];
};
// Finds the piece a section names. Returns 1 resolved (found set), -1 when the file could not be read.
int ResolveSection(Connection *connection, const IndexRecord *record, const SectionSpec *spec,
                   uint32_t end, FileHandle file, SectionRange *range_r);
