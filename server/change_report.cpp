#include "server/change_report.h"

#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "server/flag_names.h"
#include "server/line_batch.h"
#include "server/reply.h"
#include "server/server_state.h"
#include "store/mailbox_changes.h"
#include "store/uid_index.h"

// Flag lines are written into one block and handed to the batch whole: a
// growth of a large mailbox tells thousands of them.
struct FlagLines {
    LineBatch *batch;
    size_t used;
    char text[16 * 1024];
};

static void FlushFlagLines(FlagLines *lines) {
    if (lines->used > 0) AddBatchBytes(lines->batch, lines->text, lines->used);
    lines->used = 0;
}

// "* n FETCH (UID u FLAGS (...))".
static void SendFlagUpdate(FlagLines *lines, const FlagChange *change) {
    constexpr size_t kLongestLine = 192;
    if (protocolTrace) {
        // The trace keeps its line for each piece.
        FlushFlagLines(lines);
        char text[kLongestLine];
        FormatTextCut(text, sizeof text, "* %u FETCH (UID %u ", change->number, change->uid);
        AddBatchLine(lines->batch, text);
        CopyTextCut(text, sizeof text, FlagTextOf(change->flags));
        AddBatchLine(lines->batch, text);
        AddBatchLine(lines->batch, ")\r\n");
    } else {
        if (lines->used + kLongestLine > sizeof lines->text) FlushFlagLines(lines);
        // Without the formatter: two numbers and a flag text, thousands of times.
        char *text = lines->text + lines->used;
        memcpy(text, "* ", 2);
        size_t n = 2 + PutDecimal(text + 2, change->number);
        memcpy(text + n, " FETCH (UID ", 12);
        n += 12;
        n += PutDecimal(text + n, change->uid);
        text[n++] = ' ';
        std::string_view flags = FlagTextOf(change->flags);
        memcpy(text + n, flags.data(), flags.size());
        n += flags.size();
        memcpy(text + n, ")\r\n", 3);
        lines->used += n + 3;
    }
}

// The changes of a report, kept by the thread as its record buffer is: a
// growth of a large mailbox fills the flag list with thousands of entries.
static thread_local MailboxChanges keptChanges;

// Lets the kept lists go after a report too large to keep them for.
struct KeptChangesTrim {
    MailboxChanges *changes;
    ~KeptChangesTrim() {
        ReleaseLargeBuffer(&changes->removed);
        ReleaseLargeBuffer(&changes->flags);
    }
};

// Sends the lines of changes in the order a client reads them: removals,
// the count, the flags, then recent, unseen and UIDVALIDITY.
static void SendChanges(Connection *connection, const MailboxChanges *changes) {
    char text[128];
    LineBatch batch{connection, {}};
    for (uint32_t number : changes->removed) {
        FormatTextCut(text, sizeof text, "* %u EXPUNGE\r\n", number);
        AddBatchLine(&batch, text);
    }
    if (changes->countChanged) {
        FormatTextCut(text, sizeof text, "* %u EXISTS\r\n", changes->count);
        AddBatchLine(&batch, text);
    }
    if (!changes->flags.empty()) {
        FlagLines lines;
        lines.batch = &batch;
        lines.used = 0;
        for (const FlagChange &change : changes->flags) SendFlagUpdate(&lines, &change);
        FlushFlagLines(&lines);
    }
    if (changes->statusChanged) {
        if (changes->recent > 0) {
            FormatTextCut(text, sizeof text, "* %u RECENT\r\n", changes->recent);
            AddBatchLine(&batch, text);
        }
        if (changes->unseen > 0) {
            FormatTextCut(text, sizeof text, "* OK [UNSEEN %u] Message %u is the first unseen message\r\n",
                          changes->firstUnseen, changes->firstUnseen);
            AddBatchLine(&batch, text);
        }
        FormatTextCut(text, sizeof text, "* OK [UIDVALIDITY %u] UIDs valid\r\n", changes->uidValidity);
        AddBatchLine(&batch, text);
    }
    FlushLineBatch(&batch);
}

uint32_t ClientNumberOf(const Connection *connection, const IndexRecord *record) {
    uint32_t known = ToldUid(&connection->selection.told, record->number);
    if (known == record->uid || (known == 0 && record->number > (uint32_t)connection->selection.messageCount))
        return record->number;
    if (known == 0 && ToldUid(&connection->selection.told, 1) == 0) return record->number;  // UIDs never loaded
    return ToldNumberOf(&connection->selection.told, record->uid, (uint32_t)connection->selection.messageCount);
}

int ReportRemovedMessages(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    ReplyBatchScope replies(connection);
    KeptChangesTrim trim{&keptChanges};
    if (!FindRemovedMessages(&connection->selection, &keptChanges)) return 0;
    SendChanges(connection, &keptChanges);
    return 1;
}

int ReportMailboxChanges(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    // Thousands of lines may follow a change to the mailbox file: they leave in large sends.
    ReplyBatchScope replies(connection);
    KeptChangesTrim trim{&keptChanges};
    if (!FindMailboxChanges(&connection->selection, &keptChanges)) return 0;
    SendChanges(connection, &keptChanges);
    return keptChanges.removalsPending ? kRemovalsPending : 1;
}

int ReportEveryChange(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    ReportRemovedMessages(connection);
    // A rewrite found only now by the report's synchronisation is reported the same way.
    int reported = ReportMailboxChanges(connection);
    if (reported == kRemovalsPending) {
        ReportRemovedMessages(connection);
        reported = ReportMailboxChanges(connection);
    }
    return reported;
}

int TellFlagList(Connection *connection, const IndexRecord *record) {
    uint32_t shown = ClientNumberOf(connection, record);
    if (shown != 0) SetTold(&connection->selection.told, shown, record->uid, (int)record->flags);
    return FormatFlagList(connection, record);
}
