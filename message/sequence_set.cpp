#include "message/sequence_set.h"

#include <cstdio>
#include <cstring>
#include <string_view>


static int IsDigit(char c) { return c >= '0' && c <= '9'; }

static int IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads a decimal run as the C library's conversion does: leading white space
// skipped, stops at the first non-digit, wraps at 32 bits. Moves p past it.
static uint32_t ReadNumber(const char **p) {
    const char *s = *p;
    while (IsBlank(*s)) s++;
    uint32_t value = 0;
    while (IsDigit(*s)) value = value * 10u + (uint32_t)(*s++ - '0');
    *p = s;
    return value;
}

// A number or "*", which stands for highest. Moves p past it.
static uint32_t ReadEnd(const char **p, uint32_t highest) {
    if (**p != '*') return ReadNumber(p);
    (*p)++;
    return highest;
}

// A single number is compared as signed, as the C library reads it; it must
// also lie above current as the ranges count, so that a walk never goes back.
static int IsAbove(uint32_t n, uint32_t current) { return (int32_t)n > (int32_t)current && n > current; }

uint32_t NextInSequenceSet(const char *set, uint32_t current) {
    const char *p = set;
    while (*p != '\0') {
        // A set must start each element with a digit; "*" alone yields nothing.
        const char *digits = p;
        while (IsBlank(*digits)) digits++;
        if (!IsDigit(*digits)) return 0;
        uint32_t n = ReadNumber(&p);
        char c = *p;
        if (c == ',') {
            if (IsAbove(n, current)) return n;
            p++;
            continue;
        }
        if (c == ':') {
            p++;
            uint32_t upper = 0;
            int bounded = 0;
            if (*p == '*') {
                p++;
            } else {
                upper = ReadNumber(&p);
                bounded = upper != 0;
            }
            // A range reads the same both ways: 5:3 is 3:5.
            if (bounded && upper < n) {
                uint32_t lower = upper;
                upper = n;
                n = lower;
            }
            // Walking from n upward, the first member above current is
            // current + 1 when that lies in the range, else n itself.
            if (n > current) {
                if (!bounded || n <= upper) return n;
            } else if (current != UINT32_MAX && (!bounded || current + 1 <= upper)) {
                return current + 1;
            }
            if (*p == '\0') return 0;
            p++;
            continue;
        }
        if (c == '\0') return IsAbove(n, current) ? n : 0;
        return 0;
    }
    return 0;
}

int IsInSequenceSet(const char *set, uint32_t number, uint32_t highest, int depth) {
    if (++depth >= 10) return 0;
    const char *p = set;
    while (*p != '\0') {
        if (*p == '(') {
            int level = 0;
            const char *q = p;
            for (; *q != '\0'; q++) {
                if (*q == '(') level++;
                if (*q == ')' && --level == 0) break;
            }
            if (*q != ')') return 0;
            size_t length = (size_t)(q - p - 1);
            char group[1024];
            if (length >= sizeof group) return 0;
            memcpy(group, p + 1, length);
            group[length] = '\0';
            if (!IsInSequenceSet(group, number, highest, depth)) return 0;
            p = q + 1;
            while (IsBlank(*p)) p++;
            continue;
        }
        uint32_t n = ReadEnd(&p, highest);
        char c = *p;
        if (c == ',') {
            if (n == number) return 1;
            p++;
            continue;
        }
        if (c == ':') {
            p++;
            uint32_t upper = ReadEnd(&p, highest);
            // Either end may be the lower one: 5:3 and *:3 read as 3:5 and 3:*.
            if (upper < n) {
                uint32_t lower = upper;
                upper = n;
                n = lower;
            }
            if (n <= number && number <= upper) return 1;
            if (*p == '\0') return 0;
            p++;
            continue;
        }
        if (c == '\0') return n == number;
        return 0;
    }
    return 0;
}

// Reads one end of a range or a lone element: "*" (1 in starred_r, the
// value highest) or a number from 1 to 4294967295, written without a leading
// zero. Returns 1 with the value, 0 when text is neither.
static int ReadSetNumber(std::string_view text, uint32_t highest, uint32_t *value_r, int *starred_r) {
    *starred_r = 0;
    if (text == "*") {
        *starred_r = 1;
        *value_r = highest;
        return 1;
    }
    if (text.empty() || text.size() > 10 || text[0] == '0') return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return 0;
        value = value * 10 + (uint64_t)(c - '0');
    }
    if (value > UINT32_MAX) return 0;
    *value_r = (uint32_t)value;
    return 1;
}

// Reads element as a number, "*" or "a:b" of those. Returns 1 with its ends
// (equal for a single one), 0 when element is none of them.
static int ReadSetElement(std::string_view element, uint32_t highest, uint32_t *first_r, uint32_t *second_r,
                          int *firstStarred_r, int *secondStarred_r, int *range_r) {
    size_t colon = element.find(':');
    *range_r = colon != std::string_view::npos;
    if (!*range_r) {
        if (!ReadSetNumber(element, highest, first_r, firstStarred_r)) return 0;
        *second_r = *first_r;
        *secondStarred_r = *firstStarred_r;
        return 1;
    }
    return ReadSetNumber(element.substr(0, colon), highest, first_r, firstStarred_r) &&
           ReadSetNumber(element.substr(colon + 1), highest, second_r, secondStarred_r);
}

int IsSequenceSet(std::string_view set) {
    if (set.empty()) return 0;
    for (;;) {
        size_t comma = set.find(',');
        uint32_t first = 0, second = 0;
        int firstStarred = 0, secondStarred = 0, range = 0;
        if (!ReadSetElement(set.substr(0, comma), 0, &first, &second, &firstStarred, &secondStarred, &range)) return 0;
        if (comma == std::string_view::npos) return 1;
        set.remove_prefix(comma + 1);
    }
}

int NormaliseSequenceSet(std::string_view set, uint32_t highest, std::string *normalised_r) {
    normalised_r->clear();
    if (!IsSequenceSet(set)) return 0;
    char written[32];
    for (;;) {
        size_t comma = set.find(',');
        uint32_t first = 0, second = 0;
        int firstStarred = 0, secondStarred = 0, range = 0;
        ReadSetElement(set.substr(0, comma), highest, &first, &second, &firstStarred, &secondStarred, &range);
        uint32_t lower = first < second ? first : second;
        uint32_t upper = first < second ? second : first;
        if (!range || lower == upper)
            snprintf(written, sizeof written, "%u", lower);
        else if (secondStarred && !firstStarred && first <= highest)
            snprintf(written, sizeof written, "%u:*", first);  // open: mail may come meanwhile
        else
            snprintf(written, sizeof written, "%u:%u", lower, upper);
        normalised_r->append(written);
        if (comma == std::string_view::npos) return 1;
        normalised_r->push_back(',');
        set.remove_prefix(comma + 1);
    }
}
