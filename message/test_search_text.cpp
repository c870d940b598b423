/*
 * Checks the text side of message search: which parts of a message BODY and TEXT look at, and that
 * the answers do not depend on how the bytes are read, cached or cut into pieces. Most tests write
 * messages as strings, put them in a TestMailbox and compare the answer with a literal or with a
 * slower reference, such as a line-by-line search or the header cache. The header cache and the
 * kept message bytes outlive a single call, so the tests clear or drop them between the runs they
 * compare. Random inputs come from fixed seeds, so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "message/content_type.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "message/search_dates.h"
#include "message/search_decode.h"
#include "message/search_keys.h"
#include "message/search_text.h"
#include "message/store.h"
#include "message/test_mailbox.h"
#include "platform/text.h"
#include "store/mailbox_file.h"

namespace {

// Written with a bare newline like the message texts built on it; these go through Crlf before
// they reach a mailbox. Offsets must therefore be taken from the converted text, not from this
// string's own length.
const std::string kSeparator = "From joe@sender.example Mon Dec 21 09:00:00 2026\n";

// "Y" or "N" for each key on the first message of text; "never" is not
// distinguished here, NOT shows it.
std::string Holds(const std::string &text, const std::vector<std::string> &keys) {
    TestMailbox mailbox(Crlf(text));
    // A minimal index: one record, number 1 at offset 0, in a mailbox covered to its end. Since
    // the message starts at 0, the value of End(0) serves as its size in the call below, even when
    // text goes on with a second message.
    IndexHeader header{};
    header.count = 1;
    header.coveredSize = (uint32_t)mailbox.content.size();
    IndexRecord record{};
    record.number = 1;
    record.offset = 0;
    std::string out;
    for (const std::string &key : keys) {
        // The cache outlives one call, so without this a key could be answered from fields that an
        // earlier key or an earlier mailbox left behind.
        ForgetHeaderCache();
        int result = MatchSearchKeys(&record, &header, mailbox.file, key.c_str(), "", mailbox.End(0), 0);
        // A result that is neither of the two becomes '?', which no expected string contains, so
        // it shows up as a mismatch instead of passing for "N".
        out += result == kSearchHolds ? 'Y' : result == kSearchFails ? 'N' : '?';
    }
    return out;
}

// Builds one delimiter line, the part's headers, the empty line and the body. headers must be
// empty or end in a newline, and body must end in one, or the next delimiter would not start a
// line. Part("b1", "", "a b\n") gives "--b1\n\na b\n". The closing "--b1--" is left to the caller,
// which lets a test leave a multipart open.
std::string Part(const std::string &boundary, const std::string &headers, const std::string &body) {
    return "--" + boundary + "\n" + headers + "\n" + body;
}

// text in base64, in lines of 76.
std::string Base64(const std::string &text) {
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < text.size(); i += 3) {
        // The step through unsigned char matters where char is signed: a byte from 0x80 up would
        // widen with its high bits set, and as second or third byte of the group it would
        // overwrite the bits of those before it.
        uint32_t group = (uint32_t)(unsigned char)text[i] << 16;
        if (i + 1 < text.size()) group |= (uint32_t)(unsigned char)text[i + 1] << 8;
        if (i + 2 < text.size()) group |= (uint32_t)(unsigned char)text[i + 2];
        size_t left = text.size() - i;
        // left input bytes yield left + 1 digits and the rest is padding. "zq7" is 7A 71 37, in
        // sixes 30, 39, 4, 55, hence "enE3"; a lone "x" gives "eA==".
        for (size_t k = 0; k < 4; k++) line += k <= left ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        // Groups add four characters at a time and 76 is a multiple of four, so a full line is
        // exactly 76 long and stands for 57 input bytes.
        if (line.size() >= 76) {
            out += line + "\n";
            line.clear();
        }
    }
    // Only a line still open is added, so input of exactly 57 bytes ends in one newline, not two,
    // and empty input gives an empty string.
    return out + (line.empty() ? "" : line + "\n");
}

// Each row places the word in one kind of spot and lists the answers to three keys. "YYN" means
// the body holds it, "NNY" that it stands where no search looks, and "NYY" that only the top
// header has it, which TEXT covers and BODY does not.
TEST(SearchText, TextPartsOfMultipartMessagesAreSearchedOthersAreNot) {
    const std::string top = kSeparator + "From: joe@sender.example\nSubject: parts\nMIME-Version: 1.0\n";
    const std::string mixed = top + "Content-Type: multipart/mixed; boundary=\"outer\"\n\n";
    // The word stands in this part's header, not in its content. Part headers belong to what BODY
    // searches, so the name is found although the content of an octet-stream is not looked at.
    const std::string attachment = "Content-Type: application/octet-stream; name=\"report-zq7.bin\"\n"
                                   "Content-Transfer-Encoding: base64\n";
    const struct {
        const char *name;
        std::string message;
        const char *keys;  // searched for "zq7"; "BODY", "TEXT", "NOT BODY"
    } cases[] = {
        {"plain", top + "Content-Type: text/plain; charset=us-ascii\n\nsome zq7 text\n", "YYN"},
        {"plain without Content-Type", top + "\nsome ZQ7 text\n", "YYN"},
        {"an image alone: its content is not searched", top + "Content-Type: image/gif\n\nGIF89a zq7\n", "NNY"},
        {"text in another character set", top + "Content-Type: text/plain; charset=utf-8\n\nzq7\n", "YYN"},
        {"8bit text", top + "Content-Type: text/plain; charset=iso-8859-1\n\nGr\xfc\xdf\" \"e zq7\n", "YYN"},
        {"base64 text alone",
         top + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: BASE64\n\n" + Base64("a zq7 b\n"),
         "YYN"},
        {"quoted-printable text alone, the word across a soft line break",
         top + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
               "caf=C3=A9 z=\nq7\n",
         "YYN"},
        {"quoted-printable text, the word escaped",
         top + "Content-Transfer-Encoding: quoted-printable\n\n=7A=71=37\n", "YYN"},
        {"base64 image alone", top + "Content-Type: image/gif\nContent-Transfer-Encoding: base64\n\n" + Base64("zq7"),
         "NNY"},
        {"alternative, in the text part",
         top + "Content-Type: multipart/alternative; boundary=b1\n\npreamble\n" +
             Part("b1", "Content-Type: text/plain; charset=us-ascii\n", "a zq7 b\n") +
             Part("b1", "Content-Type: text/html\n", "<p>a b</p>\n") + "--b1--\n",
         "YYN"},
        {"alternative, in the html part",
         top + "Content-Type: multipart/alternative; boundary=b1\n\n" +
             Part("b1", "Content-Type: text/plain\n", "a b\n") +
             Part("b1", "Content-Type: text/html\n", "<p>zq7</p>\n") + "--b1--\n",
         "YYN"},
        {"only in the top header", top + "X-Note: zq7\nContent-Type: multipart/alternative; boundary=b1\n\n" +
                                       Part("b1", "", "a b\n") + "--b1--\n",
         "NYY"},
        {"mixed, in the text part",
         mixed + Part("outer", "Content-Type: text/plain\n", "see zq7\n") +
             Part("outer", attachment, "AAAAAAAA\n") + "--outer--\n",
         "YYN"},
        {"mixed, in the attachment's name",
         mixed + Part("outer", "Content-Type: text/plain\n", "see below\n") +
             Part("outer", attachment, "AAAAAAAA\n") + "--outer--\n",
         "YYN"},
        {"mixed, in the attachment's content",
         mixed + Part("outer", "Content-Type: text/plain\n", "see below\n") +
             Part("outer", "Content-Type: application/octet-stream\n", "AAzq7AAA\n") + "--outer--\n",
         "NNY"},
        {"mixed, in a text part in another character set",
         mixed + Part("outer", "Content-Type: text/plain; charset=\"iso-8859-1\"\n", "zq7\n") + "--outer--\n",
         "YYN"},
        // Encoded text is searched decoded: this is "zq7" in base64.
        {"mixed, base64 text",
         mixed + Part("outer", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n", "enE3\n") +
             "--outer--\n",
         "YYN"},
        {"mixed, base64 text after a base64 attachment that holds the word",
         mixed + Part("outer", "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n", "enE3\n") +
             Part("outer", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n", Base64("nothing")) +
             "--outer--\n",
         "NNY"},
        {"mixed, the part's encoding ends at its boundary",
         mixed + Part("outer", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n", Base64("x")) +
             Part("outer", "Content-Type: text/plain\n", "zq7\n") + "--outer--\n",
         "YYN"},
        {"nested, in the inner text part",
         mixed + Part("outer", "Content-Type: multipart/alternative;\n boundary=\"inner\"\n", "") +
             Part("inner", "Content-Type: text/plain\n", "zq7\n") + Part("inner", "Content-Type: text/html\n", "x\n") +
             "--inner--\n" + Part("outer", "Content-Type: image/png\n", "PNG\n") + "--outer--\n",
         "YYN"},
        {"nested, in an image after the inner multipart",
         mixed + Part("outer", "Content-Type: multipart/alternative; boundary=inner\n", "") +
             Part("inner", "Content-Type: text/plain\n", "x\n") + "--inner--\n" +
             Part("outer", "Content-Type: image/png\n", "PNG zq7\n") + "--outer--\n",
         "NNY"},
        {"nested, in a text part after an inner multipart left open",
         mixed + Part("outer", "Content-Type: multipart/alternative; boundary=inner\n", "") +
             Part("inner", "Content-Type: image/png\n", "PNG\n") +
             Part("outer", "Content-Type: text/plain\n", "zq7\n") + "--outer--\n",
         "YYN"},
        {"an enclosed message, in its body",
         mixed + Part("outer", "Content-Type: text/plain\n", "forwarded:\n") +
             Part("outer", "Content-Type: message/rfc822\n",
                  "Subject: inner\nContent-Type: multipart/alternative; boundary=in2\n\n" +
                      Part("in2", "Content-Type: text/plain\n", "zq7\n") + "--in2--\n") +
             "--outer--\n",
         "YYN"},
        {"an enclosed image message",
         mixed + Part("outer", "Content-Type: message/rfc822\n", "Content-Type: image/gif\n\nzq7\n") +
             "--outer--\n",
         "NNY"},
        {"a digest's parts are messages",
         top + "Content-Type: multipart/digest; boundary=d\n\n" + Part("d", "", "Subject: one\n\nzq7\n") +
             "--d--\n",
         "YYN"},
        {"a line that only looks like a boundary",
         mixed + Part("outer", "Content-Type: image/png\n", "--outerx\nzq7\n") + "--outer--\n", "NNY"},
        {"the epilogue", mixed + Part("outer", "Content-Type: image/png\n", "PNG\n") + "--outer--\nzq7\n", "YYN"},
        {"a multipart without a boundary is no text", top + "Content-Type: multipart/mixed\n\nzq7\n", "NNY"},
    };
    // The third answer must be the opposite of the first in each row. That tells a search that
    // failed in the ordinary way from one whose failure NOT would not turn round.
    for (const auto &c : cases)
        EXPECT_EQ(Holds(c.message, {"BODY zq7", "TEXT zq7", "NOT BODY zq7"}), c.keys) << c.name;
}

// Bodies here exceed kMessageWindowLimit, so no single window can hold them. The needle is put at
// the far end, in the following message, across a cut, and behind or inside a long attachment.
TEST(SearchText, MessagesLargerThanTheWindow) {
    const std::string top = kSeparator + "Subject: big\n";
    std::string lines;
    while (lines.size() < 2 * kMessageWindowLimit + 5000) lines += std::string(97, 'a') + " b\n";
    // The following message holds the needle too. With it missing from the first, "NY" shows that
    // the search stops at the end of its own message, however many windows that took.
    const std::string next = kSeparator + "Subject: next\n\nneedle9\n";
    EXPECT_EQ(Holds(top + "\n" + lines + "the needle9 here\n" + next, {"BODY needle9"}), "Y");
    EXPECT_EQ(Holds(top + "\n" + lines + next, {"BODY needle9", "NOT TEXT needle9"}), "NY");

    // One line longer than the window, the needle across each place a piece may end.
    const size_t pieceEnd = kMessageWindowLimit;
    // before is how many bytes of the needle lie ahead of the cut, counted from the start of the
    // line. With 1 only "N" comes before it, with 7 only "z" comes after, and with 8 the needle
    // ends right at the cut. The byte after the needle is "x", so the key with a second "z" must
    // fail: a match may not be made up from bytes counted twice.
    for (size_t before : {1, 4, 7, 8}) {
        std::string line(2 * kMessageWindowLimit + 100, 'x');
        line.replace(pieceEnd - before, 8, "NEEDLE9z");
        EXPECT_EQ(Holds(top + "\n" + line + "\n", {"BODY needle9z", "BODY needle9zz"}), "YN") << before;
    }

    // One and a half windows of attachment lines. The text part after it thus begins beyond the
    // first window, and the search has to follow the boundaries through content it does not
    // search.
    std::string base64;
    while (base64.size() < kMessageWindowLimit + kMessageWindowLimit / 2) base64 += std::string(76, 'Q') + "\n";
    const std::string mixed = top + "Content-Type: multipart/mixed; boundary=\"m\"\n\n";
    const std::string attachment = Part("m", "Content-Type: application/octet-stream\n", base64);
    EXPECT_EQ(Holds(mixed + attachment + Part("m", "Content-Type: text/plain\n", "needle9\n") + "--m--\n",
                    {"BODY needle9"}),
              "Y");
    std::string hidden = base64;
    // Twenty bytes before the end is still inside the last line of 76, so the replacement changes
    // neither the length nor the line breaks. The needle is then plain to see in the raw bytes but
    // lies in an attachment, and must not be found.
    hidden.replace(hidden.size() - 20, 7, "needle9");
    EXPECT_EQ(Holds(mixed + Part("m", "Content-Type: text/plain\n", "x\n") +
                        Part("m", "Content-Type: application/octet-stream\n", hidden) + "--m--\n",
                    {"BODY needle9", "NOT BODY needle9"}),
              "NY");
}

// The letters A to Z match either case, every other byte only itself.
TEST(SearchText, FindTextNoCaseAgreesWithTheBytewiseSearch) {
    // Several of these bytes differ from another one only in bit 0x20 without being letters: "@"
    // and "`", "[" and "{", "^" and "~", carriage return and "-", 0xC1 and 0xE1. A search that
    // folds case by setting that bit alone would wrongly match them.
    const std::string alphabet = "aAbBzZ@`[{^~ \t\r\n\x80\xc1\xe1-F";
    std::mt19937 rng(11);
    auto pick = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i < length; i++) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    int found = 0;
    for (int round = 0; round < 20000; round++) {
        // Every third round keeps the needle to 1 to 4 bytes, the others allow up to 24. It is
        // never empty here; that case has its own check after the loop.
        std::string needle = pick(1 + rng() % (round % 3 == 0 ? 4 : 24));
        std::string text = pick(rng() % 120);
        if (round % 2 == 0 && text.size() >= needle.size()) {
            // Plant the needle with its letters' case flipped at random.
            size_t at = rng() % (text.size() - needle.size() + 1);
            for (size_t i = 0; i < needle.size(); i++) {
                char c = needle[i];
                // Only letters are flipped, "a" 0x61 to "A" 0x41. Flipping "@" would give "`",
                // which must not match, and the planted needle would no longer be one.
                if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 2) c ^= 0x20;
                text[at + i] = c;
            }
        }
        // The two functions take their arguments in opposite order, needle first here and text
        // first in the call below. Both are strings, so a swap would still compile.
        size_t expected = FindSubstringNoCase(needle, text);
        ASSERT_EQ(FindTextNoCase(text, needle), expected) << "needle " << needle << " text " << text;
        found += expected != std::string_view::npos;
    }
    // Guards the test itself: if the planting stopped working, most rounds would merely agree that
    // nothing was found.
    EXPECT_GT(found, 5000);
    EXPECT_EQ(FindTextNoCase("abc", ""), 0u);
    EXPECT_EQ(FindTextNoCase("", "a"), std::string_view::npos);
}

// Header fields looked up in the bytes read answer as the header cache does.
TEST(SearchText, FieldsFromTheBytesHeldAgreeWithTheHeaderCache) {
    // The inputs cover folded and empty fields, a value longer than the 2046 passed as limit, and
    // a header that is empty from the start. The one with a NUL gives its length, 27, since a
    // string built from the bare literal would end at the NUL.
    const std::vector<std::string> headers = {
        "Subject: one\nTo: a@b\n continued here\n\tand here\nX-Empty:\n\nbody Subject: no\n",
        "To: a@b\nSubject: " + std::string(2100, 's') + "\nCC: after a long line\n\n",
        std::string("Subject: has a\0NUL\nCC: c\n\nx", 27),
        // No empty line: the lookup runs on into the next message.
        "Subject: no end\n",
        "X-Fill: " + std::string(40000, 'f') + "\nSubject: beyond the cache\n\n",
        "\nSubject: body only\n",
    };
    // Some names carry the colon and space and some do not, so that both lookups must also agree
    // on how much of the name has to match.
    const char *names[] = {"Subject: ", "To: ", "CC: ", "X-Empty", "From: ", "Subject"};
    for (const std::string &fields : headers) {
        // The second message has a Subject and a CC of its own, so a lookup that goes past the
        // first message gets a visible value.
        std::string text = Crlf(kSeparator + fields) + Crlf(kSeparator + "Subject: the next\nCC: next\n\nz\n");
        TestMailbox mailbox(text);
        uint32_t size = mailbox.End(0);
        uint32_t headerStart = (uint32_t)Crlf(kSeparator).size();
        for (const char *name : names) {
            char expected[2050], got[2050];
            ForgetHeaderCache();
            // The cache's answer is the reference. The cache is emptied before this lookup and
            // again before the other one, or the second could simply repeat what the first had
            // stored.
            int want = FindHeaderField(mailbox.file, headerStart, name, expected, 2046);
            MessageBytes bytes;
            StartMessageBytes(&bytes, mailbox.file, 0, size);
            ASSERT_EQ(MessageHeaderStart(&bytes), (int64_t)headerStart);
            ForgetHeaderCache();
            EXPECT_EQ(FindMessageField(&bytes, headerStart, name, got, 2046), want) << name << " in " << fields.substr(0, 40);
            // Both arrays start uninitialised, so their contents are compared only after a hit.
            if (want) {
                EXPECT_STREQ(got, expected) << name;
            }
            FinishMessageBytes(&bytes);
        }
    }
}

// While a search keeps the bytes, the answers are those of reading every message afresh.
TEST(SearchText, KeptBytesServeTheNextMessagesUnchanged) {
    std::mt19937 rng(5);
    std::string text;
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 300; i++) {
        offsets.push_back((uint32_t)text.size());
        // About one body in five has 20000 bytes or more, the others stay near 3000 at most. Runs
        // of small messages can share the bytes kept, while the large ones force new reads in
        // between.
        size_t bodySize = rng() % 5 == 0 ? 20000 + rng() % 60000 : rng() % 3000;
        std::string body;
        while (body.size() < bodySize) body += "line " + std::to_string(rng() % 1000) + " of text\r\n";
        if (i % 7 == 0) body += "the word kiwi\r\n";
        std::string type = i % 11 == 0 ? "image/gif" : "text/plain";
        // Only the head goes through Crlf; the body was built with CRLF endings already. The
        // offset was noted before this append, so it points at the separator line.
        text += Crlf(kSeparator + "Subject: s" + std::to_string(i % 13) + "\nContent-Type: " + type + "\n\n") + body;
    }
    TestMailbox mailbox(text);
    IndexHeader header{};
    header.count = (uint32_t)offsets.size();
    header.coveredSize = (uint32_t)text.size();
    const char *keys[] = {"SUBJECT s3", "BODY kiwi", "TEXT s4", "NOT BODY kiwi", "SENTON 1-Jan-2000 BODY x",
                          "OR SUBJECT s1 BODY kiwi"};
    for (const char *key : keys) {
        std::string fresh, kept;
        // The first pass reads afresh and sets the reference, the second repeats it between
        // KeepMessageBytes and DropMessageBytes. The drop has to come before the next key, whose
        // first pass would otherwise not be a fresh one.
        for (int keep = 0; keep < 2; keep++) {
            if (keep) KeepMessageBytes(mailbox.file);
            ForgetHeaderCache();
            for (size_t i = 0; i < offsets.size(); i++) {
                IndexRecord record{};
                record.number = (uint32_t)i + 1;
                record.offset = offsets[i];
                // A message ends where the next begins, and the last one at the end of the text.
                // The call takes a size, hence the subtraction.
                uint32_t end = i + 1 < offsets.size() ? offsets[i + 1] : (uint32_t)text.size();
                int result = MatchSearchKeys(&record, &header, mailbox.file, key, "", end - offsets[i], 0);
                (keep ? kept : fresh) += result == kSearchHolds ? 'Y' : result == kSearchFails ? 'N' : '?';
            }
            if (keep) DropMessageBytes();
        }
        EXPECT_EQ(kept, fresh) << key;
        // Two passes that were wrong in the same way would still agree, so for one key the answers
        // are worked out from the construction. Message 7 holds the word in a text body, "Y";
        // messages 0 and 77 hold it in an image, "N".
        if (std::string(key) == "BODY kiwi") {
            for (size_t i = 0; i < offsets.size(); i++)
                EXPECT_EQ(fresh[i], i % 7 == 0 && i % 11 != 0 ? 'Y' : 'N') << i;
        }
    }
}

// A single-part message searched line by line: the reference for every
// message that is not multipart and not encoded. Returns a TextSearchResult.
int LineByLineSearch(FileHandle file, uint32_t offset, uint32_t size, std::string_view needle, int bodyOnly) {
    int64_t start = HeaderStartOf(file, offset);
    // A start that is negative or does not fit in 32 bits falls back to the message's own offset.
    uint32_t headerStart = start < 0 || start > 0xFFFFFFFF ? offset : (uint32_t)start;
    char field[2048];
    ForgetHeaderCache();
    // The body of a message that is not text is not searched; text is, in any character set.
    int bodyText = 1;
    if (FindHeaderField(file, headerStart, "Content-Type", field, 2046)) {
        ContentTypeInfo info;
        // The field comes with its name in front; "Content-Type:" is 13 characters, and what
        // follows is the value.
        ParseContentTypeValue(std::string_view(field).substr(13), &info);
        bodyText = EqualNoCase(info.type, "text");
    }
    // The lookups above use the same file handle, so the position is set only now, right before
    // the reader starts.
    if (FileSeek(file, offset, kSeekBegin) < 0) return kTextMissing;
    // The reader is static and keeps its state from the previous call, so StartTextLines has to
    // run before the first line is taken.
    static TextLineReader reader;
    if (!StartTextLines(&reader, file)) return kTextMissing;
    // Added in 64 bits, since offset and size together may exceed what 32 bits hold.
    uint64_t end = (uint64_t)offset + size;
    std::string window;
    int atLineStart = 1, inHeader = 1, first = 1;
    std::string_view line;
    int64_t position = 0;
    while (NextTextLine(&reader, &line, &position)) {
        if ((uint64_t)position >= end) break;
        if (first) {
            if (!bodyOnly && !IsSeparatorLine(line.data(), line.size())) return kTextMissing;
        } else if (atLineStart && IsSeparatorLine(line.data(), line.size())) {
            // A separator line ends the message even where size reaches further. It counts only at
            // the start of a line: a later piece of a long line may happen to begin with the same
            // words.
            break;
        }
        // A long line can arrive in several pieces. startedLine says whether this piece begins a
        // line, while atLineStart is already set for the next one, by whether this piece ended in
        // a newline.
        int startedLine = atLineStart;
        atLineStart = !line.empty() && line.back() == '\n';
        int wasFirst = first;
        first = 0;
        if (inHeader) {
            // The header ends at the first line beginning with CR or LF, so a line with a lone CR
            // in front ends it as well. The separator line is exempt.
            if (!wasFirst && startedLine && (line[0] == '\r' || line[0] == '\n')) inHeader = 0;
            // This also skips the empty line itself, so a body search begins with the line after
            // it, while a TEXT search includes both header and empty line.
            if (bodyOnly) continue;
        } else if (!bodyText) {
            break;
        }
        window += line;
        // An empty needle is found with the first line that gets this far. For TEXT that is the
        // separator line; for BODY it takes at least one body line in a message of type text.
        if (needle.empty() || FindSubstringNoCase(needle, window) != std::string_view::npos) return kTextFound;
        // Within an unfinished line the last needle.size() - 1 bytes are carried over, two for
        // "x-y", so a match across two pieces is seen but none is seen twice. After a newline
        // nothing is kept: "wi\r\n" can match, "e\r\nk" cannot.
        window = !atLineStart && needle.size() > 1 ? window.substr(window.size() - std::min(window.size(), needle.size() - 1)) : "";
    }
    return kTextNotFound;
}

// Messages that are not multipart are searched as line by line:
// long lines, lines that begin "From ", lone CRs, NULs, every Content-Type rule.
TEST(SearchText, SinglePartMessagesAnswerAsTheLineByLineSearch) {
    std::mt19937 rng(23);
    const std::vector<std::string> types = {"", "Content-Type: text/plain\r\n",
                                            "Content-Type: text/plain; charset=\"utf-8\"\r\n",
                                            "Content-Type: image/gif\r\n", "content-type: TEXT/html; Charset=US-ASCII\r\n",
                                            "Content-Type: application/x-textual\r\n"};
    // Chosen for the edges: mixed case, a single byte, a needle that includes the line ending, one
    // that would have to cross it, the empty needle, and the first word of the separator line.
    const std::vector<std::string> needles = {"kiwi", "KiWi pie", "i", "wi\r\n", "e\r\nk", "", "From", "x-y"};
    auto randomLine = [&]() {
        std::string line;
        switch (rng() % 12) {
        case 0: line = std::string(900 + rng() % 3000, 'q'); break;
        case 1: line = "From somebody else"; break;
        case 2: line = ">From quoted"; break;
        case 3: line = ""; break;
        // The length keeps the NUL inside the line. Nine bytes also take in the literal's closing
        // NUL, so the line holds two.
        case 4: line = std::string("a\0b kiwi", 9); break;
        case 5: line = "\rlone cr"; break;
        default: line = "some words kiwi pie"; break;
        }
        // The needle, its case changed, somewhere in a long line too.
        if (rng() % 3 == 0 && !line.empty()) line.insert(rng() % line.size(), rng() % 2 ? "kIWi pIE" : "x-y");
        return line + (rng() % 8 == 0 ? "\n" : "\r\n");
    };
    for (int round = 0; round < 4; round++) {
        std::string text;
        std::vector<uint32_t> offsets, sizes;
        for (int m = 0; m < 30; m++) {
            uint32_t offset = (uint32_t)text.size();
            text += "From joe@sender.example Mon Dec 21 09:00:00 2026\r\n";
            text += "Subject: kiwi " + std::to_string(m) + "\r\n" + types[rng() % types.size()];
            int lines = (int)(rng() % 12);
            // Three in four of these lines come without a field name, so an empty line or one with
            // a leading CR may end the header early and turn the remaining lines into body.
            for (int i = 0; i < lines; i++) text += rng() % 4 == 0 ? "X-H: " + randomLine() : randomLine();
            // One message in five gets no empty line here, so its header may run on through the
            // lines meant as body.
            if (rng() % 5) text += "\r\n";
            lines = (int)(rng() % 40);
            for (int i = 0; i < lines; i++) text += randomLine();
            offsets.push_back(offset);
            sizes.push_back((uint32_t)text.size() - offset);
        }
        TestMailbox mailbox(text);
        for (size_t m = 0; m < offsets.size(); m++) {
            for (const std::string &needle : needles) {
                for (int bodyOnly = 0; bodyOnly < 2; bodyOnly++) {
                    // A message one byte off its separator line is not where the index says.
                    uint32_t skew = m % 9 == 4 ? 1 : 0;
                    // The skew moves the start forward and shortens the size by the same byte, so
                    // the end stays put. Messages 4, 13 and 22 then begin with "rom joe", for
                    // which the reference reports a TEXT search as kTextMissing; a BODY search
                    // does not check that line.
                    int expected = LineByLineSearch(mailbox.file, offsets[m] + skew, sizes[m] - skew, needle, bodyOnly);
                    MessageBytes bytes;
                    StartMessageBytes(&bytes, mailbox.file, offsets[m] + skew, sizes[m] - skew);
                    ForgetHeaderCache();
                    EXPECT_EQ(SearchMessageText(&bytes, needle, bodyOnly), expected)
                        << "round " << round << " message " << m << " needle " << needle << " body " << bodyOnly;
                    FinishMessageBytes(&bytes);
                }
            }
        }
    }
}

// Pieces may be cut anywhere: one byte at a time decodes as the whole text does.
TEST(SearchDecode, TransferEncodingsDecodeInAnyPieces) {
    // Beside plain decoding the rows fix the odd cases: padding in mid-text does not end base64,
    // "=7a" with a small letter is an escape, spaces may follow the "=" of a soft line break, and
    // an unknown encoding leaves the text as it is.
    const struct {
        const char *encoding;
        std::string encoded;
        std::string decoded;
    } cases[] = {
        {"base64", "enE3\r\n", "zq7"},
        {" BASE64", "aGVs\r\nbG8g\r\nd29y\nbGQ=\r\n", "hello world"},
        {"base64", "YQ==\r\nYg==", "ab"},
        {"base64", "Y*Q=\r\n", "a"},  // bytes outside the alphabet are passed over
        {"quoted-printable", "caf=C3=A9 =7a=\r\nq7\r\n", "caf\xc3\xa9 zq7\r\n"},
        {"Quoted-Printable", "soft=  \r\nbreak=\nend", "softbreakend"},
        {"quoted-printable", "=G1 a=4 b=", "=G1 a=4 b"},  // no escape: kept as written
        {"quoted-printable", "=3D=", "="},
        {"7bit", "=41 enE3", "=41 enE3"},
        {"x-unknown", "=41", "=41"},
    };
    for (const auto &c : cases) {
        // The second pass hands over one byte per call, so "=C3" arrives in three calls and the
        // decoder has to remember the first two. A lone "=" at the very end is held back in the
        // same way and never comes out.
        for (int byByte = 0; byByte < 2; byByte++) {
            TextDecoder decoder;
            StartTextDecoder(&decoder, TransferEncodingOf(c.encoding));
            std::string out;
            // DecodeText is not told the size of this buffer. The cases decode to a dozen bytes at
            // most; a much longer row would need a larger array.
            char bytes[64];
            if (byByte) {
                for (char ch : c.encoded) out.append(bytes, DecodeText(&decoder, std::string_view(&ch, 1), bytes));
            } else {
                out.append(bytes, DecodeText(&decoder, c.encoded, bytes));
            }
            EXPECT_EQ(out, c.decoded) << c.encoding << " " << c.encoded << (byByte ? " by byte" : "");
        }
    }
}

// Long encoded text is decoded in pieces; a word is found wherever they are cut.
TEST(SearchText, LongEncodedTextIsSearchedWhole) {
    const std::string top = kSeparator + "Subject: long\nContent-Type: text/plain; charset=utf-8\n";
    std::string filler;
    while (filler.size() < 3 * kMessageWindowLimit / 2) filler += "the line " + std::to_string(filler.size()) + "\r\n";
    // Every place around the first pieces of the decoded text and the end of the window.
    for (size_t at : {size_t(12280), size_t(12285), size_t(12290), size_t(24570), size_t(786420), filler.size() - 3}) {
        std::string text = filler;
        // The replacement has the length of what it replaces, so the later bytes stay in place.
        // Only at the last position, with 3 bytes left, does the text grow by 4 and end with the
        // needle.
        text.replace(at, 7, "NEEDLE9");
        std::string base64 = top + "Content-Transfer-Encoding: base64\n\n" + Base64(text);
        EXPECT_EQ(Holds(base64, {"BODY needle9", "BODY needle9x", "NOT TEXT needle9"}), "YNN") << at;
        std::string quoted;
        for (size_t i = 0; i < text.size(); i++) {
            quoted += text[i];
            // A soft line break after every 70 bytes of text. The filler contains no "=", so its
            // bytes can be copied as they are and still be valid quoted-printable.
            if (i % 70 == 69) quoted += "=\n";
        }
        EXPECT_EQ(Holds(top + "Content-Transfer-Encoding: quoted-printable\n\n" + quoted, {"BODY needle9"}), "Y")
            << at;
    }
    std::string none = top + "Content-Transfer-Encoding: base64\n\n" + Base64(filler);
    // The word stands in plain text in the next message, right after the encoded one. Decoding
    // must stop at the message's end and not carry the search over.
    EXPECT_EQ(Holds(none + kSeparator + "Subject: next\n\nneedle9\n", {"BODY needle9", "NOT BODY needle9"}), "NY");
}

}  // namespace
