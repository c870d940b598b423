/*
 * Checks how an argument reader turns the bytes after a command name into atoms, strings, literals
 * and nested lists, and how it refuses what it cannot hold. Tables of cases give the bytes, the
 * expected result codes and the expected arguments, which Render flattens into one line for
 * comparison. The bytes go through ReadArguments, which reports how many it took; the caller
 * carries on from there, across reads and after each request for a literal. The main table runs
 * twice, once in the given reads and once byte by byte, so a new case there is tested both ways.
 * The remaining tests cover literals sent without a request, the counted source length, and
 * writing arguments back as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/argument_reader.h"

namespace {

// The entries as one line: A[atom] Q[quoted] L[literal] N[nil] S<count>, lists in parentheses.
std::string Render(const ArgumentReader &reader, int from, int to) {
    std::string out;
    // NextArgument steps over a whole list, so this loop visits one nesting level. For INBOX
    // (MESSAGES UIDNEXT) the entries are 0 the atom, 1 the list, 2 and 3 its members; after 1
    // comes 4.
    for (int i = from; i < to; i = NextArgument(&reader, i)) {
        if (!out.empty()) out += ' ';
        const Argument &entry = reader.entries[i];
        std::string text(ArgumentText(&reader, i));
        switch (entry.kind) {
        case kArgumentAtom: out += "A[" + text + "]"; break;
        case kArgumentQuoted: out += "Q[" + text + "]"; break;
        case kArgumentLiteral: out += "L[" + text + "]"; break;
        case kArgumentNil: out += "N[" + text + "]"; break;
        // Only the count can be shown, because a streamed literal's bytes are left in the input
        // for the caller.
        case kArgumentStreamed: out += "S<" + std::to_string(entry.length) + ">"; break;
        // The members lie between the list's own entry and the next argument on its level, so the
        // recursion covers exactly that range. An empty list renders as ().
        case kArgumentList: out += "(" + Render(reader, i + 1, NextArgument(&reader, i)) + ")"; break;
        }
    }
    return out;
}

// One input and everything the reader should make of it. For a refused input, entries stays empty
// and is not compared.
struct ReaderCase {
    const char *name;
    std::vector<std::string> reads;  // handed over one after the other
    // How many arguments must come before a literal is streamed; with 0, literals are held in the
    // reader.
    int streamAfter;
    std::string results;             // each result as a letter: m(ore) c(ontinue) d(one) r(efused)
    std::string entries;             // Render of the arguments when done
    int problem;
    size_t left;                     // bytes of the last read not taken
};

// Where a case leaves bytes, they belong to the next command: after " a\r\n" the 9 bytes of "b2
// NOOP\r\n" stay untaken. A streamed count may be larger than a held one, but is stored capped, so
// 4294967295 becomes 2147483647, while 4294967296 is refused. Refusals also take the input up to
// the line end, as "next" with its 4 bytes left shows.
const ReaderCase kCases[] = {
    {"atoms", {" INBOX (MESSAGES UIDNEXT)\r\n"}, 0, "d", "A[INBOX] (A[MESSAGES] A[UIDNEXT])", 0, 0},
    {"blanks and tabs separate", {"  a\t b \r\n"}, 0, "d", "A[a] A[b]", 0, 0},
    {"nil in any case", {" nil NILS \"NIL\"\r\n"}, 0, "d", "N[nil] A[NILS] Q[NIL]", 0, 0},
    {"quoted with escapes", {" \"Sent Items\" \"say \\\"hi\\\"\" \"a\\\\b\"\r\n"}, 0, "d",
     "Q[Sent Items] Q[say \"hi\"] Q[a\\b]", 0, 0},
    {"other backslashes are kept", {" \"..\\bob\\x\"\r\n"}, 0, "d", "Q[..\\bob\\x]", 0, 0},
    {"empty quoted string", {" \"\" *\r\n"}, 0, "d", "Q[] A[*]", 0, 0},
    {"stops at the line end", {" a\r\nb2 NOOP\r\n"}, 0, "d", "A[a]", 0, 9},
    {"lone LF ends the line", {" a b\n"}, 0, "d", "A[a] A[b]", 0, 0},
    {"no line end yet", {" INBOX", " (MESSAGES", ")", "\r", "\n"}, 0, "mmmmd", "A[INBOX] (A[MESSAGES])", 0, 0},
    {"CR inside the line separates", {" a\rb\r\n"}, 0, "d", "A[a] A[b]", 0, 0},
    {"literal", {" {10}\r\n", "My Folder\n\r\n"}, 0, "cd", "L[My Folder\n]", 0, 0},
    {"literal then more", {" {2}\r\n", "\"\" *\r\n"}, 0, "cd", "L[\"\"] A[*]", 0, 0},
    {"literal split over reads", {" x {9}\r\n", "My ", "Fol", "der {1}\r\n", "y", "\r\n"}, 0, "cmmcmd",
     "A[x] L[My Folder] L[y]", 0, 0},
    {"literal in the same read", {" {3}\r\nabc {0}\r\n\r\n"}, 0, "ccd", "L[abc] L[]", 0, 0},
    {"literal holds any byte", {" {4}\r\n", std::string("x\0\r\n", 4) + "\r\n"}, 0, "cd",
     "L[" + std::string("x\0\r\n", 4) + "]", 0, 0},
    {"literal needing no request", {" {3+}\r\n", "abc\r\n"}, 0, "cd", "L[abc]", 0, 0},
    {"literal in a list", {" (a {1}\r\n", "b c)\r\n"}, 0, "cd", "(A[a] L[b] A[c])", 0, 0},
    {"section atom", {" 1 (FLAGS BODY[HEADER.FIELDS (FROM TO)] UID)\r\n"}, 0, "d",
     "A[1] (A[FLAGS] A[BODY[HEADER.FIELDS (FROM TO)]] A[UID])", 0, 0},
    {"nested lists", {" ((a) ()) b\r\n"}, 0, "d", "((A[a]) ()) A[b]", 0, 0},
    {"streamed after the name", {" work (\\Seen) \"21-Dec-2026 10:00:00 +0000\" {300}\r\n", "abc"}, 1, "dd",
     "A[work] (A[\\Seen]) Q[21-Dec-2026 10:00:00 +0000] S<300>", 0, 3},
    {"name literal, then streamed", {" {4}\r\n", "work {4294967295}\r\n"}, 1, "cd", "L[work] S<2147483647>", 0, 0},
    {"streamed count past 32 bits", {" work {4294967296}\r\n"}, 1, "r", "", kArgumentsBadLiteral, 0},
    {"unclosed brace", {" {3\r\n"}, 0, "r", "", kArgumentsUnclosedBrace, 0},
    {"bad count", {" {3x} more\r\nnext"}, 0, "r", "", kArgumentsBadLiteral, 4},
    {"brace not at line end", {" {3} x\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    {"empty braces", {" {}\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    {"signed count", {" {-1}\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    {"count with an exponent", {" {1e9}\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    {"count past 32 bits", {" {4294967296}\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    {"count past 2^64", {" {99999999999999999999999}\r\n"}, 0, "r", "", kArgumentsBadLiteral, 0},
    // A count the reader cannot hold is refused at its line end, never asked
    // for: what follows is the client's next command.
    {"largest count", {" {4294967295}\r\nb NOOP\r\n"}, 0, "r", "", kArgumentsLiteralTooLarge, 8},
    {"count above the bound", {" {1025}\r\nb NOOP\r\n"}, 0, "r", "", kArgumentsLiteralTooLarge, 8},
    {"unclosed quote", {" \"Sent Items\r\n"}, 0, "r", "", kArgumentsUnclosedQuote, 0},
    {"unclosed list", {" INBOX (MESSAGES\r\n"}, 0, "r", "", kArgumentsUnclosedList, 0},
    {"streamed literal inside a list", {" work (\\Seen {3}\r\n"}, 1, "r", "", kArgumentsUnclosedList, 0},
    {"too deep", {" ((((((((((x))))))))))\r\nnext"}, 0, "r", "", kArgumentsTooMany, 4},
    {"too much text", {" " + std::string(kArgumentTextSize, 'x') + "\r\n"}, 0, "r", "", kArgumentsTooMany, 0},
};

// Hands over the reads in order and records a letter for each call of ReadArguments, so the test
// also fixes at which point the reader stops to ask for a literal.
TEST(ArgumentReader, ReadsEachFormAndRefusesWhatItCannotHold) {
    for (const ReaderCase &c : kCases) {
        SCOPED_TRACE(c.name);
        ArgumentReader reader;
        StartArguments(&reader, c.streamAfter);
        std::string results;
        size_t left = 0;
        for (const std::string &read : c.reads) {
            size_t at = 0;
            int result;
            do {
                size_t used = 0;
                result = ReadArguments(&reader, read.data() + at, read.size() - at, &used);
                at += used;
                // The result code indexes the string, so this relies on the codes running from 0
                // to 3 in the order more, continue, done, refused. Renumbering them breaks the
                // table's letters.
                results += "mcdr"[result];
            } while (result == kArgumentsContinue && at < read.size());
            // Overwritten by each read, so only the last one's remainder is compared.
            left = read.size() - at;
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(reader.problem, c.problem);
        EXPECT_EQ(left, c.left);
        if (c.problem == kArgumentsFine) {
            EXPECT_EQ(Render(reader, 0, reader.count), c.entries);
        }
    }
}

// However the bytes are split, the reader ends the same way.
TEST(ArgumentReader, ReadsTheSameAByteAtATime) {
    for (const ReaderCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (const std::string &read : c.reads) bytes += read;
        ArgumentReader whole, bytewise;
        StartArguments(&whole, c.streamAfter);
        StartArguments(&bytewise, c.streamAfter);
        // Starting from the continue code lets both loops make their first call.
        int wholeResult = kArgumentsContinue, byteResult = kArgumentsContinue;
        size_t wholeAt = 0, byteAt = 0, used = 0;
        while (wholeResult == kArgumentsContinue && wholeAt < bytes.size()) {
            wholeResult = ReadArguments(&whole, bytes.data() + wholeAt, bytes.size() - wholeAt, &used);
            wholeAt += used;
        }
        // Fed single bytes, the reader mostly answers that it needs more, so this loop goes on
        // after that answer as well. It has to stop on completion or refusal, or it would run into
        // the next command and byteAt would pass wholeAt.
        while (byteResult != kArgumentsComplete && byteResult != kArgumentsRefused && byteAt < bytes.size()) {
            byteResult = ReadArguments(&bytewise, bytes.data() + byteAt, 1, &used);
            byteAt += used;
        }
        EXPECT_EQ(byteResult, wholeResult);
        EXPECT_EQ(byteAt, wholeAt);
        EXPECT_EQ(bytewise.problem, whole.problem);
        // Compared for refused inputs too, so even the partly read arguments may not depend on how
        // the bytes were split.
        EXPECT_EQ(Render(bytewise, 0, bytewise.count), Render(whole, 0, whole.count));
    }
}

// With non-synchronizing literals taken, "{n+}" asks for nothing: its bytes
// are read on as they come. One beyond the bound is read past, not run.
TEST(ArgumentReader, TakesNonSynchronizingLiteralsUnasked) {
    // The oversized literal is made of braces: taken as arguments they would raise a brace problem
    // instead of the size problem. Its 1025 bytes and the rest of its line are consumed, leaving
    // the 8 bytes of "b NOOP\r\n" as the next command.
    const struct {
        const char *name;
        std::string bytes;
        int result;
        int problem;
        std::string entries;
        size_t left;
    } cases[] = {
        {"one literal", " {3+}\r\nabc x\r\nb NOOP\r\n", kArgumentsComplete, kArgumentsFine, "L[abc] A[x]", 8},
        {"empty literal in a list", " ({0+}\r\n y)\r\n", kArgumentsComplete, kArgumentsFine, "(L[] A[y])", 0},
        {"synchronizing still asks", " {1}\r\nz\r\n", kArgumentsContinue, kArgumentsFine, "", 3},
        {"streamed", " work {5+}\r\nhello", kArgumentsComplete, kArgumentsFine, "A[work] S<5>", 5},
        {"too large, read past", " {1025+}\r\n" + std::string(1025, '{') + " more\r\nb NOOP\r\n",
         kArgumentsRefused, kArgumentsLiteralTooLarge, "", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentReader reader;
        // The case's name selects streaming, so renaming that case changes what is tested.
        StartArguments(&reader, std::string(c.name) == "streamed" ? 1 : 0);
        // Without this setting "{3+}" still stops for a request, as the main table's case with the
        // letters cd shows.
        reader.acceptNonSynchronizing = 1;
        size_t used = 0;
        EXPECT_EQ(ReadArguments(&reader, c.bytes.data(), c.bytes.size(), &used), c.result);
        EXPECT_EQ(reader.problem, c.problem);
        EXPECT_EQ(c.bytes.size() - used, c.left);
        // The case that ends in a request has unfinished arguments and used no such literal, so
        // neither check applies to it.
        if (c.result == kArgumentsComplete) {
            EXPECT_EQ(Render(reader, 0, reader.count), c.entries);
            EXPECT_EQ(reader.nonSynchronizing, 1);
        }
    }
}

// The CR arrives at the end of the first read, before the reader can know whether a LF follows. It
// must not stay in the count: " INBOX" is 6 bytes of the 7 handed over.
TEST(ArgumentReader, CountsTheArgumentTextWithoutItsLineEnd) {
    ArgumentReader reader;
    StartArguments(&reader, 0);
    size_t used = 0;
    ASSERT_EQ(ReadArguments(&reader, " INBOX\r", 7, &used), kArgumentsNeedMore);
    ASSERT_EQ(ReadArguments(&reader, "\n", 1, &used), kArgumentsComplete);
    EXPECT_EQ(reader.sourceLength, 6u);
    // Done: no more bytes are taken.
    EXPECT_EQ(ReadArguments(&reader, "x\r\n", 3, &used), kArgumentsComplete);
    EXPECT_EQ(used, 0u);
}

// Reads bytes whole, continuing after each literal's request.
void ReadWhole(ArgumentReader *reader, const std::string &bytes) {
    StartArguments(reader, 0);
    size_t at = 0, used = 0;
    int result = kArgumentsContinue;
    // The result is not passed back; callers look at reader->problem instead.
    while (result == kArgumentsContinue && at < bytes.size()) {
        result = ReadArguments(reader, bytes.data() + at, bytes.size() - at, &used);
        at += used;
    }
}

// Text is written bare where it would read back as one atom and quoted otherwise: the literal
// "hello" loses its form, while "hello you", "(x)" and the empty literal gain quotes. Backslashes
// are written singly, and text containing a quote or a line end gives -1. So does text of 48
// characters, which does not fit the 48-byte buffer.
TEST(ArgumentReader, WritesArgumentsBackAsText) {
    struct Case {
        std::string bytes;
        int from;
        std::string text;  // empty: -1
    } cases[] = {
        {" 1:3  (FLAGS\tBODY[HEADER.FIELDS (FROM TO)]) UID\r\n", 0, "1:3 (FLAGS BODY[HEADER.FIELDS (FROM TO)]) UID"},
        {" 1 RFC822.HEADER.LINES (To ((x) ())) y\r\n", 1, "RFC822.HEADER.LINES (To ((x) ())) y"},
        {" SUBJECT \"a b\" NIL\r\n", 0, "SUBJECT \"a b\" NIL"},
        {" SUBJECT {5}\r\nhello FROM {9}\r\nhello you\r\n", 0, "SUBJECT hello FROM \"hello you\""},
        {" {3}\r\n(x) {0}\r\n\r\n", 0, "\"(x)\" \"\""},
        {" \"C:\\\\dir\"\r\n", 0, "\"C:\\dir\""},
        // A quoted string without escapes cannot carry these.
        {" \"say \\\"hi\\\"\"\r\n", 0, ""},
        {" {3}\r\na\r\n\r\n", 0, ""},
        {" " + std::string(48, 'x') + "\r\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        ArgumentReader reader;
        ReadWhole(&reader, c.bytes);
        ASSERT_EQ(reader.problem, kArgumentsFine);
        char out[48];
        int length = ArgumentsAsText(&reader, ArgumentAt(&reader, c.from), out, sizeof out);
        if (c.text.empty()) {
            EXPECT_EQ(length, -1);
        } else {
            // A length of -1 must not be converted to size_t, where it would become a huge count;
            // it yields an empty string and a plain mismatch instead.
            EXPECT_EQ(std::string(out, length > 0 ? (size_t)length : 0), c.text);
        }
    }
}

}  // namespace
