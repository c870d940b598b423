/*
 * Turns the value of a Content-Type field into a fixed-size record and counts the lines of a body.
 * ParseContentType looks up the field of the entity at the file's position and hands its value to
 * ParseContentTypeValue, which cuts out type and subtype, copies the rest into info->text and lets
 * ParseParameters mark the parameters there. Parameters are kept as offsets, so the views given
 * out hold only while info lives and is not parsed into again. CountBodyLines works apart from
 * these but also starts at the file's position.
 */
#include "message/content_type.h"

#include <cstring>

#include "message/header_cache.h"
#include "message/message_text.h"
#include "platform/text.h"
#include "store/mailbox_file.h"

static int IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Clearing the whole record also sets paramCount to 0, so the parameter accessors return empty
// views for a missing field.
static void SetDefault(ContentTypeInfo *info) {
    memset(info, 0, sizeof *info);
    CopyTextCut(info->type, sizeof info->type, "TEXT");
    CopyTextCut(info->subtype, sizeof info->subtype, "PLAIN");
}

// Works in one pass over text. For ; a="x\"y"; b=2 it stores a at offset 2 and its value at 5 with
// length 3, since undoing the escape moves y one byte down; b is at 12 and its value at 14.
int ParseParameters(char *text, size_t length, int limit, uint16_t *nameStart, uint16_t *nameLength,
                    uint16_t *valueStart, uint16_t *valueLength) {
    size_t i = 0;
    int count = 0;
    while (count < limit) {
        while (i < length && (IsSpace(text[i]) || text[i] == ';')) i++;
        if (i >= length) break;
        size_t name = i;
        while (i < length && text[i] != '=' && text[i] != ';') i++;
        // When i stands on a ";" the next round's blank skip passes it, so the loop still moves
        // on.
        if (i >= length || text[i] == ';') continue;  // a word without "=" is no parameter
        size_t nameEnd = i;
        while (nameEnd > name && IsSpace(text[nameEnd - 1])) nameEnd--;
        i++;
        while (i < length && IsSpace(text[i])) i++;
        size_t value = i;
        size_t valueEnd = i;
        if (i < length && text[i] == '"') {
            // A quoted value runs to its closing quote; escapes are undone in place.
            i++;
            value = valueEnd = i;
            while (i < length && text[i] != '"') {
                // valueEnd cannot overtake i, so the unescaped bytes overwrite only text already
                // read. A backslash as the last byte is kept as it stands.
                if (text[i] == '\\' && i + 1 < length) i++;
                text[valueEnd++] = text[i++];
            }
            if (i < length) i++;
        } else {
            while (i < length && text[i] != ';' && !IsSpace(text[i])) i++;
            valueEnd = i;
        }
        if (nameEnd == name) continue;
        nameStart[count] = (uint16_t)name;
        nameLength[count] = (uint16_t)(nameEnd - name);
        valueStart[count] = (uint16_t)value;
        valueLength[count] = (uint16_t)(valueEnd - value);
        count++;
    }
    return count;
}

void ParseContentTypeValue(std::string_view value, ContentTypeInfo *info) {
    SetDefault(info);
    while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
    size_t slash = value.find('/');
    size_t i = 0;
    if (slash == std::string_view::npos) {
        while (i < value.size() && !IsSpace(value[i]) && value[i] != ';') i++;
        CopyTextCut(info->type, sizeof info->type, value.substr(0, i));
        CopyTextCut(info->subtype, sizeof info->subtype, "NIL");
    } else {
        size_t typeEnd = slash;
        while (typeEnd > 0 && IsSpace(value[typeEnd - 1])) typeEnd--;
        CopyTextCut(info->type, sizeof info->type, value.substr(0, typeEnd));
        i = slash + 1;
        while (i < value.size() && IsSpace(value[i])) i++;
        size_t subtype = i;
        while (i < value.size() && !IsSpace(value[i]) && value[i] != ';') i++;
        CopyTextCut(info->subtype, sizeof info->subtype, value.substr(subtype, i - subtype));
    }
    // The rest starts right after the subtype: text/plain; charset=utf-8 leaves "; charset=utf-8",
    // where the name lies at 2 with length 7 and the value at 10 with length 5.
    size_t length = CopyTextCut(info->text, sizeof info->text, value.substr(i));
    info->paramCount = ParseParameters(info->text, length, kMaxContentParams, info->nameStart,
                                       info->nameLength, info->valueStart, info->valueLength);
}

int ParseContentType(FileHandle file, ContentTypeInfo *info) {
    char field[kHeaderFieldLimit + 2];
    static const char kName[] = "Content-Type: ";
    int64_t start = FileSeek(file, 0, kSeekCurrent);
    if (start < 0 || !FindHeaderField(file, (uint32_t)start, kName, field, kHeaderFieldLimit)) {
        SetDefault(info);
        return 0;
    }
    ParseContentTypeValue(std::string_view(field).substr(sizeof kName - 1), info);
    return 1;
}

std::string_view ParamName(const ContentTypeInfo *info, int i) {
    if (i < 0 || i >= info->paramCount) return {};
    return std::string_view(info->text + info->nameStart[i], info->nameLength[i]);
}

std::string_view ParamValue(const ContentTypeInfo *info, int i) {
    if (i < 0 || i >= info->paramCount) return {};
    return std::string_view(info->text + info->valueStart[i], info->valueLength[i]);
}

std::string_view FindParam(const ContentTypeInfo *info, std::string_view name, int *found_r) {
    // When a name occurs twice, the first one wins.
    for (int i = 0; i < info->paramCount; i++) {
        if (EqualNoCase(ParamName(info, i), name)) {
            if (found_r) *found_r = 1;
            return ParamValue(info, i);
        }
    }
    if (found_r) *found_r = 0;
    return {};
}

uint32_t CountBodyLines(FileHandle file, const char *separator, uint32_t end, uint32_t *size_r) {
    *size_r = 0;
    int64_t start = FileSeek(file, 0, kSeekCurrent);
    if (start < 0 || start >= end) return 0;
    std::string_view wanted(separator);
    int boundary = wanted.size() > 2 && wanted[0] == '-' && wanted[1] == '-';
    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return 0;
    std::string_view line;
    int64_t position = 0;
    uint32_t lines = 0;
    int atLineStart = 1;
    int64_t stop = start;
    for (;;) {
        // Only a line that begins as the separator does can end the body.
        if (atLineStart && !wanted.empty()) {
            uint32_t passed = SkipPlainLines(&reader, wanted[0], wanted[0], end);
            if (passed > 0) {
                lines += passed;
                stop = reader.chunkStart + reader.used;
            }
        }
        if (!NextTextLine(&reader, &line, &position)) break;
        if (position >= end) break;
        if (atLineStart) {
            int ends = boundary ? IsBoundaryLine(line, wanted, nullptr)
                                : line.size() >= wanted.size() &&
                                      memcmp(line.data(), wanted.data(), wanted.size()) == 0;
            if (ends) {
                stop = position;
                break;
            }
        }
        atLineStart = line.back() == '\n';
        // The body ends inside this line: its bytes up to end count, but not the line itself,
        // whose newline lies past end. With end 100, a line of 20 bytes at 90 gives stop 100.
        if (position + (int64_t)line.size() > end) {
            stop = end;
            break;
        }
        // A piece without its newline adds to the size but not to the lines, and the separator is
        // not looked for again until the next line start.
        if (atLineStart) lines++;
        stop = position + (int64_t)line.size();
    }
    *size_r = (uint32_t)(stop - start);
    return lines;
}
