#include "message/store.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "message/sequence_set.h"
#include "platform/text.h"
#include "server/flag_names.h"
#include "server/reply.h"
#include "server/change_report.h"
#include "server/line_batch.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

namespace {

enum StoreMode : int { kStoreAdd, kStoreRemove, kStoreReplace };

constexpr size_t kStoreWorkSize = 512;

// Tested in this order, each as a prefix of the word after a backslash.
const struct {
    std::string_view name;
    uint32_t bit;
} flagNames[] = {
    {"DELETED", kFlagDeleted}, {"SEEN", kFlagSeen},   {"FLAGGED", kFlagFlagged},
    {"ANSWERED", kFlagAnswered}, {"DRAFT", kFlagDraft},
};

uint32_t CollectFlagBits(std::string_view text) {
    uint32_t bits = 0;
    for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
        std::string_view word = text.substr(at + 1);
        for (const auto &flag : flagNames)
            if (StartsWithNoCase(word, flag.name)) {
                bits |= flag.bit;
                break;
            }
    }
    return bits;
}

// One member of the set: what it was, put back should a write fail.
struct StoreChange {
    uint32_t at;        // in records
    uint32_t number;    // the client's; 0 when never told
    int report;         // a FETCH goes out
    uint32_t oldFlags;  // the record's before
    uint32_t toldUid;   // what the table held before
    int toldFlags;
};

// Kept by each connection's thread from one STORE to the next: fresh buffers
// for a large mailbox's records cost more in page faults than the work itself.
struct StoreScratch {
    std::vector<IndexRecord> records;
    std::vector<StoreChange> changes;
};
thread_local StoreScratch storeScratch;

// Lets the buffers go after a command on a mailbox too large to keep them for.
struct ScratchTrim {
    StoreScratch *work;
    ~ScratchTrim() {
        ReleaseLargeBuffer(&work->records);
        ReleaseLargeBuffer(&work->changes);
    }
};

// Asks whether keys, mostly rising, are members of a set without parsing the
// set again for each. A set that is one range of short numbers ("1:500",
// "7:*", the resolved "1:*" of most clients) holds every key from its first
// number to its last (none when reversed; "n:0" has no end, as "n:*").
// Otherwise NextInSequenceSet gives the same answer for every current from
// the one asked up to the member it found, so that answer stands until a key
// passes it.
struct SetWalk {
    const char *set;
    int isRange;
    uint32_t low, high;  // the range; high 0 for none
    uint32_t from;       // the current last asked about
    uint32_t next;       // its answer; 0 for none from there on
    int asked;
};

// Reads 1 to 9 digits at text, moving past them. Returns 0 when there are none or more than 9.
int ReadShortNumber(const char **text, uint32_t *value_r) {
    const char *at = *text;
    uint32_t value = 0;
    while (*at >= '0' && *at <= '9' && at - *text < 10) value = value * 10 + (uint32_t)(*at++ - '0');
    if (at == *text || at - *text > 9) return 0;
    *text = at;
    *value_r = value;
    return 1;
}

SetWalk StartSetWalk(const char *set) {
    SetWalk walk{set, 0, 0, 0, 0, 0, 0};
    const char *at = set;
    uint32_t low = 0, high = 0;
    if (!ReadShortNumber(&at, &low) || *at++ != ':') return walk;
    if (*at == '*')
        at++;
    else if (!ReadShortNumber(&at, &high))
        return walk;
    if (*at != '\0') return walk;
    walk.isRange = 1;
    walk.low = low;
    walk.high = high;
    return walk;
}

// Key is from 1.
int IsInSetWalk(SetWalk *walk, uint32_t key) {
    if (walk->isRange) return key >= walk->low && (walk->high == 0 || key <= walk->high);
    uint32_t current = key - 1;
    if (!walk->asked || current < walk->from || (walk->next != 0 && current >= walk->next)) {
        walk->from = current;
        walk->next = NextInSequenceSet(walk->set, current);
        walk->asked = 1;
    }
    return walk->next == key;
}

// Sends a reply carrying the tag, or "*" in UID mode; in STORE mode the
// change report follows. Returns 0.
int Fail(Connection *connection, int uidMode, const char *format, const char *insert = "") {
    char reply[kStoreWorkSize + 96];
    FormatTextCut(reply, sizeof reply, format, uidMode ? "*" : connection->command.tag, insert);
    SendReply(connection, reply, 1);
    if (!uidMode && connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 0;
}

}  // namespace

size_t FindSubstringNoCase(std::string_view needle, std::string_view text) {
    if (needle.empty() || text.empty() || text.size() < needle.size()) return std::string_view::npos;
    for (size_t at = 0; at + needle.size() <= text.size(); at++)
        if (StartsWithNoCase(text.substr(at), needle)) return at;
    return std::string_view::npos;
}

int HandleStore(Connection *connection, const ArgumentReader *arguments, int first, int uidMode) {
    if (connection->selection.readWrite == 0) return Fail(connection, uidMode, "%s NO Can't write to READ-ONLY Mailbox\r\n");
    int setAt = ArgumentAt(arguments, first);
    int itemAt = NextArgument(arguments, setAt);
    std::string_view setText = ArgumentText(arguments, setAt);
    // The item is followed by its flags, if only by "()".
    if (arguments->problem != kArgumentsFine || NextArgument(arguments, itemAt) >= arguments->count ||
        !IsSequenceSet(setText))
        return Fail(connection, uidMode, "%s BAD invalid STORE syntax\r\n");
    // The item and its flags are read from their text.
    char itemText[kStoreWorkSize];
    int itemLength = ArgumentsAsText(arguments, itemAt, itemText, sizeof itemText);
    if (itemLength < 0) return Fail(connection, uidMode, "%s BAD invalid STORE syntax\r\n");
    std::string_view item(itemText, (size_t)itemLength);

    int mode;
    if (StartsWithNoCase(item, "+Flags"))
        mode = kStoreAdd;
    else if (StartsWithNoCase(item, "-Flags"))
        mode = kStoreRemove;
    else if (StartsWithNoCase(item, "Flags"))
        mode = kStoreReplace;
    else {
        char shown[kStoreWorkSize];
        CopyTextCut(shown, sizeof shown, item);
        return Fail(connection, uidMode, "%s BAD invalid STORE syntax \"%s\"\r\n", shown);
    }
    int silent = FindSubstringNoCase("silent", item) != std::string_view::npos;
    std::string_view flagText = item;
    size_t open = item.find('(');
    if (open != std::string_view::npos) {
        size_t close = item.find(')', open);
        if (close == std::string_view::npos) return Fail(connection, uidMode, "%s BAD invalid STORE syntax\r\n");
        flagText = item.substr(open + 1, close - open - 1);
    } else {
        // The flags follow the item name.
        size_t blank = item.find(' ');
        flagText = blank == std::string_view::npos ? std::string_view() : item.substr(blank + 1);
    }
    uint32_t bits = CollectFlagBits(flagText);

    FileCloser index{OpenWithRetry(&connection->selection, kIndexOpenWrite)};
    if (index.file == kInvalidFile) return Fail(connection, uidMode, "%s NO STORE Error Opening UIDL File\r\n");
    uint32_t now = IndexTimeNow();
    IndexHeader header;
    // The index is closed before any reply: the change report after it may
    // wait for the mailbox lock, whose holder may wait for this index.
    auto failOpen = [&](const char *format) {
        FileClose(index.file);
        index.file = kInvalidFile;
        return Fail(connection, uidMode, format);
    };
    if (!ReadIndexHeader(index.file, &header)) return failOpen("%s NO STORE: error reading UIDL File\r\n");

    // The records are read once; each member of the set is found among them.
    StoreScratch &work = storeScratch;
    ScratchTrim trim{&work};
    std::vector<IndexRecord> &records = work.records;
    if (!ReadIndexRecords(index.file, &records)) {
        SendReply(connection, "* NO STORE: error setting file pointer in UIDL File\r\n", 1);
        return 0;
    }
    if (records.size() > header.count) records.resize(header.count);
    // "*" names the last message.
    uint32_t last = records.empty() ? 0 : uidMode ? records.back().uid : (uint32_t)connection->selection.messageCount;
    std::string normalised;
    NormaliseSequenceSet(setText, last, &normalised);
    const char *set = normalised.c_str();

    std::vector<StoreChange> &changes = work.changes;
    changes.clear();
    changes.reserve(records.size());
    SetWalk walk = StartSetWalk(set);
    size_t reports = 0;
    // Whether every record from the first chosen to the last sits at its number,
    // found on the way: the last such misplaced record seen, and whether one lay in that span.
    size_t misplacedAt = SIZE_MAX;
    int inPlace = 1;
    for (size_t at = 0; at < records.size(); at++) {
        IndexRecord &message = records[at];
        if (message.number != at + 1) misplacedAt = at;
        // Numbers are the client's: a message removed elsewhere keeps its number until reported.
        // Mostly the table holds the record's UID at its own number, and that is the answer.
        ToldMessage atOwn = ToldAt(&connection->selection.told, message.number);
        uint32_t number = atOwn.uid == message.uid ? message.number : ClientNumberOf(connection, &message);
        uint32_t key = uidMode ? message.uid : number;
        // Mail not yet announced to this session has no number the client knows.
        if (number > (uint32_t)connection->selection.messageCount) continue;
        if (key == 0 || !IsInSetWalk(&walk, key)) continue;
        int told = number >= 1;
        ToldMessage before = number == message.number ? atOwn : ToldAt(&connection->selection.told, number);
        int toldFlags = told ? before.flags : 0;
        // Something other than this connection changed them since they were last told.
        int changedElsewhere = told && (int)message.flags != toldFlags;
        uint32_t oldFlags = message.flags;
        if (mode == kStoreAdd)
            message.flags |= bits;
        else if (mode == kStoreRemove)
            message.flags &= ~bits;
        else
            message.flags = bits;
        StoreChange change{(uint32_t)at, told ? number : 0, told && (!silent || changedElsewhere), oldFlags, 0,
                           toldFlags};
        // The table follows at once: the numbers of later records may be found through it.
        if (told) {
            change.toldUid = before.uid;
            SetTold(&connection->selection.told, number, message.uid, (int)message.flags);
        }
        reports += change.report;
        if (misplacedAt != SIZE_MAX && misplacedAt >= (changes.empty() ? at : changes.front().at)) inPlace = 0;
        changes.push_back(change);
    }
    // The records from the first to the last chosen go out in one write: those
    // between are written as read, the same bytes. Records whose numbers do not
    // give their places are written one by one at their numbers.
    auto writeChosen = [&]() -> int {
        if (changes.empty()) return 1;
        size_t first = changes.front().at, end = changes.back().at + 1;
        if (!inPlace) {
            for (const StoreChange &change : changes)
                if (!WriteIndexRecordAt(index.file, records[change.at].number, &records[change.at])) return 0;
            return 1;
        }
        return WriteIndexRecordsAt(index.file, (uint32_t)first + 1, records.data() + first, end - first);
    };
    // A failed STORE changes nothing: the old flags and header go back, and the
    // table forgets what it was about to tell.
    auto failWrite = [&](int headerWritten) {
        for (StoreChange &change : changes) records[change.at].flags = change.oldFlags;
        writeChosen();
        if (headerWritten) WriteIndexHeader(index.file, &header);
        FileFlush(index.file);
        for (size_t i = changes.size(); i > 0; i--)
            if (changes[i - 1].number >= 1)
                SetTold(&connection->selection.told, changes[i - 1].number, changes[i - 1].toldUid,
                                   changes[i - 1].toldFlags);
        return failOpen("%s NO STORE: error writing UIDL File\r\n");
    };
    if (!writeChosen()) return failWrite(0);
    IndexHeader updated = header;
    updated.modifiedTime = now;
    updated.accessTime = now;
    if (!WriteIndexHeader(index.file, &updated)) return failWrite(1);
    if (!FileFlush(index.file)) return failWrite(1);
    {
        // The FETCH lines and the tagged reply leave in large sends.
        ReplyBatchScope replies(connection);
        LineBatch batch{connection, {}};
        for (size_t i = 0; i < changes.size() && reports > 0; i++) {
            const StoreChange &change = changes[i];
            if (!change.report) continue;
            reports--;
            char text[96];
            FormatTextCut(text, sizeof text, "* %u FETCH (", change.number);
            AddBatchLine(&batch, text);
            FormatFlagText(&records[change.at], text, sizeof text);
            AddBatchLine(&batch, text);
            // Under UID the client finds the message by its UID, as after UID FETCH.
            if (uidMode)
                FormatTextCut(text, sizeof text, " UID %u)\r\n", records[change.at].uid);
            else
                CopyTextCut(text, sizeof text, ")\r\n");
            AddBatchLine(&batch, text);
        }
        FlushLineBatch(&batch);
        FileClose(index.file);
        index.file = kInvalidFile;
        if (uidMode) return 1;
        char reply[64];
        FormatTextCut(reply, sizeof reply, "%s OK STORE Completed\r\n", connection->command.tag);
        SendReply(connection, reply, 1);
    }
    if (connection->state == ConnectionState::Selected) ReportMailboxChanges(connection);
    return 1;
}
