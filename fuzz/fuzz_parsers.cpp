// The readers of client arguments that need no mailbox: sequence sets, and
// the mailbox name and pattern checks. The first byte picks the reader.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_pattern.h"
#include "message/sequence_set.h"

namespace {

void Fail(const char *what, std::string_view text) {
    fprintf(stderr, "fuzz_parsers: %s: \"%.*s\"\n", what, (int)text.size(), text.data());
    abort();
}

void SequenceSet(std::string_view text) {
    std::string set(text.substr(0, text.find('\0')));
    const uint32_t highest[] = {0, 1, 7, 4294967295u};
    for (uint32_t top : highest) {
        for (uint32_t number : {0u, 1u, 2u, 5u, top, 4294967295u}) IsInSequenceSet(set.c_str(), number, top, 0);
    }
    // A walk only climbs; an unbounded range is cut off by the caller.
    uint32_t current = 0;
    for (int step = 0; step < 2000; ++step) {
        uint32_t next = NextInSequenceSet(set.c_str(), current);
        if (next == 0) break;
        if (next <= current) Fail("the walk went back", set);
        current = next;
    }
}

// What no safe name may hold, checked on its own terms.
int PlainlyUnsafe(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return 1;
    for (char c : name) {
        if ((unsigned char)c < 32 || c == ':') return 1;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return 1;
        start = end + 1;
    }
    return 0;
}

void Names(std::string_view name) {
    if (IsSafeMailboxName(name) && PlainlyUnsafe(name)) Fail("an unsafe name passed", name);
    std::string_view inner = NameInNamespace(name);
    if (inner.size() > name.size()) Fail("the name in its namespace grew", name);
    if (IsSafeName(name) != IsSafeMailboxName(inner)) Fail("the two safety checks disagree", name);
    NamespaceOf(name);
    IsInboxName(name);
}

void Pattern(std::string_view text) {
    size_t cut = text.find('\0');
    std::string_view pattern = text.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    int match = MatchMailboxPattern(pattern, name);
    if (name.size() > kPatternNameLimit && match) Fail("an overlong name matched", name);
    // "*" matches every name the matcher looks at.
    if (name.size() <= kPatternNameLimit && !MatchMailboxPattern("*", name)) Fail("* missed", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string_view text((const char *)data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: SequenceSet(text); break;
    case 1: Names(text); break;
    default: Pattern(text); break;
    }
    return 0;
}
