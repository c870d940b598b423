#include "message/message_text.h"

#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "server/log.h"
#include "server/reply.h"
#include "platform/file_identity.h"
#include "platform/threads.h"

static constexpr std::string_view kSeparatorWord = "From ";

int StartTextLines(TextLineReader *reader, FileHandle file) {
    reader->file = file;
    reader->have = 0;
    reader->used = 0;
    reader->failed = 0;
    reader->chunkStart = FileSeek(file, 0, kSeekCurrent);
    return reader->chunkStart >= 0;
}

int NextTextLine(TextLineReader *reader, std::string_view *line_r, int64_t *position_r) {
    if (reader->used >= reader->have) {
        if (reader->failed || reader->chunkStart < 0) return 0;
        reader->chunkStart += reader->have;
        reader->have = 0;
        reader->used = 0;
        uint32_t got = 0;
        if (!FileRead(reader->file, reader->chunk, kTextChunkSize, &got)) {
            reader->failed = 1;
            return 0;
        }
        if (got == 0) return 0;
        reader->have = got;
    }
    const char *start = reader->chunk + reader->used;
    uint32_t left = reader->have - reader->used;
    uint32_t take = left < kTextLineLimit ? left : kTextLineLimit;
    const char *newline = (const char *)memchr(start, '\n', take);
    uint32_t length = newline ? (uint32_t)(newline - start) + 1 : take;
    // A line cut by the chunk's end is finished from the next chunk, so line
    // tests see the start of every line.
    if (!newline && length == left && left < kTextLineLimit && reader->used > 0) {
        memmove(reader->chunk, start, left);
        reader->chunkStart += reader->used;
        reader->used = 0;
        uint32_t got = 0;
        if (FileRead(reader->file, reader->chunk + left, kTextChunkSize - left, &got) && got > 0) {
            reader->have = left + got;
            return NextTextLine(reader, line_r, position_r);
        }
        reader->have = left;
        start = reader->chunk;
    }
    *line_r = std::string_view(start, length);
    *position_r = reader->chunkStart + reader->used;
    reader->used += length;
    return 1;
}

#if defined(__x86_64__)
// FindLineStartWith's search 64 bytes at a time, where the processor can.
// Returns 1 with hit_r at the first line start found; 0 with hit_r where
// the whole steps of 64 bytes end.
__attribute__((target("avx2"))) static int FindLineStartWide(const char *bytes, size_t from, size_t to,
                                                             char first, char second, size_t *hit_r) {
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    const __m256i firsts = _mm256_set1_epi8(first);
    const __m256i seconds = _mm256_set1_epi8(second);
    size_t at = from;
    // Whether the byte before at is a line feed.
    uint64_t carry = bytes[at - 1] == '\n';
    while (at + 64 <= to) {
        __m256i low = _mm256_loadu_si256((const __m256i *)(bytes + at));
        __m256i high = _mm256_loadu_si256((const __m256i *)(bytes + at + 32));
        uint64_t feeds = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lineFeeds)) |
                         (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lineFeeds)) << 32;
        __m256i lowStarts = _mm256_or_si256(_mm256_cmpeq_epi8(low, firsts), _mm256_cmpeq_epi8(low, seconds));
        __m256i highStarts = _mm256_or_si256(_mm256_cmpeq_epi8(high, firsts), _mm256_cmpeq_epi8(high, seconds));
        uint64_t starts = (uint32_t)_mm256_movemask_epi8(lowStarts) |
                          (uint64_t)(uint32_t)_mm256_movemask_epi8(highStarts) << 32;
        uint64_t hits = (feeds << 1 | carry) & starts;
        if (hits != 0) {
            *hit_r = at + (size_t)__builtin_ctzll(hits);
            return 1;
        }
        carry = feeds >> 63;
        at += 64;
    }
    *hit_r = at;
    return 0;
}
// Static initializers may run before the compiler's own processor check.
static const int wideSearch = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
}();
#endif

// The first position at in [from, to) where a line begins with first or
// second (bytes[at - 1] is a line feed), or to when there is none; from is
// at least 1. Message bodies are long runs of short lines, so this looks at
// many bytes at once.
static size_t FindLineStartWith(const char *bytes, size_t from, size_t to, char first, char second) {
    size_t at = from;
#if defined(__x86_64__)
    if (wideSearch) {
        if (FindLineStartWide(bytes, from, to, first, second, &at)) return at;
    }
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i seconds = _mm_set1_epi8(second);
    while (at + 32 <= to) {
        __m128i before0 = _mm_loadu_si128((const __m128i *)(bytes + at - 1));
        __m128i here0 = _mm_loadu_si128((const __m128i *)(bytes + at));
        __m128i before1 = _mm_loadu_si128((const __m128i *)(bytes + at + 15));
        __m128i here1 = _mm_loadu_si128((const __m128i *)(bytes + at + 16));
        __m128i starts0 = _mm_or_si128(_mm_cmpeq_epi8(here0, firsts), _mm_cmpeq_epi8(here0, seconds));
        __m128i starts1 = _mm_or_si128(_mm_cmpeq_epi8(here1, firsts), _mm_cmpeq_epi8(here1, seconds));
        __m128i hits0 = _mm_and_si128(_mm_cmpeq_epi8(before0, lineFeeds), starts0);
        __m128i hits1 = _mm_and_si128(_mm_cmpeq_epi8(before1, lineFeeds), starts1);
        uint32_t mask = (uint32_t)_mm_movemask_epi8(hits0) | (uint32_t)_mm_movemask_epi8(hits1) << 16;
        if (mask != 0) return at + (size_t)__builtin_ctz(mask);
        at += 32;
    }
#endif
    for (; at < to; at++)
        if (bytes[at - 1] == '\n' && (bytes[at] == first || bytes[at] == second)) return at;
    return to;
}

// The line feeds among bytes[0, length).
static uint32_t CountLineFeeds(const char *bytes, size_t length) {
    uint32_t count = 0;
    size_t at = 0;
#if defined(__x86_64__)
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    for (; at + 16 <= length; at += 16) {
        __m128i here = _mm_loadu_si128((const __m128i *)(bytes + at));
        count += (uint32_t)__builtin_popcount((unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, lineFeeds)));
    }
#endif
    for (; at < length; at++) count += bytes[at] == '\n';
    return count;
}

uint32_t SkipPlainLines(TextLineReader *reader, char first, char second, int64_t limit) {
    if (reader->used >= reader->have) return 0;
    const char *bytes = reader->chunk;
    size_t used = reader->used;
    size_t have = reader->have;
    if (bytes[used] == first || bytes[used] == second) return 0;
    size_t stop = used + 1 < have ? FindLineStartWith(bytes, used + 1, have, first, second) : have;
    int64_t room = limit - reader->chunkStart;
    if (room < (int64_t)stop) stop = room <= (int64_t)used ? used : (size_t)room;
    // A line that the chunk or the limit cuts is left to NextTextLine.
    while (stop > used && bytes[stop - 1] != '\n') stop--;
    reader->used = (uint32_t)stop;
    return CountLineFeeds(bytes + used, stop - used);
}

int SendTextBytes(Connection *connection, const char *data, size_t length) {
    while (length > 0) {
        const char *nul = (const char *)memchr(data, '\0', length);
        size_t run = nul ? (size_t)(nul - data) : length;
        if (run > 0 && !SendReplyBytes(connection, data, run)) return 0;
        if (!nul) break;
        if (!SendReplyBytes(connection, " ", 1)) return 0;
        data += run + 1;
        length -= run + 1;
    }
    return 1;
}

int SendPadding(Connection *connection, uint32_t count) {
    char blanks[512];
    memset(blanks, ' ', sizeof blanks);
    while (count > 0) {
        uint32_t take = count < sizeof blanks ? count : (uint32_t)sizeof blanks;
        if (!SendTextBytes(connection, blanks, take)) return 0;
        count -= take;
    }
    return 1;
}

// The first byte is compared first: most lines differ there.
static int StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && (prefix.empty() || text[0] == prefix[0]) &&
           memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Gathers small lines into larger sends.
struct TextBatch {
    Connection *connection;
    size_t length;
    char bytes[4096];
};

static int BatchBytes(TextBatch *batch, const char *data, size_t length) {
    if (batch->length + length > sizeof batch->bytes) {
        if (!SendTextBytes(batch->connection, batch->bytes, batch->length)) return 0;
        batch->length = 0;
        if (length > sizeof batch->bytes) return SendTextBytes(batch->connection, data, length);
    }
    memcpy(batch->bytes + batch->length, data, length);
    batch->length += length;
    return 1;
}

static int FlushBatch(TextBatch *batch) {
    int sent = SendTextBytes(batch->connection, batch->bytes, batch->length);
    batch->length = 0;
    return sent;
}

// Walks the text of a range and sends the part of it that the window covers.
// Returns the bytes sent, or -1; afterPosition_r is where the last line consumed ends.
static int64_t WalkTextRange(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                             const char *separator, int mode, uint32_t skip, uint32_t count,
                             int64_t *afterPosition_r) {
    *afterPosition_r = begin;
    if (FileSeek(file, begin, kSeekBegin) < 0) return -1;
    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return -1;
    std::string_view separatorText = separator ? separator : "";
    uint64_t windowEnd = (uint64_t)skip + count;
    uint64_t offset = 0;  // bytes of the range walked so far
    int64_t sent = 0;
    int first = 1;
    int seenSeparatorLine = 0;
    int atLineStart = 1;
    std::string_view line;
    int64_t position = 0;
    int readAny = 0;
    TextBatch batch;
    batch.connection = connection;
    batch.length = 0;
    while (offset < windowEnd && NextTextLine(&reader, &line, &position)) {
        readAny = 1;
        if (position >= end) break;
        char firstBytes[4];
        int replaced = 0;
        if (atLineStart) {
            if (StartsWith(line, kSeparatorWord)) {
                if (seenSeparatorLine || !first) break;
                seenSeparatorLine = 1;
                memcpy(firstBytes, "X-F:", 4);
                replaced = 1;
            } else if (!first && !separatorText.empty() && StartsWith(line, separatorText)) {
                break;
            }
        }
        first = 0;
        size_t length = line.size();
        if (position + (int64_t)length > end) length = (size_t)(end - position);
        int lineEnds = length > 0 && line[length - 1] == '\n';
        // The bytes of this line that fall inside the window.
        uint64_t from = offset < skip ? skip - offset : 0;
        uint64_t to = offset + length > windowEnd ? windowEnd - offset : length;
        for (uint64_t i = from; i < to;) {
            if (replaced && i < 4) {
                uint64_t stop = to < 4 ? to : 4;
                if (!BatchBytes(&batch, firstBytes + i, (size_t)(stop - i))) return -1;
                sent += (int64_t)(stop - i);
                i = stop;
                continue;
            }
            if (!BatchBytes(&batch, line.data() + i, (size_t)(to - i))) return -1;
            sent += (int64_t)(to - i);
            i = to;
        }
        offset += length;
        *afterPosition_r = position + (int64_t)length;
        if (length < line.size()) break;
        if (mode == kTextHeader && atLineStart && lineEnds && length < 3) break;
        atLineStart = lineEnds;
    }
    if (!FlushBatch(&batch)) return -1;
    if (!readAny) return -1;
    return sent;
}

// From this size a piece of text without NULs goes from the file to the
// socket without passing through the reply buffers.
static constexpr size_t kFileSendSize = 16 * 1024;
// Checked bytes held back for one send at most (the first piece goes at
// once): one large send keeps the connection streaming where many pieces
// with reads between would not. A send has one time-out for all it holds,
// so this also sets the slowest reader a reply waits for: 512 KB within
// the idle time-out.
static constexpr int64_t kFileSendLimit = 512 << 10;

// Checked bytes of the file not sent yet: [from, from + count), sent once
// they reach limit. The first piece goes alone, so the client starts
// receiving while the rest is checked.
struct FileSendRun {
    FileHandle file;
    int64_t from;
    int64_t count;
    int64_t limit;
};

// Sends the run. Returns 1 when whole, 0 when the file ended first (what was
// sent is counted), -1 when the connection failed.
static int SendFileRun(Connection *connection, FileSendRun *run, int64_t *sent_r) {
    if (run->count == 0) return 1;
    int64_t sent = SendReplyFile(connection, run->file, run->from, run->count);
    int64_t wanted = run->count;
    run->count = 0;
    run->limit = kFileSendLimit;
    if (sent < 0) return -1;
    *sent_r += sent;
    return sent == wanted ? 1 : 0;
}

// Sends the part of text (the range's bytes from offset on) that the window
// covers. text holds the bytes the file holds from filePosition on, except
// the first shown bytes of the range (range offsets below shownUntil), which
// go from text; file bytes may be held back in run, sent before any other.
// Returns as SendFileRun.
static int SendWindowPart(Connection *connection, FileSendRun *run, int64_t filePosition, const char *text,
                          size_t length, uint64_t offset, uint64_t skip, uint64_t windowEnd,
                          uint64_t shownUntil, int64_t *sent_r) {
    uint64_t from = offset < skip ? skip - offset : 0;
    uint64_t to = offset + length > windowEnd ? windowEnd - offset : length;
    if (from >= to) return 1;
    size_t count = (size_t)(to - from);
    if (offset + from < shownUntil) {
        size_t shown = (size_t)(shownUntil - offset - from);
        if (shown > count) shown = count;
        int held = SendFileRun(connection, run, sent_r);
        if (held <= 0) return held;
        if (!SendTextBytes(connection, text + from, shown)) return -1;
        *sent_r += (int64_t)shown;
        from += shown;
        count -= shown;
    }
    if (count == 0) return 1;
    if (count < kFileSendSize || memchr(text + from, '\0', count)) {
        int held = SendFileRun(connection, run, sent_r);
        if (held <= 0) return held;
        if (!SendTextBytes(connection, text + from, count)) return -1;
        *sent_r += (int64_t)count;
        return 1;
    }
    // The bytes were just read and checked; the kernel takes them from the
    // page cache instead of a second copy through here.
    int64_t at = filePosition + (int64_t)from;
    if (run->count > 0 && run->from + run->count != at) {
        int held = SendFileRun(connection, run, sent_r);
        if (held <= 0) return held;
    }
    if (run->count == 0) run->from = at;
    run->count += (int64_t)count;
    return run->count >= run->limit ? SendFileRun(connection, run, sent_r) : 1;
}

// Whether the line that begins at bytes[at] is a stop line: 1 yes, 0 no,
// -1 not known until more bytes are read.
static int IsStopLine(const char *bytes, size_t have, size_t at, int ended) {
    if (have - at >= kSeparatorWord.size()) return memcmp(bytes + at, kSeparatorWord.data(), kSeparatorWord.size()) == 0;
    return ended ? 0 : -1;
}

// Body ranges of mailbox files found plain by a whole scan: no NUL and no
// line after the first that begins "From ". A file that keeps a settled
// identity holds the same bytes, so such a range goes from the file to the
// socket again without being read and searched first. Shared by every
// session: the verdict is the file's, not a client's.
struct PlainRange {
    FileIdentity file;
    uint32_t begin;
    uint32_t end;
    int firstIsStop;  // the first line begins "From ": shown as "X-F:"
};
constexpr int kPlainRanges = 16;
static CriticalSection plainRangesLock;
static PlainRange plainRanges[kPlainRanges];
static int plainRangeNext = 0;

// Returns 1 with firstIsStop_r when [begin, end) of the file in this state was found plain.
static int FindPlainRange(const FileIdentity *file, uint32_t begin, uint32_t end, int *firstIsStop_r) {
    int found = 0;
    CriticalSectionEnter(&plainRangesLock);
    for (const PlainRange &range : plainRanges) {
        if (range.begin == begin && range.end == end && range.end != 0 && SameFileIdentity(&range.file, file)) {
            *firstIsStop_r = range.firstIsStop;
            found = 1;
            break;
        }
    }
    CriticalSectionLeave(&plainRangesLock);
    return found;
}

// Remembers a range a whole scan found plain, when the file had a settled
// identity before the scan and the same after it: then no write fell between.
static void RememberPlainRange(FileHandle file, const FileIdentity *before, uint32_t begin, uint32_t end,
                               int firstIsStop) {
    FileIdentity after{};
    if (!FileIdentitySettled(before) || !FileGetIdentity(file, &after) || !SameFileIdentity(before, &after)) return;
    CriticalSectionEnter(&plainRangesLock);
    plainRanges[plainRangeNext] = PlainRange{*before, begin, end, firstIsStop};
    plainRangeNext = (plainRangeNext + 1) % kPlainRanges;
    CriticalSectionLeave(&plainRangesLock);
}

// SendBodyRange for a range known plain: its window straight from the file.
static int64_t SendPlainRange(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                              int firstIsStop, uint32_t skip, uint32_t count) {
    uint64_t length = end - begin;
    uint64_t windowEnd = (uint64_t)skip + count < length ? (uint64_t)skip + count : length;
    uint64_t at = skip;
    int64_t sent = 0;
    static constexpr char kShownStop[] = "X-F:";
    uint64_t shown = firstIsStop ? sizeof kShownStop - 1 : 0;
    if (at < shown && at < windowEnd) {
        uint64_t to = windowEnd < shown ? windowEnd : shown;
        if (!SendTextBytes(connection, kShownStop + at, (size_t)(to - at))) return -1;
        sent += (int64_t)(to - at);
        at = to;
    }
    FileSendRun run = {file, 0, 0, kFileSendLimit};
    while (at < windowEnd) {
        uint64_t piece = windowEnd - at < (uint64_t)kFileSendLimit ? windowEnd - at : (uint64_t)kFileSendLimit;
        run.from = (int64_t)begin + (int64_t)at;
        run.count = (int64_t)piece;
        int whole = SendFileRun(connection, &run, &sent);
        if (whole <= 0) return whole < 0 ? -1 : sent;
        at += piece;
    }
    return sent;
}

// WalkTextRange for a body range whose only stop line is one that begins
// "From " (the range's first line is shown as "X-F:" instead): the text is
// searched in large blocks rather than taken line by line. Returns as WalkTextRange.
static int64_t SendBodyRange(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                             uint32_t skip, uint32_t count) {
    FileIdentity identity{};
    int identified = end > begin && FileGetIdentity(file, &identity);
    int firstIsStop = 0;
    if (identified && FindPlainRange(&identity, begin, end, &firstIsStop))
        return SendPlainRange(connection, file, begin, end, firstIsStop, skip, count);
    constexpr size_t kBlock = 128 * 1024;
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new char[kBlock]);
    char *bytes = buffer.get();
    if (FileSeek(file, begin, kSeekBegin) < 0) return -1;
    uint64_t windowEnd = (uint64_t)skip + count;
    uint64_t length = end > begin ? end - begin : 0;
    // A stop line is known by its first bytes, even where the range ends inside them.
    uint64_t readLimit = length + kSeparatorWord.size();
    uint64_t offset = 0;    // the range offset of bytes[0]
    uint64_t readTo = 0;    // range bytes read, look-ahead included
    size_t have = 0;
    int ended = 0;
    int first = 1;
    int lineStartAtZero = 0;  // bytes[0] begins a line not yet looked at
    uint64_t shownUntil = 0;  // range bytes shown other than the file holds them
    int64_t sent = 0;
    int plain = 1;  // no NUL and no stop line seen so far
    FileSendRun run = {file, 0, 0, 1};
    for (;;) {
        if (!ended && have < kBlock) {
            uint64_t want = readLimit - readTo;
            if (want > kBlock - have) want = kBlock - have;
            uint32_t got = 0;
            // Everything the range and its look-ahead need is held once want is 0.
            if (want == 0 || !FileRead(file, bytes + have, (uint32_t)want, &got) || got < want) ended = 1;
            have += got;
            readTo += got;
        }
        if (first) {
            if (have == 0) return -1;  // nothing could be read at begin
            first = 0;
            if (IsStopLine(bytes, have, 0, 1) == 1) {
                memcpy(bytes, "X-F:", 4);
                shownUntil = 4;
                firstIsStop = 1;
            }
        }
        size_t inRange = offset + have > length ? (size_t)(length - offset) : have;
        size_t ready = inRange;
        int stopped = 0;
        size_t at = 0;
        if (lineStartAtZero) {
            int stop = inRange > 0 ? IsStopLine(bytes, have, 0, ended) : 0;
            if (stop != 0) {
                ready = 0;
                stopped = stop == 1;
                at = inRange;  // nothing more to look at now
            }
        }
        // Only a line that begins with the separator word's first letter can stop the range.
        for (at = at > 0 ? at : 1; at < inRange; at++) {
            at = FindLineStartWith(bytes, at, inRange, kSeparatorWord[0], kSeparatorWord[0]);
            if (at >= inRange) break;
            int stop = IsStopLine(bytes, have, at, ended);
            if (stop == 0) continue;
            ready = at;
            stopped = stop == 1;
            break;
        }
        if (plain && (stopped || memchr(bytes, '\0', ready) != nullptr)) plain = 0;
        int part = SendWindowPart(connection, &run, (int64_t)begin + (int64_t)offset, bytes, ready, offset, skip,
                                  windowEnd, shownUntil, &sent);
        if (part < 0) return -1;
        if (part == 0) return sent;
        offset += ready;
        if (stopped || offset >= length || offset >= windowEnd) break;
        lineStartAtZero = ready > 0 ? bytes[ready - 1] == '\n' : lineStartAtZero;
        memmove(bytes, bytes + ready, have - ready);
        have -= ready;
        if (ended && have == 0) break;
        if (ended && ready == 0 && !lineStartAtZero) break;
    }
    if (SendFileRun(connection, &run, &sent) < 0) return -1;
    // Only a scan of the whole range gives a verdict on it.
    if (identified && plain && offset >= length && sent == (int64_t)length)
        RememberPlainRange(file, &identity, begin, end, firstIsStop);
    return sent;
}

// Returns 1 when separator stops nothing that the "From " line does not already stop.
static int StopsOnlyAtFromLines(const char *separator) {
    return separator == nullptr || separator[0] == '\0' || StartsWith(separator, kSeparatorWord);
}

int64_t SendTextRange(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                      const char *separator, int mode, uint32_t skip, uint32_t count) {
    if (mode == kTextBody && StopsOnlyAtFromLines(separator))
        return SendBodyRange(connection, file, begin, end, skip, count);
    int64_t after = 0;
    return WalkTextRange(connection, file, begin, end, separator, mode, skip, count, &after);
}

int SendTextLiteral(Connection *connection, FileHandle file, uint32_t begin, uint32_t end,
                    const char *separator, int mode, uint32_t skip, uint32_t count) {
    char announce[32];
    snprintf(announce, sizeof announce, "{%u}\r\n", count);
    if (!SendReply(connection, announce, 1)) return -1;
    if (count == 0) return 1;
    int64_t sent = SendTextRange(connection, file, begin, end, separator, mode, skip, count);
    if (connection->closing) return -1;
    if (sent < 0) sent = 0;
    if ((uint64_t)sent >= count) return 1;
    // The client counts the bytes; a short text would run into the next line.
    LogMessage("(%1!08X!) message text at %2!u! ended %3!u! bytes short of its literal\r\n",
               {InsertNumber(CurrentThreadId()), InsertNumber(begin + skip),
                InsertNumber(count - (uint32_t)sent)});
    if (!SendPadding(connection, count - (uint32_t)sent)) return -1;
    return 0;
}

int SendMessageText(Connection *connection, uint32_t end, const char *separator, FileHandle file) {
    int64_t position = FileSeek(file, 0, kSeekCurrent);
    if (position < 0) return 0;
    return SendTextRange(connection, file, (uint32_t)position, end, separator, kTextBody, 0,
                         UINT32_MAX) >= 0;
}

int SendHeaderText(Connection *connection, uint32_t start, uint32_t end, const char *separator,
                   FileHandle file) {
    int64_t after = 0;
    int64_t sent =
        WalkTextRange(connection, file, start, end, separator, kTextHeader, 0, UINT32_MAX, &after);
    FileSeek(file, after, kSeekBegin);
    return sent >= 0;
}

// Reads lines from the file's position until one satisfies test. Returns
// its length with the file after it; 0 at the end or before a second "From " line.
// Every line test holds for begins with testFirst; -1 when that is not known.
template <typename LineTest>
static uint32_t ScanToLine(FileHandle file, int testFirst, LineTest test) {
    TextLineReader reader;
    if (!StartTextLines(&reader, file)) return 0;
    std::string_view line;
    int64_t position = 0;
    int seenSeparatorLine = 0;
    int atLineStart = 1;
    for (;;) {
        if (atLineStart && testFirst >= 0) SkipPlainLines(&reader, kSeparatorWord[0], (char)testFirst, INT64_MAX);
        if (!NextTextLine(&reader, &line, &position)) break;
        int lineStart = atLineStart;
        atLineStart = line.back() == '\n';
        if (!lineStart) continue;
        if (StartsWith(line, kSeparatorWord)) {
            if (seenSeparatorLine) {
                FileSeek(file, position, kSeekBegin);
                return 0;
            }
            seenSeparatorLine = 1;
            continue;
        }
        if (test(line)) {
            FileSeek(file, position + (int64_t)line.size(), kSeekBegin);
            return (uint32_t)line.size();
        }
    }
    return 0;
}

uint32_t SkipToLine(FileHandle file, const char *prefix) {
    std::string_view wanted(prefix);
    return ScanToLine(file, wanted.empty() ? -1 : (unsigned char)wanted[0],
                      [&](std::string_view line) { return StartsWith(line, wanted); });
}

int IsBoundaryLine(std::string_view line, std::string_view separator, int *closing_r) {
    if (!StartsWith(line, separator)) return 0;
    std::string_view rest = line.substr(separator.size());
    int closing = 0;
    if (StartsWith(rest, "--")) {
        closing = 1;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
    if (closing_r) *closing_r = closing;
    return 1;
}

int SkipToBoundary(FileHandle file, std::string_view separator, int *closing_r) {
    int closing = 0;
    uint32_t found = ScanToLine(file, separator.empty() ? -1 : (unsigned char)separator[0],
                                [&](std::string_view line) { return IsBoundaryLine(line, separator, &closing); });
    if (closing_r) *closing_r = closing;
    return found != 0;
}
