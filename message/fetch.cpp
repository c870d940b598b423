#include "message/fetch.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "message/bodystructure.h"
#include "message/content_type.h"
#include "message/envelope.h"
#include "message/fetch_cache.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "message/sequence_set.h"
#include "platform/local_time_at.h"
#include "platform/text.h"
#include "server/log.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "server/change_report.h"
#include "store/mailbox_lock.h"
#include "store/mailbox_pair.h"

static int IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

static int ClassifyItem(std::string_view item, FetchItemList *list, FetchItem *out) {
    memset(out, 0, sizeof *out);
    // Only the message's text marks it read: BODY is its structure.
    if (EqualNoCase(item, "BODY")) {
        out->kind = kItemBody;
    } else if (StartsWithNoCase(item, "BODY.PEEK[") || StartsWithNoCase(item, "BODY[")) {
        int peek = StartsWithNoCase(item, "BODY.PEEK[");
        if (list->sectionCount >= kMaxFetchSections) return 0;
        SectionSpec *spec = &list->sections[list->sectionCount];
        if (!ParseSectionSpec(item.substr(peek ? 9 : 4), spec)) return 0;
        out->kind = kItemBodySection;
        out->marksSeen = !peek;
        out->detail = list->sectionCount++;
    } else if (EqualNoCase(item, "BODYSTRUCTURE")) {
        out->kind = kItemBodyStructure;
    } else if (EqualNoCase(item, "ENVELOPE")) {
        out->kind = kItemEnvelope;
    } else if (EqualNoCase(item, "FLAGS")) {
        out->kind = kItemFlags;
    } else if (EqualNoCase(item, "INTERNALDATE")) {
        out->kind = kItemInternalDate;
    } else if (StartsWithNoCase(item, "RFC822.PEEK") || EqualNoCase(item, "RFC822")) {
        out->kind = kItemRfc822;
        out->marksSeen = !StartsWithNoCase(item, "RFC822.PEEK");
    } else if (EqualNoCase(item, "RFC822.HEADER")) {
        out->kind = kItemRfc822Header;
    } else if (StartsWithNoCase(item, "RFC822.HEADER.LINES")) {
        int negate = StartsWithNoCase(item, "RFC822.HEADER.LINES.NOT");
        size_t skip = negate ? 24 : 20;
        if (item.size() <= skip || list->lineListCount >= kMaxFetchLineLists) return 0;
        std::string_view names = item.substr(skip);
        if (names.front() == '(') {
            if (names.back() != ')') return kFetchLinesUnclosed;
            names = names.substr(1, names.size() - 2);
        }
        while (!names.empty() && names.front() == ' ') names.remove_prefix(1);
        if (names.empty()) return 0;
        CopyTextCut(list->lineLists[list->lineListCount], kFetchItemsSize, names);
        out->kind = kItemHeaderLines;
        out->keep = !negate;
        out->detail = list->lineListCount++;
    } else if (EqualNoCase(item, "RFC822.SIZE")) {
        out->kind = kItemRfc822Size;
    } else if (StartsWithNoCase(item, "RFC822.TEXT")) {
        out->kind = kItemRfc822Text;
        out->marksSeen = !StartsWithNoCase(item, "RFC822.TEXT.PEEK");
    } else if (EqualNoCase(item, "UID")) {
        out->kind = kItemUid;
    } else {
        return 0;
    }
    return 1;
}

int ParseFetchItems(const char *text, FetchItemList *list_r) {
    // Clears just the part before items. The arrays are valid up to their counts, which start at
    // 0, and ClassifyItem clears an item before it fills it.
    memset(list_r, 0, offsetof(FetchItemList, items));
    list_r->sectionCount = 0;
    list_r->lineListCount = 0;
    if (strlen(text) >= sizeof list_r->text) return kFetchItemsInvalid;
    CopyTextCut(list_r->text, sizeof list_r->text, text);
    std::string_view all(list_r->text);
    while (!all.empty() && IsSpace(all.back())) all.remove_suffix(1);
    // A macro must be the whole list. In ALL FLAGS the word ALL reaches ClassifyItem, which does
    // not know it, and the list is refused.
    if (EqualNoCase(all, "ALL")) list_r->macro = kMacroAll;
    if (EqualNoCase(all, "FULL")) list_r->macro = kMacroFull;
    if (EqualNoCase(all, "FAST")) list_r->macro = kMacroFast;
    if (list_r->macro != kMacroNone) return kFetchItemsValid;

    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && IsSpace(all[i])) i++;
        if (i >= all.size()) break;
        size_t start = i;
        std::string_view rest = all.substr(i);
        if (StartsWithNoCase(rest, "BODY[") || StartsWithNoCase(rest, "BODY.PEEK[")) {
            // A section runs to its "]" blanks included, then to the next blank.
            size_t close = rest.find(']');
            if (close == std::string_view::npos) return kFetchItemsInvalid;
            // In BODY[HEADER.FIELDS (FROM TO)]<0.100> FLAGS the jump to "]" passes the inner
            // blanks, and the loop after it takes in the range <0.100> as well.
            i += close;
            while (i < all.size() && !IsSpace(all[i])) i++;
        } else if (StartsWithNoCase(rest, "RFC822.HEADER.LINES")) {
            while (i < all.size() && !IsSpace(all[i])) i++;
            // next looks ahead so that i stays put when no names follow; ClassifyItem then refuses
            // the item as too short.
            size_t next = i;
            while (next < all.size() && IsSpace(all[next])) next++;
            if (next < all.size()) {
                if (all[next] == '(') {
                    size_t close = all.find(')', next);
                    if (close == std::string_view::npos) return kFetchLinesUnclosed;
                    i = close + 1;
                } else {
                    i = next;
                    while (i < all.size() && !IsSpace(all[i])) i++;
                }
            }
        } else {
            while (i < all.size() && !IsSpace(all[i])) i++;
        }
        if (list_r->count >= kMaxFetchItems) return kFetchItemsInvalid;
        int result = ClassifyItem(all.substr(start, i - start), list_r, &list_r->items[list_r->count]);
        if (result != 1) return result;
        list_r->count++;
    }
    return list_r->count > 0 ? kFetchItemsValid : kFetchItemsInvalid;
}

// A message runs to the start of the next one, and the last one to the size the index covers. A
// nextRecord whose offset is 0 counts as none, which is how HandleFetch marks the last message.
uint32_t MessageEnd(const IndexHeader *header, const IndexRecord *record, const IndexRecord *nextRecord,
                    FileHandle mailboxFile) {
    uint32_t end = nextRecord != nullptr && nextRecord->offset != 0 ? nextRecord->offset : header->coveredSize;
    if (end == kCoveredSizeUnknown) {
        int64_t size = FileSize(mailboxFile);
        end = size < 0 ? record->offset : (uint32_t)size;
    }
    // Callers subtract the start from this, so an end below the start would wrap to a huge length.
    // With start 500 and end 300 the answer is 500 and the size 0.
    return end < record->offset ? record->offset : end;
}

void FormatInternalDate(const IndexRecord *record, char *out, size_t size) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LocalTime local;
    int32_t east = 0;
    // The month is checked here because it indexes kMonths below.
    if (!LocalTimeAt(record->internalDate, &local, &east) || local.month < 1 || local.month > 12) {
        CopyTextCut(out, size, "INTERNALDATE NIL");
        return;
    }
    // east is in minutes, and its sign is split off first so that hours and minutes both print
    // without one: -210 gives "-" and 210, then 03 and 30, sent as -0330.
    char sign = east < 0 ? '-' : '+';
    int32_t magnitude = east < 0 ? -east : east;
    // The day is padded with a blank: clients read a fixed-width date.
    FormatTextCut(out, size, "INTERNALDATE \"%2u-%s-%u %.2u:%.2u:%.2u %c%.2d%.2d\"", local.day,
                  kMonths[local.month - 1], local.year, local.hour, local.minute, local.second, sign,
                  magnitude / 60, magnitude % 60);
}

static int IsSeenKnown(const Connection *connection, const IndexRecord *record) {
    return (ToldFlags(&connection->selection.told, ClientNumberOf(connection, record)) & kFlagSeen) != 0;
}

// Records are numbered from 1 and have a fixed size, so record n is found by one multiplication,
// done in 64 bits so that it cannot wrap. A short read counts as failure. The call moves the file
// position of index.
int ReadIndexRecordFrom(FileHandle index, uint32_t n, IndexRecord *record_r) {
    unsigned char bytes[kIndexWordSize];
    uint32_t got = 0;
    if (FileSeek(index, (int64_t)kIndexWordSize * n, kSeekBegin) < 0) return 0;
    if (!FileRead(index, bytes, sizeof bytes, &got) || got != sizeof bytes) return 0;
    DecodeIndexRecord(bytes, record_r);
    return 1;
}

// The number of the record with uid among the first count of an open index,
// its record in record_r; 0 when none has it. UIDs rise with the records.
static uint32_t IndexNumberOfUid(FileHandle index, uint32_t count, uint32_t uid, IndexRecord *record_r) {
    uint32_t low = 1, high = count;
    while (low <= high) {
        uint32_t middle = low + (high - low) / 2;
        if (!ReadIndexRecordFrom(index, middle, record_r)) return 0;
        if (record_r->uid == uid) return middle;
        if (record_r->uid < uid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return 0;
}

// The place of the first of records from..count of an open index whose UID
// is uid or above (count + 1 when none is); 0 when a record could not be read.
// UIDs rise with the records.
static uint32_t FirstRecordFrom(FileHandle index, uint32_t from, uint32_t count, uint32_t uid) {
    uint32_t low = from, high = count + 1;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        IndexRecord record;
        if (!ReadIndexRecordFrom(index, middle, &record)) return 0;
        if (record.uid < uid)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

uint32_t IndexNumberOf(const Connection *connection, FileHandle index, uint32_t count, uint32_t number) {
    uint32_t uid = ToldUid(&connection->selection.told, number);
    IndexRecord record;
    if (uid == 0) {
        if (number > count) return 0;
        // Past the announced messages the numbers hold only while the last announced one keeps its own.
        uint32_t last = (uint32_t)connection->selection.messageCount;
        uint32_t lastUid = last > 0 && number > last ? ToldUid(&connection->selection.told, last) : 0;
        if (lastUid != 0 && (!ReadIndexRecordFrom(index, last, &record) || record.uid != lastUid)) return 0;
        return number;
    }
    if (number <= count && ReadIndexRecordFrom(index, number, &record) && record.uid == uid) return number;
    return IndexNumberOfUid(index, count, uid, &record);
}

int WriteSeenFlag(Connection *connection, IndexRecord *record, uint32_t now) {
    FileHandle index = OpenWithRetry(&connection->selection, kIndexOpenWrite);
    if (index == kInvalidFile) return 0;
    IndexHeader header;
    if (ReadIndexHeader(index, &header)) {
        header.accessTime = now;
        WriteIndexHeader(index, &header);
    }
    // The record is read again under the write handle, so flags another
    // session changed since this command began are kept. An expunge since
    // may have moved it: it is found by its UID, never taken by its place.
    IndexRecord current;
    int written = 0;
    uint32_t at = record->number;
    if (!ReadIndexRecordFrom(index, at, &current) || current.uid != record->uid)
        at = IndexNumberOfUid(index, header.count, record->uid, &current);
    if (at != 0 && current.number == at) {
        current.flags |= kFlagSeen;
        written = WriteIndexRecordAt(index, at, &current);
        if (written) record->flags = current.flags;
    }
    FileClose(index);
    if (!written) return 0;
    char number[16];
    snprintf(number, sizeof number, "%u", record->number);
    LogMessage("Writing Flag Changes %1!s!\r\n", {InsertText(number)});
    uint32_t shown = ClientNumberOf(connection, record);
    if (shown != 0) SetTold(&connection->selection.told, shown, record->uid, ToldFlags(&connection->selection.told, shown) | kFlagSeen);
    return 1;
}

// The response of one message as it is written: the prefix of its next item.
struct ResponseWriter {
    Connection *connection;
    uint32_t number;
    // 1 once the "* n FETCH (" part has been handed out; CloseResponse needs it to know whether
    // there is a line to close.
    int opened;
    char prefix[32];
};

// Gives the opening for the first item and a blank for later ones, and marks the response open
// although nothing is sent yet. The text lies in the writer and holds until the next call.
static const char *NextPrefix(ResponseWriter *writer) {
    if (!writer->opened)
        snprintf(writer->prefix, sizeof writer->prefix, "* %u FETCH (", writer->number);
    else
        CopyTextCut(writer->prefix, sizeof writer->prefix, " ");
    writer->opened = 1;
    return writer->prefix;
}

static int SendItem(ResponseWriter *writer, const char *name, const char *value) {
    const char *prefix = NextPrefix(writer);
    return SendReply(writer->connection, prefix, 1) && SendReply(writer->connection, name, 1) &&
           SendReply(writer->connection, value, 1);
}

// An answer to UID FETCH must carry the UID even when the client did not list it, so it is added
// here unless an item has written it. With no item begun there is no line to close and nothing
// goes out.
static int CloseResponse(ResponseWriter *writer, int uidMode, int uidWritten, uint32_t uid) {
    if (!writer->opened) return 1;
    char closing[32];
    if (uidMode && !uidWritten)
        snprintf(closing, sizeof closing, " UID %u)\r\n", uid);
    else
        CopyTextCut(closing, sizeof closing, ")\r\n");
    writer->opened = 0;
    return SendReply(writer->connection, closing, 1);
}

// A scratch buffer for structure and envelope texts, one per connection thread.
static char *ScratchText() {
    // One buffer serves both kinds of text, so a text must be sent before the next one is built.
    // SendMacro, which needs two at once, has its own for the envelope.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new char[kStructureSize]);
    return buffer.get();
}

static std::string_view FieldText(const char *field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Appends the structure (kFetchTextBody, kFetchTextBodyStructure) or the
// envelope of the message to text: a kept text of this state of the file
// when there is one, else a fresh one, then kept. Returns 1, or -1 when the
// file cannot be read.
static int AppendMessageText(Connection *connection, const FetchCacheFile *cacheFile, int kind, uint32_t uid,
                             uint32_t start, uint32_t end, FileHandle mailboxFile, TextOutput *text) {
    FetchTextKey key = {cacheFile, uid, start, end - start, kind, TextRoom(text), {}};
    if (FindFetchText(&key, text)) return 1;
    size_t before = text->length;
    int result = kind == kFetchTextEnvelope
                     ? SendEnvelope(connection, start, text, mailboxFile)
                     : SendBodyStructure(connection, text, start, mailboxFile, "From ", end,
                                         kind == kFetchTextBodyStructure);
    if (result < 0) return -1;
    if (!text->overflow) KeepFetchText(&key, text->text + before, text->length - before);
    return 1;
}

// Header-field sections without a partial range are kept like structures,
// under the section as the client wrote it (its field list included).
static int IsKeptSection(const SectionSpec *spec) {
    // A partial range is not part of the section text used as the key, so two ranges of one
    // section would share an entry; such sections go through SendBodySection.
    return (spec->kind == kSectionFields || spec->kind == kSectionFieldsNot) && !spec->partial;
}

// SendBodySection for a kept section: the same bytes, from the kept lines
// when this state of the file has them. Returns as SendBodySection.
static int SendFieldsSection(Connection *connection, const FetchCacheFile *cacheFile, const char *prefix,
                             const IndexRecord *record, const SectionSpec *spec, uint32_t end, FileHandle file) {
    SectionRange range;
    FetchTextKey key = {cacheFile, record->uid, record->offset, end - record->offset, kFetchTextHeaderFields, 0,
                        FieldText(spec->section, sizeof spec->section)};
    TextOutput kept;
    StartTextOutput(&kept, range.text, sizeof range.text);
    uint32_t length = 0;
    if (FindFetchText(&key, &kept)) {
        length = (uint32_t)kept.length;
    } else {
        if (ResolveSection(connection, record, spec, end, file, &range) < 0) return kSectionUnread;
        // A part that is not there is answered NIL as ever.
        if (!range.found || !range.isText) return SendBodySection(connection, prefix, record, spec, end, file);
        length = range.textLength;
        KeepFetchText(&key, range.text, length);
    }
    if (prefix[0] != '\0' && !SendReply(connection, prefix, 1)) return kSectionLost;
    char head[kSectionSize + 64];
    snprintf(head, sizeof head, "BODY[%s] {%u}\r\n", spec->section, length);
    if (!SendReply(connection, head, 1)) return kSectionLost;
    return SendTextBytes(connection, range.text, length) ? 1 : kSectionLost;
}

static int SendMacro(Connection *connection, const FetchItemList *items, IndexRecord *record,
                     uint32_t start, uint32_t end, FileHandle mailboxFile, const FetchCacheFile *cacheFile,
                     int uidMode) {
    char envelope[kEnvelopeSize + 16];
    TextOutput text;
    StartTextOutput(&text, envelope, sizeof envelope);
    TextOutput structure;
    StartTextOutput(&structure, ScratchText(), kStructureSize);
    if (items->macro != kMacroFast) {
        AppendWhole(&text, " ENVELOPE ");
        if (AppendMessageText(connection, cacheFile, kFetchTextEnvelope, record->uid, start, end, mailboxFile, &text) < 0) {
            char reply[64];
            snprintf(reply, sizeof reply, "* NO FETCH %u failed\r\n", ClientNumberOf(connection, record));
            SendReply(connection, reply, 1);
            return 0;
        }
        if (items->macro == kMacroFull) {
            AppendWhole(&structure, " BODY ");
            if (AppendMessageText(connection, cacheFile, kFetchTextBody, record->uid, start, end, mailboxFile, &structure) < 0)
                return 0;
        }
    }
    char line[128];
    snprintf(line, sizeof line, "* %u FETCH (", ClientNumberOf(connection, record));
    if (!SendReply(connection, line, 1) || !TellFlagList(connection, record)) return 0;
    char date[64];
    FormatInternalDate(record, date, sizeof date);
    snprintf(line, sizeof line, " %s RFC822.SIZE %u", date, end - start);
    if (!SendReply(connection, line, 1) || !SendReply(connection, envelope, 1) ||
        !SendReply(connection, structure.text, 1))
        return 0;
    if (uidMode)
        snprintf(line, sizeof line, " UID %u)\r\n", record->uid);
    else
        CopyTextCut(line, sizeof line, ")\r\n");
    return SendReply(connection, line, 1);
}

int FetchMessage(Connection *connection, const FetchItemList *items, const IndexHeader *header,
                 IndexRecord *record, const IndexRecord *nextRecord, FileHandle, FileHandle mailboxFile,
                 const FetchCacheFile *cacheFile, int uidMode, uint32_t now) {
    if (protocolTrace) LogMessage("FetchMessage: %1!s!\r\n", {InsertText(items->text)});
    uint32_t start = record->offset;
    uint32_t end = MessageEnd(header, record, nextRecord, mailboxFile);
    // Responses carry the client's numbers; a message it holds no number for is left out.
    uint32_t shown = ClientNumberOf(connection, record);
    if (shown == 0) return 1;
    if (items->macro != kMacroNone)
        return SendMacro(connection, items, record, start, end, mailboxFile, cacheFile, uidMode);

    ResponseWriter writer = {connection, shown, 0, ""};
    int pending = 0;
    int uidWritten = 0;
    int failed = 0;
    char line[128];
    for (int i = 0; i < items->count && !failed && !connection->closing; i++) {
        const FetchItem *item = &items->items[i];
        if (item->marksSeen && connection->selection.readWrite == 1 && !IsSeenKnown(connection, record)) pending = 1;
        switch (item->kind) {
        case kItemBody:
        case kItemBodyStructure: {
            TextOutput text;
            StartTextOutput(&text, ScratchText(), kStructureSize);
            int extensible = item->kind == kItemBodyStructure;
            int kind = extensible ? kFetchTextBodyStructure : kFetchTextBody;
            if (AppendMessageText(connection, cacheFile, kind, record->uid, start, end, mailboxFile, &text) < 0) {
                failed = 1;
                break;
            }
            SendItem(&writer, extensible ? "BODYSTRUCTURE " : "BODY ", text.text);
            break;
        }
        case kItemBodySection: {
            int wasOpened = writer.opened;
            const SectionSpec *spec = &items->sections[item->detail];
            const char *prefix = NextPrefix(&writer);
            int result = IsKeptSection(spec)
                             ? SendFieldsSection(connection, cacheFile, prefix, record, spec, end, mailboxFile)
                             : SendBodySection(connection, prefix, record, spec, end, mailboxFile);
            if (result < 0) failed = 1;
            // When the file could not be read first, not even the prefix went out.
            if (result == kSectionUnread) writer.opened = wasOpened;
            break;
        }
        case kItemEnvelope: {
            TextOutput text;
            StartTextOutput(&text, ScratchText(), kEnvelopeSize);
            if (AppendMessageText(connection, cacheFile, kFetchTextEnvelope, record->uid, start, end, mailboxFile, &text) < 0) {
                CloseResponse(&writer, uidMode, uidWritten, record->uid);
                snprintf(line, sizeof line, "* NO FETCH %u failed\r\n", shown);
                SendReply(connection, line, 1);
                return 0;
            }
            SendItem(&writer, "ENVELOPE ", text.text);
            break;
        }
        case kItemFlags:
            if (pending && WriteSeenFlag(connection, record, now)) pending = 0;
            SendReply(connection, NextPrefix(&writer), 1);
            TellFlagList(connection, record);
            break;
        case kItemInternalDate: {
            char date[64];
            FormatInternalDate(record, date, sizeof date);
            SendItem(&writer, date, "");
            break;
        }
        case kItemRfc822:
        case kItemRfc822Header:
        case kItemRfc822Text: {
            uint32_t begin = start;
            uint32_t stop = end;
            int mode = kTextBody;
            const char *name = "RFC822 ";
            if (item->kind != kItemRfc822) {
                int64_t body = FindHeaderEnd(mailboxFile, start, end);
                if (body < 0) {
                    failed = 1;
                    break;
                }
                if (item->kind == kItemRfc822Header) {
                    stop = (uint32_t)body;
                    mode = kTextHeader;
                    name = "RFC822.HEADER ";
                } else {
                    begin = (uint32_t)body;
                    name = "RFC822.TEXT ";
                }
            } else if (FileSeek(mailboxFile, start, kSeekBegin) < 0) {
                failed = 1;
                break;
            }
            SendReply(connection, NextPrefix(&writer), 1);
            SendReply(connection, name, 1);
            if (SendTextLiteral(connection, mailboxFile, begin, stop, "From ", mode, 0, stop - begin) != 1)
                failed = 1;
            break;
        }
        case kItemHeaderLines: {
            char lines[kHeaderLinesSize];
            lines[0] = '\0';
            if (!BuildHeaderLines(connection, start, "From ", items->lineLists[item->detail], lines,
                                  mailboxFile, item->keep)) {
                failed = 1;
                break;
            }
            snprintf(line, sizeof line, "RFC822.HEADER {%zu}\r\n", strlen(lines));
            SendItem(&writer, line, "");
            SendTextBytes(connection, lines, strlen(lines));
            break;
        }
        case kItemRfc822Size:
            snprintf(line, sizeof line, "RFC822.SIZE %u", end - start);
            SendItem(&writer, line, "");
            break;
        case kItemUid:
            snprintf(line, sizeof line, "UID %u", record->uid);
            SendItem(&writer, line, "");
            uidWritten = 1;
            break;
        }
    }
    if (connection->closing) return 0;
    CloseResponse(&writer, uidMode, uidWritten, record->uid);
    if (failed) return 0;
    if (pending && WriteSeenFlag(connection, record, now)) {
        snprintf(line, sizeof line, "* %u FETCH (", shown);
        SendReply(connection, line, 1);
        TellFlagList(connection, record);
        // Every response to UID FETCH carries the UID, this one too.
        if (uidMode)
            snprintf(line, sizeof line, " UID %u)\r\n", record->uid);
        else
            CopyTextCut(line, sizeof line, ")\r\n");
        SendReply(connection, line, 1);
    }
    return 1;
}

// Sends a failure reply of the command; FETCH also reports mailbox changes.
static int FailFetch(Connection *connection, int uidMode, const char *format, int report = 1) {
    char reply[256];
    const char *command = uidMode ? "UID FETCH" : "FETCH";
    FormatTextCut(reply, sizeof reply, format, connection->command.tag, command);
    SendReply(connection, reply, 1);
    if (!uidMode && report && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return -1;
}

static void LogFetchFailure(const char *items, int uidMode) {
    if (!protocolTrace) return;
    LogMessage("FetchMessageFail:(%1!s!,%2!u!)\r\n", {InsertText(items), InsertNumber((uint32_t)uidMode)});
}

// Ends the command after a message whose data were cut short by a read error.
static int FailAfterMessage(Connection *connection, const FetchItemList *items, int uidMode) {
    LogFetchFailure(items->text, uidMode);
    if (uidMode) return 0;
    char reply[128];
    FormatTextCut(reply, sizeof reply, "%s NO error Fetching message\r\n", connection->command.tag);
    SendReply(connection, reply, 1);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

// Closes both files on every path out of the command.
struct FetchFiles {
    FileHandle index = kInvalidFile;
    FileHandle mailbox = kInvalidFile;
    ~FetchFiles() {
        if (index != kInvalidFile) FileClose(index);
        if (mailbox != kInvalidFile) FileClose(mailbox);
    }
};

// Returns what "*" names: the last message's number as the client counts
// (removals elsewhere not yet reported still count), or under UID its UID (0 when empty).
static uint32_t LastMessageKey(const Connection *connection, FileHandle index, const IndexHeader &header,
                               int uidMode) {
    if (!uidMode)
        return (uint32_t)connection->selection.messageCount;
    IndexRecord last = {};
    if (header.count == 0 || !ReadIndexRecordFrom(index, header.count, &last)) return 0;
    return last.uid;
}

// The refusal of an item list left open: the one of RFC822.HEADER.LINES
// when a list follows that item. Returns -1.
static int FailOpenList(Connection *connection, const ArgumentReader *arguments, int uidMode) {
    for (int at = 0; at + 1 < arguments->count; at++) {
        if (arguments->entries[at].kind == kArgumentAtom && arguments->entries[at + 1].kind == kArgumentList &&
            StartsWithNoCase(ArgumentText(arguments, at), "RFC822.HEADER.LINES"))
            return FailFetch(connection, uidMode,
                             "%s BAD invalid RFC822.HEADER.LINES syntax; \"(\" without matching \")\"\r\n");
    }
    return FailFetch(connection, uidMode, "%s BAD invalid %s syntax; \"(\" without matching \")\"\r\n");
}

// HandleFetch up to its reply; cacheFile_r ends holding the kept texts' state the command used.
static int FetchCommand(Connection *connection, const ArgumentReader *arguments, int first, int uidMode,
                        FetchCacheFile *cacheFile_r) {
    int setAt = ArgumentAt(arguments, first);
    int itemsAt = NextArgument(arguments, setAt);
    std::string_view setText = ArgumentText(arguments, setAt);
    int openList = arguments->problem == kArgumentsUnclosedList;
    if ((arguments->problem != kArgumentsFine && !openList) || itemsAt >= arguments->count ||
        !IsSequenceSet(setText))
        return FailFetch(connection, uidMode, "%s BAD invalid %s syntax\r\n");
    if (StartsWithNoCase(connection->selection.mailboxPath, "#news."))
        return FailFetch(connection, uidMode, "%s NO %s news not iplemented\r\n");
    if (openList) return FailOpenList(connection, arguments, uidMode);

    // The item list goes to its own reader as text.
    char text[kFetchItemsSize];
    int textLength = ArgumentsAsText(arguments, itemsAt, text, sizeof text);

    FetchFiles files;
    ForgetHeaderCache();
    int opened = OpenMailboxPair(&connection->selection, &files.index, &files.mailbox);
    if (opened == kPairNoIndex) return FailFetch(connection, uidMode, "%s NO %s: can't open UIDL File\r\n");
    uint32_t now = IndexTimeNow();
    IndexHeader header;
    if (!ReadIndexHeader(files.index, &header))
        return FailFetch(connection, uidMode, "%s NO %s: error reading UIDL File(1)\r\n");
    std::string normalised;
    NormaliseSequenceSet(setText, LastMessageKey(connection, files.index, header, uidMode), &normalised);
    const char *set = normalised.c_str();
    // A list longer than the working buffer is refused rather than cut.
    if (textLength < 0) return FailFetch(connection, uidMode, "%s BAD invalid %s syntax\r\n");
    if (opened == kPairNoMailbox) return FailFetch(connection, uidMode, "%s NO %s: can't open MailBox\r\n");
    FetchCacheFile &cacheFile = *cacheFile_r;
    ReadFetchCacheFile(files.mailbox, connection->selection.mailboxPath, IndexUidValidity(files.index),
                       FieldText(connection->userName, sizeof connection->userName),
                       FieldText(connection->host.hostName, sizeof connection->host.hostName), &cacheFile);
    while (textLength > 0 && IsSpace(text[textLength - 1])) text[--textLength] = '\0';
    char *items = text;
    if (items[0] == '(') {
        items++;
        textLength--;
        if (textLength == 0 || items[textLength - 1] != ')')
            return FailFetch(connection, uidMode, "%s BAD invalid %s syntax; \"(\" without matching \")\"\r\n");
        items[--textLength] = '\0';
    }

    // The whole list is checked before anything is written for the first message.
    std::unique_ptr<FetchItemList> list(new FetchItemList);
    int parsed = ParseFetchItems(items, list.get());
    if (parsed == kFetchLinesUnclosed) {
        char reply[160];
        FormatTextCut(reply, sizeof reply,
                      "%s BAD invalid RFC822.HEADER.LINES syntax; \"(\" without matching \")\"\r\n",
                      connection->command.tag);
        SendReply(connection, reply, 1);
        if (!uidMode && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
        return -1;
    }
    if (parsed != kFetchItemsValid) {
        LogFetchFailure(items, uidMode);
        if (uidMode) return 0;
        return FailFetch(connection, uidMode, "%s NO error Fetching message\r\n");
    }

    if (uidMode) {
        if (header.count > 0) {
            uint32_t firstUid = FirstRecordUid(files.index);
            if (firstUid == 0xFFFFFFFF)
                return FailFetch(connection, uidMode, "%s NO UID FETCH: error getting UID\r\n", 0);
            uint32_t startValue = firstUid >= 1 ? firstUid - 1 : 0;
            IndexRecordReader reader;
            if (!StartIndexRecords(&reader, files.index, 1))
                return FailFetch(connection, uidMode, "%s NO %s: error setting file pointer in UIDL File\r\n");
            IndexRecord record, next;
            // The set is asked again only when a UID falls outside what the last answer
            // covers: every UID from after asked up to member gets that same answer.
            uint32_t asked = 0, member = 0;
            int answered = 0;
            uint32_t position = 1;  // where record lies in the index
            int have = NextIndexRecord(&reader, &record);
            while (have && !connection->closing) {
                // The set's members ascend, so a UID is a member exactly when the
                // first member above UID - 1 is the UID itself.
                uint32_t uid = record.uid;
                if (uid > startValue && uid <= header.lastUid) {
                    if (!answered || uid - 1 < asked || (member != 0 && uid > member)) {
                        asked = uid - 1;
                        member = NextInSequenceSet(set, asked);
                        answered = 1;
                    }
                    // UIDs rise with the records: past the set's last member
                    // nothing is fetched, and records below the next member
                    // are passed over by a binary search rather than read.
                    if (member == 0) break;
                    if (member > uid) {
                        uint32_t at = FirstRecordFrom(files.index, position + 1, header.count, member);
                        if (at == 0)
                            return FailFetch(connection, uidMode, "%s NO %s: error reading UIDL File(2)\r\n");
                        if (at > header.count) break;
                        // The search moved the file: the reader starts again where it ended.
                        if (!StartIndexRecords(&reader, files.index, at))
                            return FailFetch(connection, uidMode,
                                             "%s NO %s: error setting file pointer in UIDL File\r\n");
                        position = at;
                        have = NextIndexRecord(&reader, &record);
                        continue;
                    }
                }
                int haveNext = record.number < header.count && NextIndexRecord(&reader, &next);
                if (protocolTrace)
                    LogMessage("Searching For %1!d! from \"%2!s!\"1\r\n", {InsertNumber(startValue), InsertText(set)});
                if (uid > startValue && uid <= header.lastUid) {
                    // Mail not yet announced to this session has no number the client knows.
                    if (member == uid && ClientNumberOf(connection, &record) <= (uint32_t)connection->selection.messageCount) {
                        IndexRecord none = {};
                        if (!FetchMessage(connection, list.get(), &header, &record, haveNext ? &next : &none,
                                          files.index, files.mailbox, &cacheFile, uidMode, now))
                            return FailAfterMessage(connection, list.get(), uidMode);
                    }
                }
                if (!haveNext) break;
                record = next;
                position++;
            }
        }
        return connection->closing ? -1 : 1;
    }

    // The numbers are the client's: messages removed elsewhere keep theirs
    // until reported, and mail not yet announced has none.
    uint32_t highest = (uint32_t)connection->selection.messageCount;
    int vanished = 0;
    for (uint32_t wanted = NextInSequenceSet(set, 0); wanted != 0 && wanted <= highest && !connection->closing;
         wanted = NextInSequenceSet(set, wanted)) {
        // A message removed elsewhere gets nothing: its data is gone, and the
        // command says so rather than completing as if it had been sent.
        uint32_t m = IndexNumberOf(connection, files.index, header.count, wanted);
        if (m == 0) {
            vanished = 1;
            continue;
        }
        IndexRecord record = {};
        // The record of message m lies at 32 * m; a damaged index is searched from the start.
        if (!ReadIndexRecordFrom(files.index, m, &record))
            return FailFetch(connection, uidMode, "%s NO %s: error reading UIDL File(2)\r\n");
        if (record.number != m) {
            int found = 0;
            for (uint32_t n = 1; n <= header.count; n++) {
                if (!ReadIndexRecordFrom(files.index, n, &record))
                    return FailFetch(connection, uidMode, "%s NO %s: error reading UIDL File(3)\r\n");
                if (record.number == m) {
                    found = 1;
                    break;
                }
            }
            if (!found) {
                char reply[64];
                snprintf(reply, sizeof reply, "* NO nosuch message number %u\r\n", m);
                SendReply(connection, reply, 1);
                continue;
            }
        }
        IndexRecord next = {};
        if (m < header.count && !ReadIndexRecordFrom(files.index, m + 1, &next))
            return FailFetch(connection, uidMode, "%s NO %s: error reading UIDL File(4)\r\n");
        if (!FetchMessage(connection, list.get(), &header, &record, &next, files.index, files.mailbox, &cacheFile,
                          uidMode, now))
            return FailAfterMessage(connection, list.get(), uidMode);
    }
    if (connection->closing) return -1;
    char reply[64];
    FormatTextCut(reply, sizeof reply,
                  vanished ? "%s NO Some of the requested messages no longer exist\r\n" : "%s OK FETCH completed\r\n",
                  connection->command.tag);
    SendReply(connection, reply, 1);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 1;
}

int HandleFetch(Connection *connection, const ArgumentReader *arguments, int first, int uidMode) {
    FetchCacheFile cacheFile{};
    int result = 0;
    {
        // The many small responses go out in large sends, all before this handler returns.
        ReplyBatchScope batch(connection);
        result = FetchCommand(connection, arguments, first, uidMode, &cacheFile);
    }
    // Once the reply is out, the texts this command made are written for later processes.
    SaveFetchTexts(&cacheFile);
    return result;
}
