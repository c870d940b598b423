// FETCH item texts that depend only on a message's bytes (structures,
// envelopes), kept across commands and connections so that asking again for
// an unchanged mailbox does not read and parse every message again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message/quoted_string.h"
#include "platform/file_identity.h"
#include "platform/files.h"

enum FetchTextKind : int {
    kFetchTextBodyStructure = 1,
    kFetchTextBody = 2,
    kFetchTextEnvelope = 3,
    kFetchTextHeaderFields = 4,  // the lines a BODY[HEADER.FIELDS ...] section selects
};

constexpr size_t kFetchCacheDefaultLimit = 32u << 20;

// The state of one open mailbox file as a command found it. Texts are kept
// only for a file that had settled (no change for 100 ms): a later change
// then moves its times even where the file clock ticks coarsely, so no text
// of an earlier state is ever taken for a later one.
struct FetchCacheFile {
    FileIdentity identity;
    int settled;
};

// What one text depends on besides the file: where the message lies, the
// room the reply had for it, the names an address without a domain is
// completed with, and for a section the section as the client wrote it.
struct FetchTextKey {
    const FetchCacheFile *file;
    uint32_t offset;
    uint32_t length;
    int kind;  // FetchTextKind
    size_t room;
    std::string_view userName;
    std::string_view hostName;
    std::string_view section;
};

// Reads the identity of file now. Returns 1 when texts of this state may be
// kept and served (settled), 0 when they may not.
int ReadFetchCacheFile(FileHandle file, FetchCacheFile *state_r);

// Appends the kept text of key to output. Returns 1 when one was kept and
// appended, 0 when none was (output unchanged).
int FindFetchText(const FetchTextKey *key, TextOutput *output);

// Keeps text under key, the least recently found or kept texts dropped
// while the total passes the limit.
void KeepFetchText(const FetchTextKey *key, const char *text, size_t length);

// Sets the bound of the kept bytes (entries and their bookkeeping), dropping
// the least recently used beyond it.
void SetFetchCacheLimit(size_t bytes);
// Returns the bytes now counted against the bound.
size_t FetchCacheBytes();
// Drops every kept text.
void ForgetFetchCache();
