// The reader of a command's arguments: atoms, quoted strings, literals,
// parenthesised lists and NIL, taken from the bytes that follow the command
// word as they arrive. It knows no connection: the caller feeds it bytes and
// does what its result asks (send the continuation request, read more, run
// the command). A literal that a command streams itself (APPEND's message) is
// not read: the reader stops at its announcement and hands over its size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Room for the text of one command's arguments, each followed by a NUL: a
// whole command line and the literals that fit beside it.
constexpr size_t kArgumentTextSize = 72 * 1024;
// Most entries of one command: arguments, lists and what the lists hold.
constexpr int kArgumentEntryLimit = 4096;
// Longest literal read as an argument; a larger count is refused.
constexpr uint32_t kArgumentLiteralLimit = 1024;
// Deepest nesting of parenthesised lists.
constexpr int kArgumentListDepth = 8;
// The request that asks the client for a literal's bytes.
constexpr std::string_view kContinuationRequest = "+ Ready for additional command text\r\n";

enum ArgumentKind : int {
    kArgumentAtom = 0,
    kArgumentQuoted = 1,    // the text with its escapes resolved
    kArgumentLiteral = 2,   // the literal's bytes, NULs included
    kArgumentNil = 3,       // the atom NIL, in any case; its text is as sent
    kArgumentList = 4,      // length: the entries inside it that follow it, nested ones included
    kArgumentStreamed = 5,  // a literal left to the command: length is its count, saturated at 2^31 - 1
};

struct Argument {
    int kind;         // ArgumentKind
    uint32_t offset;  // of its text in the reader's text
    uint32_t length;  // bytes of text; see ArgumentKind for lists and streamed literals
};

// Why the arguments were refused.
enum ArgumentProblem : int {
    kArgumentsFine = 0,
    kArgumentsUnclosedBrace = 1,     // "{" without "}" before the line end
    kArgumentsBadLiteral = 2,        // "{...}" that is not a count (digits, at most 4294967295)
                                     // followed by the line end
    kArgumentsLiteralTooLarge = 3,   // a count beyond kArgumentLiteralLimit or the room left; the
                                     // reading ends at its line end, the literal is never asked for
    kArgumentsUnclosedQuote = 4,     // the line ended inside a quoted string
    kArgumentsUnclosedList = 5,      // "(" without ")"
    kArgumentsTooMany = 6,           // more entries, text or nesting than the reader has room for
};

// The room one command's arguments are read into, some 120 KB: made when a
// command's first argument comes, so that a session between commands holds none.
struct ArgumentSpace {
    Argument entries[kArgumentEntryLimit];
    char text[kArgumentTextSize];
};

// The state of one command's reading; StartArguments sets it up. It owns its
// space, so it is moved, never copied.
struct ArgumentReader {
    int streamAfter;  // 0: every literal is read; n: a literal met after n arguments is streamed
    // 1: a literal announced "{n+}" follows at once, unasked (StartArguments
    // sets 0: such a literal is asked for as any other).
    int acceptNonSynchronizing;
    int nonSynchronizing;  // the literal being announced (or the streamed one) was "{n+}"
    int phase;
    int problem;      // ArgumentProblem
    int count;        // entries read
    int topCount;     // arguments read outside lists
    int depth;
    int openLists[kArgumentListDepth];  // entry of each open list
    int bracketDepth;                   // inside "[...]" of an atom, where blanks and lists are text
    uint64_t literalCount;              // the count being read, then the bytes still to come
    uint32_t used;                      // bytes of text
    uint32_t sourceLength;              // bytes read before the line end that ends the command
    std::unique_ptr<ArgumentSpace> space;  // null until the first entry
    Argument *entries = nullptr;           // the space's, or null
    char *text = nullptr;
};

// Readies reader for a new command; streamAfter as in ArgumentReader. The
// space of the last command is kept for the next one.
void StartArguments(ArgumentReader *reader, int streamAfter);
// Gives back the reader's space; the reader is ready for a new command.
void ReleaseArgumentSpace(ArgumentReader *reader);

// What ReadArguments asks of its caller.
enum ArgumentsResult : int {
    kArgumentsNeedMore = 0,      // all bytes taken; the arguments go on in the next ones
    kArgumentsContinue = 1,      // all bytes taken; send kContinuationRequest, then more bytes
    kArgumentsComplete = 2,      // the arguments and the line end after them are read
    kArgumentsRefused = 3,       // problem says why; the line that holds the fault is read
};
// Reads from bytes up to the end of the command (or of bytes); used_r says
// how many were taken. A lone LF ends a line as CR LF does. Returns an
// ArgumentsResult; after Complete or Refused the reader takes no more.
int ReadArguments(ArgumentReader *reader, const char *bytes, size_t length, size_t *used_r);

// The text of entry index (empty for lists and streamed literals), followed by a NUL in the reader.
std::string_view ArgumentText(const ArgumentReader *reader, int index);
// The entry after index and everything a list at index holds; count when none follows.
int NextArgument(const ArgumentReader *reader, int index);
// The entry of the argument at position among those outside lists; count when there is none.
int ArgumentAt(const ArgumentReader *reader, int position);

// Writes the arguments from entry index to the end as one line of text, for
// the commands whose items are read from text: single blanks between them,
// lists in parentheses, a quoted string quoted again, a literal as an atom
// when it reads as one and else quoted. Returns the length written (out is
// NUL-terminated), or -1 when the text does not fit in size or holds a
// quoted string or literal that a quoted string without escapes cannot carry
// (a double quote, CR, LF or NUL).
int ArgumentsAsText(const ArgumentReader *reader, int index, char *out, size_t size);
