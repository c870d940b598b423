// STATUS: counters of a mailbox straight from its index as it stands, without
// selecting, locking or synchronising it.
#include <cstring>
#include <string_view>

#include "mailbox/folder_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/subscriptions.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/settings.h"
#include "server/change_report.h"
#include "store/uid_index.h"

// Room for the longest answer: five items with their numbers.
constexpr size_t kStatusItemsSize = 128;

static int Finish(Connection *connection) { return FinishMailboxCommand(connection); }

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

static std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

enum StatusItem : int { kItemNone, kItemMessages, kItemRecent, kItemUidNext, kItemUidValidity, kItemUnseen };

// A word counts as the item whose name it begins with.
static StatusItem ItemOf(std::string_view word) {
    static const struct {
        const char *name;
        StatusItem item;
    } items[] = {{"MESSAGES", kItemMessages},
                 {"RECENT", kItemRecent},
                 {"UIDNEXT", kItemUidNext},
                 {"UIDVALIDITY", kItemUidValidity},
                 {"UNSEEN", kItemUnseen}};
    for (const auto &entry : items)
        if (StartsWithNoCase(word, entry.name)) return entry.item;
    return kItemNone;
}

// Counts the records of the index: recent ones (entered after accessTime)
// and those without \Seen. Returns 0 when the records cannot be reached.
static int CountRecords(FileHandle index, uint32_t accessTime, uint32_t *recent_r, uint32_t *unseen_r) {
    IndexRecordReader reader;
    if (!StartIndexRecords(&reader, index, 1)) return 0;
    *recent_r = *unseen_r = 0;
    IndexRecord record;
    while (NextIndexRecord(&reader, &record)) {
        if (record.internalDate > accessTime) ++*recent_r;
        if (!(record.flags & kFlagSeen)) ++*unseen_r;
    }
    return 1;
}

static int Fail(Connection *connection, const char *format, std::string_view text = {}) {
    SendFormattedReply(connection, format, connection->tag, (int)text.size(), text.data());
    return Finish(connection);
}

int StatusCommand(Connection *connection) {
    const char *line = connection->input;
    if (strlen(line) < strlen(connection->tag) + 15) return Fail(connection, "%s BAD invalid STATUS syntax\r\n");
    std::string_view rest(line);
    size_t blank = rest.find(' ');
    rest.remove_prefix(blank + 1);
    blank = rest.find(' ');
    rest = SkipBlanks(rest.substr(blank + 1));
    blank = rest.find(' ');
    if (blank == std::string_view::npos) return Fail(connection, "%s BAD missing data items\r\n");
    std::string_view given = rest.substr(0, blank);
    std::string_view list = rest.substr(blank + 1);

    // A quoted name is the same mailbox as the bare one; the answer names it as given.
    std::string_view name = given;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    MailboxNamespace space = NamespaceOf(name);
    if (space == kNewsNamespace) return Fail(connection, "%s NO can't stat news\r\n");

    // Personal mailboxes and subscriptions live in the user's own mail
    // directory, whatever the selection put into mailDirectory.
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "%s NO Internal Server Error %s-%.*s\r\n", connection->tag,
                           connection->userName, (int)given.size(), given.data());
        return Finish(connection);
    }
    SubscriptionRecord record;
    uint32_t required = space == kPublicNamespace ? kFlagSubscribedPublicOnly : kFlagSubscribedPersonalOnly;
    if ((serverSettings.imapFlags & required) && !(space == kPersonalNamespace && IsInboxName(name)) &&
        !IsSubscribed(&record, user.mailDirectory, name))
        return Fail(connection, "%s NO Not subscribed to %.*s\r\n", given);
    MailboxFiles files;
    if (!MapMailboxName(name, user.mailDirectory, &connection->host, &files))
        return Fail(connection, "%s NO internal naming error\r\n");

    list = SkipBlanks(list);
    if (!list.empty() && list.front() == '(') {
        list.remove_prefix(1);
        size_t close = list.find(')');
        if (close == std::string_view::npos)
            return Fail(connection, "%s BAD invalid STATUS syntax: \"(\" without \")\"\r\n");
        list = SkipBlanks(list.substr(0, close));
    }

    FileHandle index = FileOpen(files.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    if (index == kInvalidFile) return Fail(connection, "%s NO Error Opening UIDL File\r\n");
    IndexHeader header;
    if (!ReadIndexHeader(index, &header)) {
        FileClose(index);
        return Fail(connection, "%s NO Error Reading UIDL File\r\n");
    }
    char items[kStatusItemsSize] = "";
    int counted = 0;
    uint32_t recent = 0, unseen = 0;
    while (!(list = SkipBlanks(list)).empty()) {
        size_t end = 0;
        while (end < list.size() && !IsBlank(list[end])) end++;
        std::string_view word = list.substr(0, end);
        list.remove_prefix(end);
        StatusItem item = ItemOf(word);
        if (item == kItemNone) {
            FileClose(index);
            return Fail(connection, "%s BAD invalid data item name %.*s\r\n", word);
        }
        if ((item == kItemRecent || item == kItemUnseen) && !counted) {
            if (!CountRecords(index, header.accessTime, &recent, &unseen)) {
                FileClose(index);
                return Fail(connection, "%s NO Error Setting File Pointer in UIDL File\r\n");
            }
            counted = 1;
        }
        char text[40];
        const char *separator = items[0] != '\0' ? " " : "";
        switch (item) {
        case kItemMessages:
            FormatTextCut(text, sizeof text, "%sMESSAGES %u", separator, header.count);
            break;
        case kItemRecent:
            FormatTextCut(text, sizeof text, "%sRECENT %u", separator,
                          header.accessTime < header.modifiedTime ? recent : 0);
            break;
        case kItemUidNext:
            FormatTextCut(text, sizeof text, "%sUIDNEXT %u", separator, header.lastUid + 1);
            break;
        case kItemUidValidity:
            FormatTextCut(text, sizeof text, "%sUIDVALIDITY %u", separator, IndexUidValidity(index));
            break;
        default:
            FormatTextCut(text, sizeof text, "%sUNSEEN %u", separator, unseen);
            break;
        }
        AppendTextCut(items, sizeof items, text);
    }
    FileClose(index);
    SendFormattedReply(connection, "* STATUS %.*s (%s)\r\n", (int)given.size(), given.data(), items);
    SendFormattedReply(connection, "%s OK STATUS completed\r\n", connection->tag);
    return Finish(connection);
}
