/*
 * Reads mailbox text from an open file in two ways. ReadFileLine takes one byte per read, so the
 * file position stays right behind the line, which lets ReadHeaderField step back over a line read
 * too far. ReadBufferedLine fills the caller's carry in blocks, so the position runs ahead of the
 * lines returned and the carry must stay with its file between calls.
 */
#include "store/mailbox_file.h"

#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "platform/windows.h"

// Ends the text at its first CR, or at its first LF when it has none.
static void CutAtLineEnd(char *buffer) {
    char *cut = strchr(buffer, '\r');
    if (!cut) cut = strchr(buffer, '\n');
    if (cut) *cut = '\0';
}

unsigned ReadFileLine(FileHandle file, char *buffer, unsigned limit) {
    unsigned i = 0;
    for (;;) {
        uint32_t got = 0;
        if (!FileRead(file, buffer + i, 1, &got) || got == 0) break;
        // A NUL ends a line as LF does. With limit 10 the last byte lands in buffer[10] and the
        // NUL in buffer[11], hence limit + 2.
        if (buffer[i] == '\0' || buffer[i] == '\n' || i >= limit) {
            buffer[i + 1] = '\0';
            CutAtLineEnd(buffer);
            return i;
        }
        i++;
    }
    if (i == 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[i + 1] = '\0';
    buffer[i] = '\0';
    CutAtLineEnd(buffer);
    return i;
}

static int IsHeaderBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int ReadHeaderField(FileHandle file, const char *name, char *buffer, unsigned limit) {
    std::string_view wanted(name);
    for (;;) {
        // A bare LF returns 0, but CR LF returns 1 with empty text, so both tests are needed to
        // see the header end.
        if (ReadFileLine(file, buffer, limit) == 0 || buffer[0] == '\0') return 0;
        if (StartsWithNoCase(buffer, wanted)) break;
    }
    constexpr unsigned kContinuationLimit = 512;
    char line[kContinuationLimit + 2];
    for (;;) {
        int64_t lineStart = FileSeek(file, 0, kSeekCurrent);
        unsigned got = ReadFileLine(file, line, kContinuationLimit);
        if (got == 0 || line[0] == '\0') return 1;  // the empty line ending the header is consumed
        size_t have = strlen(buffer);
        if (IsHeaderBlank(line[0]) && have + strlen(line) + 1 < limit) {
            AppendTextCut(buffer, limit + 2, " ");
            AppendTextCut(buffer, limit + 2, line);
            continue;
        }
        // Puts back the next field, or a continuation too long for buffer; the value then ends
        // before it.
        if (lineStart >= 0) FileSeek(file, lineStart, kSeekBegin);
        return 1;
    }
}

int ReadBufferedLine(FileHandle file, char *line, char *carry, uint32_t *carryCount_r,
                     uint32_t *total_r, uint32_t limit) {
    if (limit < 2) return -1;
    memset(line, 0, limit);
    uint32_t count = *carryCount_r;
    if (count > kCarrySize) count = kCarrySize;  // never trust a damaged count
    // With limit 1024, a carry of 1500 fills the line without a read; one of 1000 has room for
    // 3250 and asks for 2048.
    if (count < limit && count < kCarrySize) {
        uint32_t room = kCarrySize - count;
        uint32_t got = 0;
        if (FileRead(file, carry + count, room < kCarryRefill ? room : kCarryRefill, &got))
            count += got;
        // A long scan must not leave the thread's window messages unserviced.
        WindowMessage message;
        MessagePeek(&message, 0, 0);
    }
    // A failed read counts as no data, so the carry is drained before -1 is returned.
    if (count == 0) {
        *carryCount_r = 0;
        return -1;
    }
    uint32_t copied = 0;
    while (copied < limit - 1 && copied < count) {
        char c = carry[copied];
        line[copied++] = c;
        if (c == '\n') break;
    }
    line[copied] = '\0';
    *total_r += copied;
    memmove(carry, carry + copied, count - copied);
    *carryCount_r = count - copied;
    return (int)copied;
}

unsigned MailboxFileSize(const char *path) {
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return 0;
    int64_t size = FileSize(file);
    FileClose(file);
    if (size < 0) return 0;
    // The index counts bytes in 32-bit words; a larger file reads as the largest it can describe.
    return size > 0xFFFFFFFELL ? 0xFFFFFFFEu : (unsigned)size;
}

int IsSeparatorLine(const char *text, size_t length) {
    // The length test keeps memcmp inside a short text; the blank keeps a "From:" header from
    // matching.
    return length >= 5 && memcmp(text, "From ", 5) == 0;
}
