/*
 * Sets up a connection and keeps its table of the flags and UID last reported to the client for
 * each message number. Numbers below kReportedFlagsCount live in arrays inside the connection,
 * higher ones in a heap block that grows on demand. Zero stands for nothing reported, in both
 * parts. Functions that change the table also raise a per-thread counter, which lets a caller
 * notice that an earlier result may be stale.
 */
#include "server/connection.h"

#include <cstdlib>
#include <cstring>

void InitConnection(Connection *connection, Socket socket, const SocketAddressV4 *peerAddress,
                    const SocketAddressV4 *localAddress) {
    // This also clears moreReported without freeing it, so a connection that still owns a heap
    // block must go through ReleaseReportedFlags first.
    memset(connection, 0, sizeof *connection);
    connection->socket = socket;
    connection->peerAddress = *peerAddress;
    connection->localAddress = *localAddress;
    // 0 names a real descriptor; no file is open yet.
    connection->appendFile = kInvalidFile;
}

void PeerAddressText(const Connection *connection, char *out, size_t size) {
    SocketFormatDotted(connection->peerAddress.address, out, size);
}

// Counts every change to a told table on this thread; a report that found
// nothing to tell may be taken as still true only while it stands.
static thread_local uint64_t reportedTableChanges = 0;

uint64_t ReportedTableChanges() { return reportedTableChanges; }

// The slot of number in the heap part, grown to hold it when grow is set; null when absent.
static ToldMessage *HeapSlot(Connection *connection, uint32_t number, int grow) {
    // Callers handle the numbers below kReportedFlagsCount themselves; here such a number would
    // wrap to a huge index.
    uint32_t at = number - (uint32_t)kReportedFlagsCount;
    if (at >= connection->moreReportedCount) {
        if (!grow) return nullptr;
        // Doubling keeps the growth of a long first synchronisation linear.
        uint32_t count = connection->moreReportedCount ? connection->moreReportedCount : 1024;
        // For example, at 3000 takes an empty table from 1024 through 2048 to 4096 entries. The
        // limit is tested before doubling, so neither count nor the byte size can overflow.
        while (count <= at) {
            if (count > 0x7FFFFFFFu / sizeof(ToldMessage) / 2) return nullptr;
            count *= 2;
        }
        ToldMessage *grown = (ToldMessage *)realloc(connection->moreReported, sizeof(ToldMessage) * count);
        // A failed realloc leaves the old block valid, and the connection still points to it with
        // its old count.
        if (grown == nullptr) return nullptr;
        // Only the added entries are zeroed, so they read as not reported.
        memset(grown + connection->moreReportedCount, 0,
               sizeof(ToldMessage) * (count - connection->moreReportedCount));
        connection->moreReported = grown;
        connection->moreReportedCount = count;
    }
    return &connection->moreReported[at];
}

int ReportedFlags(const Connection *connection, uint32_t number) {
    if (number < (uint32_t)kReportedFlagsCount) return connection->reportedFlags[number];
    // The cast is harmless because HeapSlot changes nothing when grow is 0.
    const ToldMessage *slot = HeapSlot(const_cast<Connection *>(connection), number, 0);
    return slot ? slot->flags : 0;
}

uint32_t ReportedUid(const Connection *connection, uint32_t number) {
    if (number < (uint32_t)kReportedFlagsCount) return connection->reportedUids[number];
    const ToldMessage *slot = HeapSlot(const_cast<Connection *>(connection), number, 0);
    return slot ? slot->uid : 0;
}

int SetReportedFlags(Connection *connection, uint32_t number, int flags) {
    reportedTableChanges++;
    if (number < (uint32_t)kReportedFlagsCount) {
        connection->reportedFlags[number] = flags;
        return 1;
    }
    // Clearing the flags of an absent entry needs no memory, since it already reads as 0. That
    // case counts as success; 0 is returned only when nonzero flags could not be stored.
    ToldMessage *slot = HeapSlot(connection, number, flags != 0);
    if (slot != nullptr) slot->flags = flags;
    return slot != nullptr || flags == 0;
}

int SetReportedMessage(Connection *connection, uint32_t number, uint32_t uid, int flags) {
    reportedTableChanges++;
    if (number < (uint32_t)kReportedFlagsCount) {
        connection->reportedFlags[number] = flags;
        connection->reportedUids[number] = uid;
        return 1;
    }
    ToldMessage *slot = HeapSlot(connection, number, 1);
    if (slot == nullptr) return 0;
    slot->flags = flags;
    slot->uid = uid;
    return 1;
}

// Clears the entries from number upwards in both parts but keeps the heap block for reuse.
void ForgetReportedFrom(Connection *connection, uint32_t number) {
    reportedTableChanges++;
    for (uint32_t n = number; n < (uint32_t)kReportedFlagsCount; n++) {
        connection->reportedFlags[n] = 0;
        connection->reportedUids[n] = 0;
    }
    uint32_t from = number > (uint32_t)kReportedFlagsCount ? number - (uint32_t)kReportedFlagsCount : 0;
    for (uint32_t at = from; at < connection->moreReportedCount; at++) connection->moreReported[at] = ToldMessage{};
}

// Returns 0 when uid is not found. With UIDs 3, 7, 9, 12, 20 and count 5, a search for 12 looks at
// number 3 (UID 9), then at number 4, and returns 4.
uint32_t ReportedNumberOf(const Connection *connection, uint32_t uid, uint32_t count) {
    // UIDs rise with the numbers, so the table is searched by halves.
    uint32_t low = 1, high = count;
    while (low <= high && uid != 0) {
        uint32_t middle = low + (high - low) / 2;
        uint32_t known = ReportedUid(connection, middle);
        if (known == uid) return middle;
        // An entry without a UID gives no direction to continue in, so the search ends.
        if (known == 0) return 0;
        if (known < uid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return 0;
}

void ClearReportedFlags(Connection *connection) { ForgetReportedFrom(connection, 0); }

// Frees only the heap part; the arrays inside the connection keep their values.
void ReleaseReportedFlags(Connection *connection) {
    reportedTableChanges++;
    free(connection->moreReported);
    connection->moreReported = nullptr;
    connection->moreReportedCount = 0;
}
