// The readers of stored message text shared by FETCH, BODYSTRUCTURE, the
// body sections and PARTIAL. Each message's separator line reaches the client
// as a header line "X-F:" of the same length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "server/connection.h"

// Longest piece taken for one line; a longer line comes in several pieces.
constexpr uint32_t kTextLineLimit = 1023;
constexpr uint32_t kTextChunkSize = 2047;

// Reads a file in chunks and hands out its lines (terminator kept), each at
// most kTextLineLimit bytes.
struct TextLineReader {
    FileHandle file;
    int64_t chunkStart;  // file position of chunk[0]
    uint32_t have;
    uint32_t used;
    int failed;          // a read failed (not the end of the file)
    char chunk[kTextChunkSize + 1];
};
// Starts reading at the file's current position. Returns 1 when the position could be read.
int StartTextLines(TextLineReader *reader, FileHandle file);
// Returns 1 with the next piece and its file position; 0 at the end or on a read error.
int NextTextLine(TextLineReader *reader, std::string_view *line_r, int64_t *position_r);

// With the reader at a line start, passes over the whole lines already read
// that end before limit and do not begin with first or second, so that a
// search for lines beginning with one of them skips the rest in bulk.
// Returns the number of lines passed; the reader is left at a line start.
uint32_t SkipPlainLines(TextLineReader *reader, char first, char second, int64_t limit);

// Sends bytes as they are, a NUL sent as a blank (no literal may hold one).
// Returns 1 when sent, 0 when the connection failed.
int SendTextBytes(Connection *connection, const char *data, size_t length);

// How a range of message text ends besides its end position.
enum TextRangeMode : int {
    kTextBody = 0,    // before a line that begins "From " or the separator
    kTextHeader = 1,  // also after the empty line, which is sent
};

// Sends bytes [skip, skip + count) of the text that runs from begin to end
// (or the mode's stop line, or the end of the file), the first line that
// begins "From " shown as "X-F:". Returns the bytes sent; -1 when nothing
// could be read at begin or the connection failed.
int64_t SendTextRange(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                      const char *separator, int mode, uint32_t skip, uint32_t count);

// Announces a literal of count bytes and sends it from the range as
// SendTextRange does; a text that ends early (the file changed, a read
// failed) is completed with blanks so the count holds, and logged.
// Returns 1 when the text was whole, 0 when it had to be completed, -1 when
// the connection failed.
int SendTextLiteral(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                    const char *separator, int mode, uint32_t skip, uint32_t count);
// Sends count blanks. Returns 1 when sent, 0 when the connection failed.
int SendPadding(Connection *connection, uint32_t count);

// Sends the message text from the file's position to end, as SendTextRange
// with kTextBody. Returns 1, or 0 when nothing could be read.
int SendMessageText(Connection *connection, uint32_t end, const char *separator, FileHandle file);
// Sends the header from start, as SendTextRange with kTextHeader, and leaves
// the file after the last line sent. Returns 1, or 0 when nothing could be read.
int SendHeaderText(Connection *connection, uint32_t start, uint32_t end, const char *separator,
                   FileHandle file);

// From the file's position, finds the line that begins with prefix (with
// case) and leaves the file just after it. Returns its length; 0 at the end of
// the file or when the next message begins (the file is then at its start).
// The first line that begins "From " is passed over.
uint32_t SkipToLine(FileHandle file, const char *prefix);

// Finds the next MIME boundary line of separator ("--" and the boundary):
// the separator followed only by white space, or by "--" for the closing
// delimiter. Leaves the file after it. Returns 1 found (closing_r set),
// 0 at the end of the file or when the next message begins.
int SkipToBoundary(FileHandle file, std::string_view separator, int *closing_r);
// Returns 1 when line (terminator included) is a boundary line of separator.
int IsBoundaryLine(std::string_view line, std::string_view separator, int *closing_r);
