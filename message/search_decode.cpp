#include "message/search_decode.h"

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

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

size_t DecodeBase64(TextDecoder *decoder, std::string_view piece, char *out) {
    size_t written = 0;
    for (char c : piece) {
        int value = Base64Value(c);
        if (value < 0) {
            // Padding ends a group; line ends and other bytes are no part of the data.
            if (c == '=') decoder->bitCount = 0;
            continue;
        }
        decoder->bits = (decoder->bits << 6) | (uint32_t)value;
        decoder->bitCount += 6;
        if (decoder->bitCount >= 8) {
            decoder->bitCount -= 8;
            out[written++] = (char)((decoder->bits >> decoder->bitCount) & 0xFF);
        }
    }
    decoder->bits &= (1u << decoder->bitCount) - 1;
    return written;
}

// A "=" that begins no escape stays as it was written, as readers do.
size_t DecodeQuotedPrintable(TextDecoder *decoder, std::string_view piece, char *out) {
    size_t written = 0;
    for (size_t i = 0; i < piece.size(); i++) {
        char c = piece[i];
        switch (decoder->state) {
        case kQuotedEquals:
            if (HexValue(c) >= 0) {
                decoder->first = c;
                decoder->state = kQuotedHex;
            } else if (c == '\n') {
                decoder->state = kQuotedPlain;
            } else if (c == '\r' || c == ' ' || c == '\t') {
                decoder->state = kQuotedSoftBreak;
            } else {
                out[written++] = '=';
                decoder->state = kQuotedPlain;
                i--;
            }
            continue;
        case kQuotedHex:
            decoder->state = kQuotedPlain;
            if (HexValue(c) >= 0) {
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
