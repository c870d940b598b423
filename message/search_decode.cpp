/*
 * Undoes base64 and quoted-printable piece by piece, so that encoded text can be searched without
 * being held whole. A Content-Transfer-Encoding value is first turned into an encoding, the
 * decoder is started with it, and each piece then goes in order through the same decoder. What a
 * piece leaves unfinished, bits or a begun escape, waits in the decoder for the next one, so a
 * decoder serves one text and must be started again for another. Malformed input is passed over or
 * kept as written; no error is reported.
 */
#include "message/search_decode.h"

#include <cstring>

#include "platform/text.h"

namespace {

// What follows "=" in quoted-printable text.
enum QuotedState : int {
    kQuotedPlain,
    kQuotedEquals,     // "=" read
    kQuotedHex,        // "=" and one hex digit read
    kQuotedSoftBreak,  // "=" then white space or CR: the line break is the encoder's
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Each byte's value in base64, -1 for the bytes outside the alphabet.
struct Base64Values {
    // Signed, so that -1 marks a byte outside the alphabet.
    int8_t value[256];
};

constexpr Base64Values MakeBase64Values() {
    Base64Values values{};
    for (int i = 0; i < 256; i++) values.value[i] = -1;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++) values.value[(unsigned char)alphabet[i]] = (int8_t)i;
    return values;
}

constexpr Base64Values base64Values = MakeBase64Values();

// Never writes more bytes than piece holds, since each character completes at most one byte.
// Between characters bitCount goes 0, 6, 4, 2 and back to 0, where whole groups can be taken
// again.
size_t DecodeBase64(TextDecoder *decoder, std::string_view piece, char *out) {
    const unsigned char *at = (const unsigned char *)piece.data();
    const unsigned char *end = at + piece.size();
    const int8_t *values = base64Values.value;
    size_t written = 0;
    while (at < end) {
        // Whole groups of four are most of the text: taken at once.
        if (decoder->bitCount == 0) {
            while (end - at >= 4) {
                int a = values[at[0]], b = values[at[1]], c = values[at[2]], d = values[at[3]];
                // One -1 makes the OR negative. The group is then left to the single-byte steps
                // below, which skip line ends and handle padding.
                if ((a | b | c | d) < 0) break;
                // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes "Man".
                uint32_t group = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | (uint32_t)d;
                out[written] = (char)(group >> 16);
                out[written + 1] = (char)(group >> 8);
                out[written + 2] = (char)group;
                written += 3;
                at += 4;
            }
            if (at == end) break;
        }
        unsigned char c = *at++;
        int value = values[c];
        if (value < 0) {
            // Padding ends a group; line ends and other bytes are no part of the data.
            if (c == '=') decoder->bitCount = 0;
            continue;
        }
        decoder->bits = ((decoder->bits << 6) | (uint32_t)value) & 0xFFFFFF;
        decoder->bitCount += 6;
        if (decoder->bitCount >= 8) {
            // After "TW" bits is 19 * 64 + 22 = 1238 and bitCount 12: 1238 >> 4 gives 77, "M", and
            // four bits wait for the next character.
            decoder->bitCount -= 8;
            out[written++] = (char)((decoder->bits >> decoder->bitCount) & 0xFF);
        }
        if (decoder->bitCount == 0) decoder->bits = 0;
    }
    return written;
}

// A "=" that begins no escape stays as it was written, as readers do.
size_t DecodeQuotedPrintable(TextDecoder *decoder, std::string_view piece, char *out) {
    size_t written = 0;
    for (size_t i = 0; i < piece.size(); i++) {
        if (decoder->state == kQuotedPlain) {
            // The bytes up to the next "=" are as written.
            const char *equals = (const char *)memchr(piece.data() + i, '=', piece.size() - i);
            size_t span = (equals ? (size_t)(equals - piece.data()) : piece.size()) - i;
            memcpy(out + written, piece.data() + i, span);
            written += span;
            i += span;
            if (equals == nullptr) break;
        }
        char c = piece[i];
        switch (decoder->state) {
        case kQuotedEquals:
            if (HexValue(c) >= 0) {
                // Kept as read, in its own case, because it is written back if no second digit
                // follows.
                decoder->first = c;
                decoder->state = kQuotedHex;
            } else if (c == '\n') {
                decoder->state = kQuotedPlain;
            } else if (c == '\r' || c == ' ' || c == '\t') {
                decoder->state = kQuotedSoftBreak;
            } else {
                out[written++] = '=';
                decoder->state = kQuotedPlain;
                // The byte is read again as plain text, as it may itself be a "=". At i 0 the
                // unsigned step wraps and the loop's i++ returns it to 0.
                i--;
            }
            continue;
        case kQuotedHex:
            decoder->state = kQuotedPlain;
            if (HexValue(c) >= 0) {
                // "=4A" gives 4 * 16 + 10 = 74, "J".
                out[written++] = (char)(HexValue(decoder->first) * 16 + HexValue(c));
            } else {
                // "=" and one digit is one byte less than was read, so out has room.
                out[written++] = '=';
                out[written++] = decoder->first;
                i--;
            }
            continue;
        case kQuotedSoftBreak:
            if (c == '\n') {
                decoder->state = kQuotedPlain;
                continue;
            }
            if (c == '\r' || c == ' ' || c == '\t') continue;
            decoder->state = kQuotedPlain;
            // Leaves the switch rather than continuing, so that this byte is written or begins an
            // escape below.
            break;
        default:
            break;
        }
        if (c == '=')
            decoder->state = kQuotedEquals;
        else
            out[written++] = c;
    }
    return written;
}

}  // namespace

int TransferEncodingOf(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Only the beginning is compared, so text after the name does no harm.
    if (StartsWithNoCase(value, "base64")) return kEncodingBase64;
    if (StartsWithNoCase(value, "quoted-printable")) return kEncodingQuotedPrintable;
    return kEncodingIdentity;
}

void StartTextDecoder(TextDecoder *decoder, int encoding) {
    *decoder = {};
    decoder->encoding = encoding;
    decoder->state = kQuotedPlain;
}

size_t DecodeText(TextDecoder *decoder, std::string_view piece, char *out) {
    switch (decoder->encoding) {
    case kEncodingBase64:
        return DecodeBase64(decoder, piece, out);
    case kEncodingQuotedPrintable:
        return DecodeQuotedPrintable(decoder, piece, out);
    default:
        for (size_t i = 0; i < piece.size(); i++) out[i] = piece[i];
        return piece.size();
    }
}
