// What a session has told its client of each message of the selected
// mailbox, by message number: the UID and the flags. The table owns its
// storage and cannot be copied, so a second mailbox is never reached through
// a copy that shares it.
#pragma once
#include <cstdint>
#include <memory>

// What the client was told of one message; {0, 0} when nothing.
struct ToldMessage {
    int flags;
    uint32_t uid;
};

struct ToldTable {
    std::unique_ptr<ToldMessage[]> entries;  // by message number; entry 0 unused
    uint32_t capacity = 0;                   // entries held; every number beyond reads as nothing told
    uint32_t used = 0;                       // entries from here on are all {0, 0}
    uint64_t stamp = 0;                      // the thread's change count at this table's last change

    ToldTable() = default;
    ToldTable(const ToldTable &) = delete;
    ToldTable &operator=(const ToldTable &) = delete;
    // A table moved from is empty.
    ToldTable(ToldTable &&other) noexcept
        : entries(std::move(other.entries)), capacity(other.capacity), used(other.used), stamp(other.stamp) {
        other.capacity = 0;
        other.used = 0;
        other.stamp = 0;
    }
    ToldTable &operator=(ToldTable &&other) noexcept {
        if (this != &other) {
            entries = std::move(other.entries);
            capacity = other.capacity;
            used = other.used;
            stamp = other.stamp;
            other.capacity = 0;
            other.used = 0;
            other.stamp = 0;
        }
        return *this;
    }
};

// What the table holds for number, read in place: across a large mailbox a
// call costs more than the work.
inline ToldMessage ToldAt(const ToldTable *table, uint32_t number) {
    return number < table->used ? table->entries[number] : ToldMessage{0, 0};
}
// The flags last told for message number (0 when none).
inline int ToldFlags(const ToldTable *table, uint32_t number) { return ToldAt(table, number).flags; }
// The UID the client knows for message number; 0 when none is known.
inline uint32_t ToldUid(const ToldTable *table, uint32_t number) { return ToldAt(table, number).uid; }
// Remembers flags as told for message number. Returns 0 when the table could not grow.
int SetToldFlags(ToldTable *table, uint32_t number, int flags);
// Remembers uid and flags as told for message number. Returns 0 when the table could not grow.
int SetTold(ToldTable *table, uint32_t number, uint32_t uid, int flags);
// Forgets the told messages from number on.
void ForgetToldFrom(ToldTable *table, uint32_t number);
// The number the client knows the message with uid by, among the first count;
// 0 when it has none (removed, or never announced).
uint32_t ToldNumberOf(const ToldTable *table, uint32_t uid, uint32_t count);
// How many changes were made to told tables on this thread so far: a report
// that found nothing to tell stands only while no table moved.
uint64_t ToldTableChanges();
// Where ToldTableChanges stood at the last change of this table: a report
// that found nothing to tell stands while its view's table keeps the stamp,
// whatever other tables (a writer's scratch selection) do.
inline uint64_t ToldTableStamp(const ToldTable *table) { return table->stamp; }
// Forgets every told message, keeping the storage for the next mailbox.
void ClearToldTable(ToldTable *table);
// Forgets every told message and frees the storage.
void ReleaseToldTable(ToldTable *table);
