// FETCH and UID FETCH: flags, dates, sizes, UIDs, message text, envelopes,
// structures and body sections of the selected mailbox's messages.
#pragma once
#include <cstdint>

#include "message/body_section.h"
#include "message/fetch_cache.h"
#include "platform/files.h"
#include "server/connection.h"
#include "store/uid_index.h"

constexpr size_t kFetchItemsSize = 512;
constexpr int kMaxFetchItems = 128;
constexpr int kMaxFetchSections = 16;
constexpr int kMaxFetchLineLists = 8;

enum FetchItemKind : int {
    kItemBody,
    kItemBodySection,
    kItemBodyStructure,
    kItemEnvelope,
    kItemFlags,
    kItemInternalDate,
    kItemRfc822,
    kItemRfc822Header,
    kItemHeaderLines,
    kItemRfc822Size,
    kItemRfc822Text,
    kItemUid,
};

enum FetchMacro : int { kMacroNone = 0, kMacroAll, kMacroFull, kMacroFast };

struct FetchItem {
    int kind;       // FetchItemKind
    int marksSeen;  // the item sets \Seen when the mailbox is writable
    int keep;       // RFC822.HEADER.LINES 1, .NOT 0
    int detail;     // index into sections or lineLists
};

// A data-item list parsed once for every message of the command.
struct FetchItemList {
    char text[kFetchItemsSize];
    int macro;
    int count;
    FetchItem items[kMaxFetchItems];
    int sectionCount;
    SectionSpec sections[kMaxFetchSections];
    int lineListCount;
    char lineLists[kMaxFetchLineLists][kFetchItemsSize];
};

enum FetchParseResult : int {
    kFetchItemsValid = 1,
    kFetchItemsInvalid = 0,        // an item outside the table or a bad section
    kFetchLinesUnclosed = -1,      // RFC822.HEADER.LINES "(" without ")"
};
// Parses an item list (outer parentheses already removed). Returns a FetchParseResult.
int ParseFetchItems(const char *text, FetchItemList *list_r);

// The FETCH handler (uidMode 0) and UID FETCH (uidMode 1), arguments from
// position first as UidCommandHandler says. Returns 1 when the
// command completed, 0 when it failed before its tagged reply in UID mode (the
// UID command answers), -1 when it sent its own failure reply.
int HandleFetch(Connection *connection, const ArgumentReader *arguments, int first, int uidMode);

// Writes the FETCH response of one message; cacheFile (may be null) is the
// mailbox file's state the command began with, under which structures and
// envelopes are kept. Returns 1 done; 0 when a read error cut its data short
// (the response was still completed so it parses).
int FetchMessage(Connection *connection, const FetchItemList *items, const IndexHeader *header,
                 IndexRecord *record, const IndexRecord *nextRecord, FileHandle indexFile,
                 FileHandle mailboxFile, const FetchCacheFile *cacheFile, int uidMode, uint32_t now);

// The index record number of the message the client knows as number: the
// same number while its UID is still there, else found by UID. Returns 0 when
// that message is gone from the index of count records.
uint32_t IndexNumberOf(const Connection *connection, FileHandle index, uint32_t count, uint32_t number);

// Sets \Seen of record in the index and the connection's flag cache, and
// stamps the index's accessTime with now. Returns 1 written, 0 not (the
// change stays pending).
int WriteSeenFlag(Connection *connection, IndexRecord *record, uint32_t now);

// "INTERNALDATE "d-Mon-yyyy hh:mm:ss +zzzz"" of the record, in the server's
// zone at that moment. Places it in out.
void FormatInternalDate(const IndexRecord *record, char *out, size_t size);

// Reads record n (from 1) of an open index. Returns 1 when all 32 bytes were read.
int ReadIndexRecordFrom(FileHandle index, uint32_t n, IndexRecord *record_r);

// The byte where the message of record ends.
uint32_t MessageEnd(const IndexHeader *header, const IndexRecord *record, const IndexRecord *nextRecord,
                    FileHandle mailboxFile);
