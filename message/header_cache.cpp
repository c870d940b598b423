#include "message/header_cache.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/text.h"
#include "store/mailbox_file.h"

namespace {

// One line of the copy: where it begins, where the next begins, the length
// of its text (cut at the first CR, else LF, NUL included) and whether it holds a NUL.
struct HeaderLine {
    uint32_t at;
    uint32_t next;
    uint32_t textLength;
    uint32_t hasNul;
};
constexpr uint32_t kHeaderLinesHeld = 1024;

struct HeaderCopy {
    FileHandle file = kInvalidFile;
    uint32_t start = 0;
    uint32_t length = 0;  // bytes up to and with the line that ends the header
    int whole = 0;        // the header's end lies within the copy
    // The copy's lines, found once for all the lookups; 0 when there are too many to hold.
    uint32_t lineCount = 0;
    HeaderLine lines[kHeaderLinesHeld];
    char bytes[kHeaderCacheSize];
};

thread_local std::unique_ptr<HeaderCopy> heldHeader;

int IsHeaderBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A line of bytes[0, length) from at: its text (cut at the first CR, else LF, NUL
// included) and where the next line begins.
std::string_view LineAt(const char *bytes, uint32_t length, uint32_t at, uint32_t *next_r) {
    const char *begin = bytes + at;
    uint32_t left = length - at;
    const char *newline = (const char *)memchr(begin, '\n', left);
    uint32_t size = newline ? (uint32_t)(newline - begin) + 1 : left;
    *next_r = at + size;
    const char *nul = (const char *)memchr(begin, '\0', size);
    const char *cr = (const char *)memchr(begin, '\r', nul ? (size_t)(nul - begin) : size);
    uint32_t text = cr ? (uint32_t)(cr - begin) : nul ? (uint32_t)(nul - begin) : newline ? size - 1 : size;
    return std::string_view(begin, text);
}

std::string_view LineAt(const HeaderCopy *copy, uint32_t at, uint32_t *next_r) {
    return LineAt(copy->bytes, copy->length, at, next_r);
}

// Finds the lines of a whole copy. Returns 0 when they are too many to hold.
int IndexLines(HeaderCopy *copy) {
    copy->lineCount = 0;
    uint32_t at = 0;
    while (at < copy->length) {
        if (copy->lineCount == kHeaderLinesHeld) {
            copy->lineCount = 0;
            return 0;
        }
        HeaderLine *line = &copy->lines[copy->lineCount++];
        uint32_t next = 0;
        line->textLength = (uint32_t)LineAt(copy, at, &next).size();
        line->at = at;
        line->next = next;
        line->hasNul = memchr(copy->bytes + at, '\0', next - at) != nullptr;
        at = next;
    }
    return 1;
}

HeaderCopy *LoadHeader(FileHandle file, uint32_t start) {
    if (!heldHeader) heldHeader.reset(new HeaderCopy);
    HeaderCopy *copy = heldHeader.get();
    if (copy->file == file && copy->start == start) return copy->whole ? copy : nullptr;
    copy->file = file;
    copy->start = start;
    copy->length = 0;
    copy->whole = 0;
    copy->lineCount = 0;
    if (FileSeek(file, start, kSeekBegin) < 0) return nullptr;
    // Most headers are short: read a little, and more only while the header goes on.
    uint32_t got = 0;
    uint32_t at = 0;
    for (uint32_t want = 4096;; want = want * 2 < kHeaderCacheSize ? want * 2 : kHeaderCacheSize) {
        uint32_t more = 0;
        if (!FileRead(file, copy->bytes + got, want - got, &more)) return nullptr;
        got += more;
        int atEnd = got < want;  // the file ended
        copy->length = got;
        while (at < got) {
            uint32_t next = 0;
            std::string_view text = LineAt(copy, at, &next);
            int ended = next <= got && copy->bytes[next - 1] == '\n';
            if (!ended && !atEnd) break;  // the rest of the line is still to be read
            if (text.empty()) {
                copy->length = next;
                copy->whole = 1;
                IndexLines(copy);
                return copy;
            }
            at = next;
        }
        // The file ended inside the header: the copy holds all of it.
        if (atEnd) {
            copy->whole = 1;
            IndexLines(copy);
            return copy;
        }
        if (got == kHeaderCacheSize) return nullptr;  // a header too long to hold
    }
}

// Returns 1 when the line from at to next is one the byte reader takes whole
// with limit: not longer than limit + 1 bytes and without NUL.
int ReadWhole(const char *bytes, uint32_t at, uint32_t next, unsigned limit) {
    return next - at <= limit + 1 && memchr(bytes + at, '\0', next - at) == nullptr;
}

// Hands a lookup to the byte reader from the header's start.
int ReadFromFile(FileHandle file, uint32_t start, std::string_view wanted, char *buffer, unsigned limit) {
    if (FileSeek(file, start, kSeekBegin) < 0) return 0;
    return ReadHeaderField(file, wanted.data(), buffer, limit);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// FindHeaderField over the lines found when the copy was made.
int FindInLines(const HeaderCopy *copy, FileHandle file, uint32_t start, std::string_view wanted, char *buffer,
                unsigned limit) {
    auto whole = [&](const HeaderLine &line, unsigned most) { return line.next - line.at <= most + 1 && !line.hasNul; };
    auto text = [&](const HeaderLine &line) { return std::string_view(copy->bytes + line.at, line.textLength); };
    for (uint32_t i = 0; i < copy->lineCount; i++) {
        const HeaderLine &line = copy->lines[i];
        // Lines the byte reader would take in pieces are left to it.
        if (!whole(line, limit)) return ReadFromFile(file, start, wanted, buffer, limit);
        if (line.textLength == 0) break;
        if (line.textLength < wanted.size() || (!wanted.empty() && Lower(copy->bytes[line.at]) != Lower(wanted[0])) ||
            !StartsWithNoCase(text(line), wanted))
            continue;
        CopyTextCut(buffer, limit + 2, text(line).substr(0, limit + 1));
        uint32_t at = line.next;
        for (uint32_t j = i + 1; j < copy->lineCount; j++) {
            const HeaderLine &more = copy->lines[j];
            if (!whole(more, 512)) return ReadFromFile(file, start, wanted, buffer, limit);
            if (more.textLength == 0) {
                at = more.next;  // the empty line that ends the header is consumed
                break;
            }
            size_t have = strlen(buffer);
            if (!IsHeaderBlank(copy->bytes[more.at]) || have + more.textLength + 1 >= limit) {
                at = more.at;
                break;
            }
            AppendTextCut(buffer, limit + 2, " ");
            AppendTextCut(buffer, limit + 2, text(more));
            at = more.next;
        }
        FileSeek(file, (int64_t)start + at, kSeekBegin);
        return 1;
    }
    FileSeek(file, (int64_t)start + copy->length, kSeekBegin);
    buffer[0] = '\0';
    return 0;
}

}  // namespace

int HeldHeaderEnd(FileHandle file, uint32_t start, int64_t *lineStart_r, int64_t *end_r) {
    HeaderCopy *copy = LoadHeader(file, start);
    if (copy == nullptr || copy->lineCount == 0) return 0;
    const HeaderLine &last = copy->lines[copy->lineCount - 1];
    // Only an empty line ends the copy before the file does.
    if (last.textLength != 0 || last.next != copy->length) return 0;
    std::string_view bytes(copy->bytes + last.at, last.next - last.at);
    if (bytes != "\n" && bytes != "\r\n") return 0;
    *lineStart_r = (int64_t)start + last.at;
    *end_r = (int64_t)start + last.next;
    return 1;
}

void ForgetHeaderCache() {
    if (heldHeader) heldHeader->file = kInvalidFile;
}

int FindHeaderField(FileHandle file, uint32_t start, const char *name, char *buffer, unsigned limit) {
    HeaderCopy *copy = LoadHeader(file, start);
    if (copy == nullptr) {
        if (FileSeek(file, start, kSeekBegin) < 0) return 0;
        return ReadHeaderField(file, name, buffer, limit);
    }
    std::string_view wanted(name);
    if (copy->lineCount > 0) return FindInLines(copy, file, start, wanted, buffer, limit);
    uint32_t at = 0;
    int found = FindHeldField(copy->bytes, copy->length, name, buffer, limit, &at);
    if (found < 0) {
        if (FileSeek(file, start, kSeekBegin) < 0) return 0;
        return ReadHeaderField(file, name, buffer, limit);
    }
    FileSeek(file, (int64_t)start + at, kSeekBegin);
    return found;
}

int FindHeldField(const char *bytes, uint32_t length, const char *name, char *buffer, unsigned limit,
                  uint32_t *end_r) {
    std::string_view wanted(name);
    uint32_t at = 0;
    while (at < length) {
        uint32_t next = 0;
        std::string_view text = LineAt(bytes, length, at, &next);
        // Lines the byte reader would take in pieces are left to it.
        if (!ReadWhole(bytes, at, next, limit)) return -1;
        if (text.empty()) break;
        if (StartsWithNoCase(text, wanted)) {
            CopyTextCut(buffer, limit + 2, text.substr(0, limit + 1));
            for (;;) {
                at = next;
                if (at >= length) break;
                std::string_view line = LineAt(bytes, length, at, &next);
                if (!ReadWhole(bytes, at, next, 512)) return -1;
                if (line.empty()) {
                    at = next;  // the empty line that ends the header is consumed
                    break;
                }
                size_t have = strlen(buffer);
                if (!IsHeaderBlank(line[0]) || have + line.size() + 1 >= limit) break;
                AppendTextCut(buffer, limit + 2, " ");
                AppendTextCut(buffer, limit + 2, line);
            }
            *end_r = at;
            return 1;
        }
        at = next;
    }
    *end_r = length;
    buffer[0] = '\0';
    return 0;
}
