#include "message/search_keys.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "message/search_dates.h"
#include "message/search_text.h"
#include "message/sequence_set.h"
#include "message/store.h"
#include "platform/text.h"
#include "store/mailbox_file.h"

namespace {

enum KeyKind : int {
    kKeyAll,
    kKeyGroup,
    kKeySet,
    kKeyFlagSet,
    kKeyFlagClear,
    kKeyNew,
    kKeyOld,
    kKeyRecent,
    kKeyUid,
    kKeyKeyword,
    kKeyUnkeyword,
    kKeyLarger,
    kKeySmaller,
    kKeyOr,
    kKeyBefore,
    kKeyOn,
    kKeySince,
    kKeySentBefore,
    kKeySentOn,
    kKeySentSince,
    kKeyField,
    kKeyHeader,
    kKeyText,
    kKeyBody,
};

// A key result beside SearchMatch: the key cannot hold on this message, and
// NOT does not change that.
constexpr int kNeverHolds = 2;

struct KeyRow {
    std::string_view prefix;
    int kind;
    uint32_t flag;
    const char *field;  // the header field a field key reads, with its ":"
};

// Tried in this order, each as a prefix without case: a key is the first row it begins with.
const KeyRow keyRows[] = {
    {"ALL", kKeyAll, 0, nullptr},
    {"ANSWERED", kKeyFlagSet, kFlagAnswered, nullptr},
    {"UNANSWERED", kKeyFlagClear, kFlagAnswered, nullptr},
    {"DELETED", kKeyFlagSet, kFlagDeleted, nullptr},
    {"UNDELETED", kKeyFlagClear, kFlagDeleted, nullptr},
    {"DRAFT", kKeyFlagSet, kFlagDraft, nullptr},
    {"UNDRAFT", kKeyFlagClear, kFlagDraft, nullptr},
    {"FLAGGED", kKeyFlagSet, kFlagFlagged, nullptr},
    {"UNFLAGGED", kKeyFlagClear, kFlagFlagged, nullptr},
    {"NEW", kKeyNew, 0, nullptr},
    {"OLD", kKeyOld, 0, nullptr},
    {"RECENT", kKeyRecent, 0, nullptr},
    {"SEEN", kKeyFlagSet, kFlagSeen, nullptr},
    {"UNSEEN", kKeyFlagClear, kFlagSeen, nullptr},
    {"UID ", kKeyUid, 0, nullptr},
    {"KEYWORD", kKeyKeyword, 0, nullptr},
    {"UNKEYWORD", kKeyUnkeyword, 0, nullptr},
    {"LARGER ", kKeyLarger, 0, nullptr},
    {"SMALLER ", kKeySmaller, 0, nullptr},
    {"OR ", kKeyOr, 0, nullptr},
    {"BEFORE ", kKeyBefore, 0, nullptr},
    {"ON ", kKeyOn, 0, nullptr},
    {"SINCE ", kKeySince, 0, nullptr},
    {"SENTBEFORE ", kKeySentBefore, 0, nullptr},
    {"SENTON ", kKeySentOn, 0, nullptr},
    {"SENTSINCE ", kKeySentSince, 0, nullptr},
    {"BCC ", kKeyField, 0, "Bcc:"},
    {"CC ", kKeyField, 0, "CC:"},
    {"FROM ", kKeyField, 0, "From:"},
    {"HEADER ", kKeyHeader, 0, nullptr},
    {"SUBJECT ", kKeyField, 0, "Subject:"},
    {"TO ", kKeyField, 0, "To:"},
    {"TEXT ", kKeyText, 0, nullptr},
    {"BODY ", kKeyBody, 0, nullptr},
};

// HEADER with one of these names (in capitals) is read as that field key.
const struct {
    std::string_view name;
    const char *field;
} namedFields[] = {
    {"FROM", "From:"}, {"SUBJECT", "Subject:"}, {"TO", "To:"}, {"CC", "CC:"}, {"BCC", "Bcc:"},
};

// One key as read from the text: what it tests and with what.
struct SearchKey {
    int kind;
    int negate;
    uint32_t flag;
    const char *field;
    std::string_view first;   // the argument, the group's keys, a field name, or both OR operands
    std::string_view second;  // HEADER's string
    size_t start;             // where the key begins, its NOTs included
    size_t end;               // just after the key
};

// The message under evaluation; null while the keys are only checked.
struct SearchMessage {
    const IndexRecord *record;
    const IndexHeader *header;
    FileHandle file;
    uint32_t size;
    int64_t headerStart;  // -1 until looked up
    MessageBytes *bytes;  // what has been read of the message
};

constexpr unsigned kFieldLimit = 2046;

int IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipWhite(std::string_view text, size_t at) {
    while (at < text.size() && IsWhite(text[at])) at++;
    return at;
}

size_t WordEnd(std::string_view text, size_t at) {
    while (at < text.size() && !IsWhite(text[at])) at++;
    return at;
}

// The ")" that closes the "(" at text[at]; quoted strings may hold either.
size_t MatchingParenthesis(std::string_view text, size_t at) {
    int level = 0;
    for (size_t i = at; i < text.size(); i++) {
        char c = text[i];
        if (c == '"') {
            i = text.find('"', i + 1);
            if (i == std::string_view::npos) return i;
        } else if (c == '(') {
            level++;
        } else if (c == ')' && --level == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A quoted string (no escapes) or the word up to the next white space.
// Returns 1 with the value and *at after it; 0 when none is there.
int ReadString(std::string_view text, size_t *at, std::string_view *value_r) {
    size_t i = SkipWhite(text, *at);
    if (i >= text.size()) return 0;
    if (text[i] == '"') {
        size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) return 0;
        *value_r = text.substr(i + 1, close - i - 1);
        *at = close + 1;
        return 1;
    }
    size_t end = WordEnd(text, i);
    std::string_view word = text.substr(i, end - i);
    // Literals reach the keys as the text they carried, so "{n}" here stands
    // for none: refused rather than searched for as the text "{n}".
    if (word.size() >= 3 && word.front() == '{' && word.back() == '}') return 0;
    *value_r = word;
    *at = end;
    return 1;
}

// A number argument: digits only, at most 4294967295.
int IsNumberText(std::string_view number) {
    if (number.empty() || number.size() > 10) return 0;
    uint64_t value = 0;
    for (char c : number) {
        if (!IsDigit(c)) return 0;
        value = value * 10 + (uint64_t)(c - '0');
    }
    return value <= 0xFFFFFFFFull;
}

// Reads the key at text[at] and its arguments, nested ORs at most to the depth
// limit. Returns 1 when the key can be read.
int ReadKey(std::string_view text, size_t at, int nesting, SearchKey *key_r) {
    *key_r = {};
    if (nesting >= kSearchDepthLimit) return 0;
    at = SkipWhite(text, at);
    key_r->start = at;
    // NOT NOT is its key again.
    while (StartsWithNoCase(text.substr(at), "NOT ")) {
        key_r->negate ^= 1;
        at = SkipWhite(text, at + 4);
    }
    if (at >= text.size()) return 0;
    std::string_view rest = text.substr(at);
    if (rest[0] == '(') {
        size_t close = MatchingParenthesis(text, at);
        if (close == std::string_view::npos) return 0;
        key_r->kind = kKeyGroup;
        key_r->first = text.substr(at + 1, close - at - 1);
        key_r->end = close + 1;
        return 1;
    }
    if (IsDigit(rest[0]) || rest[0] == '*') {
        key_r->kind = kKeySet;
        key_r->end = WordEnd(text, at);
        key_r->first = text.substr(at, key_r->end - at);
        return IsSequenceSet(key_r->first);
    }
    const KeyRow *row = nullptr;
    char initial = rest[0] >= 'a' && rest[0] <= 'z' ? (char)(rest[0] - 'a' + 'A') : rest[0];
    for (const KeyRow &candidate : keyRows)
        if (candidate.prefix[0] == initial && StartsWithNoCase(rest, candidate.prefix)) {
            row = &candidate;
            break;
        }
    if (row == nullptr) return 0;
    key_r->kind = row->kind;
    key_r->flag = row->flag;
    key_r->field = row->field;
    at += row->prefix.size();
    switch (row->kind) {
    case kKeyAll:
        // A word of its own: ALLx is no key.
        key_r->end = at;
        return at == text.size() || IsWhite(text[at]);
    case kKeyFlagSet:
    case kKeyFlagClear:
    case kKeyNew:
    case kKeyOld:
    case kKeyRecent:
        // The rest of the word belongs to the key.
        key_r->end = WordEnd(text, at);
        return 1;
    case kKeyUid: {
        size_t i = SkipWhite(text, at);
        size_t end = i < text.size() && text[i] == '(' ? MatchingParenthesis(text, i) : WordEnd(text, i);
        if (end == std::string_view::npos) return 0;
        if (text[i] == '(') end++;
        key_r->first = text.substr(i, end - i);
        key_r->end = end;
        // A parenthesised set is the set inside.
        std::string_view uids = key_r->first;
        if (uids.size() >= 2 && uids.front() == '(' && uids.back() == ')') uids = uids.substr(1, uids.size() - 2);
        return IsSequenceSet(uids);
    }
    case kKeyKeyword:
    case kKeyUnkeyword:
        at = WordEnd(text, at);
        if (!ReadString(text, &at, &key_r->first)) return 0;
        key_r->end = at;
        return 1;
    case kKeyLarger:
    case kKeySmaller: {
        size_t i = SkipWhite(text, at);
        key_r->end = WordEnd(text, i);
        key_r->first = text.substr(i, key_r->end - i);
        return IsNumberText(key_r->first);
    }
    case kKeyOr: {
        SearchKey one, two;
        if (!ReadKey(text, at, nesting + 1, &one)) return 0;
        // The operands are apart, so the first can be ended in place.
        if (one.end >= text.size() || !IsWhite(text[one.end])) return 0;
        if (!ReadKey(text, one.end, nesting + 1, &two)) return 0;
        key_r->first = text.substr(one.start, two.end - one.start);
        key_r->end = two.end;
        return 1;
    }
    case kKeyBefore:
    case kKeyOn:
    case kKeySince:
    case kKeySentBefore:
    case kKeySentOn:
    case kKeySentSince: {
        if (!ReadString(text, &at, &key_r->first)) return 0;
        key_r->end = at;
        char date[kSearchKeysSize];
        CopyTextCut(date, sizeof date, key_r->first);
        SearchDay day;
        return key_r->first.size() < sizeof date && ParseSearchDate(date, &day);
    }
    case kKeyHeader:
        if (!ReadString(text, &at, &key_r->first) || key_r->first.empty()) return 0;
        if (!ReadString(text, &at, &key_r->second)) return 0;
        key_r->end = at;
        for (const auto &named : namedFields)
            if (key_r->first == named.name) {
                key_r->kind = kKeyField;
                key_r->field = named.field;
                key_r->first = key_r->second;
            }
        return 1;
    default:  // field keys, TEXT, BODY
        if (!ReadString(text, &at, &key_r->first)) return 0;
        key_r->end = at;
        return 1;
    }
}

// Every text contains the empty string.
int Contains(std::string_view text, std::string_view needle) {
    return needle.empty() || FindTextNoCase(text, needle) != std::string_view::npos;
}

uint32_t HeaderStart(SearchMessage *message) {
    if (message->headerStart < 0) {
        int64_t start = MessageHeaderStart(message->bytes);
        // Without a separator line the header is taken from the record's offset.
        message->headerStart = start < 0 || start > 0xFFFFFFFF ? message->record->offset : start;
    }
    return (uint32_t)message->headerStart;
}

// Whether the value of the field called name (with its ":"), continuation
// lines included, holds needle; the name is no part of it.
int FieldHolds(SearchMessage *message, const char *name, std::string_view needle) {
    char line[kFieldLimit + 2];
    if (!FindMessageField(message->bytes, HeaderStart(message), name, line, kFieldLimit)) return kSearchFails;
    std::string_view value(line);
    size_t nameLength = strlen(name);
    value.remove_prefix(nameLength < value.size() ? nameLength : value.size());
    while (!value.empty() && IsWhite(value.front())) value.remove_prefix(1);
    return Contains(value, needle);
}

// TEXT (the whole stored message, separator line included) or BODY (after
// the header). Returns a key result.
int TextHolds(SearchMessage *message, std::string_view needle, int bodyOnly) {
    switch (SearchMessageText(message->bytes, needle, bodyOnly)) {
    case kTextFound:
        return kSearchHolds;
    case kTextMissing:
        return kSearchTextMissing;
    default:
        return kSearchFails;
    }
}

// The date comparison of a date key, or kNeverHolds when a date cannot be read.
int DateHolds(SearchMessage *message, const SearchKey *key) {
    char date[kSearchKeysSize];
    CopyTextCut(date, sizeof date, key->first);
    int sent = key->kind == kKeySentBefore || key->kind == kKeySentOn || key->kind == kKeySentSince;
    int order = sent ? CompareMessageSentDate(date, message->bytes) : CompareInternalDate(date, message->record);
    if (order == -2) return kNeverHolds;
    switch (key->kind) {
    case kKeyBefore:
    case kKeySentBefore:
        return order == -1;
    case kKeyOn:
    case kKeySentOn:
        return order == 0;
    default:
        return order >= 0;
    }
}

uint64_t NumberOf(std::string_view digits) {
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (uint64_t)(c - '0');
        if (value > 0xFFFFFFFFull) return 0x100000000ull;
    }
    return value;
}

int EvaluateKeys(SearchMessage *message, std::string_view keys, int depth);

int EvaluateKey(SearchMessage *message, char *text, std::string_view view, const SearchKey *key, int depth) {
    if (key->kind == kKeyGroup) return EvaluateKeys(message, key->first, depth);
    if (key->kind == kKeyOr) {
        char *second = nullptr;
        char *operands = text + (key->first.data() - view.data());
        char *after = SplitOrOperands(operands, &second);
        if (after == nullptr) return kSearchInvalid;
        int one = EvaluateKeys(message, operands, depth);
        if (one < 0) return one;
        int two = EvaluateKeys(message, std::string_view(second, (size_t)(after - second)), depth);
        if (two < 0) return two;
        return one == kSearchHolds || two == kSearchHolds;
    }
    if (message == nullptr) return kSearchHolds;

    const IndexRecord *record = message->record;
    const IndexHeader *header = message->header;
    int recent = record->internalDate > header->accessTime;
    char set[kSearchKeysSize];
    switch (key->kind) {
    case kKeyAll:
        return kSearchHolds;
    case kKeySet:
        CopyTextCut(set, sizeof set, key->first);
        return IsInSequenceSet(set, record->number, header->count, 0);
    case kKeyFlagSet:
        return (record->flags & key->flag) != 0;
    case kKeyFlagClear:
        return (record->flags & key->flag) == 0;
    case kKeyNew:
        return recent && (record->flags & kFlagSeen) == 0;
    case kKeyOld:
        return !recent;
    case kKeyRecent:
        return recent;
    case kKeyUid: {
        // A parenthesised set is the set inside: a group alone never contains a member.
        std::string_view uids = key->first;
        if (uids.size() >= 2 && uids.front() == '(' && uids.back() == ')') uids = uids.substr(1, uids.size() - 2);
        CopyTextCut(set, sizeof set, uids);
        return IsInSequenceSet(set, record->uid, header->lastUid, 0);
    }
    case kKeyKeyword:
        // No message carries a keyword: none are stored.
        return kSearchFails;
    case kKeyUnkeyword:
        return kSearchHolds;
    case kKeyLarger:
        return message->size > NumberOf(key->first);
    case kKeySmaller:
        return message->size < NumberOf(key->first);
    case kKeyField:
        return FieldHolds(message, key->field, key->first);
    case kKeyHeader: {
        // The name is looked up with its ":", so that X-Tag finds no X-Tagged.
        char name[kSearchKeysSize + 1];
        CopyTextCut(name, sizeof name, key->first);
        AppendTextCut(name, sizeof name, ":");
        return FieldHolds(message, name, key->second);
    }
    case kKeyText:
    case kKeyBody:
        return TextHolds(message, key->first, key->kind == kKeyBody);
    default:
        return DateHolds(message, key);
    }
}

// The outermost keys of a search as read for its first message: every
// message of the search is evaluated with the same text, which need not be
// read again. Keys with OR are read afresh, for OR cuts its copy of the text.
struct ReadKeys {
    char text[kSearchKeysSize];
    size_t length;
    int filled;
    int reusable;
    int all;       // the text is ALL alone
    int count;
    int unreadable;  // reading stopped at a key that cannot be read
    SearchKey keys[kSearchKeysSize / 2];
};

thread_local std::unique_ptr<ReadKeys> outermostKeys;

// Whether the keys are ALL alone, white space around it aside.
int IsAllAlone(std::string_view view) {
    size_t first = SkipWhite(view, 0);
    size_t last = view.size();
    while (last > first && IsWhite(view[last - 1])) last--;
    return EqualNoCase(view.substr(first, last - first), "ALL");
}

// The outermost keys read from keys (depth counted already), or null when
// they are to be read afresh.
const ReadKeys *OutermostKeys(std::string_view keys, int depth) {
    if (!outermostKeys) outermostKeys.reset(new (std::nothrow) ReadKeys);
    ReadKeys *read = outermostKeys.get();
    if (read == nullptr) return nullptr;
    if (read->filled && read->length == keys.size() && memcmp(read->text, keys.data(), keys.size()) == 0)
        return read->reusable ? read : nullptr;
    memcpy(read->text, keys.data(), keys.size());
    read->text[keys.size()] = '\0';
    read->length = keys.size();
    read->filled = 1;
    read->reusable = 1;
    read->count = 0;
    read->unreadable = 0;
    std::string_view view(read->text, read->length);
    read->all = IsAllAlone(view);
    size_t at = 0;
    while (!read->all) {
        at = SkipWhite(view, at);
        if (at >= view.size()) break;
        if (read->count == (int)(sizeof read->keys / sizeof read->keys[0])) {
            read->reusable = 0;
            return nullptr;
        }
        SearchKey *key = &read->keys[read->count];
        if (!ReadKey(view, at, depth, key)) {
            read->unreadable = 1;
            break;
        }
        if (key->kind == kKeyOr) {
            read->reusable = 0;
            return nullptr;
        }
        read->count++;
        at = key->end;
    }
    return read;
}

int EvaluateKeys(SearchMessage *message, std::string_view keys, int depth) {
    if (keys.size() >= kSearchKeysSize) return kSearchInvalid;
    if (++depth >= kSearchDepthLimit) return kSearchInvalid;
    const ReadKeys *read = message != nullptr && depth == 1 ? OutermostKeys(keys, depth) : nullptr;
    if (read != nullptr) {
        if (read->all) return kSearchHolds;
        std::string_view view(read->text, read->length);
        for (int i = 0; i < read->count; i++) {
            const SearchKey *key = &read->keys[i];
            int result = EvaluateKey(message, nullptr, view, key, depth);
            if (result < 0) return result;
            if (result == kNeverHolds) return kSearchFails;
            int holds = key->negate ? !result : result;
            if (!holds) return kSearchFails;
        }
        return read->unreadable ? kSearchInvalid : kSearchHolds;
    }
    char text[kSearchKeysSize];
    CopyTextCut(text, sizeof text, keys);
    std::string_view view(text, keys.size());
    if (IsAllAlone(view)) return kSearchHolds;

    size_t at = 0;
    for (;;) {
        at = SkipWhite(view, at);
        if (at >= view.size()) return kSearchHolds;
        SearchKey key;
        if (!ReadKey(view, at, depth, &key)) return kSearchInvalid;
        int result = EvaluateKey(message, text, view, &key, depth);
        if (result < 0) return result;
        at = key.end;
        if (message == nullptr) continue;  // checking every key, holding or not
        if (result == kNeverHolds) return kSearchFails;
        if (key.negate) result = !result;
        if (!result) return kSearchFails;
    }
}

}  // namespace

char *SplitOrOperands(char *text, char **second_r) {
    std::string_view view(text);
    SearchKey one, two;
    if (!ReadKey(view, 0, 0, &one)) return nullptr;
    if (one.end >= view.size() || !IsWhite(view[one.end])) return nullptr;
    if (!ReadKey(view, one.end, 0, &two)) return nullptr;
    text[one.end] = '\0';
    *second_r = text + two.start;
    return text + two.end;
}

int MatchSearchKeys(const IndexRecord *record, const IndexHeader *header, FileHandle mailboxFile,
                    const char *keys, const char *charset, uint32_t size, int depth) {
    // HandleSearch admits US-ASCII only, and that is how every text is compared.
    (void)charset;
    if (record == nullptr) return EvaluateKeys(nullptr, keys, depth);
    MessageBytes bytes;
    StartMessageBytes(&bytes, mailboxFile, record->offset, size);
    SearchMessage message = {record, header, mailboxFile, size, -1, &bytes};
    int result = EvaluateKeys(&message, keys, depth);
    FinishMessageBytes(&bytes);
    return result;
}
