#include "message/sequence_set.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/text.h"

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

// Reads element as "a:b", each end digits or "*" (highest). Returns 1 with
// the ends, 0 when element is no such range or a number passes 32 bits.
static int ReadRange(std::string_view element, uint32_t highest, uint32_t *first_r, uint32_t *second_r,
                     int *starred_r) {
    size_t colon = element.find(':');
    if (colon == std::string_view::npos) return 0;
    *starred_r = 0;
    uint32_t *ends[2] = {first_r, second_r};
    std::string_view texts[2] = {element.substr(0, colon), element.substr(colon + 1)};
    for (int i = 0; i < 2; i++) {
        std::string_view text = texts[i];
        if (text == "*") {
            *ends[i] = highest;
            *starred_r = 1;
            continue;
        }
        if (text.empty() || text.size() > 10) return 0;
        uint64_t value = 0;
        for (char c : text) {
            if (!IsDigit(c)) return 0;
            value = value * 10 + (uint64_t)(c - '0');
        }
        if (value > UINT32_MAX) return 0;
        *ends[i] = (uint32_t)value;
    }
    return 1;
}

int ResolveLoneStars(const char *set, uint32_t highest, char *resolved_r, size_t size) {
    if (size == 0) return 0;
    resolved_r[0] = '\0';
    char number[16];
    snprintf(number, sizeof number, "%u", highest);
    char range[32];
    size_t length = 0;
    std::string_view rest(set);
    while (true) {
        size_t comma = rest.find(',');
        std::string_view element = rest.substr(0, comma);
        std::string_view written = element == "*" ? std::string_view(number) : element;
        uint32_t first = 0, second = 0;
        int starred = 0;
        // A range is written lower end first, so that every reader of the set
        // takes 5:3 as 3:5 and *:3 as 3:highest; "n:*" up to highest stays
        // open and "n:0" as it was.
        if (ReadRange(element, highest, &first, &second, &starred) && (starred || second != 0) &&
            (second < first || (starred && element.front() == '*'))) {
            uint32_t lower = first < second ? first : second;
            uint32_t upper = first < second ? second : first;
            if (lower == upper)
                snprintf(range, sizeof range, "%u", lower);
            else
                snprintf(range, sizeof range, "%u:%u", lower, upper);
            written = range;
        }
        if (length + written.size() + (comma != std::string_view::npos) >= size) return 0;
        length = AppendTextCut(resolved_r, size, written);
        if (comma == std::string_view::npos) return 1;
        length = AppendTextCut(resolved_r, size, ",");
        rest.remove_prefix(comma + 1);
    }
}
