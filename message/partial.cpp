/*
 * Answers a client's request for a slice of one message. RunPartial checks the arguments, opens
 * the index and mailbox files, turns the client's message number into an index record and finds
 * where that message starts and ends. The item name then picks a range and a text mode, and
 * SendPartialRange clips the slice and sends it as a literal; body sections get there through
 * SendPartialSection. After the text, the files are closed, the seen flag may be written, and the
 * tagged OK goes out before the mailbox changes.
 */
#include "message/partial.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "message/body_section.h"
#include "message/fetch.h"
#include "message/header_cache.h"
#include "message/message_text.h"
#include "platform/text.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "store/mailbox_lock.h"
#include "store/mailbox_pair.h"

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

static void Reply(Connection *connection, const char *format, uint32_t number = 0) {
    char reply[256];
    FormatTextCut(reply, sizeof reply, format, connection->command.tag, number);
    SendReply(connection, reply, 1);
}

// A failure reply, then the mailbox changes.
static int Fail(Connection *connection, const char *format, uint32_t number = 0) {
    Reply(connection, format, number);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

// Sends "* n FETCH (name {count}", the data completed to the count, and ")".
// Returns 1 whole, 0 completed with blanks, -1 connection failed.
static int SendPartialRange(Connection *connection, uint32_t number, const char *name, FileHandle file,
                            uint32_t begin, uint32_t end, int mode, uint32_t start, uint32_t length) {
    uint32_t size = end > begin ? end - begin : 0;
    uint32_t count = 0;
    // Clips the slice to the range without adding start and length, a sum that could wrap. With
    // size 100, start 90 and length 20 the count is 10; with start 100 it stays 0 and an empty
    // literal is sent.
    if (start < size) {
        count = size - start;
        if (length < count) count = length;
    }
    char head[kSectionSize + 64];
    snprintf(head, sizeof head, "* %u FETCH (%s ", number, name);
    if (!SendReply(connection, head, 1)) return -1;
    // A literal's count ends its line, so the parenthesis goes on the next one.
    int sent = SendTextLiteral(connection, file, begin, end, nullptr, mode, start < size ? start : 0, count);
    // The closing parenthesis is sent after a padded text too, so the client can finish reading
    // the response; the result 0 still tells the caller.
    if (sent < 0 || !SendReply(connection, ")\r\n", 1)) return -1;
    return sent;
}

int SendPartialSection(Connection *connection, const IndexRecord *record, const char *sectionText,
                       uint32_t start, uint32_t length, uint32_t end, FileHandle mailboxFile) {
    std::string_view text(sectionText);
    size_t close = text.find(']');
    if (text.empty() || text.front() != '[' || close == std::string_view::npos) return -1;
    std::unique_ptr<SectionSpec> spec(new SectionSpec);
    // Only the text up to the first ']' is parsed. Of the kinds, a header or a whole part passes,
    // and a whole section must name at least one part number.
    if (!ParseSectionSpec(text.substr(0, close + 1), spec.get()) ||
        (spec->kind != kSectionWhole && spec->kind != kSectionHeader) ||
        (spec->kind == kSectionWhole && spec->partCount == 0)) {
        Reply(connection, "%s BAD invalid section identifier\r\n");
        return -1;
    }
    std::unique_ptr<SectionRange> range(new SectionRange);
    if (ResolveSection(connection, record, spec.get(), end, mailboxFile, range.get()) < 0) {
        Reply(connection, "%s NO error setting file pointer\r\n");
        return -1;
    }
    char name[kSectionSize + 8];
    snprintf(name, sizeof name, "BODY[%s]", spec->section);
    // A missing part is an answer, not an error: NIL goes out, and RunPartial carries on to its
    // tagged OK.
    if (!range->found) {
        char line[kSectionSize + 64];
        snprintf(line, sizeof line, "* %u FETCH (%s NIL)\r\n", ClientNumberOf(connection, record), name);
        SendReply(connection, line, 1);
        return 0;
    }
    int sent = SendPartialRange(connection, ClientNumberOf(connection, record), name, mailboxFile, range->begin, range->end,
                                range->mode, start, length);
    // With -1 the connection has failed, so no reply is tried; 0 means blanks filled up the
    // literal, so the tagged reply has to be NO.
    if (sent == 1) return 1;
    if (sent == 0) Reply(connection, "%s NO PARTIAL: error reading MailBox\r\n");
    return -1;
}

// Closes both files on every path out of the command.
struct PartialFiles {
    FileHandle index = kInvalidFile;
    FileHandle mailbox = kInvalidFile;
    ~PartialFiles() {
        if (index != kInvalidFile) FileClose(index);
        if (mailbox != kInvalidFile) FileClose(mailbox);
    }
};

// Reads text as a number: digits only, at most 4294967295. Returns 1 with it,
// 0 for anything else (signs, trailing letters, 33 bits).
static int ReadWholeNumber(const char *text, uint32_t *value_r) {
    uint64_t value = 0;
    const char *p = text;
    for (; IsDigit(*p); p++) {
        // The check after each digit keeps the value below 2^32 before the next step, so ten times
        // it plus 9 cannot overflow 64 bits. For "4294967296" the tenth digit takes it over the
        // limit and the result is 0.
        value = value * 10 + (uint64_t)(*p - '0');
        if (value > 0xFFFFFFFFu) return 0;
    }
    if (p == text || *p != '\0') return 0;
    *value_r = (uint32_t)value;
    return 1;
}

// The text of the entry at, ending at the NUL the reader keeps after it; a
// list or a missing entry reads as empty text.
static const char *TextAt(const ArgumentReader *arguments, int at) {
    std::string_view text = ArgumentText(arguments, at);
    return text.data() != nullptr ? text.data() : "";
}

static int RunPartial(Connection *connection, const ArgumentReader *arguments, uint32_t now) {
    int numberAt = ArgumentAt(arguments, 0);
    int itemAt = NextArgument(arguments, numberAt);
    int startAt = NextArgument(arguments, itemAt);
    int lengthAt = NextArgument(arguments, startAt);
    // TextAt gives an empty string for a missing number, so the digit test fails for that too. A
    // number such as "12a" passes here and is refused by ReadWholeNumber below.
    if (arguments->problem != kArgumentsFine || itemAt >= arguments->count || !IsDigit(*TextAt(arguments, numberAt)))
        return Fail(connection, "%s BAD invalid PARTIAL syntax\r\n");
    if (StartsWithNoCase(connection->selection.mailboxPath, "#news.")) {
        Reply(connection, "%s NO PARTIAL news not iplemented\r\n");
        return 0;
    }
    uint32_t number = 0;
    if (!ReadWholeNumber(TextAt(arguments, numberAt), &number) || number == 0)
        return Fail(connection, "%s BAD invalid PARTIAL syntax\r\n");
    std::string_view itemText = ArgumentText(arguments, itemAt);
    if (startAt >= arguments->count) return Fail(connection, "%s BAD invalid PARTIAL syntax no start position\r\n");
    // At most 511 characters pass, which with the NUL fit item exactly, so CopyTextCut has nothing
    // to cut.
    if (itemText.size() >= 512) return Fail(connection, "%s BAD invalid PARTIAL syntax\r\n");
    char item[512];
    CopyTextCut(item, sizeof item, itemText);
    uint32_t start = 0, length = 0;
    if (!ReadWholeNumber(TextAt(arguments, startAt), &start) || lengthAt >= arguments->count ||
        !ReadWholeNumber(TextAt(arguments, lengthAt), &length))
        return Fail(connection, "%s BAD invalid PARTIAL syntax no length\r\n");

    PartialFiles files;
    ForgetHeaderCache();
    int opened = OpenMailboxPair(&connection->selection, &files.index, &files.mailbox);
    if (opened == kPairNoIndex) return Fail(connection, "%s NO PARTIAL: can't open UIDL File\r\n");
    IndexHeader header;
    if (!ReadIndexHeader(files.index, &header)) return Fail(connection, "%s NO PARTIAL: error reading UIDL File\r\n");
    uint32_t highest = (uint32_t)connection->selection.messageCount;
    if (highest < number) return Fail(connection, "%s NO Partial error:  Message index out of range\r\n");
    // The client's number: a message removed elsewhere is no longer there to read.
    uint32_t at = number == 0 ? 0 : IndexNumberOf(connection, files.index, header.count, number);
    if (at == 0) return Fail(connection, "%s NO nosuch message number %u\r\n", number);
    if (opened == kPairNoMailbox) return Fail(connection, "%s NO PARTIAL: can't open MailBox\r\n");
    IndexRecord record = {}, next = {};
    if (!ReadIndexRecordFrom(files.index, at, &record))
        return Fail(connection, "%s NO PARTIAL: error reading UIDL File\r\n");
    if (record.number != at) return Fail(connection, "%s NO nosuch message number %u\r\n", number);
    // Only a message with a successor has a next record: with header.count 5 and at 5 nothing is
    // read, and next stays zeroed.
    if (at < header.count && !ReadIndexRecordFrom(files.index, at + 1, &next))
        return Fail(connection, "%s NO PARTIAL: error reading UIDL File\r\n");
    uint32_t end = MessageEnd(&header, &record, &next, files.mailbox);
    uint32_t messageStart = record.offset;

    int marksSeen = 0;
    int sent = 1;
    if (EqualNoCase(item, "RFC822") || EqualNoCase(item, "RFC822.PEEK")) {
        marksSeen = EqualNoCase(item, "RFC822");
        sent = SendPartialRange(connection, number, "RFC822", files.mailbox, messageStart, end, kTextBody, start, length);
    } else if (EqualNoCase(item, "RFC822.HEADER")) {
        // FindHeaderEnd gives the end of the range here and its beginning for RFC822.TEXT, so the
        // two items split the message at the same place. marksSeen stays 0 for a header.
        int64_t headerEnd = FindHeaderEnd(files.mailbox, messageStart, end);
        if (headerEnd < 0) return Fail(connection, "%s NO PARTIAL: error reading MailBox\r\n");
        sent = SendPartialRange(connection, number, "RFC822.HEADER", files.mailbox, messageStart,
                                (uint32_t)headerEnd, kTextHeader, start, length);
    } else if (StartsWithNoCase(item, "RFC822.TEXT")) {
        // The branch matches a prefix, so RFC822.TEXT.PEEK comes here as well; the exact
        // comparison leaves marksSeen at 0 for it.
        marksSeen = EqualNoCase(item, "RFC822.TEXT");
        int64_t bodyStart = FindHeaderEnd(files.mailbox, messageStart, end);
        if (bodyStart < 0) return Fail(connection, "%s NO PARTIAL: error reading MailBox\r\n");
        sent = SendPartialRange(connection, number, "RFC822.TEXT", files.mailbox, (uint32_t)bodyStart, end,
                                kTextBody, start, length);
    } else if (StartsWithNoCase(item, "BODY[") || StartsWithNoCase(item, "BODY.PEEK[")) {
        int peek = StartsWithNoCase(item, "BODY.PEEK[");
        marksSeen = !peek;
        // "BODY.PEEK" has 9 characters and "BODY" has 4, so the pointer passed lands on the '[';
        // BODY.PEEK[1] hands over "[1]".
        int result = SendPartialSection(connection, &record, item + (peek ? 9 : 4), start, length, end, files.mailbox);
        if (result < 0) {
            if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
            return 0;
        }
    } else {
        return Fail(connection, "%s BAD invalid PARTIAL syntax no length\r\n");
    }
    if (sent < 0) return 0;
    // A padded text ends in NO before the seen flag is reached, so a message that could not be
    // read whole is not marked.
    if (sent == 0) return Fail(connection, "%s NO PARTIAL: error reading MailBox\r\n");
    FileClose(files.mailbox);
    // Resetting each handle keeps the destructor from closing it a second time.
    files.mailbox = kInvalidFile;
    FileClose(files.index);
    files.index = kInvalidFile;

    int known = (ToldFlags(&connection->selection.told, number) & kFlagSeen) != 0;
    // The tests run left to right, so WriteSeenFlag is called only when the item marks messages,
    // readWrite is 1 and the told flags lack seen. The untagged FETCH with the flags follows only
    // if that call returns nonzero.
    if (marksSeen && connection->selection.readWrite == 1 && !known && WriteSeenFlag(connection, &record, now)) {
        char flags[32];
        snprintf(flags, sizeof flags, "* %u FETCH (", number);
        SendReply(connection, flags, 1);
        TellFlagList(connection, &record);
        SendReply(connection, ")\r\n", 1);
    }
    Reply(connection, "%s OK PARTIAL completed\r\n");
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

int HandlePartial(Connection *connection, const ArgumentReader *arguments) {
    // The text goes out in large sends, all of it before this handler returns.
    ReplyBatchScope batch(connection);
    // The time is taken once and serves only WriteSeenFlag; the result is 0 on every path.
    RunPartial(connection, arguments, IndexTimeNow());
    return 0;
}
