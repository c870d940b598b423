// The per-user subscription file "orvnews.rc" (fixed-size records back to
// back, no header) and the news active file (one line per group: name, high
// and low article numbers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kSubscriptionNameSize = 1024;
constexpr size_t kSubscriptionRecordSize = 1036;
constexpr const char *kSubscriptionFileName = "orvnews.rc";
constexpr const char *kSubscriptionWorkFileName = "orvnews.new";
// Longest active-file line looked at; the rest of a longer line is skipped.
constexpr size_t kActiveLineLimit = 511;

struct SubscriptionRecord {
    char name[kSubscriptionNameSize];  // a news group without "#news.", else the name as given
    uint32_t firstUnread;   // news: the group's low number when subscribed; articles from it on are unseen
    uint32_t lastSeenHigh;  // news: the high number at the last selection; articles from it on are recent
    uint32_t isNewsGroup;   // 1 for a news group, 0 for a mailbox
};

// The record in file order (little-endian words after the name), and back.
void EncodeSubscription(const SubscriptionRecord *record, unsigned char bytes_r[kSubscriptionRecordSize]);
void DecodeSubscription(const unsigned char bytes[kSubscriptionRecordSize], SubscriptionRecord *record_r);

// Returns 1 with the first record whose name equals name without case in
// record_r; 0 at the end of the file, at a record with an empty name, or when
// directory's subscription file cannot be opened.
int IsSubscribed(SubscriptionRecord *record_r, const char *directory, std::string_view name);
// Overwrites the record of the same name in place, else adds it after the
// last whole record. Returns 1 when written, 0 when the file could not be
// opened (another writer holds it) or written.
int PutSubscription(const char *directory, const SubscriptionRecord *record);
// Rewrites the file without the records named name and moves the new file over
// the old one in one step, so a reader sees the old or the new file, never
// none. Returns 1 when a record was removed; 0 when the file cannot be opened,
// the work file cannot be made, no record matched, or the move failed (the
// old file then stands).
int RemoveSubscription(const char *directory, std::string_view name);
// Finds group (with case) in the active file of the settings. Returns 1 with
// its high and low numbers (low 0 when absent); 0 when there is no active
// file, it cannot be opened, or no line names group.
int LookupActiveGroup(std::string_view group, uint32_t *high_r, uint32_t *low_r);
