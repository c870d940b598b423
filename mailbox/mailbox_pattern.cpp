#include "mailbox/mailbox_pattern.h"

#include <cstring>

#include "platform/text.h"

static int IsDelimiter(char c) { return c == '/' || c == '.'; }
static int IsWildcard(char c) { return c == '*' || c == '%' || c == '?'; }

static int HasWildcard(std::string_view text) {
    for (char c : text)
        if (IsWildcard(c)) return 1;
    return 0;
}

static int EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// matched[p][n] says whether pattern from p matches name from n. The rows are
// filled from the end of the pattern, each from the one after it, so every
// position pair is decided once and a pattern of many wildcards costs no more
// than pattern length times name length.
int MatchMailboxPattern(std::string_view pattern, std::string_view name) {
    if (name.size() > kPatternNameLimit) return 0;
    const size_t length = name.size();
    unsigned char rowAfter[kPatternNameLimit + 1];  // row p + 1
    unsigned char row[kPatternNameLimit + 1];       // row p
    // delimiterFrom[n]: the name from n holds a delimiter.
    unsigned char delimiterFrom[kPatternNameLimit + 1];
    delimiterFrom[length] = 0;
    for (size_t n = length; n-- > 0;) delimiterFrom[n] = IsDelimiter(name[n]) || delimiterFrom[n + 1];

    // The end of the pattern matches whatever is left of the name.
    memset(rowAfter, 1, length + 1);
    for (size_t p = pattern.size(); p-- > 0;) {
        char c = pattern[p];
        if ((c == '*' || c == '%') && p + 1 < pattern.size() && pattern[p + 1] == c) {
            continue;  // a run of one wildcard acts as one: row p equals row p + 1
        }
        std::string_view rest = pattern.substr(p + 1);
        int restIsPlain = !HasWildcard(rest);
        if (c == '*') {
            // The run may swallow any part of the name: row p is the suffix OR of row p + 1.
            unsigned char any = 0;
            for (size_t n = length + 1; n-- > 0;) {
                any = any || rowAfter[n];
                if (rest.empty()) row[n] = 1;
                else if (restIsPlain) row[n] = (unsigned char)EndsWithNoCase(name.substr(n), rest);
                else row[n] = any;
            }
        } else if (c == '%') {
            // As '*', but the run stops before a delimiter.
            unsigned char any = 0;
            for (size_t n = length + 1; n-- > 0;) {
                any = (unsigned char)(rowAfter[n] || (n < length && !IsDelimiter(name[n]) && any));
                if (!delimiterFrom[n] && (rest.empty() || restIsPlain))
                    row[n] = rest.empty() ? 1 : (unsigned char)EndsWithNoCase(name.substr(n), rest);
                else if (rest.empty())
                    row[n] = 0;
                else
                    row[n] = any;
            }
        } else {
            row[length] = 0;  // the name ended with a pattern character left
            for (size_t n = 0; n < length; n++)
                row[n] = (c == '?' || Lower(c) == Lower(name[n])) ? rowAfter[n + 1] : 0;
        }
        memcpy(rowAfter, row, length + 1);
    }
    return rowAfter[0];
}
