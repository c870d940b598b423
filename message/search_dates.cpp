/*
 * Compares the day named in a search key with a message's stored arrival time or with its Date
 * field. ParseSearchDate turns the key into a day, month and year, the message side is reduced to
 * the same three numbers, and CompareDays orders them. Results are -1, 0 or 1 for a message
 * before, on or after the given day, and -2 when either side yields no day, so callers must test
 * for -2 before treating a negative result as "before".
 */
#include "message/search_dates.h"

#include <cstring>
#include <string_view>

#include "message/search_text.h"
#include "platform/local_time_at.h"
#include "platform/text.h"
#include "store/mailbox_file.h"

namespace {

const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int IsDigit(char c) { return c >= '0' && c <= '9'; }

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns the month (1 to 12) whose abbreviation begins text, 0 for none.
int MonthOf(std::string_view text) {
    if (text.size() < 3) return 0;
    for (int m = 0; m < 12; m++)
        if (EqualNoCase(text.substr(0, 3), kMonthNames[m])) return m + 1;
    return 0;
}

// Reads a run of at most nine digits at text[*at]. Returns the digits read.
int ReadDigits(std::string_view text, size_t *at, int *value_r) {
    // Nine digits at most keep the value below the int limit. A longer run stops with *at on the
    // tenth digit, which callers expecting a dash or the end then refuse.
    int count = 0;
    int value = 0;
    while (*at < text.size() && IsDigit(text[*at]) && count < 9) {
        value = value * 10 + (text[*at] - '0');
        (*at)++;
        count++;
    }
    *value_r = value;
    return count;
}

int CompareDays(const SearchDay &message, const SearchDay &given) {
    if (message.year != given.year) return message.year < given.year ? -1 : 1;
    if (message.month != given.month) return message.month < given.month ? -1 : 1;
    if (message.day != given.day) return message.day < given.day ? -1 : 1;
    return 0;
}

}  // namespace

int ParseSearchDate(const char *date, SearchDay *day_r) {
    std::string_view text(date);
    // A quoted date is accepted as well, with its quotes taken off first.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    size_t at = 0;
    int day = 0, year = 0;
    if (ReadDigits(text, &at, &day) == 0 || at >= text.size() || text[at] != '-') return 0;
    at++;
    int month = MonthOf(text.substr(at));
    at += 3;
    // The position may already lie past the end after the three letters, so it is tested before
    // the character is read.
    if (month == 0 || at >= text.size() || text[at] != '-') return 0;
    at++;
    int yearDigits = ReadDigits(text, &at, &year);
    // Anything left after the year makes the date invalid, so "1-Feb-1994x" is refused.
    if (yearDigits == 0 || at != text.size() || day < 1 || day > 31) return 0;
    if (yearDigits == 2) year += 1900;
    *day_r = {day, month, year};
    return 1;
}

int CompareInternalDate(const char *date, const IndexRecord *record) {
    SearchDay given;
    if (!ParseSearchDate(date, &given)) return -2;
    LocalTime local;
    int32_t east = 0;
    if (!LocalTimeAt(record->internalDate, &local, &east)) return -2;
    // Time of day plays no part: every moment of the given local day compares as 0.
    return CompareDays({local.day, local.month, local.year}, given);
}

int64_t HeaderStartOf(FileHandle mailboxFile, uint32_t messageStart) {
    char block[512];
    int64_t at = messageStart;
    if (FileSeek(mailboxFile, at, kSeekBegin) < 0) return -1;
    for (int first = 1;; first = 0) {
        uint32_t got = 0;
        if (!FileRead(mailboxFile, block, sizeof block, &got) || got == 0) return -1;
        // Only the first block begins at a line start, so only there can the separator be checked;
        // a message that does not begin with one gives -1.
        if (first && !IsSeparatorLine(block, got)) return -1;
        const char *newline = (const char *)memchr(block, '\n', got);
        // The header begins right after the separator line: with the message at 1000 and the
        // newline at index 59 of the first block, the result is 1060.
        if (newline != nullptr) return at + (newline - block) + 1;
        // The separator line goes on into the next block, so the base moves by the bytes actually
        // read.
        at += got;
    }
}

// Longest Date field line read for the sent-date keys.
constexpr unsigned kSentDateFieldLimit = 1024;

// Compares the day a Date field line ("Date: " and its value) names with
// given. Returns -1 before, 0 on, 1 after, -2 when no day can be read.
static int CompareSentDay(const char *field, const SearchDay &given) {
    // Passes the six characters of "Date: "; the caller must hand over a field that begins with
    // them.
    std::string_view text(field + 6);
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) at++;
    // An optional weekday, up to its comma.
    if (at < text.size() && !IsDigit(text[at])) {
        // In "Mon, 7 Feb 1994" the comma is at 3 and reading resumes at 4. Text that starts with
        // neither a digit nor a weekday and comma has no readable day.
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) return -2;
        at = comma + 1;
    }
    while (at < text.size() && IsBlank(text[at])) at++;
    SearchDay sent;
    if (ReadDigits(text, &at, &sent.day) == 0) return -2;
    while (at < text.size() && IsBlank(text[at])) at++;
    sent.month = MonthOf(text.substr(at));
    if (sent.month == 0) return -2;
    // A month written out in full is read by its first three letters.
    while (at < text.size() && !IsBlank(text[at]) && !IsDigit(text[at])) at++;
    while (at < text.size() && IsBlank(text[at])) at++;
    if (ReadDigits(text, &at, &sent.year) == 0) return -2;
    if (sent.year < 1900) sent.year += 1900;
    // The day is taken as the sender wrote it; the time and zone after the year are not read.
    return CompareDays(sent, given);
}

int CompareMessageSentDate(const char *date, MessageBytes *message) {
    SearchDay given;
    if (!ParseSearchDate(date, &given)) return -2;
    int64_t headerStart = MessageHeaderStart(message);
    // The position must fit the 32 bits it is cast to below, or the search would start elsewhere
    // in the file.
    if (headerStart < 0 || headerStart > 0xFFFFFFFF) return -2;
    char field[kSentDateFieldLimit + 2];
    if (!FindMessageField(message, (uint32_t)headerStart, "Date: ", field, kSentDateFieldLimit)) return -2;
    return CompareSentDay(field, given);
}

int CompareSentDate(const char *date, FileHandle mailboxFile, uint32_t messageStart) {
    MessageBytes message;
    StartMessageBytes(&message, mailboxFile, messageStart, 0);
    // The result is held until the message bytes are finished, so that every outcome, -2 included,
    // passes through FinishMessageBytes.
    int order = CompareMessageSentDate(date, &message);
    FinishMessageBytes(&message);
    return order;
}
