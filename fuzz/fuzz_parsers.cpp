// The readers of client arguments: sequence sets, the mailbox name and
// pattern checks, and the search keys, checked alone and then evaluated on
// the messages of a small fixed mailbox. The first byte picks the reader.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <fstream>

#include "fuzz/fuzz_support.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_pattern.h"
#include "message/search_keys.h"
#include "message/sequence_set.h"
#include "platform/files.h"
#include "store/uid_index.h"

namespace {

// Filled once by LLVMFuzzerInitialize and used by SearchKeys for every input; the file stays open
// for the life of the process.
FileHandle mailbox = kInvalidFile;
IndexHeader header;
IndexRecord records[2];
uint32_t sizes[2];

// The text may lack a closing NUL, so its length is passed as the precision; output still stops at
// a NUL inside it. The abort is what the fuzzer records as a finding.
void Fail(const char *what, std::string_view text) {
    fprintf(stderr, "fuzz_parsers: %s: \"%.*s\"\n", what, (int)text.size(), text.data());
    abort();
}

void SequenceSet(std::string_view text) {
    // The readers take a C string, so only the part before the first NUL counts; without one, the
    // whole text is kept.
    std::string set(text.substr(0, text.find('\0')));
    const uint32_t highest[] = {0, 1, 7, 4294967295u};
    for (uint32_t top : highest) {
        // Results are dropped: these calls look only for crashes and hangs, at both ends of the
        // 32-bit range and at the top itself.
        for (uint32_t number : {0u, 1u, 2u, 5u, top, 4294967295u}) IsInSequenceSet(set.c_str(), number, top, 0);
    }
    // A walk only climbs; an unbounded range is cut off by the caller.
    uint32_t current = 0;
    for (int step = 0; step < 2000; ++step) {
        uint32_t next = NextInSequenceSet(set.c_str(), current);
        if (next == 0) break;
        // Equality fails too, since a walk that returned its own position would never end.
        if (next <= current) Fail("the walk went back", set);
        current = next;
    }
}

// What no safe name may hold, checked on its own terms.
int PlainlyUnsafe(std::string_view name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return 1;
    for (char c : name) {
        // Without the cast, bytes from 128 up would be negative where char is signed and count as
        // control characters.
        if ((unsigned char)c < 32 || c == ':') return 1;
    }
    size_t start = 0;
    // The bound includes size() so that an empty last part is visited too. For "a/..", the parts
    // are "a" at 0 and ".." at 2; start then becomes 5 and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        // Whole parts are compared, so "a..b" and "..." are not refused here.
        if (name.substr(start, end - start) == "..") return 1;
        start = end + 1;
    }
    return 0;
}

void Names(std::string_view name) {
    // Checked one way only: IsSafeMailboxName may refuse more than PlainlyUnsafe does, but never
    // less.
    if (IsSafeMailboxName(name) && PlainlyUnsafe(name)) Fail("an unsafe name passed", name);
    std::string_view inner = NameInNamespace(name);
    if (inner.size() > name.size()) Fail("the name in its namespace grew", name);
    if (IsSafeName(name) != IsSafeMailboxName(inner)) Fail("the two safety checks disagree", name);
    NamespaceOf(name);
    IsInboxName(name);
}

void Pattern(std::string_view text) {
    // The first NUL parts pattern from name: "a*", NUL, "abc" tries "a*" on "abc". Without a NUL,
    // the name is empty.
    size_t cut = text.find('\0');
    std::string_view pattern = text.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    int match = MatchMailboxPattern(pattern, name);
    if (name.size() > kPatternNameLimit && match) Fail("an overlong name matched", name);
    // "*" matches every name the matcher looks at.
    if (name.size() <= kPatternNameLimit && !MatchMailboxPattern("*", name)) Fail("* missed", name);
}

void SearchKeys(std::string_view text) {
    if (text.size() >= kSearchKeysSize) return;  // the command refuses longer keys
    std::string keys(text.substr(0, text.find('\0')));
    // With no record, header or file, this pass judges the keys alone; a negative result means
    // they were refused.
    int checked = MatchSearchKeys(nullptr, nullptr, kInvalidFile, keys.c_str(), "US-ASCII", 0, 0);
    if (checked < 0) return;
    for (int i = 0; i < 2; i++) {
        int match = MatchSearchKeys(&records[i], &header, mailbox, keys.c_str(), "US-ASCII", sizes[i], 0);
        // The keys were checked whole before the first message.
        if (match == kSearchInvalid) Fail("keys that passed the check failed on a message", keys);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string directory = MakeScratchRoot("fuzz_parsers");
    const std::string messages[2] = {
        "From alice@x Tue Jun 03 10:00:00 1997\r\nFrom: Alice <alice@x>\r\nTo: bob@x\r\nCc: carol@x\r\n"
        "Subject: hello there\r\nDate: Tue, 3 Jun 1997 10:00:00 +0000\r\nX-Tag: one\r\n\r\nHello, Bob.\r\n",
        "From bob@x Wed Jun 04 11:00:00 1997\r\nFrom: bob@x\r\nSubject: =?utf-8?Q?re?=\r\n"
        "Date: 4 Jun 97 11:00 -0700\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\npart one\r\n--b--\r\n",
    };
    std::string path = directory + "/search.mbx";
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // FileOpen.
    std::ofstream(path, std::ios::binary) << messages[0] << messages[1];
    mailbox = FileOpen(path.c_str(), kAccessRead, kShareReadWrite, kOpenExisting);
    if (mailbox == kInvalidFile) FuzzFail("fuzz_parsers", "no mailbox");
    // Must agree with the records below: two messages, both sizes covered, and last UID 9, which
    // is 3 + 6 * 1.
    header = IndexHeader{2, (uint32_t)(messages[0].size() + messages[1].size()), 9, 868086187, kIndexFormatMark};
    const uint32_t flags[2] = {kFlagSeen | kFlagFlagged, kFlagDeleted | kFlagDraft};
    for (uint32_t i = 0; i < 2; i++) {
        // UIDs 3 and 9 differ from message numbers 1 and 2, the second message starts where the
        // first ends, and its date is one day later.
        records[i] = IndexRecord{i + 1, i == 0 ? 0 : (uint32_t)messages[0].size(), 3 + 6 * i, 868086187 + 86400 * i,
                                 0, flags[i]};
        sizes[i] = (uint32_t)messages[i].size();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string_view text((const char *)data + 1, size - 1);
    // The characters '0' to '3' pick the four readers in order, as '0' is 48, so seeds can be
    // typed by hand.
    switch (data[0] % 4) {
    case 0: SequenceSet(text); break;
    case 1: Names(text); break;
    case 2: Pattern(text); break;
    default: SearchKeys(text); break;
    }
    return 0;
}
