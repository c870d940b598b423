#include "message/envelope.h"

#include <cstring>

#include "message/content_type.h"
#include "message/header_cache.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "server/log.h"
#include "server/server_state.h"
#include "store/mailbox_file.h"

// In this file: the reader of address fields (its tokens, then one mailbox
// or group name at a time), the address lists it writes, and the envelope
// built from the header fields.

static int IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

static std::string_view TrimFront(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    return text;
}

static std::string_view TrimBack(std::string_view text) {
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// strnlen stops at the array's size, so a host name that fills it without a terminator is not read
// past its end.
static std::string_view HostNameOf(const Connection *connection) {
    return std::string_view(connection->host.hostName,
                            strnlen(connection->host.hostName, sizeof connection->host.hostName));
}

// ---- Reading address fields

// Characters that end an atom. '.' is not one of them, so that a dotted
// local part or domain, or a name such as "J. Smith", reads as whole words.
static int IsAddressSpecial(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == ',' || c == ';' || c == ':' ||
           c == '"' || c == '[' || c == ']';
}

enum AddressTokenKind : int { kTokenEnd = 0, kTokenAtom, kTokenQuoted, kTokenDomainLiteral, kTokenSpecial };

struct AddressToken {
    int kind;               // AddressTokenKind
    std::string_view text;  // as written: a quoted string with its quotes
    int blankBefore;        // blanks or a comment stand between it and the token before
};

struct AddressReader {
    std::string_view text;
    size_t at;
    std::string_view comment;  // the first comment since the current address began
};

static int IsSpecial(const AddressToken &token, char c) {
    return token.kind == kTokenSpecial && token.text[0] == c;
}

static int IsWord(const AddressToken &token) {
    return token.kind == kTokenAtom || token.kind == kTokenQuoted || token.kind == kTokenDomainLiteral;
}

// Skips blanks and comments (nested, with quoted pairs; one left open runs
// to the end), keeping the first comment's text.
static void SkipBlanksAndComments(AddressReader *reader) {
    std::string_view text = reader->text;
    while (reader->at < text.size()) {
        char c = text[reader->at];
        if (IsSpace(c)) {
            reader->at++;
            continue;
        }
        if (c != '(') return;
        size_t start = ++reader->at;
        int depth = 1;
        while (reader->at < text.size() && depth > 0) {
            char d = text[reader->at++];
            if (d == '\\' && reader->at < text.size())
                reader->at++;
            else if (d == '(')
                depth++;
            else if (d == ')')
                depth--;
        }
        size_t end = depth == 0 ? reader->at - 1 : reader->at;
        if (reader->comment.empty()) reader->comment = text.substr(start, end - start);
    }
}

static AddressToken NextToken(AddressReader *reader) {
    size_t before = reader->at;
    SkipBlanksAndComments(reader);
    AddressToken token = {kTokenEnd, {}, reader->at > before};
    std::string_view text = reader->text;
    size_t start = reader->at;
    if (start >= text.size()) return token;
    char c = text[start];
    size_t end = start + 1;
    if (c == '"' || c == '[') {
        // A string or domain literal left open runs to the end of the field.
        char close = c == '"' ? '"' : ']';
        while (end < text.size() && text[end] != close) end += text[end] == '\\' && end + 1 < text.size() ? 2 : 1;
        if (end < text.size()) end++;
        token.kind = c == '"' ? kTokenQuoted : kTokenDomainLiteral;
    } else if (IsAddressSpecial(c)) {
        token.kind = kTokenSpecial;
    } else {
        while (end < text.size() && !IsSpace(text[end]) && !IsAddressSpecial(text[end])) end++;
        token.kind = kTokenAtom;
    }
    token.text = text.substr(start, end - start);
    reader->at = end;
    return token;
}

static AddressToken PeekToken(const AddressReader *reader) {
    AddressReader ahead = *reader;
    return NextToken(&ahead);
}

// Appends as much of piece as fits.
static void AppendCut(TextOutput *output, std::string_view piece) {
    size_t room = TextRoom(output);
    AppendWhole(output, piece.substr(0, piece.size() < room ? piece.size() : room));
}

// Appends text with each quoted pair ("\x") taken as the character it quotes.
static void AppendUnquoted(TextOutput *output, std::string_view text) {
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\') {
            if (++i == text.size()) break;
        }
        AppendCut(output, text.substr(i, 1));
    }
}

// The text between a quoted string's quotes (a string left open has no closing one).
static std::string_view QuotedContent(std::string_view quoted) {
    quoted.remove_prefix(1);
    size_t escapes = 0;
    while (escapes + 1 < quoted.size() && quoted[quoted.size() - 2 - escapes] == '\\') escapes++;
    if (!quoted.empty() && quoted.back() == '"' && escapes % 2 == 0) quoted.remove_suffix(1);
    return quoted;
}

// Appends words as a display name: quoted strings unquoted, one blank between words.
static void AppendPhrase(TextOutput *name, const AddressToken *words, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (i > 0) AppendCut(name, " ");
        if (words[i].kind == kTokenQuoted)
            AppendUnquoted(name, QuotedContent(words[i].text));
        else
            AppendCut(name, words[i].text);
    }
}

// Whether a blank between two words parts them; around a dot it does not
// ("bob . smith" is one local part).
static int Parted(const AddressToken &before, const AddressToken &after) {
    return after.blankBefore && before.text.back() != '.' && after.text.front() != '.';
}

// Appends words as written, as a local part or domain stands: one blank
// where a blank parts them, none elsewhere.
static void AppendAsWritten(TextOutput *part, const AddressToken *words, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (i > 0 && Parted(words[i - 1], words[i])) AppendCut(part, " ");
        AppendCut(part, words[i].text);
    }
}

// Where the local part in front of an '@' begins among words: after the
// last blank that parts them, so that "Bob Builder bob@x" keeps a name.
static size_t LocalPartStart(const AddressToken *words, size_t count) {
    size_t start = count;
    while (start > 1 && !Parted(words[start - 2], words[start - 1])) start--;
    return start > 0 ? start - 1 : 0;
}

// Reads a domain (dotted atoms or a domain literal) into host.
static void ReadDomain(AddressReader *reader, TextOutput *host) {
    AddressToken last = {};
    for (;;) {
        AddressToken token = PeekToken(reader);
        if (token.kind != kTokenAtom && token.kind != kTokenDomainLiteral) break;
        if (last.kind != kTokenEnd && Parted(last, token)) break;
        NextToken(reader);
        AppendCut(host, token.text);
        last = token;
    }
}

// Reads a source route ("@relay.org,@other.org:") at the front of an angle
// address into route. Returns 1 read, 0 when none stands there (reader and
// route unchanged).
static int ReadRoute(AddressReader *reader, TextOutput *route) {
    AddressReader start = *reader;
    size_t routeStart = route->length;
    for (;;) {
        if (!IsSpecial(NextToken(reader), '@')) break;
        AppendCut(route, "@");
        ReadDomain(reader, route);
        AddressToken token = NextToken(reader);
        if (IsSpecial(token, ':')) return 1;
        if (!IsSpecial(token, ',')) break;
        AppendCut(route, ",");
    }
    *reader = start;
    route->length = routeStart;
    route->text[routeStart] = '\0';
    return 0;
}

// What one step over an address field found.
enum AddressItemKind : int { kItemNothing = 0, kItemMailbox, kItemGroupStart };

// Each part of one address, cut to a header field's length.
constexpr size_t kAddressPartSize = kHeaderFieldLimit + 1;
struct AddressParts {
    char nameBytes[kAddressPartSize];
    char routeBytes[kAddressPartSize];
    char mailboxBytes[kAddressPartSize];
    char hostBytes[kAddressPartSize];
    TextOutput name, route, mailbox, host;
};

static void StartAddressParts(AddressParts *parts) {
    StartTextOutput(&parts->name, parts->nameBytes, sizeof parts->nameBytes);
    StartTextOutput(&parts->route, parts->routeBytes, sizeof parts->routeBytes);
    StartTextOutput(&parts->mailbox, parts->mailboxBytes, sizeof parts->mailboxBytes);
    StartTextOutput(&parts->host, parts->hostBytes, sizeof parts->hostBytes);
}

// Words of one address kept; more are read and left out.
constexpr size_t kAddressWords = 64;

static size_t ReadWords(AddressReader *reader, AddressToken *words) {
    size_t count = 0;
    while (IsWord(PeekToken(reader))) {
        AddressToken token = NextToken(reader);
        if (count < kAddressWords) words[count++] = token;
    }
    return count;
}

// Reads one mailbox, or the name that opens a group (into parts->name), at
// the reader. Returns what it found; kItemNothing when the reader stands at a
// character no address begins with, or the address names neither mailbox nor
// host ("<>").
static int ReadAddressItem(AddressReader *reader, int inGroup, AddressParts *parts) {
    StartAddressParts(parts);
    reader->comment = {};
    AddressToken words[kAddressWords];
    size_t count = ReadWords(reader, words);
    AddressToken stop = PeekToken(reader);
    int kind = kItemNothing;
    if (IsSpecial(stop, ':') && !inGroup) {
        NextToken(reader);
        AppendPhrase(&parts->name, words, count);
        return kItemGroupStart;
    }
    if (IsSpecial(stop, '<')) {
        NextToken(reader);
        AppendPhrase(&parts->name, words, count);
        if (IsSpecial(PeekToken(reader), '@')) ReadRoute(reader, &parts->route);
        count = ReadWords(reader, words);
        AppendAsWritten(&parts->mailbox, words, count);
        if (IsSpecial(PeekToken(reader), '@')) {
            NextToken(reader);
            ReadDomain(reader, &parts->host);
        }
        if (IsSpecial(PeekToken(reader), '>')) NextToken(reader);
        kind = kItemMailbox;
    } else if (IsSpecial(stop, '@')) {
        size_t local = LocalPartStart(words, count);
        AppendPhrase(&parts->name, words, local);
        AppendAsWritten(&parts->mailbox, words + local, count - local);
        NextToken(reader);
        ReadDomain(reader, &parts->host);
        kind = kItemMailbox;
    } else if (count > 0) {
        // A local part alone, or words that name no address: kept as the mailbox.
        AppendAsWritten(&parts->mailbox, words, count);
        kind = kItemMailbox;
    }
    // A comment after the address names it when no phrase does.
    SkipBlanksAndComments(reader);
    if (kind != kItemMailbox) return kind;
    if (parts->name.length == 0) AppendUnquoted(&parts->name, TrimBack(TrimFront(reader->comment)));
    if (parts->mailbox.length == 0 && parts->host.length == 0) return kItemNothing;
    return kind;
}

// ---- Address lists

// Largest envelope form of one address.
static constexpr size_t kAddressSize = kEnvelopeSize;

static constexpr std::string_view kGroupEnd = "(NIL NIL NIL NIL)";

// An address list being written into output.
struct AddressListOutput {
    TextOutput *output;
    size_t start;   // where the list begins in output
    size_t limit;   // most bytes the list may take
    int entries;
    int groupOpen;  // a group's start entry went out and its end not yet
    int full;       // an entry was left out for room: so are all after it
};

static void AppendNstring(TextOutput *output, std::string_view value, int present) {
    if (present)
        AppendImapString(output, value);
    else
        AppendWhole(output, "NIL");
}

static void AppendListEntry(AddressListOutput *list, std::string_view entry, int opensGroup) {
    if (list->full) return;
    // Room stays for the end of a group begun, so that the list never holds half a group.
    size_t reserve = 1 + (list->groupOpen || opensGroup ? kGroupEnd.size() + 1 : 0);
    size_t used = list->output->length - list->start;
    if (used + 1 + entry.size() + reserve > list->limit) {
        list->full = 1;
        return;
    }
    AppendWhole(list->output, list->entries ? " " : "(");
    AppendWhole(list->output, entry);
    list->entries++;
    if (opensGroup) list->groupOpen = 1;
}

static void EndGroup(AddressListOutput *list) {
    if (!list->groupOpen) return;
    AppendWhole(list->output, " ");
    AppendWhole(list->output, kGroupEnd);
    list->entries++;
    list->groupOpen = 0;
}

// Appends the entry of what ReadAddressItem found; one that does not fit
// its buffer whole is left out.
static void AppendItem(AddressListOutput *list, int kind, const AddressParts *parts, std::string_view defaultHost) {
    char buffer[kAddressSize];
    TextOutput entry;
    StartTextOutput(&entry, buffer, sizeof buffer);
    std::string_view name(parts->nameBytes, parts->name.length);
    if (kind == kItemGroupStart) {
        AppendWhole(&entry, "(NIL NIL ");
        AppendImapString(&entry, name);
        AppendWhole(&entry, " NIL)");
    } else {
        AppendWhole(&entry, "(");
        AppendNstring(&entry, name, !name.empty());
        AppendWhole(&entry, " ");
        AppendNstring(&entry, std::string_view(parts->routeBytes, parts->route.length), parts->route.length > 0);
        AppendWhole(&entry, " ");
        AppendImapString(&entry, std::string_view(parts->mailboxBytes, parts->mailbox.length));
        AppendWhole(&entry, " ");
        // A local part alone names a mailbox here: a NIL host would mark a group.
        std::string_view host(parts->hostBytes, parts->host.length);
        AppendNstring(&entry, host.empty() ? defaultHost : host, !host.empty() || !defaultHost.empty());
        AppendWhole(&entry, ")");
    }
    if (entry.overflow) return;
    AppendListEntry(list, std::string_view(buffer, entry.length), kind == kItemGroupStart);
}

int AppendAddressList(std::string_view value, std::string_view defaultHost, TextOutput *output, size_t limit) {
    AddressListOutput list = {output, output->length, limit, 0, 0, 0};
    AddressReader reader = {value, 0, {}};
    AddressParts parts;
    int inGroup = 0;
    while (!list.full) {
        AddressToken next = PeekToken(&reader);
        if (next.kind == kTokenEnd) break;
        if (IsSpecial(next, ',') || IsSpecial(next, ';')) {
            NextToken(&reader);
            // Outside a group a ';' is taken for the ',' it was meant as.
            if (IsSpecial(next, ';') && inGroup) {
                EndGroup(&list);
                inGroup = 0;
            }
            continue;
        }
        size_t before = reader.at;
        int kind = ReadAddressItem(&reader, inGroup, &parts);
        if (kind != kItemNothing) AppendItem(&list, kind, &parts, defaultHost);
        if (kind == kItemGroupStart) inGroup = 1;
        if (reader.at == before) NextToken(&reader);  // a stray special
    }
    EndGroup(&list);
    if (list.entries == 0) {
        AppendWhole(output, "NIL");
        return 0;
    }
    AppendWhole(output, ")");
    return list.entries;
}

// ---- The envelope

static int FindField(FileHandle file, uint32_t start, const char *name, char *field, int step,
                     int *failed_r) {
    if (FileSeek(file, start, kSeekBegin) < 0) {
        if (protocolTrace)
            LogMessage("(%1!08X!) SENDENVELOPE: Failed Set Pointer %2!u!\r\n",
                       {InsertNumber(CurrentThreadId()), InsertNumber((uint32_t)step)});
        *failed_r = 1;
        return 0;
    }
    return FindHeaderField(file, start, name, field, kHeaderFieldLimit);
}

// The value after the field name in a line ReadHeaderField returned.
static std::string_view FieldValue(const char *field, const char *name) {
    std::string_view line(field);
    size_t skip = strlen(name);
    return skip <= line.size() ? line.substr(skip) : std::string_view();
}

// Appends value as a string followed by suffix, or NIL when they would leave
// less than reserve bytes.
static void AppendValueOrNil(TextOutput *output, std::string_view value, const char *suffix,
                             size_t reserve) {
    // reserve keeps room for what must still follow. With 16 reserved, a value of 100 bytes in
    // string form and a blank need 117 free bytes; with fewer, NIL is written instead.
    size_t need = ImapStringLength(value) + strlen(suffix) + reserve;
    if (need <= TextRoom(output)) {
        AppendImapString(output, value);
    } else {
        AppendWhole(output, "NIL");
    }
    AppendWhole(output, suffix);
}

static int IsContinuation(const char *line) { return line[0] == ' ' || line[0] == '\t'; }

// The value of an address field in collected (size bytes), with the lines
// that go on with it joined on: a list cut at its field's limit after a
// comma goes on in the next header line. The reader stops at the header's end.
static std::string_view CollectAddressValue(FileHandle file, uint32_t messageStart, std::string_view value,
                                            char *collected, size_t size) {
    size_t length = CopyTextCut(collected, size, value);
    int64_t position = FileSeek(file, 0, kSeekCurrent);
    int64_t headerEnd = -1, afterHeader = 0;
    if (!HeldHeaderEnd(file, messageStart, &headerEnd, &afterHeader)) headerEnd = -1;
    if (position < 0 || FileSeek(file, position, kSeekBegin) < 0) return std::string_view(collected, length);
    char line[kHeaderFieldLimit + 2];
    while (length + 1 < size) {
        std::string_view sofar = TrimBack(std::string_view(collected, length));
        if (sofar.empty() || sofar.back() != ',') break;
        if (headerEnd >= 0 && FileSeek(file, 0, kSeekCurrent) >= headerEnd) break;
        if (ReadFileLine(file, line, kHeaderFieldLimit) == 0 || line[0] == '\0' || !IsContinuation(line)) break;
        AppendTextCut(collected, size, " ");
        length = AppendTextCut(collected, size, line);
    }
    return std::string_view(collected, length);
}

// Finds an address field and appends its list as AppendAddressList does.
// Returns the entries appended, 0 when it names no address, -1 when the
// field is absent (nothing appended).
static int AppendAddressField(const Connection *connection, FileHandle file, uint32_t messageStart,
                              const char *name, int step, TextOutput *output, size_t limit, int *failed_r) {
    char field[kHeaderFieldLimit + 2];
    if (!FindField(file, messageStart, name, field, step, failed_r)) return -1;
    char collected[kEnvelopeSize];
    std::string_view value =
        CollectAddressValue(file, messageStart, FieldValue(field, name), collected, sizeof collected);
    return AppendAddressList(value, HostNameOf(connection), output, limit);
}

// Removes what was appended to output after length.
static void CutOutputTo(TextOutput *output, size_t length) {
    output->length = length;
    output->text[length] = '\0';
}

static int BuildEnvelope(Connection *connection, uint32_t messageStart, TextOutput *output,
                         FileHandle file) {
    char field[kHeaderFieldLimit + 2];
    int failed = 0;
    size_t envelopeStart = output->length;
    // The closing fields keep this much room free for the ones after them.
    constexpr size_t kTail = 16;
    // From, Sender and Reply-To are each shown once at most in this many bytes,
    // so that the two copies of From a message without the others needs fit.
    constexpr size_t kOriginatorLimit = 1536;
    AppendWhole(output, "(");

    static const char *const kTextFields[] = {"Date: ", "Subject: "};
    for (const char *name : kTextFields) {
        if (FindField(file, messageStart, name, field, 1, &failed))
            AppendValueOrNil(output, FieldValue(field, name), " ", kTail);
        else
            AppendWhole(output, "NIL ");
        if (failed) return -1;
    }

    char fromBuffer[kOriginatorLimit + 1];
    TextOutput from;
    StartTextOutput(&from, fromBuffer, sizeof fromBuffer);
    if (AppendAddressField(connection, file, messageStart, "From: ", 2, &from, kOriginatorLimit, &failed) < 0)
        AppendWhole(&from, "(NIL NIL NIL NIL)");
    if (failed) return -1;
    std::string_view fromList(fromBuffer, from.length);
    AppendWhole(output, fromList);
    AppendWhole(output, " ");

    // Absent or naming no one, they are taken to be From.
    static const struct {
        const char *name;
        int step;
    } kOriginatorFields[] = {{"X-Sender: ", 3}, {"Reply-To: ", 4}};
    for (const auto &originator : kOriginatorFields) {
        size_t before = output->length;
        int appended = AppendAddressField(connection, file, messageStart, originator.name, originator.step, output,
                                          kOriginatorLimit, &failed);
        if (appended <= 0) {
            CutOutputTo(output, before);
            AppendWhole(output, fromList);
        }
        AppendWhole(output, " ");
        if (failed) return -1;
    }

    // Each list may reach this far into the envelope, leaving room for the fields after it.
    static const struct {
        const char *name;
        int step;
        size_t bound;
        int toAccount;  // when absent, the message was meant for the account it is in
    } kListFields[] = {{"To: ", 5, 5120, 1}, {"cc: ", 6, 7232, 0}, {"bcc: ", 7, 7424, 0}};
    for (const auto &list : kListFields) {
        if (!list.toAccount) AppendWhole(output, " ");
        size_t used = output->length - envelopeStart;
        size_t limit = used < list.bound ? list.bound - used : 0;
        int appended = AppendAddressField(connection, file, messageStart, list.name, list.step, output, limit, &failed);
        if (failed) return -1;
        if (appended >= 0) continue;
        if (list.toAccount) {
            AppendWhole(output, "((NIL NIL ");
            AppendImapStringBlank(output, connection->userName);
            AppendImapString(output, HostNameOf(connection));
            AppendWhole(output, "))");
        } else {
            AppendWhole(output, "NIL");
        }
    }

    AppendWhole(output, " ");
    if (FindField(file, messageStart, "in-reply-to: ", field, 8, &failed))
        AppendValueOrNil(output, FieldValue(field, "in-reply-to: "), " ", kTail);
    else
        AppendWhole(output, "NIL ");
    if (failed) return -1;

    if (FindField(file, messageStart, "Message-ID: ", field, 9, &failed)) {
        std::string_view id = FieldValue(field, "Message-ID: ");
        if (!id.empty() && id.front() == '<') {
            id.remove_prefix(1);
            size_t close = id.find('>');
            if (close != std::string_view::npos) id = id.substr(0, close);
        }
        AppendValueOrNil(output, id, ")", 0);
    } else {
        AppendWhole(output, "NIL)");
    }
    if (failed) return -1;
    return 1;
}

int SendEnvelope(Connection *connection, uint32_t messageStart, TextOutput *output, FileHandle file) {
    // output may already hold text, such as an item name, so the fallback must go back to this
    // length and not to 0.
    size_t start = output->length;
    output->overflow = 0;
    int result = BuildEnvelope(connection, messageStart, output, file);
    // What was written so far stays in output here, so a caller must drop it after -1.
    if (result < 0) return -1;
    if (output->overflow) {
        // A header whose fields do not fit is shown without them rather than cut.
        output->length = start;
        output->text[start] = '\0';
        output->overflow = 0;
        if (!AppendWhole(output, "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)")) return -1;
    }
    return 1;
}
