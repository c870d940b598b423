// The parse cache file beside a mailbox's index ("main.cch" beside
// "main.uid"): what the layers above parsed of each message, as opaque
// records under the message's UID, offset and length, so that a new process
// need not parse an unchanged mailbox again. It is a hint and nothing more:
// the stamp says which state of the mailbox file the records were made from,
// and a file whose stamp or checksum does not hold is ignored. Other programs
// of the suite never read it; it is written whole to a file of the writer's
// own and renamed over the old one, so readers see one whole file or another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

constexpr uint32_t kParseCacheVersion = 1;
// Bytes before the stamped size whose checksum tells an append from a rewrite.
constexpr uint32_t kParseCacheTailBytes = 4096;
// A larger file is not read.
constexpr uint32_t kParseCacheFileLimit = 1u << 30;

// The state of the mailbox file the records were made from.
struct ParseCacheStamp {
    uint32_t uidValidity;
    uint64_t device;
    uint64_t fileNumber;
    uint64_t size;
    int64_t changeNanoseconds;
    int64_t writeNanoseconds;
    uint32_t tailChecksum;  // of the kParseCacheTailBytes (or fewer) before size
};

struct ParseCacheRecord {
    uint32_t uid;
    uint32_t offset;  // of the message's separator line
    uint32_t length;  // of the message with its separator line
    std::string_view payload;  // in storage the caller owns (or bytes_r of the read)
};

// Room for a cache file path: what ParseCachePathFor fills.
constexpr size_t kParsePathSize = 1024;
// Places the cache file path of a mailbox file path in out: the extension
// replaced by "cch", or ".cch" added. Returns 1 when it fit.
int ParseCachePathFor(const char *mailboxPath, char *out, size_t size);

// Stamps the open mailbox file as it is now. Returns 1, 0 when it cannot be read.
int StampMailboxFile(FileHandle mailbox, uint32_t uidValidity, ParseCacheStamp *stamp_r);

enum StampComparison : int {
    kStampChanged = 0,   // another file, shorter, rewritten: no record holds
    kStampSame = 1,      // the file as stamped
    kStampAppended = 2,  // grown behind the stamped bytes, which are as they were
};
// Compares the open mailbox file now (its stamp in now) with an earlier stamp.
// Returns a StampComparison.
int CompareMailboxStamp(FileHandle mailbox, const ParseCacheStamp *now, const ParseCacheStamp *earlier);

// Reads the cache file at path into bytes_r. Returns 1 with its stamp and
// records, whose payloads lie in bytes_r; 0 when there is none or it is not
// whole and valid (records_r then empty).
int ReadParseCacheFile(const char *path, ParseCacheStamp *stamp_r, std::string *bytes_r,
                       std::vector<ParseCacheRecord> *records_r);

// Writes records under stamp to path, through a file of this thread's own
// renamed over it. Returns 1 when written, 0 when not (path unchanged).
int WriteParseCacheFile(const char *path, const ParseCacheStamp *stamp, const std::vector<ParseCacheRecord> &records);

// Removes the cache file of a mailbox file path. Returns 1 when none is left.
int RemoveParseCacheFile(const char *mailboxPath);
// Moves the cache file of one mailbox file path to another's, replacing
// what is there; without one to move, removes the target's. Returns 1 when done.
int MoveParseCacheFile(const char *fromMailboxPath, const char *toMailboxPath);
