// SELECT and EXAMINE: open a personal mailbox, a public folder or a news
// group for the message commands.
#include <cstring>
#include <string_view>

#include "mailbox/mailbox_commands.h"
#include "mailbox/mailbox_names.h"
#include "mailbox/mailbox_reply.h"
#include "mailbox/subscriptions.h"
#include "platform/files.h"
#include "platform/text.h"
#include "security/orvexsec.h"
#include "server/reply.h"
#include "server/settings.h"
#include "server/change_report.h"
#include "store/index_sync.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

// The texts and modes that tell SELECT and EXAMINE apart.
struct SelectVariant {
    const char *word;
    // When set, the mailbox opens READ-ONLY whatever its namespace, and ReportSelectedMailbox
    // sends the empty PERMANENTFLAGS line before UIDVALIDITY instead of near the end.
    int alwaysReadOnly;
    const char *syntaxReply;
    const char *braceReply;
    const char *notSubscribedReply;
    const char *noSuchMailboxReply;
};

static const SelectVariant selectVariant = {
    "SELECT",
    0,
    "%s BAD Invalid SELECT syntax\r\n",
    "%s BAD Invalid SELECT syntax \"{\" without \"}\"\r\n",
    "%s NO SELECT failure; Not Subscribed to %s\r\n",
    "%s NO select failure, no such mailbox\r\n",
};

static const SelectVariant examineVariant = {
    "EXAMINE",
    1,
    "%s BAD Invalid EXAMINE syntax\r\n",
    "%s BAD Invalid EXAMINE syntax \"{\" without \"}\"\r\n",
    "%s NO EXAMINE failure; Not Subscribed to %s\r\n",
    "%s NO examine failure, no such mailbox\r\n",
};

static const char flagsLine[] = "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n";
static const char readOnlyLine[] = "* OK [PERMANENTFLAGS ()]\r\n";

// Empties the told table on every way out of a selection but the one that
// hands it to SyncSelectedIndex, which keeps it when it already holds what
// the index would load: a mailbox selected again unchanged.
struct ToldTableGuard {
    Connection *connection;
    // Set just before the table passes to code that manages it itself; while it is 0, an early
    // return clears the table through the destructor.
    int handedOver = 0;
    ~ToldTableGuard() {
        if (!handedOver) ClearToldTable(&connection->selection.told);
    }
};

// A failed selection: no mailbox selected, the command ended.
static void Fail(Connection *connection, const char *format, const char *name = nullptr) {
    // Leaving comes before formatting, so callers pass a name that does not point into
    // connection->selection: a constant word or a local copy of the mailbox name.
    LeaveSelection(connection, kLeaveClearingAll);
    SendFormattedReply(connection, format, connection->command.tag, name);
}

static void SendNumberLine(Connection *connection, const char *format, uint32_t value) {
    SendFormattedReply(connection, format, value);
}

// Sends the state of a synchronised mailbox and stamps its access time.
static void ReportSelectedMailbox(Connection *connection, const SelectVariant &variant, int readOnly,
                                  const SelectionCounts *counts) {
    SendReply(connection, flagsLine, 1);
    SendNumberLine(connection, "* %u EXISTS\r\n", (uint32_t)connection->selection.messageCount);

    // counts was filled by SyncSelectedIndex before this stamp, so the RECENT and UNSEEN lines
    // below report the state from before the access time moves.
    StampSelectedIndex(&connection->selection, counts);

    SendNumberLine(connection, "* %u RECENT\r\n", counts->recent);
    if (counts->unseen > 0)
        SendFormattedReply(connection, "* OK [UNSEEN %u] %u Messages unseen\r\n", counts->firstUnseen,
                           counts->unseen);
    if (variant.alwaysReadOnly) SendReply(connection, readOnlyLine, 1);
    SendNumberLine(connection, "* OK [UIDVALIDITY %u] UIDs valid\r\n", counts->validity);
    if (ExtensionOn(kExtensionUidPlus))
        SendNumberLine(connection, "* OK [UIDNEXT %u] Predicted next UID\r\n", counts->nextUid);
    // Reached by SELECT on a public folder, which is read-only although the command is not;
    // EXAMINE has sent this line already.
    if (readOnly && !variant.alwaysReadOnly) SendReply(connection, readOnlyLine, 1);
    SendFormattedReply(connection, "%s OK [%s] %s completed\r\n", connection->command.tag,
                       readOnly ? "READ-ONLY" : "READ-WRITE", variant.word);
}

// The empty INBOX: its replies, and its files when there were none.
static void ReportEmptyInbox(Connection *connection, const SelectVariant &variant, int readOnly) {
    SendReply(connection, flagsLine, 1);
    SendReply(connection, "* 0 EXISTS\r\n", 1);
    SendReply(connection, "* 0 RECENT\r\n", 1);
    if (readOnly) SendReply(connection, readOnlyLine, 1);
    CreateEmptyMailbox(&connection->selection);
    SendFormattedReply(connection, "%s OK [%s] %s completed\r\n", connection->command.tag,
                       readOnly ? "READ-ONLY" : "READ-WRITE", variant.word);
}

// Opens the named mailbox and sends its replies, the tagged one included.
// Returns 1 when it is selected, 0 when not.
static int OpenSelectedMailbox(Connection *connection, const SelectVariant &variant,
                               const ArgumentReader *arguments) {
    ToldTableGuard told{connection};
    // The earlier mailbox is left before the argument is read, so even a syntax error ends its
    // selection. The told table survives this step because the same mailbox may be about to open
    // again; the guard above clears it if the command stops early.
    if (connection->state == ConnectionState::Selected) LeaveSelection(connection, kLeaveKeepingTold);

    char name[kSelectNameSize];
    switch (ReadNameArgument(arguments, name, sizeof name)) {
    case kNameRead:
        break;
    case kNameMissing:
        SendFormattedReply(connection, variant.syntaxReply, connection->command.tag);
        return 0;
    case kNameUnclosedBrace:
        SendFormattedReply(connection, variant.braceReply, connection->command.tag);
        return 0;
    default:
        Fail(connection, variant.noSuchMailboxReply);
        return 0;
    }
    // Checked before anything is looked up, opened or created.
    if (!IsSafeName(name)) {
        Fail(connection, variant.noSuchMailboxReply);
        return 0;
    }
    CopyTextCut(connection->selection.mailboxName, sizeof connection->selection.mailboxName, name);

    UserRecord user;
    if (!LookupUser(&user, &connection->host, connection->userName)) {
        SendFormattedReply(connection, "* NO Internal Server Error %s-%s\r\n", connection->userName,
                           connection->selection.mailboxName);
        // A tagged reply too, so that the client is not left waiting.
        Fail(connection, "%s NO %s failure; user record not found\r\n", variant.word);
        return 0;
    }
    // For now this is the user's own mail directory, where the subscription file is looked up. It
    // is replaced further down by the directory of the mailbox itself, so code that needs the
    // user's directory has to run before that.
    CopyTextCut(connection->selection.mailDirectory, sizeof connection->selection.mailDirectory, user.mailDirectory);

    MailboxNamespace space = NamespaceOf(name);
    if (space == kNewsNamespace) {
        // SelectNewsGroup ends a success with ReportMailboxChanges, so the table is emptied before
        // the call; handedOver then keeps the guard from clearing it again afterwards.
        ClearToldTable(&connection->selection.told);
        told.handedOver = 1;
        SelectNewsGroup(connection, variant.word);
        // 0 even when the group opened: SelectNewsGroup has set the state and reported changes
        // itself, and a 1 would send SelectOrExamine on to its own check for changes.
        return 0;
    }

    // INBOX needs no subscription. For other names the subscription file is read only when the
    // setting for that namespace is on, because the flag is tested first.
    if (!IsInboxName(name)) {
        uint32_t bit = space == kPublicNamespace ? kFlagSubscribedPublicOnly : kFlagSubscribedPersonalOnly;
        SubscriptionRecord record{};
        if ((serverSettings.imapFlags & bit) &&
            !IsSubscribed(&record, connection->selection.mailDirectory, connection->selection.mailboxName)) {
            char shown[kMailboxNameSize];
            CopyTextCut(shown, sizeof shown, connection->selection.mailboxName);
            Fail(connection, variant.notSubscribedReply, shown);
            return 0;
        }
    }

    MailboxFiles files{};
    if (!MapMailboxName(name, connection->selection.mailDirectory, &connection->host, &files)) {
        Fail(connection, variant.noSuchMailboxReply);
        return 0;
    }
    int readOnly = variant.alwaysReadOnly || space == kPublicNamespace;
    // Only the user's own INBOX may be missing on disk: it is then answered as empty and created,
    // while other names get the no-such-mailbox reply.
    int isInbox = space == kPersonalNamespace && IsInboxName(name);
    CopyTextCut(connection->selection.mailDirectory, sizeof connection->selection.mailDirectory, files.directory);
    if (isInbox) CopyTextCut(connection->selection.mailboxName, sizeof connection->selection.mailboxName, "main");
    CopyTextCut(connection->selection.mailboxPath, sizeof connection->selection.mailboxPath, files.mailboxPath);
    CopyTextCut(connection->selection.indexPath, sizeof connection->selection.indexPath, files.indexPath);
    CopyTextCut(connection->selection.popPath, sizeof connection->selection.popPath, files.popPath);
    // Counters of an earlier selection must not stand for this mailbox.
    connection->selection.messageCount = 0;
    connection->selection.mailboxSize = 0;

    SelectionCounts counts;
    int exists = PathExists(connection->selection.mailboxPath);
    // Without a mailbox file SyncSelectedIndex is not called, so nothing takes over the table and
    // the guard must clear it. Otherwise the table is handed over before the call, whatever the
    // call returns.
    told.handedOver = exists;
    if (exists && SyncSelectedIndex(&connection->selection, &counts)) {
        ReportSelectedMailbox(connection, variant, readOnly, &counts);
    } else if (isInbox) {
        ReportEmptyInbox(connection, variant, readOnly);
    } else {
        Fail(connection, variant.noSuchMailboxReply);
        return 0;
    }
    connection->selection.readWrite = readOnly ? 0 : 1;
    // Set only once a mailbox has been opened and its replies sent, so the failure returns above
    // do not mark anything as selected.
    connection->state = ConnectionState::Selected;
    return 1;
}

static int SelectOrExamine(Connection *connection, const SelectVariant &variant,
                           const ArgumentReader *arguments) {
    // Declared outside the block because the batch has to end before changes are reported: the
    // tagged reply goes first, then what is new in the mailbox.
    int selected = 0;
    {
        // The lines of a selection leave together, up to the tagged reply.
        ReplyBatchScope replies(connection);
        selected = OpenSelectedMailbox(connection, variant, arguments);
    }
    // What changed since the index was read is told now; mostly nothing has.
    if (selected && !SelectionStillCurrent(&connection->selection)) ReportMailboxChanges(connection);
    return 0;
}

int SelectCommand(Connection *connection, const ArgumentReader *arguments) {
    return SelectOrExamine(connection, selectVariant, arguments);
}

int ExamineCommand(Connection *connection, const ArgumentReader *arguments) {
    return SelectOrExamine(connection, examineVariant, arguments);
}

// Counts the articles of a group directory numbered from low to high - 1,
// with those from firstUnread on (unseen) and from lastSeenHigh on (recent).
static void CountArticles(const char *directory, uint32_t low, uint32_t high,
                          const SubscriptionRecord *record, uint32_t *count_r, uint32_t *unseen_r,
                          uint32_t *recent_r) {
    *count_r = *unseen_r = *recent_r = 0;
    char pattern[kMailboxPathSize + 4];
    // A pattern that reaches the last byte counts as cut, since a cut one could list the wrong
    // directory. The counts then stay 0, as they do when the listing cannot start.
    if (FormatTextCut(pattern, sizeof pattern, "%s\\*", directory) + 1 >= sizeof pattern) return;
    // One listing in place of a probe per number: the active file's range can be large.
    FindData entry;
    FindHandle find = DirFindFirst(pattern, &entry);
    if (find == kInvalidFind) return;
    do {
        // Article files are named by their numbers as printed: digits, no leading zero.
        const char *name = entry.name;
        size_t length = strlen(name);
        // Ten digits are enough for any 32-bit number and cannot overflow the 64-bit sum. Refusing
        // 007 while accepting 7 and 0 keeps one number from being counted under two names.
        if (length == 0 || length > 10 || (name[0] == '0' && length > 1)) continue;
        uint64_t number = 0;
        size_t i = 0;
        while (i < length && name[i] >= '0' && name[i] <= '9') number = number * 10 + (uint64_t)(name[i++] - '0');
        // i stops at the first character that is not a digit, so 12a is skipped. The range leaves
        // out high: with low 100 and high 110 the numbers 100 to 109 count.
        if (i != length || number < low || number >= high) continue;
        (*count_r)++;
        // Both tests include their bound. With articles 100 to 109, firstUnread 104 and
        // lastSeenHigh 108, the results are count 10, unseen 6 and recent 2.
        if (number >= record->firstUnread) (*unseen_r)++;
        if (number >= record->lastSeenHigh) (*recent_r)++;
    } while (DirFindNext(find, &entry));
    DirFindClose(find);
}

// Expects mailboxName and the user's own mailDirectory in the selection, and sends the tagged
// reply itself. The group is what follows the first dot: prefix.comp.lang.c opens comp.lang.c. The
// result is 0 whether or not the group was opened.
int SelectNewsGroup(Connection *connection, const char *commandWord) {
    const char *dot = strchr(connection->selection.mailboxName, '.');
    if (dot == nullptr) {
        Fail(connection, "%s NO %s failure; invalid Mailbox Name\r\n", commandWord);
        return 0;
    }
    char group[kMailboxNameSize];
    CopyTextCut(group, sizeof group, dot + 1);
    char shown[kMailboxNameSize];
    CopyTextCut(shown, sizeof shown, connection->selection.mailboxName);

    SubscriptionRecord record{};
    // A news group needs a subscription whatever the settings say, because the record also holds
    // firstUnread and lastSeenHigh, which the counting below depends on.
    if (!IsSubscribed(&record, connection->selection.mailDirectory, group)) {
        LeaveSelection(connection, kLeaveClearingAll);
        SendFormattedReply(connection, "%s NO %s failure; Not Subscribed to %s\r\n", connection->command.tag,
                           commandWord, shown);
        return 0;
    }
    uint32_t high = 0, low = 0;
    char directory[kMailboxPathSize];
    if (!LookupActiveGroup(group, &high, &low) || !NewsGroupDirectory(group, directory, sizeof directory)) {
        Fail(connection, "%s NO %s failure;  None-Existent Mailbox or Active File Corrupt\r\n", commandWord);
        return 0;
    }
    CopyTextCut(connection->selection.mailboxPath, sizeof connection->selection.mailboxPath, directory);
    connection->selection.indexPath[0] = '\0';
    connection->selection.popPath[0] = '\0';

    uint32_t count = 0, unseen = 0, recent = 0;
    CountArticles(directory, low, high, &record, &count, &unseen, &recent);
    connection->selection.messageCount = (int)count;

    SendReply(connection, "* FLAGS (\\Seen)\r\n", 1);
    SendNumberLine(connection, "* %u EXISTS\r\n", count);
    SendNumberLine(connection, "* %u RECENT\r\n", recent);
    // Message numbers follow article order, so the first unseen message comes right after the seen
    // ones: count 10 and unseen 6 give message 5, which is article 104 when 100 to 109 are
    // present.
    SendFormattedReply(connection, "* OK [UNSEEN %u] Message %u is first unseen\r\n", count - unseen + 1,
                       count - unseen + 1);
    // Stored after CountArticles has used the old value, so next time only articles numbered high
    // or above are recent. PutSubscription finds the record by name and overwrites it;
    // mailDirectory is still the user's own here.
    record.lastSeenHigh = high;
    PutSubscription(connection->selection.mailDirectory, &record);
    SendNumberLine(connection, "* OK [UIDVALIDITY %u] UIDs valid\r\n", low);
    SendFormattedReply(connection, "%s OK [READ-ONLY] %s completed\r\n", connection->command.tag, commandWord);
    connection->state = ConnectionState::Selected;
    connection->selection.readWrite = 0;
    ReportMailboxChanges(connection);
    return 0;
}
