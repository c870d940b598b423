// STATUS: counters of a mailbox straight from its index as it stands, without
// selecting, locking or synchronising it; only a mailbox without an index yet
// gets the one its first SELECT would give it.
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

// StatusCommand leaves through here on success and failure alike, directly or by way of Fail, once
// the tagged reply is sent.
static int Finish(Connection *connection) { return FinishMailboxCommand(connection); }

// kItemNone marks an unknown word. A new item needs a row in ItemOf, room in kStatusItemsSize and
// its own case in StatusCommand's switch, whose default prints UNSEEN.
enum StatusItem : int { kItemNone, kItemMessages, kItemRecent, kItemUidNext, kItemUidValidity, kItemUnseen };

// A word counts as the item whose name it begins with.
static StatusItem ItemOf(std::string_view word) {
    // No name here begins with another, so the order of the rows does not matter.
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
    // A failure here leaves both outputs untouched.
    if (!StartIndexRecords(&reader, index, 1)) return 0;
    *recent_r = *unseen_r = 0;
    IndexRecord record;
    while (NextIndexRecord(&reader, &record)) {
        // Strictly later: with an accessTime of 100, dates of 90, 100 and 120 give one recent
        // record.
        if (record.internalDate > accessTime) ++*recent_r;
        if (!(record.flags & kFlagSeen)) ++*unseen_r;
    }
    return 1;
}

static int Fail(Connection *connection, const char *format, std::string_view text = {}) {
    SendFormattedReply(connection, format, connection->command.tag, (int)text.size(), text.data());
    return Finish(connection);
}

// How FormatGivenName may write a name.
enum GivenNameForm : int {
    kGivenInText = 0,     // inside a reply's text, where a literal cannot stand
    kGivenAsString = 1,   // as the mailbox of the STATUS line
};

// The name as the answer gives it: in the form the client gave it, a literal
// as a quoted string unless only a literal can carry it (8-bit bytes).
static void FormatGivenName(const ArgumentReader *arguments, std::string_view name, int form, char *out,
                            size_t size) {
    int kind = arguments->entries[ArgumentAt(arguments, 0)].kind;
    int literal = 0;
    for (unsigned char c : name)
        if (c >= 0x80) literal = form == kGivenAsString && kind == kArgumentLiteral;
    if (kind == kArgumentAtom || kind == kArgumentNil) {
        CopyTextCut(out, size, name);
    } else if (literal) {
        FormatTextCut(out, size, "{%zu}\r\n%.*s", name.size(), (int)name.size(), name.data());
    } else {
        CopyTextCut(out, size, "\"");
        for (char c : name) {
            if (c == '"' || c == '\\') AppendTextCut(out, size, "\\");
            AppendTextCut(out, size, std::string_view(&c, 1));
        }
        AppendTextCut(out, size, "\"");
    }
}

// The shortest arguments that can hold a name and an item; shorter ones are
// a syntax error, a longer lone name lacks its items.
constexpr uint32_t kShortestStatusArguments = 8;

int StatusCommand(Connection *connection, const ArgumentReader *arguments) {
    if (arguments->problem == kArgumentsUnclosedList)
        return Fail(connection, "%s BAD invalid STATUS syntax: \"(\" without \")\"\r\n");
    std::string_view name;
    if (arguments->problem != kArgumentsFine || arguments->sourceLength < kShortestStatusArguments ||
        !NameArgumentText(arguments, 0, &name))
        return Fail(connection, "%s BAD invalid STATUS syntax\r\n");
    if (arguments->topCount < 2) return Fail(connection, "%s BAD missing data items\r\n");
    // A control character (only a literal carries one) names no mailbox and
    // would break the reply line that echoes it.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return Fail(connection, "%s NO internal naming error\r\n");
    // A quoted name is the same mailbox as the bare one; the answer names it as given.
    char givenText[kMailboxPathSize + 16];
    FormatGivenName(arguments, name, kGivenInText, givenText, sizeof givenText);
    std::string_view given(givenText);
    MailboxNamespace space = NamespaceOf(name);
    if (space == kNewsNamespace) return Fail(connection, "%s NO can't stat news\r\n");

    // Personal mailboxes and subscriptions live in the user's own mail
    // directory, whatever the selection put into mailDirectory.
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "%s NO Internal Server Error %s-%.*s\r\n", connection->command.tag,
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

    // The items in a list, or bare after the name.
    int at = ArgumentAt(arguments, 1);
    int itemsEnd = arguments->count;
    if (arguments->entries[at].kind == kArgumentList) itemsEnd = NextArgument(arguments, at++);

    // A mailbox not selected yet (INBOX of a new account, a file delivered to)
    // is answered as after its first SELECT, UIDVALIDITY and UIDs included.
    IndexMailboxFiles(&files);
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
    for (; at < itemsEnd; at = NextArgument(arguments, at)) {
        std::string_view word = ArgumentText(arguments, at);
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
    FormatGivenName(arguments, name, kGivenAsString, givenText, sizeof givenText);
    SendFormattedReply(connection, "* STATUS %s (%s)\r\n", givenText, items);
    SendFormattedReply(connection, "%s OK STATUS completed\r\n", connection->command.tag);
    return Finish(connection);
}
