#include "message/search.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "message/fetch.h"
#include "message/header_cache.h"
#include "message/search_keys.h"
#include "message/search_text.h"
#include "platform/text.h"
#include "server/settings.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "server/line_batch.h"
#include "store/mailbox_lock.h"
#include "store/mailbox_pair.h"
#include "store/uid_index.h"

namespace {

constexpr size_t kResultSize = 4096;
// A result this long is sent ahead, so the line may grow without bound.
constexpr size_t kResultSendAt = 4001;
static_assert(kResultSendAt + 12 <= kResultSize, "a number always fits after the send threshold");

// Sends a tagged failure (insert, if any, after the tag); in SEARCH mode the
// change report follows. Returns -1.
int Fail(Connection *connection, int uidMode, const char *format, const char *insert = "") {
    char reply[kInputSize];
    FormatTextCut(reply, sizeof reply, format, connection->command.tag, insert);
    SendReply(connection, reply, 1);
    if (!uidMode && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return -1;
}

struct SearchFiles {
    FileHandle index = kInvalidFile;
    FileHandle mailbox = kInvalidFile;
    ~SearchFiles() {
        if (index != kInvalidFile) FileClose(index);
        if (mailbox != kInvalidFile) FileClose(mailbox);
    }
};

// Appends " " and number to the result line of length bytes, which the send
// threshold keeps far from full. Returns the new length.
size_t AppendNumber(char *result, size_t length, uint32_t number) {
    result[length++] = ' ';
    length += PutDecimal(result + length, number);
    result[length] = '\0';
    return length;
}

}  // namespace

int HandleSearch(Connection *connection, const ArgumentReader *arguments, int first, int uidMode) {
    const char *invalid = uidMode ? "%s BAD uid search arguments invalid\r\n" : "%s BAD search arguments invalid\r\n";
    int at = ArgumentAt(arguments, first);
    // No keys at all; a blank after SEARCH alone means ALL.
    if (arguments->problem == kArgumentsFine && at >= arguments->count && (uidMode || arguments->sourceLength == 0))
        return Fail(connection, uidMode, "%s BAD Invalid Search syntax\r\n");
    if (arguments->problem != kArgumentsFine) return Fail(connection, uidMode, invalid);

    char charset[32] = "US_ASCII";
    int nameAt = NextArgument(arguments, at);
    if (at < arguments->count && arguments->entries[at].kind == kArgumentAtom &&
        EqualNoCase(ArgumentText(arguments, at), "CHARSET") && nameAt < arguments->count) {
        std::string_view name = ArgumentText(arguments, nameAt);
        // The code names what is searched, so that a client can ask again in
        // it. UTF-8 keys are compared byte for byte with the decoded text, as
        // US-ASCII ones are: a letter beyond ASCII matches in its own case only.
        int utf8 = ExtensionOn(kExtensionOthers) && EqualNoCase(name, "utf-8");
        if (!StartsWithNoCase(name, "us-ascii") && !utf8)
            return Fail(connection, uidMode,
                        ExtensionOn(kExtensionOthers)
                            ? "%s NO [BADCHARSET (US-ASCII UTF-8)] can't search that character set\r\n"
                            : "%s NO [BADCHARSET (US-ASCII)] can't search that character set\r\n");
        CopyTextCut(charset, sizeof charset, name);
        at = NextArgument(arguments, nameAt);
    }
    // Keys that do not fit are refused: a cut text would be another search.
    char keys[kSearchTextSize] = "ALL";
    if (at < arguments->count && ArgumentsAsText(arguments, at, keys, sizeof keys) < 0)
        return Fail(connection, uidMode, invalid);

    if (StartsWithNoCase(connection->selection.mailboxPath, "#news."))
        return Fail(connection, uidMode, "%s NO Search news not iplemented\r\n");
    // Keys are checked whole before the first message, so that a fault in a
    // key no message reached is refused too and no result precedes a refusal.
    if (MatchSearchKeys(nullptr, nullptr, kInvalidFile, keys, charset, 0, 0) < 0)
        return Fail(connection, uidMode, invalid);

    SearchFiles files;
    ForgetHeaderCache();
    int opened = OpenMailboxPair(&connection->selection, &files.index, &files.mailbox);
    if (opened == kPairNoIndex)
        return Fail(connection, uidMode, "%s NO search error:  can't access UIDL File %s\r\n", connection->selection.indexPath);
    IndexHeader header;
    if (!ReadIndexHeader(files.index, &header))
        return Fail(connection, uidMode, "%s NO search error:  can't read UIDL file %s\r\n", connection->selection.indexPath);
    if (opened == kPairNoMailbox)
        return Fail(connection, uidMode, "%s NO search error:  can't access Mailbox %s\r\n", connection->selection.mailboxPath);

    // The messages are read in order: what is read past one serves the next.
    MessageBytesKeeper keeper(files.mailbox);
    std::unique_ptr<IndexRecordReader> reader(new (std::nothrow) IndexRecordReader);
    if (!reader || !StartIndexRecords(reader.get(), files.index, 1))
        return Fail(connection, uidMode, "%s NO search error:  can't read UIDL file %s\r\n", connection->selection.indexPath);
    char result[kResultSize] = "* SEARCH";
    size_t resultLength = 8;
    IndexRecord record, next;
    uint32_t read = 0;
    int have = header.count > 0 && NextIndexRecord(reader.get(), &record);
    if (have) read = 1;
    while (have && !connection->closing) {
        int haveNext = read < header.count && NextIndexRecord(reader.get(), &next);
        if (haveNext) read++;
        uint32_t end = MessageEnd(&header, &record, haveNext ? &next : nullptr, files.mailbox);
        int match = MatchSearchKeys(&record, &header, files.mailbox, keys, charset, end - record.offset, 0);
        if (match < 0) return Fail(connection, uidMode, invalid);
        if (match == kSearchHolds) {
            if (resultLength >= kResultSendAt) {
                SendReply(connection, result, 1);
                result[0] = '\0';
                resultLength = 0;
            }
            // The client's number; a message it holds none for yet, or that
            // was not announced to it, is left out.
            uint32_t number = ClientNumberOf(connection, &record);
            uint32_t shown = uidMode ? record.uid : number;
            if (number != 0 && number <= (uint32_t)connection->selection.messageCount)
                resultLength = AppendNumber(result, resultLength, shown);
        }
        if (!haveNext) break;
        record = next;
    }
    if (connection->closing) return -1;
    // An empty result is still answered with a SEARCH line of no numbers.
    AppendTextCut(result, sizeof result, "\r\n");
    SendReply(connection, result, 1);
    if (uidMode) return 1;
    char reply[64];
    FormatTextCut(reply, sizeof reply, "%s OK SEARCH completed\r\n", connection->command.tag);
    SendReply(connection, reply, 1);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 1;
}
