/*
 * Answers an IMAP BODY[section]<partial> request for one stored message. ParseSectionSpec turns
 * the text into part numbers, a kind and an optional byte window; ResolveSection follows the
 * numbers down the MIME structure and returns either a range of the file or header lines gathered
 * in memory; SendBodySection applies the window and sends the result. The helpers share one file
 * handle and seek before they read, so no step may count on the position another left behind. A
 * failed read is kept apart from a part that does not exist, which is answered with NIL.
 */
#include "message/body_section.h"

#include <cstdio>
#include <cstring>

#include "message/content_type.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "platform/text.h"
#include "server/reply.h"

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts the names with or without parentheses and copies them without: ("From" To) becomes
// "From" To. The quotes stay in and are taken off by FieldNameListed. An empty list, or one too
// long for out, is refused instead of cut.
static int ParseFieldList(std::string_view list, char *out, size_t size) {
    while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
    if (list.empty()) return 0;
    if (list.front() == '(') {
        if (list.back() != ')') return 0;
        list = list.substr(1, list.size() - 2);
    }
    while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
    while (!list.empty() && list.back() == ' ') list.remove_suffix(1);
    if (list.empty() || list.size() >= size) return 0;
    CopyTextCut(out, size, list);
    return 1;
}

// Returns 1 for a well-formed spec; after a 0, section_r may be half filled and is not for use.
// [1.2.HEADER]<0.100> gives parts 1 and 2, the header kind, start 0 and length 100. The section is
// also kept as written, since the reply repeats it.
int ParseSectionSpec(std::string_view spec, SectionSpec *section_r) {
    memset(section_r, 0, sizeof *section_r);
    if (spec.empty() || spec.front() != '[') return 0;
    size_t close = spec.find(']');
    if (close == std::string_view::npos) return 0;
    std::string_view section = spec.substr(1, close - 1);
    if (section.size() >= kSectionSize) return 0;
    CopyTextCut(section_r->section, sizeof section_r->section, section);

    std::string_view rest = section;
    section_r->kind = kSectionWhole;
    while (!rest.empty() && IsDigit(rest.front())) {
        uint64_t number = 0;
        size_t i = 0;
        while (i < rest.size() && IsDigit(rest[i])) {
            number = number * 10 + (uint64_t)(rest[i] - '0');
            // Checked after each digit, so number times 10 plus 9 fits in 64 bits however many
            // digits follow.
            if (number > 0xFFFFFFFFu) return 0;
            i++;
        }
        rest.remove_prefix(i);
        // Zero must come last: 1.0 asks for the header of part 1, while 0.1 is refused. So parts
        // holds no zeros, and FindPart can count from 1.
        if (number == 0) {
            // The older "0" names the header of the entity reached so far.
            if (!rest.empty()) return 0;
            section_r->kind = kSectionHeader;
            break;
        }
        if (section_r->partCount >= kMaxSectionParts) return 0;
        section_r->parts[section_r->partCount++] = (uint32_t)number;
        if (rest.empty()) break;
        if (rest.front() != '.') return 0;
        rest.remove_prefix(1);
        if (rest.empty()) return 0;
    }
    if (!rest.empty()) {
        if (EqualNoCase(rest, "HEADER")) {
            section_r->kind = kSectionHeader;
        } else if (EqualNoCase(rest, "TEXT")) {
            section_r->kind = kSectionText;
        } else if (EqualNoCase(rest, "MIME")) {
            section_r->kind = kSectionMime;
        } else if (StartsWithNoCase(rest, "HEADER.FIELDS.NOT ")) {
            section_r->kind = kSectionFieldsNot;
            // 18, and 14 below, are the lengths of the prefixes with their blank. The blank also
            // keeps the two apart, since HEADER.FIELDS.NOT has a dot in that place.
            if (!ParseFieldList(rest.substr(18), section_r->fieldList, sizeof section_r->fieldList)) return 0;
        } else if (StartsWithNoCase(rest, "HEADER.FIELDS ")) {
            section_r->kind = kSectionFields;
            if (!ParseFieldList(rest.substr(14), section_r->fieldList, sizeof section_r->fieldList)) return 0;
        } else {
            return 0;
        }
    }

    std::string_view after = spec.substr(close + 1);
    if (after.empty()) return 1;
    if (after.front() != '<' || after.back() != '>') return 0;
    after = after.substr(1, after.size() - 2);
    size_t dot = after.find('.');
    std::string_view startText = after.substr(0, dot);
    // Ten digits stay below 10^10, so the sum cannot overflow and one range check after the loop
    // is enough.
    if (startText.empty() || startText.size() > 10) return 0;
    uint64_t start = 0;
    for (char c : startText) {
        if (!IsDigit(c)) return 0;
        start = start * 10 + (uint64_t)(c - '0');
    }
    if (start > 0xFFFFFFFFu) return 0;
    section_r->partial = 1;
    section_r->start = (uint32_t)start;
    // Without a dot, length stays 0, which SendBodySection takes as no limit: <500> means
    // everything from byte 500 on.
    if (dot != std::string_view::npos) {
        std::string_view lengthText = after.substr(dot + 1);
        if (lengthText == "*") {
            section_r->lengthStar = 1;
        } else {
            if (lengthText.empty() || lengthText.size() > 10) return 0;
            uint64_t length = 0;
            for (char c : lengthText) {
                if (!IsDigit(c)) return 0;
                length = length * 10 + (uint64_t)(c - '0');
            }
            if (length > 0xFFFFFFFFu) return 0;
            section_r->length = (uint32_t)length;
        }
    }
    return 1;
}

// Returns 1 when the field name at the start of line is one of list's names.
static int FieldNameListed(std::string_view line, const char *list) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 0;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view names(list);
    while (!names.empty()) {
        size_t blank = names.find(' ');
        std::string_view wanted = names.substr(0, blank);
        if (wanted.size() >= 2 && wanted.front() == '"' && wanted.back() == '"')
            wanted = wanted.substr(1, wanted.size() - 2);
        if (!wanted.empty() && EqualNoCase(name, wanted)) return 1;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return 0;
}

// Appends to output the header lines at start whose field is listed (keep 1) or not listed (keep
// 0). output must already hold a terminated string and have room for kHeaderLinesSize bytes. keep
// is compared directly with FieldNameListed's result, so it has to be exactly 0 or 1. Returns 0
// when nothing could be read.
int BuildHeaderLines(Connection *, uint32_t start, const char *separator, const char *fieldList,
                     char *output, FileHandle file, int keep) {
    if (FileSeek(file, start, kSeekBegin) < 0) return 0;
    char list[kSectionSize];
    std::string_view wanted(fieldList);
    if (!wanted.empty() && wanted.front() == '(') wanted.remove_prefix(1);
    size_t close = wanted.rfind(')');
    if (close != std::string_view::npos) wanted = wanted.substr(0, close);
    CopyTextCut(list, sizeof list, wanted);

    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return 0;
    std::string_view line;
    int64_t position = 0;
    size_t length = strlen(output);
    // A piece without a newline at its end is continued by the next one. Fields, separators and
    // the empty line are looked for at real line starts; a continuation shares the take of its
    // field.
    int atLineStart = 1;
    int take = 0;
    int first = 1;
    int readAny = 0;
    std::string_view separatorText(separator ? separator : "");
    while (NextTextLine(&reader, &line, &position)) {
        readAny = 1;
        int lineStart = atLineStart;
        atLineStart = line.back() == '\n';
        if (lineStart) {
            // The empty line is added whatever the list says, if it still fits, and the seek
            // leaves the file at the first byte of the body.
            if (line.size() < 3 && (line[0] == '\r' || line[0] == '\n')) {
                if (length + line.size() < kHeaderLinesSize) {
                    memcpy(output + length, line.data(), line.size());
                    output[length + line.size()] = '\0';
                }
                FileSeek(file, position + (int64_t)line.size(), kSeekBegin);
                return 1;
            }
            // An mbox envelope line before the header is no field; without this test
            // HEADER.FIELDS.NOT would keep it as one that is not listed.
            if (first && line.substr(0, 5) == "From ") {
                take = 0;
                first = 0;
                continue;
            }
            if (!separatorText.empty() && line.substr(0, separatorText.size()) == separatorText &&
                !first) {
                FileSeek(file, position, kSeekBegin);
                return 1;
            }
            // A folded line belongs to the field above it.
            if (line[0] != ' ' && line[0] != '\t') take = FieldNameListed(line, list) == keep;
        }
        first = 0;
        if (take) {
            // A line that no longer fits ends the text whole, never cut.
            if (length + line.size() >= kHeaderLinesSize) return 1;
            memcpy(output + length, line.data(), line.size());
            length += line.size();
            output[length] = '\0';
        }
    }
    return readAny;
}

// One entity on the way down a section: its bytes, its type, and how it was reached.
struct SectionEntity {
    uint32_t start;
    uint32_t end;
    int isPart;    // a part of a multipart (or the body reached by "1")
    // Describes the header at start, so it must be read anew whenever start moves.
    ContentTypeInfo info;
};

static int IsMessageType(const ContentTypeInfo *info) {
    return EqualNoCase(info->type, "MESSAGE") && EqualNoCase(info->subtype, "RFC822");
}

// The position after the empty line that ends the header at start, or limit.
static int64_t FindBodyStart(FileHandle file, uint32_t start, uint32_t limit) {
    // The header copy the field lookups read usually knows already.
    int64_t emptyLine = 0, after = 0;
    // Clamps as the scan below does, since an empty line at or past limit lies outside the entity.
    // With limit 500, an empty line at 499 and its end at 501, the answer is 500.
    if (HeldHeaderEnd(file, start, &emptyLine, &after)) return emptyLine >= limit ? limit : after > limit ? limit : after;
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return -1;
    std::string_view line;
    int64_t position = 0;
    int atLineStart = 1;
    while (NextTextLine(&reader, &line, &position)) {
        if (position >= limit) break;
        if (atLineStart && line.size() <= 2 && (line[0] == '\r' || line[0] == '\n') &&
            (line.size() == 1 || line[1] == '\n'))
            return position + (int64_t)line.size() > limit ? limit : position + (int64_t)line.size();
        atLineStart = line.back() == '\n';
    }
    // Without an empty line the whole entity is header and its body is empty.
    return reader.failed ? -1 : limit;
}

// Finds the n-th part of the multipart entity (boundary separator); 0 when it has fewer parts.
static int FindPart(FileHandle file, const SectionEntity *entity, std::string_view separator, uint32_t n,
                    uint32_t *start_r, uint32_t *end_r) {
    // Delimiter lines are counted from 1. For n = 2 the second one sets the start just behind
    // itself, and the next, closing or not, sets the end at its own first byte.
    if (FileSeek(file, entity->start, kSeekBegin) < 0) return -1;
    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return -1;
    std::string_view line;
    int64_t position = 0;
    int atLineStart = 1;
    uint32_t seen = 0;
    int inPart = 0;
    while (NextTextLine(&reader, &line, &position)) {
        if (position >= entity->end) break;
        int lineStart = atLineStart;
        atLineStart = line.back() == '\n';
        int closing = 0;
        if (!lineStart || !IsBoundaryLine(line, separator, &closing)) continue;
        if (inPart) {
            *end_r = (uint32_t)position;
            return 1;
        }
        if (closing) return 0;
        if (++seen == n) {
            inPart = 1;
            *start_r = (uint32_t)(position + (int64_t)line.size());
        }
    }
    if (reader.failed) return -1;
    // With no further delimiter, a part already begun runs to the end of the entity; otherwise
    // there were fewer than n parts.
    if (!inPart) return 0;
    *end_r = entity->end;
    return 1;
}

static int ReadEntityType(FileHandle file, SectionEntity *entity) {
    if (FileSeek(file, entity->start, kSeekBegin) < 0) return -1;
    ParseContentType(file, &entity->info);
    return 1;
}

// Moves from a MESSAGE/RFC822 part to the message it holds.
static int EnterMessage(FileHandle file, SectionEntity *entity) {
    // The inner message's header starts where the part's body does, and end stays the same.
    // Clearing isPart keeps a message that is itself MESSAGE/RFC822 from being entered again
    // before another number is used.
    int64_t body = FindBodyStart(file, entity->start, entity->end);
    if (body < 0) return -1;
    entity->start = (uint32_t)body;
    entity->isPart = 0;
    return ReadEntityType(file, entity);
}

// Returns -1 when reading fails and 1 otherwise; a part that does not exist is a 1 with found left
// at 0. Take [2.1] where part 2 holds a plain text message as MESSAGE/RFC822: the first step
// narrows to part 2, the second enters the message, finds no multipart and accepts 1 as its body.
int ResolveSection(Connection *connection, const IndexRecord *record, const SectionSpec *spec,
                   uint32_t end, FileHandle file, SectionRange *range_r) {
    // begin and end are not cleared here: they count only when found is 1 and isText is 0.
    range_r->found = 0;
    range_r->isText = 0;
    range_r->textLength = 0;
    range_r->text[0] = '\0';
    range_r->mode = kTextBody;
    SectionEntity entity;
    entity.start = record->offset;
    entity.end = end;
    entity.isPart = 0;
    if (ReadEntityType(file, &entity) < 0) return -1;
    // The empty section is the message with its header; after part numbers the same kind leaves
    // out the entity's own header.
    if (spec->partCount == 0 && spec->kind == kSectionWhole) {
        range_r->found = 1;
        range_r->begin = record->offset;
        range_r->end = end;
        return 1;
    }
    for (int i = 0; i < spec->partCount; i++) {
        uint32_t n = spec->parts[i];
        if (entity.isPart && IsMessageType(&entity.info) && EnterMessage(file, &entity) < 0) return -1;
        int found = 0;
        std::string_view boundary = FindParam(&entity.info, "boundary", &found);
        if (EqualNoCase(entity.info.type, "MULTIPART") && found && !boundary.empty()) {
            char separator[kHeaderFieldLimit + 8];
            FormatTextCut(separator, sizeof separator, "--%.*s", (int)boundary.size(), boundary.data());
            uint32_t partStart = 0, partEnd = 0;
            int result = FindPart(file, &entity, separator, n, &partStart, &partEnd);
            if (result < 0) return -1;
            if (result == 0) return 1;
            entity.start = partStart;
            entity.end = partEnd;
            entity.isPart = 1;
            if (ReadEntityType(file, &entity) < 0) return -1;
        } else {
            // A single part has only part 1: its body (for a message holding a
            // message, that message).
            if (n != 1) return 1;
            entity.isPart = 1;
        }
    }
    // After a number, HEADER and TEXT concern the message inside a MESSAGE/RFC822 part, so that is
    // entered first. MIME stays outside and gives the part's own header, and a plain [2] returns
    // the embedded message complete with its header.
    int kind = spec->kind;
    if ((kind == kSectionHeader || kind == kSectionText || kind == kSectionFields ||
         kind == kSectionFieldsNot) &&
        entity.isPart && IsMessageType(&entity.info) && spec->partCount > 0) {
        if (EnterMessage(file, &entity) < 0) return -1;
    }
    int64_t body = FindBodyStart(file, entity.start, entity.end);
    if (body < 0) return -1;
    range_r->found = 1;
    switch (kind) {
    case kSectionWhole:
    case kSectionText:
        range_r->begin = (uint32_t)body;
        range_r->end = entity.end;
        break;
    case kSectionHeader:
    case kSectionMime:
        // body lies behind the empty line, so the header range includes that line.
        range_r->begin = entity.start;
        range_r->end = (uint32_t)body;
        range_r->mode = kTextHeader;
        break;
    case kSectionFields:
    case kSectionFieldsNot:
        range_r->isText = 1;
        if (!BuildHeaderLines(connection, entity.start, "From ", spec->fieldList, range_r->text, file,
                              kind == kSectionFields))
            return -1;
        range_r->textLength = (uint32_t)strlen(range_r->text);
        break;
    }
    return 1;
}

int64_t FindHeaderEnd(FileHandle file, uint32_t start, uint32_t limit) {
    return FindBodyStart(file, start, limit);
}

// The result tells how far the reply got: 1 for data sent, 0 for NIL, kSectionUnread before a byte
// went out, kSectionLost when a send failed.
int SendBodySection(Connection *connection, const char *prefix, const IndexRecord *record,
                    const SectionSpec *spec, uint32_t end, FileHandle file) {
    SectionRange range;
    char head[kSectionSize + 64];
    // Resolved before the prefix is sent, so a failed read leaves the reply untouched and the
    // caller can still report it.
    int resolved = ResolveSection(connection, record, spec, end, file, &range);
    if (resolved < 0) return kSectionUnread;
    if (prefix[0] != '\0' && !SendReply(connection, prefix, 1)) return kSectionLost;
    char origin[16] = "";
    if (spec->partial) snprintf(origin, sizeof origin, "<%u>", spec->start);
    if (!range.found) {
        snprintf(head, sizeof head, "BODY[%s]%s NIL", spec->section, origin);
        return SendReply(connection, head, 1) ? 0 : kSectionLost;
    }
    uint32_t size = range.isText ? range.textLength : range.end - range.begin;
    uint32_t skip = 0;
    uint32_t count = size;
    // Of a 1000-byte section, <900.200> skips 900 and sends 100, <100.200> sends 200, and a start
    // of 1000 or more sends an empty literal instead of an error. For "*" the length is that of
    // the whole message, which a range inside it cannot exceed.
    if (spec->partial) {
        uint32_t length = spec->lengthStar ? end - record->offset : spec->length;
        if (spec->start >= size) {
            skip = size;
            count = 0;
        } else {
            skip = spec->start;
            count = size - skip;
            if (length > 0 && length < count) count = length;
        }
    }
    snprintf(head, sizeof head, "BODY[%s]%s ", spec->section, origin);
    if (!SendReply(connection, head, 1)) return kSectionLost;
    if (range.isText) {
        char announce[32];
        // The announced count must equal the bytes that follow, because the client reads exactly
        // that many.
        snprintf(announce, sizeof announce, "{%u}\r\n", count);
        if (!SendReply(connection, announce, 1)) return kSectionLost;
        return SendTextBytes(connection, range.text + skip, count) ? 1 : kSectionLost;
    }
    int sent = SendTextLiteral(connection, file, range.begin, range.end, nullptr, range.mode, skip, count);
    if (sent < 0) return kSectionLost;
    return sent == 1 ? 1 : kSectionCompleted;
}
