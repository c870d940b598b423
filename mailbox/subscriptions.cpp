/*
 * Keeps a user's subscriptions as fixed-size records in one file of the mail directory, and looks
 * up news groups in the server's active file. Lookups and updates walk the subscription file from
 * the start, decode one record at a time and compare names without regard to case. An update
 * overwrites the matching record in place or adds one at the end; a removal copies the remaining
 * records to a work file and moves that over the original. Nothing is cached between calls, and a
 * lookup that cannot open its file returns 0, the same as not found.
 */
#include "mailbox/subscriptions.h"

#include <cstring>

#include "platform/files.h"
#include "platform/text.h"
#include "server/settings.h"

static void PutWord(unsigned char *at, uint32_t value) {
    // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01, and
    // GetWord puts it back together.
    for (int i = 0; i < 4; i++) at[i] = (unsigned char)(value >> (8 * i));
}

static uint32_t GetWord(const unsigned char *at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

void EncodeSubscription(const SubscriptionRecord *record, unsigned char bytes_r[kSubscriptionRecordSize]) {
    // PutSubscription passes a buffer that may still hold a record just read, so the name field is
    // zeroed before a shorter name goes in.
    memset(bytes_r, 0, kSubscriptionNameSize);
    CopyTextCut((char *)bytes_r, kSubscriptionNameSize,
                std::string_view(record->name, strnlen(record->name, kSubscriptionNameSize)));
    // DecodeSubscription reads these same offsets; a change on one side alone would misread
    // existing files.
    PutWord(bytes_r + 1024, record->firstUnread);
    PutWord(bytes_r + 1028, record->lastSeenHigh);
    PutWord(bytes_r + 1032, record->isNewsGroup);
}

void DecodeSubscription(const unsigned char bytes[kSubscriptionRecordSize], SubscriptionRecord *record_r) {
    // A name that fills its field without a NUL is cut by one character.
    size_t length = strnlen((const char *)bytes, kSubscriptionNameSize);
    CopyTextCut(record_r->name, sizeof record_r->name, std::string_view((const char *)bytes, length));
    record_r->firstUnread = GetWord(bytes + 1024);
    record_r->lastSeenHigh = GetWord(bytes + 1028);
    record_r->isNewsGroup = GetWord(bytes + 1032);
}

// The path of a file in directory. Returns 1 when it fit.
static int FilePathIn(const char *directory, const char *fileName, char *out, size_t size) {
    // A path that reaches the last byte counts as cut: with the 256-byte buffers used here, 254
    // characters is the longest that passes.
    return FormatTextCut(out, size, "%s\\%s", directory, fileName) + 1 < size;
}

// Reads the next whole record. Returns 1, 0 at the end or before a partial record.
static int ReadRecord(FileHandle file, unsigned char bytes_r[kSubscriptionRecordSize]) {
    uint32_t got = 0;
    return FileRead(file, bytes_r, (uint32_t)kSubscriptionRecordSize, &got) &&
           got == kSubscriptionRecordSize;
}

static int WriteRecordAt(FileHandle file, int64_t offset, const unsigned char *bytes) {
    uint32_t wrote = 0;
    return FileSeek(file, offset, kSeekBegin) == offset &&
           FileWrite(file, bytes, (uint32_t)kSubscriptionRecordSize, &wrote);
}

int IsSubscribed(SubscriptionRecord *record_r, const char *directory, std::string_view name) {
    char path[256];
    if (!FilePathIn(directory, kSubscriptionFileName, path, sizeof path)) return 0;
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    unsigned char bytes[kSubscriptionRecordSize] = {};
    int found = 0;
    while (!found && ReadRecord(file, bytes)) {
        // Each record read overwrites record_r, so its contents are the wanted ones only when 1 is
        // returned.
        DecodeSubscription(bytes, record_r);
        if (record_r->name[0] == '\0') break;
        found = EqualNoCase(record_r->name, name);
    }
    FileClose(file);
    return found;
}

int PutSubscription(const char *directory, const SubscriptionRecord *record) {
    char path[256];
    if (!FilePathIn(directory, kSubscriptionFileName, path, sizeof path)) return 0;
    FileHandle file = FileOpen(path, kAccessReadWrite, kShareRead, kOpenAlways);
    if (file == kInvalidFile) return 0;
    unsigned char bytes[kSubscriptionRecordSize] = {};
    SubscriptionRecord existing{};
    std::string_view name(record->name, strnlen(record->name, sizeof record->name));
    // A new record goes after the last whole one, over a torn tail if any.
    int64_t offset = 0;
    // offset grows by one record for each one passed over. A match on the third record leaves it
    // at two record sizes; no match among three leaves it at three, the place for a new one.
    while (ReadRecord(file, bytes)) {
        DecodeSubscription(bytes, &existing);
        if (EqualNoCase(existing.name, name)) break;
        offset += (int64_t)kSubscriptionRecordSize;
    }
    EncodeSubscription(record, bytes);
    int ok = WriteRecordAt(file, offset, bytes);
    FileClose(file);
    return ok;
}

int RemoveSubscription(const char *directory, std::string_view name) {
    char path[256];
    char workPath[256];
    if (!FilePathIn(directory, kSubscriptionFileName, path, sizeof path) ||
        !FilePathIn(directory, kSubscriptionWorkFileName, workPath, sizeof workPath))
        return 0;
    // Sharing only reading keeps PutSubscription out until the new file stands.
    FileHandle old = FileOpen(path, kAccessRead, kShareRead, kOpenExisting);
    if (old == kInvalidFile) return 0;
    FileHandle work = FileOpen(workPath, kAccessWrite, kShareNone, kCreateAlways);
    if (work == kInvalidFile) {
        FileClose(old);
        return 0;
    }
    unsigned char bytes[kSubscriptionRecordSize] = {};
    SubscriptionRecord record{};
    int removed = 0;
    int ok = 1;
    while (ok && ReadRecord(old, bytes)) {
        DecodeSubscription(bytes, &record);
        // The loop goes on after a match, so duplicates of the name are dropped as well.
        if (EqualNoCase(record.name, name)) {
            removed = 1;
            continue;
        }
        uint32_t wrote = 0;
        ok = FileWrite(work, bytes, (uint32_t)kSubscriptionRecordSize, &wrote);
    }
    // Flushed before the move, so that the original is not replaced by a file whose data has yet
    // to reach the disk.
    ok = ok && FileFlush(work);
    FileClose(work);
    // With no match or a failed write the move is not tried, the work file is deleted and the
    // result is 0.
    int moved = removed && ok && PathMoveReplace(workPath, path);
    if (!moved) PathDelete(workPath);
    FileClose(old);
    return moved;
}

// Reads a decimal number at text, saturating; advances text past it.
static uint32_t ReadNumber(std::string_view *text) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
        value = value * 10 + (uint64_t)((*text)[i] - '0');
        // Capping after each digit keeps the next multiplication by ten far inside 64 bits, so a
        // long run of digits cannot wrap around.
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
        i++;
    }
    text->remove_prefix(i);
    return (uint32_t)value;
}

// Returns 1 when line names group, with its numbers.
static int MatchActiveLine(std::string_view line, std::string_view group, uint32_t *high_r,
                           uint32_t *low_r) {
    size_t blank = line.find(' ');
    // Without a blank, substr takes the whole line. The comparison is exact, case included, so
    // comp.lang does not match the line of comp.lang.c.
    if (line.substr(0, blank) != group) return 0;
    *high_r = 0;
    *low_r = 0;
    if (blank == std::string_view::npos) return 1;
    std::string_view rest = line.substr(blank + 1);
    *high_r = ReadNumber(&rest);
    size_t second = rest.find(' ');
    if (second != std::string_view::npos) {
        rest.remove_prefix(second + 1);
        *low_r = ReadNumber(&rest);
    }
    return 1;
}

int LookupActiveGroup(std::string_view group, uint32_t *high_r, uint32_t *low_r) {
    if (serverSettings.activeFile[0] == '\0') return 0;
    FileHandle file = FileOpen(serverSettings.activeFile, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    char block[4096];
    // line and used carry over from one block to the next, so a line split between two reads is
    // still matched whole.
    char line[kActiveLineLimit + 1];
    size_t used = 0;
    int skipping = 0;  // the rest of an overlong line
    int found = 0;
    uint32_t got = 0;
    while (!found && FileRead(file, block, sizeof block, &got) && got > 0) {
        for (uint32_t i = 0; i < got && !found; i++) {
            char c = block[i];
            if (c == '\n' || c == '\r') {
                // In a CR LF pair the second character finds used at 0 and matches nothing, as
                // does an empty line.
                if (!skipping && used > 0) found = MatchActiveLine(std::string_view(line, used), group, high_r, low_r);
                used = 0;
                skipping = 0;
            } else if (!skipping) {
                // An overlong line is matched by its first kActiveLineLimit characters, then
                // dropped up to its line end.
                if (used == kActiveLineLimit) {
                    found = MatchActiveLine(std::string_view(line, used), group, high_r, low_r);
                    used = 0;
                    skipping = 1;
                } else {
                    line[used++] = c;
                }
            }
        }
    }
    // The last line may lack a line end, in which case the loop has not matched it yet.
    if (!found && !skipping && used > 0) found = MatchActiveLine(std::string_view(line, used), group, high_r, low_r);
    FileClose(file);
    return found;
}
