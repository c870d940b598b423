#include "message/search_text.h"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "message/content_type.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "message/search_dates.h"
#include "message/search_decode.h"
#include "platform/text.h"
#include "store/mailbox_file.h"

namespace {

// The first read of a message: enough for almost every header.
constexpr uint32_t kFirstRead = 4096;
// Encoded text is decoded in pieces of at most this many bytes, each searched
// with the last decoded bytes of the piece before (the needle's length less
// one, at most the keep), so that no match is cut.
constexpr size_t kDecodePiece = 16384;
constexpr size_t kDecodeKeep = 1024;

struct WindowStore {
    std::unique_ptr<char[]> bytes;
    uint32_t capacity = 0;
    // While a search keeps them, the bytes read stay for the next message.
    int keeping = 0;
    FileHandle keptFile = kInvalidFile;
    int64_t keptStart = -1;
    uint32_t keptLength = 0;
    int keptAtEnd = 0;
    int64_t position = -1;  // where the last read left the kept file; -1 unknown
};

thread_local WindowStore windowStore;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Compares length bytes of text with the lower-cased needle.
int EqualsLowered(const char *text, const char *lowered, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (Lower(text[i]) != lowered[i]) return 0;
    return 1;
}

// Makes room for want bytes (at most the window limit), keeping those held.
int Reserve(MessageBytes *message, uint32_t want) {
    if (want <= windowStore.capacity) {
        message->bytes = windowStore.bytes.get();
        return 1;
    }
    uint32_t capacity = windowStore.capacity < 65536 ? 65536 : windowStore.capacity;
    while (capacity < want) capacity *= 2;
    if (capacity > kMessageWindowLimit) capacity = kMessageWindowLimit;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) return 0;
    if (message->length > 0) memcpy(grown.get(), message->bytes, message->length);
    windowStore.bytes = std::move(grown);
    windowStore.capacity = capacity;
    message->bytes = windowStore.bytes.get();
    return 1;
}

// Drops the bytes before keepFrom.
void DropBefore(MessageBytes *message, uint32_t keepFrom) {
    if (keepFrom == 0) return;
    memmove(message->bytes, message->bytes + keepFrom, message->length - keepFrom);
    message->start += keepFrom;
    message->length -= keepFrom;
}

// Holds the bytes from the message's start again when the window has moved past it.
void RestartAtMessage(MessageBytes *message) {
    if (message->start >= 0 && message->start <= message->offset &&
        message->offset <= message->start + message->length)
        return;
    message->start = message->offset;
    message->length = 0;
    message->atEnd = 0;
}

// Bytes read at least at once: the headers of the next small messages come with them.
constexpr uint32_t kLeastRead = 32768;

// Reads on until the bytes up to wantEnd are held (at most the window limit
// from the message's start) or the file ends.
void ReadTo(MessageBytes *message, int64_t wantEnd) {
    if (message->start < 0) RestartAtMessage(message);
    int64_t heldEnd = message->start + message->length;
    if (heldEnd >= wantEnd || message->atEnd) return;
    // Bytes of earlier messages make room, and the window stays small.
    if (message->start < message->offset) DropBefore(message, (uint32_t)(message->offset - message->start));
    // Reading ahead pays only when the next message begins in what it brings.
    int64_t nextMessage = (int64_t)message->offset + message->size;
    int64_t readEnd = wantEnd;
    if (nextMessage < heldEnd + kLeastRead && readEnd < heldEnd + kLeastRead) readEnd = heldEnd + kLeastRead;
    if (readEnd - message->start > kMessageWindowLimit) readEnd = message->start + kMessageWindowLimit;
    if (!Reserve(message, (uint32_t)(readEnd - message->start))) readEnd = message->start + windowStore.capacity;
    if (readEnd <= heldEnd) return;
    uint32_t asked = (uint32_t)(readEnd - heldEnd);
    uint32_t got = 0;
    int placed = windowStore.keeping && windowStore.position == heldEnd;
    if ((!placed && FileSeek(message->file, heldEnd, kSeekBegin) < 0) ||
        !FileRead(message->file, message->bytes + message->length, asked, &got)) {
        message->failed = 1;
        message->atEnd = 1;
        windowStore.position = -1;
        return;
    }
    windowStore.position = windowStore.keeping ? heldEnd + got : -1;
    if (got < asked) message->atEnd = 1;
    message->length += got;
}

// The file's position is someone else's again: the next read places it.
void ForgetPosition() { windowStore.position = -1; }

// The length of the header that begins at headerStart, its ending line
// included, when the bytes held show all of it as the header cache would
// hold it; 0 when not.
uint32_t HeldHeaderLength(MessageBytes *message, int64_t headerStart) {
    for (int pass = 0; pass < 2; pass++) {
        if (headerStart < message->start) return 0;
        uint32_t rel = (uint32_t)(headerStart - message->start);
        uint32_t at = rel;
        while (at < message->length) {
            const char *begin = message->bytes + at;
            const char *newline = (const char *)memchr(begin, '\n', message->length - at);
            if (newline == nullptr) break;
            uint32_t next = (uint32_t)(newline - message->bytes) + 1;
            if (next - rel > kHeaderCacheSize) return 0;
            if (*begin == '\r' || *begin == '\n' || *begin == '\0') return next - rel;
            at = next;
        }
        if (pass == 1 || message->atEnd) return 0;
        ReadTo(message, headerStart + kHeaderCacheSize);
    }
    return 0;
}

int IsEmptyLine(std::string_view line) { return line.empty() || line[0] == '\r' || line[0] == '\n'; }

// One multipart being walked: its delimiter ("--" and the boundary).
struct OpenMultipart {
    char delimiter[kBoundaryLimit + 3];
    size_t length;
    int digest;  // a part without Content-Type is a message
};

enum WalkMode : int {
    kTopHeader,   // the message's own header
    kPartHeader,  // the header of a part, or of a message inside one
    kSearched,    // text: a text part, a preamble, an epilogue
    kDecoded,     // a text part sent in base64 or quoted-printable
    kPassed,      // the content of a part that is not text
};

struct TextWalk {
    std::string_view needle;
    int matchable;  // 0 when the needle can match no single line
    int mode;
    int depth;
    OpenMultipart open[kMultipartDepthLimit];
    int partDigest;  // the part whose header is read belongs to a digest
    int inContentType;
    int haveContentType;
    char contentType[kHeaderFieldLimit + 2];
    int haveEncoding;
    int encoding;  // the Content-Transfer-Encoding of the header being read
    TextDecoder decoder;
    size_t decodedKept;  // decoded bytes kept for the next piece
    int64_t runStart;    // a run of searched lines not yet searched, -1 for none
    int64_t runEnd;
};

// The decoded text of the piece being searched and what was kept before it;
// each thread's is made once and serves every message.
thread_local std::unique_ptr<char[]> decodedBytes;

// Opens a multipart whose Content-Type is info. Returns 1 when it can be followed.
int OpenPart(TextWalk *walk, const ContentTypeInfo *info) {
    int found = 0;
    std::string_view boundary = FindParam(info, "boundary", &found);
    if (boundary.empty() || boundary.size() > kBoundaryLimit || walk->depth >= kMultipartDepthLimit) return 0;
    OpenMultipart *open = &walk->open[walk->depth++];
    memcpy(open->delimiter, "--", 2);
    memcpy(open->delimiter + 2, boundary.data(), boundary.size());
    open->length = boundary.size() + 2;
    open->digest = EqualNoCase(info->subtype, "digest");
    return 1;
}

// The header of the message or of a part has ended: what follows it. Text
// is searched whatever its character set, for a key in US-ASCII is the same
// bytes in every character set built on it.
void EndPartHeader(TextWalk *walk) {
    int digest = walk->partDigest;
    int encoding = walk->haveEncoding ? walk->encoding : kEncodingIdentity;
    walk->partDigest = 0;
    walk->inContentType = 0;
    walk->haveEncoding = 0;
    if (!walk->haveContentType && digest) {
        walk->mode = kPartHeader;
        return;
    }
    if (walk->haveContentType) {
        walk->haveContentType = 0;
        ContentTypeInfo info;
        ParseContentTypeValue(walk->contentType, &info);
        if (EqualNoCase(info.type, "multipart")) {
            walk->mode = OpenPart(walk, &info) ? kSearched : kPassed;
            return;
        }
        if (EqualNoCase(info.type, "message") && EqualNoCase(info.subtype, "rfc822")) {
            walk->mode = kPartHeader;  // the header of the message inside
            return;
        }
        if (!EqualNoCase(info.type, "text")) {
            walk->mode = kPassed;
            return;
        }
    }
    if (encoding == kEncodingIdentity) {
        walk->mode = kSearched;
        return;
    }
    walk->mode = kDecoded;
    StartTextDecoder(&walk->decoder, encoding);
    walk->decodedKept = 0;
}

// A line at a line start that may be a boundary of an open multipart.
// Returns 1 when it is one (the walk then goes on after it).
int TakeBoundary(TextWalk *walk, std::string_view line) {
    if (walk->depth == 0 || line.size() < 2 || line[0] != '-' || line[1] != '-') return 0;
    for (int level = walk->depth - 1; level >= 0; level--) {
        const OpenMultipart *open = &walk->open[level];
        int closing = 0;
        if (!IsBoundaryLine(line, std::string_view(open->delimiter, open->length), &closing)) continue;
        // An outer boundary also ends every multipart inside.
        if (closing) {
            walk->depth = level;
            walk->mode = kSearched;
        } else {
            walk->depth = level + 1;
            walk->mode = kPartHeader;
            walk->partDigest = open->digest;
            walk->inContentType = 0;
            walk->haveContentType = 0;
            walk->haveEncoding = 0;
        }
        return 1;
    }
    return 0;
}

// One line of the message's or a part's header: its Content-Type and
// Content-Transfer-Encoding are kept.
void ReadPartHeaderLine(TextWalk *walk, std::string_view line, int lineStart) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!lineStart) {
        if (walk->inContentType) AppendTextCut(walk->contentType, sizeof walk->contentType, text);
        return;
    }
    if (walk->inContentType && !text.empty() && (text[0] == ' ' || text[0] == '\t')) {
        AppendTextCut(walk->contentType, sizeof walk->contentType, " ");
        AppendTextCut(walk->contentType, sizeof walk->contentType, text);
        return;
    }
    walk->inContentType = 0;
    if (!walk->haveContentType && StartsWithNoCase(text, "Content-Type:")) {
        CopyTextCut(walk->contentType, sizeof walk->contentType, text.substr(13));
        walk->haveContentType = 1;
        walk->inContentType = 1;
    } else if (!walk->haveEncoding && StartsWithNoCase(text, "Content-Transfer-Encoding:")) {
        walk->encoding = TransferEncodingOf(text.substr(26));
        walk->haveEncoding = 1;
    }
}

// The first line start after a line end in [from, limit) whose first byte is
// "-" or "F", where a boundary or the next message may begin; limit when none.
uint32_t NextMarkedLine(const char *s, uint32_t from, uint32_t limit) {
    uint32_t i = from;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i dash = _mm_set1_epi8('-');
    const __m128i capital = _mm_set1_epi8('F');
    for (; i + 17 <= limit; i += 16) {
        __m128i here = _mm_loadu_si128((const __m128i *)(s + i));
        __m128i after = _mm_loadu_si128((const __m128i *)(s + i + 1));
        __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(after, dash), _mm_cmpeq_epi8(after, capital));
        unsigned mask = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, newline), marked));
        if (mask != 0) return i + (unsigned)__builtin_ctz(mask) + 1;
    }
#endif
    for (; i + 1 < limit; i++)
        if (s[i] == '\n' && (s[i + 1] == '-' || s[i + 1] == 'F')) return i + 1;
    return limit;
}

// Searches the run of searched lines held. Returns 1 when it holds the needle.
int SearchRun(TextWalk *walk, const MessageBytes *message) {
    if (walk->runStart < 0) return 0;
    std::string_view run(message->bytes + walk->runStart, (size_t)(walk->runEnd - walk->runStart));
    walk->runStart = -1;
    return walk->matchable && FindTextNoCase(run, walk->needle) != std::string_view::npos;
}

// Decodes encoded (whole lines of a kDecoded part, or pieces of one) and
// searches what it says. Returns 1 when that holds the needle.
int SearchDecoded(TextWalk *walk, std::string_view encoded) {
    if (!walk->matchable) return 0;
    if (!decodedBytes) decodedBytes.reset(new (std::nothrow) char[kDecodeKeep + kDecodePiece + kDecodeSlack]);
    char *bytes = decodedBytes.get();
    if (bytes == nullptr) return 0;
    size_t keep = walk->needle.empty() ? 0 : walk->needle.size() - 1;
    if (keep > kDecodeKeep) keep = kDecodeKeep;
    while (!encoded.empty()) {
        std::string_view piece = encoded.substr(0, kDecodePiece);
        encoded.remove_prefix(piece.size());
        size_t have = walk->decodedKept + DecodeText(&walk->decoder, piece, bytes + walk->decodedKept);
        if (FindTextNoCase(std::string_view(bytes, have), walk->needle) != std::string_view::npos) return 1;
        size_t kept = have < keep ? have : keep;
        memmove(bytes, bytes + have - kept, kept);
        walk->decodedKept = kept;
    }
    return 0;
}

}  // namespace

size_t FindTextNoCase(std::string_view text, std::string_view needle) {
    size_t m = needle.size();
    size_t n = text.size();
    if (m == 0) return 0;
    if (n < m) return std::string_view::npos;
    char lowered[256];
    if (m > sizeof lowered) {
        for (size_t at = 0; at + m <= n; at++)
            if (StartsWithNoCase(text.substr(at), needle)) return at;
        return std::string_view::npos;
    }
    for (size_t i = 0; i < m; i++) lowered[i] = Lower(needle[i]);
    const char *s = text.data();
    const char first = lowered[0];
    const char last = lowered[m - 1];
    size_t at = 0;
#if defined(__SSE2__)
    // The first and last bytes of the needle are compared 16 places at a time;
    // a letter is compared with bit 5 set, which maps its capital onto it and
    // nothing else.
    const __m128i firstWanted = _mm_set1_epi8(first);
    const __m128i lastWanted = _mm_set1_epi8(last);
    const __m128i firstFold = _mm_set1_epi8(first >= 'a' && first <= 'z' ? 0x20 : 0);
    const __m128i lastFold = _mm_set1_epi8(last >= 'a' && last <= 'z' ? 0x20 : 0);
    for (; at + m - 1 + 16 <= n; at += 16) {
        __m128i head = _mm_loadu_si128((const __m128i *)(s + at));
        __m128i tail = _mm_loadu_si128((const __m128i *)(s + at + m - 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstFold), firstWanted),
                                    _mm_cmpeq_epi8(_mm_or_si128(tail, lastFold), lastWanted));
        unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        while (mask != 0) {
            unsigned bit = (unsigned)__builtin_ctz(mask);
            if (EqualsLowered(s + at + bit + 1, lowered + 1, m - 1)) return at + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; at + m <= n; at++)
        if (Lower(s[at]) == first && EqualsLowered(s + at + 1, lowered + 1, m - 1)) return at;
    return std::string_view::npos;
}

void StartMessageBytes(MessageBytes *message, FileHandle file, uint32_t offset, uint32_t size) {
    *message = {};
    message->file = file;
    message->offset = offset;
    message->size = size;
    message->start = -1;
    message->bytes = windowStore.bytes.get();
    const WindowStore &kept = windowStore;
    if (kept.keeping && kept.keptFile == file && kept.keptStart >= 0 && kept.keptStart <= offset &&
        offset <= kept.keptStart + kept.keptLength) {
        message->start = kept.keptStart;
        message->length = kept.keptLength;
        message->atEnd = kept.keptAtEnd;
    }
}

void FinishMessageBytes(MessageBytes *message) {
    WindowStore &kept = windowStore;
    kept.keptFile = kept.keeping && !message->failed ? message->file : kInvalidFile;
    kept.keptStart = message->start;
    kept.keptLength = message->length;
    kept.keptAtEnd = message->atEnd;
}

void KeepMessageBytes(FileHandle file) {
    windowStore.keeping = 1;
    windowStore.keptFile = file;
    windowStore.keptStart = -1;
    windowStore.position = -1;
}

void DropMessageBytes() {
    windowStore.keeping = 0;
    windowStore.keptFile = kInvalidFile;
    windowStore.keptStart = -1;
    windowStore.position = -1;
}

int64_t MessageHeaderStart(MessageBytes *message) {
    RestartAtMessage(message);
    ReadTo(message, (int64_t)message->offset + kFirstRead);
    const char *begin = message->bytes + (message->offset - message->start);
    uint32_t held = (uint32_t)(message->start + message->length - message->offset);
    if (!IsSeparatorLine(begin, held)) {
        if (held >= 5 || message->atEnd) return -1;
        ForgetPosition();
        return HeaderStartOf(message->file, message->offset);
    }
    const char *newline = (const char *)memchr(begin, '\n', held);
    if (newline != nullptr) return message->offset + (newline - begin) + 1;
    if (message->atEnd && !message->failed) return -1;
    ForgetPosition();
    return HeaderStartOf(message->file, message->offset);
}

// FindHeaderField itself, for the headers the bytes held do not show whole.
int FindFieldInFile(MessageBytes *message, uint32_t headerStart, const char *name, char *buffer, unsigned limit) {
    ForgetPosition();
    return FindHeaderField(message->file, headerStart, name, buffer, limit);
}

int FindMessageField(MessageBytes *message, uint32_t headerStart, const char *name, char *buffer,
                     unsigned limit) {
    RestartAtMessage(message);
    if (headerStart < message->offset) return FindFieldInFile(message, headerStart, name, buffer, limit);
    ReadTo(message, (int64_t)headerStart + kFirstRead);
    uint32_t headerLength = HeldHeaderLength(message, headerStart);
    if (headerLength == 0) return FindFieldInFile(message, headerStart, name, buffer, limit);
    // The header cache's own walk, on the same bytes.
    const char *base = message->bytes + (headerStart - message->start);
    uint32_t end = 0;
    int found = FindHeldField(base, headerLength, name, buffer, limit, &end);
    if (found < 0) return FindFieldInFile(message, headerStart, name, buffer, limit);
    return found;
}

int SearchMessageText(MessageBytes *message, std::string_view needle, int bodyOnly) {
    // The whole message is read at once when it fits.
    RestartAtMessage(message);
    ReadTo(message, (int64_t)message->offset + (message->size < kFirstRead ? kFirstRead : message->size));
    TextWalk walk;
    walk.needle = needle;
    // Lines are searched one by one: a needle with a line end before its last
    // byte is in no line.
    size_t newline = needle.find('\n');
    walk.matchable = newline == std::string_view::npos || newline == needle.size() - 1;
    walk.depth = 0;
    walk.partDigest = 0;
    walk.inContentType = 0;
    walk.haveContentType = 0;
    walk.haveEncoding = 0;
    walk.runStart = -1;
    walk.mode = kTopHeader;

    uint64_t regionEnd = (uint64_t)message->offset + message->size;
    // The line in which the message ends is searched to its end, as far as a
    // line piece of the line reader reaches.
    uint64_t lineEndLimit = regionEnd + kTextLineLimit - 1;
    uint64_t readLimit = regionEnd;
    uint32_t at = (uint32_t)(message->offset - message->start);
    int atLineStart = 1;
    int first = 1;
    for (;;) {
        // Content lines matter only where a boundary or the next message may
        // begin: the lines before the next such line are taken at once.
        if (!first && atLineStart && (walk.mode == kSearched || walk.mode == kDecoded || walk.mode == kPassed) &&
            at < message->length &&
            message->bytes[at] != '-' && message->bytes[at] != 'F' && message->start + at < (int64_t)regionEnd) {
            uint64_t regionLeft = regionEnd - (uint64_t)message->start;
            uint32_t limit = regionLeft < message->length ? (uint32_t)regionLeft : message->length;
            uint32_t marked = NextMarkedLine(message->bytes, at, limit);
            if (marked == limit) {
                const char *last = (const char *)memrchr(message->bytes + at, '\n', limit - at);
                marked = last ? (uint32_t)(last - message->bytes) + 1 : at;
            }
            if (marked > at) {
                if (walk.mode == kSearched) {
                    if (walk.runStart < 0) walk.runStart = at;
                    walk.runEnd = marked;
                } else if (SearchRun(&walk, message)) {
                    return kTextFound;
                } else if (walk.mode == kDecoded &&
                           SearchDecoded(&walk, std::string_view(message->bytes + at, marked - at))) {
                    return kTextFound;
                }
                at = marked;
                continue;
            }
        }
        const char *begin = message->bytes + at;
        uint32_t left = message->length - at;
        const char *end = left > 0 ? (const char *)memchr(begin, '\n', left) : nullptr;
        if (end == nullptr) {
            uint64_t held = (uint64_t)message->start + message->length;
            if (held >= readLimit && readLimit < lineEndLimit && left > 0 && message->start + at < (int64_t)regionEnd)
                readLimit = lineEndLimit;
            if (!message->atEnd && held < readLimit) {
                // A line runs past the bytes held: search what is held and read on.
                if (SearchRun(&walk, message)) return kTextFound;
                if (at > 0) DropBefore(message, at);
                at = 0;
                uint32_t before = message->length;
                ReadTo(message, (int64_t)readLimit);
                if (message->length > before || message->atEnd) continue;
                // No room to read on: one line fills the window and is taken in pieces.
                begin = message->bytes;
                left = message->length;
            }
            if (left == 0) break;
        }
        uint32_t length = end ? (uint32_t)(end - begin) + 1 : left;
        int64_t position = message->start + at;
        if ((uint64_t)position >= regionEnd) break;
        if ((uint64_t)position + length > lineEndLimit) length = (uint32_t)(lineEndLimit - (uint64_t)position);
        std::string_view line(begin, length);
        int lineStart = atLineStart;
        atLineStart = line.back() == '\n';
        int searched = 1;
        int decoded = 0;
        if (first) {
            first = 0;
            if (!bodyOnly && !IsSeparatorLine(line.data(), line.size())) return kTextMissing;
            searched = !bodyOnly;
        } else if (lineStart && IsSeparatorLine(line.data(), line.size())) {
            break;
        } else if (walk.mode == kTopHeader) {
            searched = !bodyOnly;
            if (lineStart && IsEmptyLine(line))
                EndPartHeader(&walk);
            else
                ReadPartHeaderLine(&walk, line, lineStart);
        } else if (lineStart && TakeBoundary(&walk, line)) {
            searched = 1;
        } else if (walk.mode == kPartHeader) {
            if (lineStart && IsEmptyLine(line))
                EndPartHeader(&walk);
            else
                ReadPartHeaderLine(&walk, line, lineStart);
        } else {
            searched = walk.mode == kSearched;
            decoded = walk.mode == kDecoded;
        }
        if (searched) {
            if (walk.runStart < 0) walk.runStart = at;
            walk.runEnd = at + length;
        } else if (SearchRun(&walk, message)) {
            return kTextFound;
        }
        if (decoded && SearchDecoded(&walk, line)) return kTextFound;
        if (end == nullptr && !message->atEnd && (uint64_t)message->start + message->length < readLimit) {
            // A piece of a line longer than the window: the next piece repeats
            // the needle's length less one, so that no match is cut (the
            // decoder keeps its own).
            if (SearchRun(&walk, message)) return kTextFound;
            uint32_t keep = searched && needle.size() > 1 ? (uint32_t)needle.size() - 1 : 0;
            if (keep > length) keep = length;
            DropBefore(message, at + length - keep);
            at = 0;
            ReadTo(message, (int64_t)readLimit);
            if (message->length <= keep) break;
            continue;
        }
        at += length;
        // Content that is not text outside any multipart runs to the end: nothing more is searched.
        if (walk.mode == kPassed && walk.depth == 0) break;
    }
    if (SearchRun(&walk, message)) return kTextFound;
    if (message->failed) return kTextMissing;
    return kTextNotFound;
}
