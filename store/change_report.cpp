/*
 * Brings a client up to date by comparing the index records with the flags last sent to it, kept
 * per message number in the connection's reportedFlags. When the mailbox size is unchanged, only
 * differing flags go out. Otherwise the index is synchronised if it lags behind the file, and the
 * message counts are announced along with the flags.
 */
#include "store/change_report.h"

#include "platform/text.h"
#include "server/reply.h"
#include "store/index_sync.h"
#include "store/mailbox_file.h"
#include "store/mailbox_lock.h"
#include "store/uid_index.h"

// "* n FETCH (UID u FLAGS (...))", and the table remembers what was told.
static void SendFlagUpdate(Connection *connection, const IndexRecord *record) {
    // Two ten-digit numbers make 35 characters, so the cut never shortens this line.
    char text[64];
    FormatTextCut(text, sizeof text, "* %u FETCH (UID %u ", record->number, record->uid);
    SendReply(connection, text, 1);
    FormatFlagList(connection, record);
    SendReply(connection, ")\r\n", 1);
    connection->reportedFlags[record->number] = (int)record->flags;
}

// The message number is the direct subscript into reportedFlags, so 0 and numbers past its end get
// no flag updates, though they still count as recent or unseen.
static int IsReportable(const IndexRecord *record) {
    return record->number >= 1 && record->number < (uint32_t)kReportedFlagsCount;
}

// Opens the index for reading and reads its header. Returns the file, or
// kInvalidFile when either failed.
static FileHandle OpenIndexHeader(Connection *connection, IndexHeader *header_r) {
    // On success the caller owns the open file and must close it.
    FileHandle index = OpenWithRetry(connection, kIndexOpenRead);
    if (index == kInvalidFile) return kInvalidFile;
    if (!ReadIndexHeader(index, header_r)) {
        FileClose(index);
        return kInvalidFile;
    }
    return index;
}

int ReportMailboxChanges(Connection *connection) {
    if (connection->state != ConnectionState::Selected) return 0;
    IndexHeader header;
    FileHandle index = OpenIndexHeader(connection, &header);
    if (index == kInvalidFile) return 0;
    uint32_t validity = IndexUidValidity(index);
    uint32_t size = MailboxFileSize(connection->mailboxPath);
    IndexRecordReader reader;
    IndexRecord record;

    // All three sizes must agree: with file and index at 5000 but the connection at 4000, the
    // index is current and the client still needs the counts.
    if (size == header.coveredSize && header.coveredSize == (uint32_t)connection->mailboxSize) {
        if (StartIndexRecords(&reader, index, 1)) {
            while (NextIndexRecord(&reader, &record)) {
                if (IsReportable(&record) && (int)record.flags != connection->reportedFlags[record.number])
                    SendFlagUpdate(connection, &record);
            }
        }
        FileClose(index);
        return 1;
    }

    // The header and validity are read again because synchronising may change both.
    if (size != header.coveredSize) {
        FileClose(index);
        SyncUidIndex(connection);
        index = OpenIndexHeader(connection, &header);
        if (index == kInvalidFile) return 0;
        validity = IndexUidValidity(index);
    }
    // Starts at the highest number so the search can only lower it: with 5 messages and 3 and 5
    // unseen, it ends at 3.
    uint32_t firstUnseen = header.count;
    char text[128];
    FormatTextCut(text, sizeof text, "* %u EXISTS\r\n", header.count);
    SendReply(connection, text, 1);
    uint32_t recent = 0, unseen = 0;
    if (StartIndexRecords(&reader, index, 1)) {
        while (NextIndexRecord(&reader, &record)) {
            if (record.internalDate > header.accessTime) recent++;
            if (!(record.flags & kFlagSeen)) {
                unseen++;
                if (record.number < firstUnseen) firstUnseen = record.number;
            }
            // A remembered 0 is sent even if the record's flags are also 0, unlike in the
            // flags-only pass above.
            if (IsReportable(&record) && (connection->reportedFlags[record.number] == 0 ||
                                          (int)record.flags != connection->reportedFlags[record.number]))
                SendFlagUpdate(connection, &record);
        }
    }
    if (recent > 0) {
        FormatTextCut(text, sizeof text, "* %u RECENT\r\n", recent);
        SendReply(connection, text, 1);
    }
    // With nothing unseen, firstUnseen would still name the last message, a seen one.
    if (unseen > 0) {
        FormatTextCut(text, sizeof text, "* OK [UNSEEN %u] Message %u is the first unseen message\r\n",
                      firstUnseen, firstUnseen);
        SendReply(connection, text, 1);
    }
    FormatTextCut(text, sizeof text, "* OK [UIDVALIDITY %u] UIDs valid\r\n", validity);
    SendReply(connection, text, 1);
    FileClose(index);
    return 1;
}
