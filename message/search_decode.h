// The content transfer encodings of text parts, undone as the bytes come so
// that SEARCH finds what a part says rather than how it was sent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

enum TransferEncoding : int {
    kEncodingIdentity = 0,  // 7bit, 8bit, binary, none named or one not known
    kEncodingBase64 = 1,
    kEncodingQuotedPrintable = 2,
};

// The encoding a Content-Transfer-Encoding value (the text after the colon) names.
int TransferEncodingOf(std::string_view value);

// Where a decoding stands between two pieces of the encoded text.
struct TextDecoder {
    int encoding;
    uint32_t bits;  // base64: bits read and not yet written
    int bitCount;
    int state;      // quoted-printable: what follows a "="
    char first;     // quoted-printable: the first hex digit after it
};

void StartTextDecoder(TextDecoder *decoder, int encoding);

// Bytes a piece may decode to beyond its own length: a "=" and digit held
// from the piece before that turn out to begin no escape.
constexpr size_t kDecodeSlack = 2;

// Decodes the next piece of encoded text into out, which has room for
// piece.size() + kDecodeSlack bytes. Pieces may be cut anywhere. Returns the
// bytes written.
size_t DecodeText(TextDecoder *decoder, std::string_view piece, char *out);
