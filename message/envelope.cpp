/*
 * Builds the ENVELOPE answer for one stored message from its header. BuildEnvelope writes ten
 * values in the fixed order IMAP asks for, from the date to the message id, and looks up each
 * field again from the message's start. AppendAddress turns one address into its four-part form,
 * and AppendAddressList repeats that over a whole field and the header lines that continue it.
 * SendEnvelope wraps this and puts ten NILs in place of an envelope that overflowed the output.
 */
#include "message/envelope.h"

#include <cstring>

#include "message/content_type.h"
#include "message/header_cache.h"
#include "platform/threads.h"
#include "server/log.h"
#include "server/server_state.h"
#include "store/mailbox_file.h"

static int IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

static std::string_view TrimFront(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    return text;
}

// strnlen stops at the array's size, so a host name that fills it without a terminator is not read
// past its end.
static std::string_view HostNameOf(const Connection *connection) {
    return std::string_view(connection->host.hostName,
                            strnlen(connection->host.hostName, sizeof connection->host.hostName));
}

// Largest form of one address: four strings of at most a field's bytes.
static constexpr size_t kAddressSize = 2 * kHeaderFieldLimit + 128;

// Collects the form in a buffer of its own first, so text keeps the address when it does not fit.
// From "Ann" <ann>, bob it appends the name Ann, NIL, the mailbox ann and the server's host name,
// and leaves " bob" in text.
int AppendAddress(const Connection *connection, std::string_view *text, TextOutput *output) {
    std::string_view address = *text;
    std::string_view rest;
    size_t comma = address.find(',');
    if (comma != std::string_view::npos) {
        rest = address.substr(comma + 1);
        address = address.substr(0, comma);
    }
    char buffer[kAddressSize];
    TextOutput piece;
    StartTextOutput(&piece, buffer, sizeof buffer);
    size_t quote = address.find('"');
    if (quote != std::string_view::npos) {
        address.remove_prefix(quote + 1);
        size_t close = address.find('"');
        if (close != std::string_view::npos) {
            AppendWhole(&piece, "(");
            AppendImapString(&piece, address.substr(0, close));
            AppendWhole(&piece, " NIL ");
            address.remove_prefix(close + 1);
        } else {
            // Without a closing quote the name is dropped and what follows the quote is read as
            // the address.
            AppendWhole(&piece, "(NIL NIL ");
        }
    } else {
        AppendWhole(&piece, "(NIL NIL ");
    }
    address = TrimFront(address);
    if (!address.empty() && address.front() == '<') {
        address.remove_prefix(1);
        size_t close = address.find('>');
        if (close != std::string_view::npos) address = address.substr(0, close);
    }
    size_t at = address.find('@');
    if (at != std::string_view::npos) {
        AppendImapStringBlank(&piece, address.substr(0, at));
        AppendImapString(&piece, address.substr(at + 1));
    } else {
        AppendImapStringBlank(&piece, address);
        // An address without "@" is taken as local to this server.
        AppendImapString(&piece, HostNameOf(connection));
    }
    AppendWhole(&piece, ")");
    if (piece.overflow || !AppendWhole(output, std::string_view(buffer, piece.length))) return 0;
    *text = rest;
    return 1;
}

// Puts the file at the message's start before the lookup, because fields are asked for in an order
// of their own and list reading moves the file on. failed_r is set only when that seek fails; a
// missing field just returns 0. step serves the trace line alone.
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

// Appends the addresses of a To, Cc or Bcc value as a list, staying within
// bound; NIL when none fit.
static void AppendAddressList(const Connection *connection, FileHandle file, std::string_view value,
                              TextOutput *output, size_t bound) {
    // Kept so that the "(" can be taken back when no address was appended.
    size_t listStart = output->length;
    AppendWhole(output, "(");
    int appended = 0;
    char line[kHeaderFieldLimit + 2];
    std::string_view text = TrimFront(value);
    for (;;) {
        // Read before the loop below uses up text, since the answer is needed after it.
        int continues = !text.empty() && text.back() == ',';
        while (!text.empty()) {
            char buffer[kAddressSize];
            TextOutput address;
            StartTextOutput(&address, buffer, sizeof buffer);
            std::string_view before = text;
            if (!AppendAddress(connection, &text, &address)) break;
            if (text.size() == before.size()) break;
            // bound is measured from the start of output, earlier fields included. The 2 stand for
            // the blank before this address and the closing ")". Addresses already written stay in
            // the list.
            if (output->length + address.length + 2 > bound) goto done;
            if (appended) AppendWhole(output, " ");
            AppendWhole(output, std::string_view(buffer, address.length));
            appended = 1;
            // A trailing comma with only blanks after it names no more addresses.
            if (TrimFront(text).empty()) break;
        }
        if (!continues) break;
        // A list cut at its field's limit goes on in the next header line.
        if (ReadFileLine(file, line, kHeaderFieldLimit) == 0 || line[0] == '\0' || !IsContinuation(line))
            break;
        text = TrimFront(line);
    }
done:
    if (!appended) {
        output->length = listStart;
        output->text[listStart] = '\0';
        AppendWhole(output, "NIL");
        return;
    }
    AppendWhole(output, ")");
}

static int BuildEnvelope(Connection *connection, uint32_t messageStart, TextOutput *output,
                         FileHandle file) {
    char field[kHeaderFieldLimit + 2];
    int failed = 0;
    // The closing fields keep this much room free for the ones after them.
    constexpr size_t kTail = 16;
    AppendWhole(output, "(");

    static const char *const kTextFields[] = {"Date: ", "Subject: "};
    for (const char *name : kTextFields) {
        if (FindField(file, messageStart, name, field, 1, &failed))
            AppendValueOrNil(output, FieldValue(field, name), " ", kTail);
        else
            AppendWhole(output, "NIL ");
        if (failed) return -1;
    }

    // The From list is built once in its own buffer because the sender and reply-to values repeat
    // it when their fields are missing.
    char fromBuffer[2 * kAddressSize];
    TextOutput from;
    StartTextOutput(&from, fromBuffer, sizeof fromBuffer);
    if (FindField(file, messageStart, "From: ", field, 2, &failed)) {
        std::string_view value = TrimFront(FieldValue(field, "From: "));
        AppendWhole(&from, "(");
        AppendAddress(connection, &value, &from);
        AppendWhole(&from, ")");
    } else {
        AppendWhole(&from, "(NIL NIL NIL NIL)");
    }
    if (failed) return -1;
    std::string_view fromList(fromBuffer, from.length);
    AppendWhole(output, fromList);
    AppendWhole(output, " ");

    static const struct {
        const char *name;
        int step;
    } kSingleAddressFields[] = {{"X-Sender: ", 3}, {"Reply-To: ", 4}};
    for (const auto &single : kSingleAddressFields) {
        if (FindField(file, messageStart, single.name, field, single.step, &failed)) {
            std::string_view value = TrimFront(FieldValue(field, single.name));
            AppendWhole(output, "(");
            AppendAddress(connection, &value, output);
            AppendWhole(output, ") ");
        } else {
            AppendWhole(output, fromList);
            AppendWhole(output, " ");
        }
        if (failed) return -1;
    }

    if (FindField(file, messageStart, "To: ", field, 5, &failed)) {
        // The bounds 5120, 7232 and 7424 share out the 8192 bytes: a long To list still leaves
        // room for cc and bcc, and the lists stop 768 bytes before the end for the last two
        // fields.
        AppendAddressList(connection, file, FieldValue(field, "To: "), output, 5120);
    } else if (!failed) {
        // A message without a To field is shown as addressed to the connection's user at this
        // host.
        AppendWhole(output, "((NIL NIL ");
        AppendImapStringBlank(output, connection->userName);
        AppendImapString(output, HostNameOf(connection));
        AppendWhole(output, "))");
    }
    if (failed) return -1;

    static const struct {
        const char *name;
        int step;
        size_t bound;
    } kListFields[] = {{"cc: ", 6, 7232}, {"bcc: ", 7, 7424}};
    for (const auto &list : kListFields) {
        AppendWhole(output, " ");
        if (FindField(file, messageStart, list.name, field, list.step, &failed))
            AppendAddressList(connection, file, FieldValue(field, list.name), output, list.bound);
        else
            AppendWhole(output, "NIL");
        if (failed) return -1;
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
        // The last value brings the envelope's closing ")" as its suffix and has nothing after it
        // to reserve room for.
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
