/*
 * Writes the parenthesised IMAP description of a stored message by walking its MIME structure.
 * BuildStructure reads the content type at an offset and hands the entity to BuildMultipart or
 * BuildSinglePart, which call it again for the parts or for an embedded message. Each level works
 * in its own StructureLevel, and its finished text is appended whole to the caller's output. The
 * levels share the file position, so lookups that start from it depend on a seek just before them.
 * In the builders, -1 is a failure passed up and 0 asks BuildStructure for a simpler form.
 */
#include "message/bodystructure.h"

#include <cstring>
#include <memory>

#include "message/content_type.h"
#include "message/envelope.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "platform/text.h"
#include "server/reply.h"
#include "store/mailbox_file.h"

// The working storage of one level, kept off the connection thread's stack.
struct StructureLevel {
    ContentTypeInfo info;
    ContentTypeInfo partInfo;
    char text[kStructureSize];
    char tail[kEnvelopeSize];
    char child[kStructureSize];
    char envelope[kEnvelopeSize];
    char separator[kHeaderFieldLimit + 8];
    // Receives one header field at a time; the next lookup overwrites it, and with it the views
    // EntityField returned.
    char field[kHeaderFieldLimit + 2];
};

static int IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The value of a field of the entity at start, after the name; found_r 0 when missing.
static std::string_view EntityField(FileHandle file, uint32_t start, const char *name, char *field,
                                    int *found_r) {
    *found_r = 0;
    if (!FindHeaderField(file, start, name, field, kHeaderFieldLimit)) return {};
    *found_r = 1;
    std::string_view line(field);
    size_t skip = strlen(name);
    // field holds the name and then the value, so the view points into the caller's buffer. A
    // field shorter than the name counts as found but empty.
    return skip <= line.size() ? line.substr(skip) : std::string_view();
}

static void AppendStringOrNil(TextOutput *output, std::string_view value, int present) {
    if (present)
        AppendImapStringBlank(output, value);
    else
        AppendWhole(output, "NIL ");
}

// Names and values alternate in one list, as in ("charset" "utf-8" "format" "flowed"), and no
// parameters give NIL. A parameter named "NIL" ends the list.
static void AppendParamList(TextOutput *output, const ContentTypeInfo *info) {
    int count = 0;
    for (int i = 0; i < info->paramCount && ParamName(info, i) != "NIL"; i++) {
        AppendWhole(output, count == 0 ? "(" : " ");
        AppendImapStringBlank(output, ParamName(info, i));
        AppendImapString(output, ParamValue(info, i));
        count++;
    }
    AppendWhole(output, count == 0 ? "NIL " : ") ");
}

// Works on the entity at the current file position, so the caller must seek to its start first.
// For "attachment; filename=a.txt" the type is the 10 characters before the semicolon and the rest
// goes to ParseParameters, giving a type string and a list with one name and value.
int AppendDisposition(FileHandle file, TextOutput *output) {
    char field[kHeaderFieldLimit + 2];
    static const char kName[] = "Content-Disposition: ";
    size_t before = output->length;
    int overflowBefore = output->overflow;
    int64_t start = FileSeek(file, 0, kSeekCurrent);
    if (start < 0 || !FindHeaderField(file, (uint32_t)start, kName, field, kHeaderFieldLimit)) return AppendWhole(output, "NIL ");
    char *value = field + sizeof kName - 1;
    while (IsSpace(*value)) value++;
    size_t typeLength = 0;
    while (value[typeLength] != '\0' && !IsSpace(value[typeLength]) && value[typeLength] != ';') typeLength++;
    if (typeLength == 0) return AppendWhole(output, "NIL ");
    AppendWhole(output, "(");
    AppendImapStringBlank(output, std::string_view(value, typeLength));
    char *params = value + typeLength;
    uint16_t nameStart[kMaxContentParams], nameLength[kMaxContentParams];
    uint16_t valueStart[kMaxContentParams], valueLength[kMaxContentParams];
    int count = ParseParameters(params, strlen(params), kMaxContentParams, nameStart, nameLength,
                                valueStart, valueLength);
    for (int i = 0; i < count; i++) {
        AppendWhole(output, i == 0 ? "(" : " ");
        AppendImapStringBlank(output, std::string_view(params + nameStart[i], nameLength[i]));
        AppendImapString(output, std::string_view(params + valueStart[i], valueLength[i]));
    }
    // Closes what is open: without parameters NIL stands for the inner list and one parenthesis is
    // due, otherwise two.
    AppendWhole(output, count == 0 ? "NIL) " : ")) ");
    // If the text ran out here, the half-written list is taken back and NIL put in its place,
    // which keeps the parentheses balanced. An overflow from before this call is left standing,
    // because there the text was already incomplete.
    if (output->overflow && !overflowBefore) {
        output->length = before;
        output->text[before] = '\0';
        output->overflow = 0;
        return AppendWhole(output, "NIL ");
    }
    return !output->overflow;
}

// Like AppendDisposition it starts from the current file position, but it writes no trailing
// blank: BuildMultipart and AppendExtensions put the closing parenthesis right after it.
int AppendLanguage(FileHandle file, TextOutput *output) {
    char field[kHeaderFieldLimit + 2];
    static const char kName[] = "Content-Language: ";
    int64_t start = FileSeek(file, 0, kSeekCurrent);
    if (start < 0 || !FindHeaderField(file, (uint32_t)start, kName, field, kHeaderFieldLimit)) return AppendWhole(output, "NIL");
    std::string_view value(field + sizeof kName - 1);
    while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
    if (value.empty()) return AppendWhole(output, "NIL");
    size_t before = output->length;
    int count = 0;
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        AppendWhole(output, count == 0 ? "(" : " ");
        AppendImapString(output, element);
        count++;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    AppendWhole(output, ")");
    if (output->overflow) {
        output->length = before;
        output->text[before] = '\0';
        output->overflow = 0;
        return AppendWhole(output, "NIL");
    }
    return count > 0;
}

// Appends the MD5, disposition and language of the entity at start, and ")".
static int AppendExtensions(FileHandle file, uint32_t start, TextOutput *output, char *field) {
    int found = 0;
    std::string_view md5 = EntityField(file, start, "Content-MD5: ", field, &found);
    AppendStringOrNil(output, md5, found);
    // The two lookups take the entity from the file position, which the one before may have moved,
    // so each gets its own seek.
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    AppendDisposition(file, output);
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    AppendLanguage(file, output);
    AppendWhole(output, ")");
    return 1;
}

// The body size and line count of the entity at start.
static int MeasureBody(FileHandle file, uint32_t start, const char *separator, uint32_t end,
                       uint32_t *size_r, uint32_t *lines_r) {
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    // Passes the header first, so the count below starts with the body.
    SkipToLine(file, "\r\n");
    *lines_r = CountBodyLines(file, separator, end, size_r);
    return 1;
}

// An entity that cannot be described in full (nested too deep, or its
// structure does not fit) still gets a description every client parses.
static int BuildPlainFallback(FileHandle file, uint32_t start, const char *separator, uint32_t end,
                              int extensible, TextOutput *output) {
    uint32_t size = 0, lines = 0;
    if (MeasureBody(file, start, separator, end, &size, &lines) < 0) return -1;
    // The first three NILs are parameters, id and description; the extensible form adds three more
    // for MD5, disposition and language.
    AppendFormat(output, "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"7BIT\" %u%s)", size,
                 extensible ? " NIL NIL NIL" : "");
    return output->overflow ? -1 : 1;
}

static int BuildStructure(Connection *connection, TextOutput *output, uint32_t start, FileHandle file,
                          const char *separator, uint32_t end, int extensible, int depth);

// The single-part form: basic, TEXT, or an embedded MESSAGE/RFC822.
static int BuildSinglePart(Connection *connection, StructureLevel *level, TextOutput *text,
                           uint32_t start, FileHandle file, const char *separator, uint32_t end,
                           int extensible, int depth, int asBasic) {
    const ContentTypeInfo *info = &level->info;
    // Copies are needed because the three lookups share level->field, and each one overwrites the
    // value before it.
    char id[512], description[512], encoding[64];
    int hasId = 0, hasDescription = 0, hasEncoding = 0;
    std::string_view value = EntityField(file, start, "Content-ID: ", level->field, &hasId);
    // Takes off the surrounding quotes. A value of a single quote mark is empty after the first
    // removal, hence the second test before back().
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    }
    CopyTextCut(id, sizeof id, value);
    value = EntityField(file, start, "Content-Description: ", level->field, &hasDescription);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    }
    CopyTextCut(description, sizeof description, value);
    value = EntityField(file, start, "Content-Transfer-Encoding: ", level->field, &hasEncoding);
    CopyTextCut(encoding, sizeof encoding, value);

    uint32_t size = 0, lines = 0;
    if (MeasureBody(file, start, separator, end, &size, &lines) < 0) return -1;

    AppendWhole(text, "(");
    AppendImapStringBlank(text, info->type);
    // A subtype is a string in every client's grammar; a type without one gets an empty one.
    AppendImapStringBlank(text, strcmp(info->subtype, "NIL") == 0 ? "" : info->subtype);
    AppendParamList(text, info);
    AppendStringOrNil(text, id, hasId);
    AppendStringOrNil(text, description, hasDescription);
    // The encoding may not be NIL; a part without one is 7bit.
    AppendImapStringBlank(text, hasEncoding && encoding[0] != '\0' ? encoding : "7BIT");

    if (!asBasic && EqualNoCase(info->type, "TEXT")) {
        // The basic form closes its parenthesis here; the extensible one leaves it open for
        // AppendExtensions, which writes the closing one.
        AppendFormat(text, extensible ? "%u %u " : "%u %u)", size, lines);
    } else if (!asBasic && EqualNoCase(info->type, "MESSAGE") && EqualNoCase(info->subtype, "RFC822")) {
        if (FileSeek(file, start, kSeekBegin) < 0) return -1;
        SkipToLine(file, "\r\n");
        // The file now stands behind the part's header, where the embedded message begins. pos
        // keeps that place for the envelope, the structure and the counts below.
        int64_t embedded = FileSeek(file, 0, kSeekCurrent);
        if (embedded < 0) return -1;
        uint32_t pos = (uint32_t)embedded;
        uint32_t messageSize = 0;
        CountBodyLines(file, separator, end, &messageSize);
        TextOutput envelope;
        StartTextOutput(&envelope, level->envelope, sizeof level->envelope);
        if (SendEnvelope(connection, pos, &envelope, file) < 0) return -1;
        TextOutput child;
        StartTextOutput(&child, level->child, sizeof level->child);
        // The embedded message gets the same separator and end as this part, because it ends where
        // the part ends; depth + 1 brings the recursion nearer its limit.
        if (BuildStructure(connection, &child, pos, file, separator, end, extensible, depth + 1) < 0)
            return -1;
        uint32_t bodyLines = 0, bodySize = 0;
        if (MeasureBody(file, pos, separator, end, &bodySize, &bodyLines) < 0) return -1;
        AppendFormat(text, "%u ", messageSize);
        AppendWhole(text, std::string_view(level->envelope, envelope.length));
        AppendWhole(text, " ");
        AppendWhole(text, std::string_view(level->child, child.length));
        AppendFormat(text, extensible ? " %u " : " %u)", bodyLines);
    } else {
        AppendFormat(text, extensible ? "%u " : "%u)", size);
    }
    if (extensible && AppendExtensions(file, start, text, level->field) < 0) return -1;
    return 1;
}

static int BuildMultipart(Connection *connection, StructureLevel *level, TextOutput *text,
                          uint32_t start, FileHandle file, uint32_t end, int extensible, int depth) {
    const ContentTypeInfo *info = &level->info;
    int found = 0;
    std::string_view boundary = FindParam(info, "boundary", &found);
    if (!found || boundary.empty()) return 0;
    FormatTextCut(level->separator, sizeof level->separator, "--%.*s", (int)boundary.size(),
                  boundary.data());

    // The closing part first, so the parts know how much room they may take.
    TextOutput tail;
    StartTextOutput(&tail, level->tail, sizeof level->tail);
    AppendWhole(&tail, " ");
    AppendImapString(&tail, info->subtype);
    if (extensible) {
        AppendWhole(&tail, " ");
        AppendParamList(&tail, info);
        if (FileSeek(file, start, kSeekBegin) < 0) return -1;
        AppendDisposition(file, &tail);
        if (FileSeek(file, start, kSeekBegin) < 0) return -1;
        AppendLanguage(file, &tail);
    }
    AppendWhole(&tail, ")");
    // Without its closing part the list cannot be finished, so this is settled before text is
    // touched.
    if (tail.overflow) return 0;

    AppendWhole(text, "(");
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    int parts = 0;
    int closing = 0;
    // Stops at the closing boundary or when no further boundary is found; otherwise the file
    // stands at the start of a part's header.
    while (SkipToBoundary(file, level->separator, &closing) && !closing) {
        int64_t at = FileSeek(file, 0, kSeekCurrent);
        if (at < 0) return -1;
        uint32_t pos = (uint32_t)at;
        if (pos >= end) break;
        TextOutput child;
        StartTextOutput(&child, level->child, sizeof level->child);
        if (BuildStructure(connection, &child, pos, file, level->separator, end, extensible, depth + 1) < 0)
            return -1;
        // The tail must still fit after this part. With 1000 bytes of room, a tail of 60 and a
        // part of 950, the loop stops and the parts so far are closed properly, leaving the later
        // ones out.
        if (child.length + tail.length > TextRoom(text)) break;
        AppendWhole(text, std::string_view(level->child, child.length));
        parts++;
        // Describing the part moved the file. Going back to its start lets SkipToBoundary find the
        // boundary that follows it.
        if (FileSeek(file, pos, kSeekBegin) < 0) return -1;
    }
    if (parts == 0) return 0;
    AppendWhole(text, std::string_view(level->tail, tail.length));
    return text->overflow ? 0 : 1;
}

static int BuildStructure(Connection *connection, TextOutput *output, uint32_t start, FileHandle file,
                          const char *separator, uint32_t end, int extensible, int depth) {
    // One level is allocated per recursion and released on return, so memory in use grows with
    // depth, not with the number of parts.
    std::unique_ptr<StructureLevel> level(new StructureLevel);
    if (FileSeek(file, start, kSeekBegin) < 0) return -1;
    ParseContentType(file, &level->info);
    TextOutput text;
    StartTextOutput(&text, level->text, sizeof level->text);
    int nested = EqualNoCase(level->info.type, "MULTIPART") ||
                 (EqualNoCase(level->info.type, "MESSAGE") && EqualNoCase(level->info.subtype, "RFC822"));
    int result = 0;
    // Only types that would recurse are stopped at the limit; a plain part at that depth is still
    // described in full.
    if (depth >= kMaxStructureDepth && nested) {
        result = 0;
    } else if (EqualNoCase(level->info.type, "MULTIPART")) {
        result = BuildMultipart(connection, level.get(), &text, start, file, end, extensible, depth);
        // A multipart without a boundary or without parts is one opaque part.
        if (result == 0) {
            StartTextOutput(&text, level->text, sizeof level->text);
            result = BuildSinglePart(connection, level.get(), &text, start, file, separator, end,
                                     extensible, depth, 1);
        }
    } else {
        result = BuildSinglePart(connection, level.get(), &text, start, file, separator, end,
                                 extensible, depth, 0);
    }
    if (result < 0) return -1;
    // Measured against the caller's room before anything is copied, so output receives either the
    // full description or the short fallback.
    if (result == 0 || text.overflow || text.length >= TextRoom(output)) {
        StartTextOutput(&text, level->text, sizeof level->text);
        if (BuildPlainFallback(file, start, separator, end, extensible, &text) < 0) return -1;
    }
    return AppendWhole(output, std::string_view(level->text, text.length)) ? 1 : -1;
}

// With an output the description is appended there and nothing is sent, which leaves the reply to
// the caller. Without one it is built in a buffer of its own and sent to the connection.
int SendBodyStructure(Connection *connection, TextOutput *output, uint32_t start, FileHandle file,
                      const char *separator, uint32_t end, int extensible) {
    if (output != nullptr) return BuildStructure(connection, output, start, file, separator, end, extensible, 0);
    std::unique_ptr<char[]> buffer(new char[kStructureSize]);
    TextOutput text;
    StartTextOutput(&text, buffer.get(), kStructureSize);
    if (BuildStructure(connection, &text, start, file, separator, end, extensible, 0) < 0) return -1;
    return SendReply(connection, buffer.get(), 1) ? 1 : -1;
}
