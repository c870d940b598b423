// The argument reader: a byte-at-a-time state machine, so that a command
// split anywhere over several reads is read as if it came whole. Literal
// bytes are copied in one piece.
#include "server/argument_reader.h"

#include <cstring>
#include <new>

namespace {

enum ReaderPhase : int {
    kPhaseBetween = 0,    // before an entry, a separator or the line end
    kPhaseAtom,
    kPhaseQuoted,
    kPhaseEscape,         // after "\" in a quoted string
    kPhaseBraceOpen,      // after "{", no digit yet
    kPhaseCount,          // digits of the count
    kPhasePlus,           // "+" of a literal that needs no request, "}" must follow
    kPhaseBraceJunk,      // something else before "}": refused either way
    kPhaseAfterBrace,     // "}" read, the line end must follow
    kPhaseAfterBraceCr,
    kPhaseLiteral,        // the literal's bytes
    kPhaseSkipLiteral,    // refused: the bytes of a literal that came unasked are dropped
    kPhaseLineEndCr,      // a CR that a LF may follow
    kPhaseSkipLine,       // refused: the rest of the line is dropped
    kPhaseDone,
};

// A count is at most a 32-bit number; one beyond saturates here, far from
// overflowing, and is refused.
constexpr uint64_t kCountLimit = 0xFFFFFFFFu;
constexpr uint64_t kCountCeiling = (uint64_t)1 << 40;
constexpr uint32_t kStreamedCountCeiling = 0x7FFFFFFF;

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// Makes the reader's space at its first entry. Returns 0 when there was no memory for it.
int MakeSpace(ArgumentReader *reader) {
    if (reader->space) return 1;
    // Not cleared: the reader reads only what it wrote.
    reader->space.reset(new (std::nothrow) ArgumentSpace);
    if (!reader->space) return 0;
    reader->entries = reader->space->entries;
    reader->text = reader->space->text;
    return 1;
}

// Starts an entry of kind at the end of the text. Returns 0 when there is no room.
int BeginEntry(ArgumentReader *reader, int kind) {
    if (reader->count >= kArgumentEntryLimit || !MakeSpace(reader)) return 0;
    reader->entries[reader->count] = Argument{kind, reader->used, 0};
    if (reader->depth == 0) reader->topCount++;
    return 1;
}

// Adds a byte to the open entry's text, keeping room for its NUL. Returns 0 when there is none.
int AddByte(ArgumentReader *reader, char c) {
    if (reader->used + 2 > kArgumentTextSize) return 0;
    reader->text[reader->used++] = c;
    return 1;
}

void EndEntry(ArgumentReader *reader) {
    Argument *entry = &reader->entries[reader->count];
    entry->length = reader->used - entry->offset;
    reader->text[reader->used++] = '\0';
    reader->count++;
}

void EndAtom(ArgumentReader *reader) {
    Argument *entry = &reader->entries[reader->count];
    std::string_view text(reader->text + entry->offset, reader->used - entry->offset);
    if (text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'i' && (text[2] | 0x20) == 'l')
        entry->kind = kArgumentNil;
    EndEntry(reader);
}

int OpenList(ArgumentReader *reader) {
    if (reader->depth >= kArgumentListDepth || !BeginEntry(reader, kArgumentList)) return 0;
    reader->openLists[reader->depth++] = reader->count++;
    return 1;
}

void CloseList(ArgumentReader *reader) {
    int at = reader->openLists[--reader->depth];
    reader->entries[at].length = (uint32_t)(reader->count - at - 1);
}

// The reading ends with problem; the line that holds it is dropped first
// unless its end was the byte just read.
void Refuse(ArgumentReader *reader, int problem, int lineEnded) {
    reader->problem = problem;
    reader->phase = lineEnded ? kPhaseDone : kPhaseSkipLine;
}

// The line end (of endLength bytes) outside any literal or quoted string:
// the command ends there.
int EndLine(ArgumentReader *reader, uint32_t endLength) {
    reader->sourceLength -= endLength;
    if (reader->depth > 0) {
        Refuse(reader, kArgumentsUnclosedList, 1);
        return kArgumentsRefused;
    }
    reader->phase = kPhaseDone;
    return kArgumentsComplete;
}

// The announcement "{n}" and its line end are read: the literal is asked
// for (or, "{n+}", taken as it comes), streamed, or refused.
int AnnouncedLiteral(ArgumentReader *reader) {
    uint64_t count = reader->literalCount;
    int unasked = reader->nonSynchronizing && reader->acceptNonSynchronizing;
    if (reader->streamAfter > 0 && reader->topCount >= reader->streamAfter) {
        if (reader->depth > 0) {
            Refuse(reader, kArgumentsUnclosedList, 1);
            return kArgumentsRefused;
        }
        if (!BeginEntry(reader, kArgumentStreamed)) {
            Refuse(reader, kArgumentsTooMany, 1);
            return kArgumentsRefused;
        }
        reader->entries[reader->count].length = count > kStreamedCountCeiling ? kStreamedCountCeiling : (uint32_t)count;
        reader->count++;
        reader->phase = kPhaseDone;
        return kArgumentsComplete;
    }
    // Refused before it is asked for, so that the client sends none of it;
    // one that comes unasked is read past first, so that its bytes are not
    // taken for commands.
    if (count > kArgumentLiteralLimit || reader->used + count + 1 > kArgumentTextSize ||
        !BeginEntry(reader, kArgumentLiteral)) {
        if (unasked && count > 0) {
            reader->problem = kArgumentsLiteralTooLarge;
            reader->phase = kPhaseSkipLiteral;
            return -1;
        }
        Refuse(reader, kArgumentsLiteralTooLarge, 1);
        return kArgumentsRefused;
    }
    if (count == 0) {
        EndEntry(reader);
        reader->phase = kPhaseBetween;
    } else {
        reader->phase = kPhaseLiteral;
    }
    return unasked ? -1 : kArgumentsContinue;
}

// Starts what c begins in the phase between entries. Returns a result when
// the reading ends or must stop at c, else -1.
int BeginAt(ArgumentReader *reader, char c) {
    switch (c) {
    case ' ':
    case '\t':
        return -1;
    case '\r':
        reader->phase = kPhaseLineEndCr;
        return -1;
    case '\n':
        return EndLine(reader, 1);
    case '(':
        if (!OpenList(reader)) Refuse(reader, kArgumentsTooMany, 0);
        return -1;
    case '"':
        if (!BeginEntry(reader, kArgumentQuoted)) Refuse(reader, kArgumentsTooMany, 0);
        else reader->phase = kPhaseQuoted;
        return -1;
    case '{':
        reader->literalCount = 0;
        reader->nonSynchronizing = 0;
        reader->phase = kPhaseBraceOpen;
        return -1;
    case ')':
        if (reader->depth > 0) {
            CloseList(reader);
            return -1;
        }
        break;  // outside a list it is a character of an atom
    default:
        break;
    }
    if (!BeginEntry(reader, kArgumentAtom) || !AddByte(reader, c)) {
        Refuse(reader, kArgumentsTooMany, 0);
        return -1;
    }
    reader->bracketDepth = c == '[' ? 1 : 0;
    reader->phase = kPhaseAtom;
    return -1;
}

// Reads c in an atom. Returns as BeginAt.
int ReadAtomByte(ArgumentReader *reader, char c) {
    int inBrackets = reader->bracketDepth > 0;
    if (c == '\r' || c == '\n' || (!inBrackets && (IsBlank(c) || (c == ')' && reader->depth > 0)))) {
        EndAtom(reader);
        reader->phase = kPhaseBetween;
        return BeginAt(reader, c);
    }
    // A section such as BODY[HEADER.FIELDS (FROM TO)] is one atom.
    if (c == '[') reader->bracketDepth++;
    if (c == ']' && inBrackets) reader->bracketDepth--;
    if (!AddByte(reader, c)) Refuse(reader, kArgumentsTooMany, 0);
    return -1;
}

}  // namespace

void StartArguments(ArgumentReader *reader, int streamAfter) {
    reader->streamAfter = streamAfter;
    reader->acceptNonSynchronizing = 0;
    reader->nonSynchronizing = 0;
    reader->phase = kPhaseBetween;
    reader->problem = kArgumentsFine;
    reader->count = 0;
    reader->topCount = 0;
    reader->depth = 0;
    reader->bracketDepth = 0;
    reader->literalCount = 0;
    reader->used = 0;
    reader->sourceLength = 0;
}

void ReleaseArgumentSpace(ArgumentReader *reader) {
    StartArguments(reader, 0);
    reader->space.reset();
    reader->entries = nullptr;
    reader->text = nullptr;
}

int ReadArguments(ArgumentReader *reader, const char *bytes, size_t length, size_t *used_r) {
    size_t at = 0;
    int result = -1;
    if (reader->phase == kPhaseDone) {
        *used_r = 0;
        return reader->problem != kArgumentsFine ? kArgumentsRefused : kArgumentsComplete;
    }
    while (at < length && result < 0) {
        if (reader->phase == kPhaseLiteral) {
            size_t take = length - at;
            if (take > reader->literalCount) take = (size_t)reader->literalCount;
            memcpy(reader->text + reader->used, bytes + at, take);
            reader->used += (uint32_t)take;
            reader->literalCount -= take;
            reader->sourceLength += (uint32_t)take;
            at += take;
            if (reader->literalCount == 0) {
                EndEntry(reader);
                reader->phase = kPhaseBetween;
            }
            continue;
        }
        if (reader->phase == kPhaseSkipLiteral) {
            size_t take = length - at;
            if (take > reader->literalCount) take = (size_t)reader->literalCount;
            reader->literalCount -= take;
            at += take;
            // The line that the literal continues is dropped too.
            if (reader->literalCount == 0) reader->phase = kPhaseSkipLine;
            continue;
        }
        char c = bytes[at++];
        reader->sourceLength++;
        switch (reader->phase) {
        case kPhaseBetween:
            result = BeginAt(reader, c);
            break;
        case kPhaseAtom:
            result = ReadAtomByte(reader, c);
            break;
        case kPhaseQuoted:
            if (c == '\n') {
                Refuse(reader, kArgumentsUnclosedQuote, 1);
                result = kArgumentsRefused;
            } else if (c == '"') {
                EndEntry(reader);
                reader->phase = kPhaseBetween;
            } else if (c == '\\') {
                reader->phase = kPhaseEscape;
            } else if (!AddByte(reader, c)) {
                Refuse(reader, kArgumentsTooMany, 0);
            }
            break;
        case kPhaseEscape:
            if (c == '\n') {
                Refuse(reader, kArgumentsUnclosedQuote, 1);
                result = kArgumentsRefused;
                break;
            }
            // Only \" and \\ are escapes; a backslash before anything else is
            // kept, as a client that quotes a path with "\" sends it.
            if ((c != '"' && c != '\\' && !AddByte(reader, '\\')) || !AddByte(reader, c))
                Refuse(reader, kArgumentsTooMany, 0);
            else
                reader->phase = kPhaseQuoted;
            break;
        case kPhaseBraceOpen:
        case kPhaseCount:
            if (c >= '0' && c <= '9') {
                reader->literalCount = reader->literalCount * 10 + (uint64_t)(c - '0');
                if (reader->literalCount > kCountCeiling) reader->literalCount = kCountCeiling;
                reader->phase = kPhaseCount;
            } else if (c == '}') {
                if (reader->phase == kPhaseCount && reader->literalCount <= kCountLimit)
                    reader->phase = kPhaseAfterBrace;
                else
                    Refuse(reader, kArgumentsBadLiteral, 0);
            } else if (c == '+' && reader->phase == kPhaseCount && reader->literalCount <= kCountLimit) {
                reader->phase = kPhasePlus;
            } else if (c == '\n') {
                Refuse(reader, kArgumentsUnclosedBrace, 1);
                result = kArgumentsRefused;
            } else if (c != '\r') {
                reader->phase = kPhaseBraceJunk;
            }
            break;
        case kPhasePlus:
            if (c == '}') {
                reader->nonSynchronizing = 1;
                reader->phase = kPhaseAfterBrace;
            } else if (c == '\n') {
                Refuse(reader, kArgumentsUnclosedBrace, 1);
                result = kArgumentsRefused;
            } else if (c != '\r') {
                reader->phase = kPhaseBraceJunk;
            }
            break;
        case kPhaseBraceJunk:
            if (c == '}') {
                Refuse(reader, kArgumentsBadLiteral, 0);
            } else if (c == '\n') {
                Refuse(reader, kArgumentsUnclosedBrace, 1);
                result = kArgumentsRefused;
            }
            break;
        case kPhaseAfterBrace:
        case kPhaseAfterBraceCr:
            if (c == '\n') {
                result = AnnouncedLiteral(reader);
            } else if (c == '\r' && reader->phase == kPhaseAfterBrace) {
                reader->phase = kPhaseAfterBraceCr;
            } else {
                Refuse(reader, kArgumentsBadLiteral, 0);
            }
            break;
        case kPhaseLineEndCr:
            if (c == '\n') {
                result = EndLine(reader, 2);
            } else {
                // A CR inside the line separates, as a blank does.
                reader->phase = kPhaseBetween;
                result = BeginAt(reader, c);
            }
            break;
        case kPhaseSkipLine:
            if (c == '\n') {
                reader->phase = kPhaseDone;
                result = kArgumentsRefused;
            }
            break;
        default:
            break;
        }
    }
    *used_r = at;
    return result < 0 ? kArgumentsNeedMore : result;
}

std::string_view ArgumentText(const ArgumentReader *reader, int index) {
    if (index < 0 || index >= reader->count) return {};
    const Argument &entry = reader->entries[index];
    if (entry.kind == kArgumentList || entry.kind == kArgumentStreamed) return {};
    return std::string_view(reader->text + entry.offset, entry.length);
}

int ArgumentAt(const ArgumentReader *reader, int position) {
    int at = 0;
    for (int n = 0; n < position && at < reader->count; n++) at = NextArgument(reader, at);
    return at;
}

int NextArgument(const ArgumentReader *reader, int index) {
    if (index < 0 || index >= reader->count) return reader->count;
    const Argument &entry = reader->entries[index];
    return index + 1 + (entry.kind == kArgumentList ? (int)entry.length : 0);
}

namespace {

// Text a literal may stand as unquoted: what the readers of item text take as one word.
int ReadsAsAtom(std::string_view text) {
    if (text.empty()) return 0;
    for (char c : text)
        if ((unsigned char)c <= ' ' || (unsigned char)c >= 0x7F || c == '(' || c == ')' || c == '"' || c == '{')
            return 0;
    return 1;
}

int CanQuote(std::string_view text) {
    return text.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

// Appends text to out of length *used. Returns 0 when it does not fit with its NUL.
int Put(char *out, size_t size, size_t *used, std::string_view text) {
    if (*used + text.size() + 1 > size) return 0;
    memcpy(out + *used, text.data(), text.size());
    *used += text.size();
    return 1;
}

}  // namespace

int ArgumentsAsText(const ArgumentReader *reader, int index, char *out, size_t size) {
    if (size == 0) return -1;
    size_t used = 0;
    out[0] = '\0';
    // Where each open list ends, to close it there.
    int listEnds[kArgumentListDepth + 1];
    int open = 0;
    int first = 1;
    for (int at = index < 0 ? 0 : index; at <= reader->count; at++) {
        while (open > 0 && listEnds[open - 1] == at) {
            if (!Put(out, size, &used, ")")) return -1;
            open--;
        }
        if (at == reader->count) break;
        const Argument &entry = reader->entries[at];
        if (!first && out[used - 1] != '(' && !Put(out, size, &used, " ")) return -1;
        first = 0;
        std::string_view text = ArgumentText(reader, at);
        int fits = 1;
        switch (entry.kind) {
        case kArgumentList:
            if (open > kArgumentListDepth) return -1;
            listEnds[open++] = NextArgument(reader, at);
            fits = Put(out, size, &used, "(");
            break;
        case kArgumentLiteral:
            if (ReadsAsAtom(text)) {
                fits = Put(out, size, &used, text);
                break;
            }
            [[fallthrough]];
        case kArgumentQuoted:
            fits = CanQuote(text) && Put(out, size, &used, "\"") && Put(out, size, &used, text) &&
                   Put(out, size, &used, "\"");
            break;
        case kArgumentStreamed:
            return -1;
        default:
            fits = Put(out, size, &used, text);
            break;
        }
        if (!fits) return -1;
    }
    out[used] = '\0';
    return (int)used;
}
