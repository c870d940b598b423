// The day comparisons of the date search keys: the arrival day from the index
// record and the day the message's Date field names.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "store/uid_index.h"

struct SearchDay {
    int day;
    int month;  // 1 to 12
    int year;
};

// Reads a search date "day-Mon-year", optionally quoted; a two-digit year is
// taken as 1900 plus its value. Returns 1 with the day in day_r, 0 when the
// text is not such a date.
int ParseSearchDate(const char *date, SearchDay *day_r);

// Compares the record's arrival day in local time with date. Returns -1 the
// message is before that day, 0 on it, 1 after it, -2 when either cannot be read.
int CompareInternalDate(const char *date, const IndexRecord *record);

// Compares the day in the Date field of the message at messageStart with
// date. Returns -1 before, 0 on, 1 after, -2 when the message does not begin
// with its separator line or its Date field or date cannot be read.
int CompareSentDate(const char *date, FileHandle mailboxFile, uint32_t messageStart);

struct MessageBytes;
// CompareSentDate on the bytes read of message (message/search_text.h).
int CompareMessageSentDate(const char *date, MessageBytes *message);

// Returns the position just after the separator line of the message at
// messageStart, where its header begins; -1 when no separator line is there.
int64_t HeaderStartOf(FileHandle mailboxFile, uint32_t messageStart);
