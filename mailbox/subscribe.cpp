// SUBSCRIBE and UNSUBSCRIBE: records of the user's subscription file.
#include <cstring>
#include <string_view>

#include "mailbox/mailbox_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/subscriptions.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/settings.h"
#include "server/change_report.h"

// Returns 1 when the settings require subscriptions in name's namespace.
static int SubscriptionRequired(std::string_view name) {
    // A news name would fall to the personal bit here, so both callers test for news before they
    // ask.
    uint32_t bit = NamespaceOf(name) == kPublicNamespace ? kFlagSubscribedPublicOnly
                                                         : kFlagSubscribedPersonalOnly;
    return (serverSettings.imapFlags & bit) != 0;
}

// Ends the command: the reply, then the change report while a mailbox is selected.
static void Finish(Connection *connection, const char *format) {
    SendFormattedReply(connection, format, connection->command.tag);
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
}

// Reads the argument of SUBSCRIBE or UNSUBSCRIBE. Returns 1 with the name, 0
// when the command has ended.
static int ReadSubscriptionName(Connection *connection, const ArgumentReader *arguments,
                                const char *syntaxReply, const char *braceReply,
                                const char *refusedReply, char *name_r, size_t size) {
    switch (ReadNameArgument(arguments, name_r, size)) {
    case kNameRead:
        // The one way out that sends no reply. On 0 the reply has gone out already, so the caller
        // just returns.
        if (IsSafeName(name_r)) return 1;
        Finish(connection, refusedReply);
        return 0;
    case kNameMissing:
        Finish(connection, syntaxReply);
        return 0;
    case kNameUnclosedBrace:
        Finish(connection, braceReply);
        return 0;
    default:
        Finish(connection, refusedReply);
        return 0;
    }
}

int SubscribeCommand(Connection *connection, const ArgumentReader *arguments) {
    char name[kSubscriptionNameSize] = {};
    if (!ReadSubscriptionName(connection, arguments,
                              "%s BAD Invalid SUBSCRIBE syntax\r\n",
                              "%s BAD Invalid SUBSCRIBE syntax \"{\" without \"}\"\r\n",
                              "%s NO no mailbox by that name\r\n", name, sizeof name))
        return 0;
    int isNews = NamespaceOf(name) == kNewsNamespace;
    // A news group is recorded without its namespace prefix, the form in which SelectNewsGroup
    // looks it up. recordName is a view, not a copy, so name must stay unchanged while it is used.
    std::string_view recordName = isNews ? NameInNamespace(name) : std::string_view(name);

    uint32_t firstUnread = 0;
    if (isNews) {
        uint32_t high = 0;
        // The group's low number lands in firstUnread, so its existing articles start out unread:
        // high 110 and low 100 give firstUnread 100. A group missing from the active file cannot
        // be subscribed to.
        if (!LookupActiveGroup(recordName, &high, &firstUnread)) {
            Finish(connection, "%s NO no mailbox by that name\r\n");
            return 0;
        }
    }
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        Finish(connection, "%s NO Can't get user home directory\r\n");
        return 0;
    }
    int required = !isNews && SubscriptionRequired(name);
    SubscriptionRecord record{};
    // Looked up before writing because PutSubscription would overwrite the found record, and a
    // second SUBSCRIBE would reset firstUnread and lastSeenHigh of a news group.
    if (IsSubscribed(&record, user.mailDirectory, recordName)) {
        // With required set a repeat is refused; otherwise, and for a news group, it counts as
        // success.
        Finish(connection, required ? "%s NO already subscribed to that mailbox\r\n"
                                    : "%s OK Subscribe Completed\r\n");
        return 0;
    }
    // Where the settings ask for no subscription, the command succeeds without writing a record.
    if (!isNews && !required) {
        Finish(connection, "%s OK Subscribe Completed\r\n");
        return 0;
    }
    // IsSubscribed decodes each record it reads into record, so after a miss the last one read is
    // still there and must not leak into the new one. lastSeenHigh stays 0, which makes the
    // articles of a new group recent at its first selection.
    memset(&record, 0, sizeof record);
    CopyTextCut(record.name, sizeof record.name, recordName);
    record.firstUnread = firstUnread;
    record.isNewsGroup = (uint32_t)isNews;
    Finish(connection, PutSubscription(user.mailDirectory, &record)
                           ? "%s OK SUBSCRIBE completed\r\n"
                           : "%s NO Can't open subscribe data file\r\n");
    return 0;
}

int UnsubscribeCommand(Connection *connection, const ArgumentReader *arguments) {
    char name[kSubscriptionNameSize] = {};
    static const char refused[] = "%s NO can't unsubscribe from a mailbox with that name\r\n";
    if (!ReadSubscriptionName(connection, arguments,
                              "%s BAD Invalid UNSUBSCRIBE syntax\r\n",
                              "%s BAD Invalid UNSUBSCRIBE syntax \"{\" without \"}\"\r\n", refused,
                              name, sizeof name))
        return 0;
    MailboxNamespace space = NamespaceOf(name);
    // main is the name a selected INBOX goes by, so both spellings are refused, with case ignored,
    // before the subscription file is read.
    if (space == kPersonalNamespace && (StartsWithNoCase(name, "main") || StartsWithNoCase(name, "INBOX"))) {
        Finish(connection, refused);
        return 0;
    }
    int isNews = space == kNewsNamespace;
    // Unlike SUBSCRIBE, this does not consult the active file, so a group that has vanished from
    // it can still be dropped.
    std::string_view recordName = isNews ? NameInNamespace(name) : std::string_view(name);
    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        Finish(connection, "%s NO Can't get user home directory\r\n");
        return 0;
    }
    SubscriptionRecord record{};
    if (!IsSubscribed(&record, user.mailDirectory, recordName)) {
        // Having nothing to remove is an error only where a subscription is required; a news group
        // or an unrestricted namespace gets OK.
        Finish(connection, !isNews && SubscriptionRequired(name)
                               ? "%s NO not subscribed to that mailbox\r\n"
                               : "%s OK UNSUBSCRIBE completed\r\n");
        return 0;
    }
    Finish(connection, RemoveSubscription(user.mailDirectory, recordName)
                           ? "%s OK UNSUBSCRIBE completed\r\n"
                           : "%s NO Can't open subscribe data file\r\n");
    return 0;
}
