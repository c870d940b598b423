/*
 * Keeps, searches and forgets what a client was told of each message. The setters go through
 * HoldNumber, which makes room and zeroes any gap, so entries below used can always be read. Each
 * change made here, even one that stores nothing, gives the table the next value of a per-thread
 * counter as its stamp.
 */
#include "store/told_table.h"

#include <cstring>
#include <new>

static thread_local uint64_t toldTableChanges = 0;

uint64_t ToldTableChanges() { return toldTableChanges; }

// Makes room for number and counts it as used. Returns 0 when the table could not grow.
static int HoldNumber(ToldTable *table, uint32_t number) {
    if (number >= table->capacity) {
        // The doubled count is at most twice number for large tables, so halving the limit keeps
        // its byte size below 0x7FFFFFFF.
        if (number >= 0x7FFFFFFFu / sizeof(ToldMessage) / 2) return 0;
        // Doubling keeps the growth of a long first synchronisation linear.
        uint32_t count = table->capacity ? table->capacity : 1024;
        while (count <= number) count *= 2;
        std::unique_ptr<ToldMessage[]> grown(new (std::nothrow) ToldMessage[count]);
        if (!grown) return 0;
        if (table->used > 0) memcpy(grown.get(), table->entries.get(), sizeof(ToldMessage) * table->used);
        table->entries = std::move(grown);
        table->capacity = count;
    }
    if (number >= table->used) {
        // Forgetting only lowers used and leaves old entries in memory. With used at 3000, setting
        // 4000 first clears 3000 to 4000, so 3500 reads as nothing told.
        memset(table->entries.get() + table->used, 0, sizeof(ToldMessage) * (number + 1 - table->used));
        table->used = number + 1;
    }
    return 1;
}

int SetToldFlags(ToldTable *table, uint32_t number, int flags) {
    table->stamp = ++toldTableChanges;
    // A number beyond used already reads as zeros, so there is nothing to store.
    if (number >= table->used && flags == 0) return 1;
    if (!HoldNumber(table, number)) return 0;
    table->entries[number].flags = flags;
    return 1;
}

int SetTold(ToldTable *table, uint32_t number, uint32_t uid, int flags) {
    table->stamp = ++toldTableChanges;
    if (number >= table->used && flags == 0 && uid == 0) return 1;
    if (!HoldNumber(table, number)) return 0;
    table->entries[number] = ToldMessage{flags, uid};
    return 1;
}

void ForgetToldFrom(ToldTable *table, uint32_t number) {
    table->stamp = ++toldTableChanges;
    if (number < table->used) table->used = number;
}

uint32_t ToldNumberOf(const ToldTable *table, uint32_t uid, uint32_t count) {
    // UIDs rise with the numbers, so the table is searched by halves.
    uint32_t low = 1, high = count;
    while (low <= high && uid != 0) {
        uint32_t middle = low + (high - low) / 2;
        uint32_t known = ToldUid(table, middle);
        if (known == uid) return middle;
        // Without a UID there is no telling which half to search, so the numbers up to count
        // should all have been told.
        if (known == 0) return 0;
        if (known < uid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return 0;
}

void ClearToldTable(ToldTable *table) { ForgetToldFrom(table, 0); }

void ReleaseToldTable(ToldTable *table) {
    table->stamp = ++toldTableChanges;
    table->entries.reset();
    table->capacity = 0;
    table->used = 0;
}
