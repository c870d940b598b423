// FETCH item texts that depend only on a message's bytes (structures,
// envelopes, header-field sections), kept across commands, connections and
// processes so that asking again for a mailbox does not read and parse every
// message again. They are kept per mailbox and per message (by UID, offset
// and length), and a mailbox's texts survive what leaves its messages' bytes
// alone: flag changes (the index alone) and mail added behind them. Anything
// else done to the mailbox file drops them. Each mailbox's texts are also
// written to its parse cache file (store/parse_cache_file.h), which a new
// process reads at its first command on the mailbox.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "message/quoted_string.h"
#include "platform/files.h"

enum FetchTextKind : int {
    kFetchTextBodyStructure = 1,
    kFetchTextBody = 2,
    kFetchTextEnvelope = 3,
    kFetchTextHeaderFields = 4,  // the lines a BODY[HEADER.FIELDS ...] section selects
};

// Enough for the texts of a few mailboxes of 100,000 messages each.
constexpr size_t kFetchCacheDefaultLimit = 512u << 20;

struct MailboxTexts;

// One command's view of its mailbox's kept texts. Texts are served only for
// messages that end within servedSize (bytes that were checked to be as they
// were when the texts were made), and kept only for those within keptSize:
// bytes of a file that had settled (no change for 100 ms), so that a later
// change moves its times even where the file clock ticks coarsely.
struct FetchCacheFile {
    std::shared_ptr<MailboxTexts> mailbox;  // null: nothing is served or kept
    uint64_t servedSize;
    uint64_t keptSize;
    uint64_t generation;  // of the mailbox's texts when the command began
};

// What one text depends on besides the mailbox: the message, the room the
// reply had for it, and for a section the section as the client wrote it.
struct FetchTextKey {
    const FetchCacheFile *file;
    uint32_t uid;
    uint32_t offset;
    uint32_t length;
    int kind;  // FetchTextKind
    size_t room;
    std::string_view section;
};

// The kept texts of the mailbox file open as mailbox (at mailboxPath, its
// index's UIDVALIDITY uidValidity) for a session of userName at hostName,
// names that complete an address without a domain. Returns 1 when texts may
// be served, 0 when not.
int ReadFetchCacheFile(FileHandle mailbox, const char *mailboxPath, uint32_t uidValidity, std::string_view userName,
                       std::string_view hostName, FetchCacheFile *state_r);

// Appends the kept text of key to output. Returns 1 when one was kept and
// appended, 0 when none was (output unchanged).
int FindFetchText(const FetchTextKey *key, TextOutput *output);

// Keeps text under key, unless the kept texts already reach the bound.
void KeepFetchText(const FetchTextKey *key, const char *text, size_t length);

// After a command: writes the mailbox's texts to its parse cache file when a
// good part of them is new since the last write. Call it without the mailbox
// lock and after the reply went out.
void SaveFetchTexts(const FetchCacheFile *state);

// Sets the bound of the kept bytes; the mailboxes used least recently are
// dropped when a command finds the total beyond it.
void SetFetchCacheLimit(size_t bytes);
// Returns the bytes now counted against the bound.
size_t FetchCacheBytes();
// Drops every kept text (the cache files stay, and are read again).
void ForgetFetchCache();
