/*
 * Runs IMAP search key texts against a small mailbox and checks which messages they hold for, then
 * tests the helpers that split OR operands and compare dates. The fixture writes three messages to
 * a real file and builds the matching index records by hand, so a key can draw on flags and
 * numbers from the record or on text from the file. Most key texts are evaluated twice: against a
 * record, and with null record and header, where the call judges syntax alone. Header lookups
 * share a held copy between calls, so tests drop it before reading another message or file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/header_cache.h"
#include "message/search_dates.h"
#include "message/search_keys.h"
#include "message/test_mailbox.h"
#include "platform/local_time_at.h"

namespace {

// 1000 bytes, then a word that the line reader's pieces cut in two.
const std::string kLongLine = std::string(1015, 'x') + " haystackneedle here\n";

// The differences between these messages carry the expectations below. "apple" stands in the
// bodies of 1 and 2, but 2 is an image, so BODY apple gives "YNN". Message 2 has no Date field,
// and 3 has neither To nor Content-Type. kLongLine has to stay defined above this, because globals
// in one source file are initialised in order of definition.
const std::vector<std::string> kMessages = {
    "From joe@sender.example Mon Dec 21 09:00:00 2026\n"
    "From: Joe <joe@sender.example>\n"
    "To: alice@mail.test\n"
    "Subject: hello world\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "X-Tag: abc\n"
    "Content-Type: text/plain; charset=\"US-ASCII\"\n"
    "\n"
    "apple pie\n",
    "From ann@sender.example Mon Dec 21 09:00:00 2026\n"
    "From: ann@sender.example\n"
    "To: bob@mail.test\n"
    "Subject: picture\n"
    "Content-Type: image/gif\n"
    "\n"
    "apple GIF89a\n",
    "From cat@sender.example Mon Dec 21 09:00:00 2026\n"
    "From: cat@sender.example\n"
    "Subject: other\n"
    "X-Fold: first\n"
    " second part\n"
    "Date: 1 Jan 99 10:00:00 +0000\n"
    "\n"
    "banana\n" + kLongLine + "a separator of words\n",
};

// Arrivals: message 1 a day before the last look (old), 2 and 3 after it (recent).
const uint32_t kAccess = 1766300000;
const uint32_t kArrivals[] = {kAccess - 86400, kAccess + 60, kAccess + 120};
// Entry i here, in kArrivals and in kUids belongs to kMessages[i], which is message number i + 1.
// Changing a flag shifts many rows of the key table.
const uint32_t kFlags[] = {kFlagSeen | kFlagAnswered, kFlagDeleted | kFlagFlagged, kFlagDraft};
// The gaps keep UIDs and message numbers apart: "2:3" means messages 2 and 3, while UID 3 is
// message 1. No message has UID 4, so "NOT UID 4" holds for all three.
const uint32_t kUids[] = {3, 5, 9};

// "d-Mon-yyyy" of a time in the server's zone.
std::string DayText(uint32_t when) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LocalTime local;
    // LocalTimeAt fills this in as well, but the day text has no use for it.
    int32_t east = 0;
    EXPECT_TRUE(LocalTimeAt(when, &local, &east));
    // The month counts from 1, hence the - 1 into the table. The day is not padded, so the fifth
    // of a month gives "5-...".
    return std::to_string(local.day) + "-" + months[local.month - 1] + "-" + std::to_string(local.year);
}

// Mailbox and index for the key tests. gtest builds a new fixture for each test, so a test may
// alter records without affecting the others.
class SearchKeysTest : public ::testing::Test {
protected:
    std::string stored;
    // Held by pointer because TestMailbox needs its text at construction, and that text is not
    // ready until SetUp has joined the messages.
    std::unique_ptr<TestMailbox> mailbox;
    IndexHeader header{};
    std::vector<IndexRecord> records;

    void SetUp() override {
        // Line ends are converted before the mailbox is made, so that offsets, sizes and
        // coveredSize all count the CR bytes too.
        for (const std::string &m : kMessages) stored += Crlf(m);
        mailbox.reset(new TestMailbox(stored));
        // These values have to agree with the records made below: three of them, the last with UID
        // 9.
        header.count = 3;
        header.coveredSize = (uint32_t)stored.size();
        header.lastUid = 9;
        header.accessTime = kAccess;
        for (uint32_t i = 0; i < 3; i++) {
            IndexRecord record{};
            record.number = i + 1;
            // Safe to index up to 2, since the mailbox finds one line starting "From " per
            // message; the "From:" fields have a colon in fifth place and do not count.
            record.offset = mailbox->offsets[i];
            record.uid = kUids[i];
            record.internalDate = kArrivals[i];
            record.flags = kFlags[i];
            records.push_back(record);
        }
    }
    // Bytes from the message's separator line up to the next one, or to the end of the file for
    // the last message. Message 2 is the shortest and 3 the longest, so "SMALLER" with Size(0)
    // gives "NYN" and "LARGER" with Size(1) gives "YNY": an equal size matches neither.
    uint32_t Size(size_t i) const { return mailbox->End(i) - mailbox->offsets[i]; }
    // "YNY": which messages the keys hold for; "invalid" or "missing" for the errors.
    std::string Matches(const std::string &keys) {
        std::string out;
        for (size_t i = 0; i < records.size(); i++) {
            // Makes each evaluation load its headers from the file instead of a copy held since an
            // earlier call.
            ForgetHeaderCache();
            int result = MatchSearchKeys(&records[i], &header, mailbox->file, keys.c_str(), "US_ASCII", Size(i), 0);
            // An error on one message replaces the whole answer, dropping letters gathered so far
            // and skipping the check without a record.
            if (result == kSearchInvalid) return "invalid";
            if (result == kSearchTextMissing) return "missing";
            out += result == kSearchHolds ? 'Y' : 'N';
        }
        // Keys the evaluator reads on every message are also accepted without one.
        EXPECT_EQ(MatchSearchKeys(nullptr, nullptr, kInvalidFile, keys.c_str(), "US_ASCII", 0, 0), kSearchHolds)
            << keys;
        return out;
    }
};

// Each row pairs a key text with its answer for messages 1, 2 and 3 in that order, or with
// "invalid". Rows with letters go through Matches; "invalid" rows are checked in the loop itself.
TEST_F(SearchKeysTest, EveryKeyOfTheTable) {
    // Taken from the arrival times in the server's zone, so the rows hold wherever the test runs.
    // Messages 2 and 3 arrive a minute apart on this day and message 1 a day earlier, so "SINCE"
    // today gives "NYY".
    std::string today = DayText(kArrivals[2]);
    std::string dayBefore = DayText(kArrivals[0]);
    const struct {
        std::string keys;
        const char *expected;
    } cases[] = {
        {"ALL", "YYY"},
        {"  all  ", "YYY"},
        {"", "YYY"},
        {"SEEN", "YNN"},
        {"UNSEEN", "NYY"},
        {"NOT SEEN", "NYY"},
        {"NOT UNSEEN", "YNN"},
        {"NOT NOT SEEN", "YNN"},
        {"seen answered", "YNN"},
        {"UNANSWERED DELETED FLAGGED", "NYN"},
        {"UNDELETED UNFLAGGED", "YNY"},
        {"DRAFT", "NNY"},
        {"UNDRAFT", "YYN"},
        {"NEW", "NYY"},
        {"OLD", "YNN"},
        {"RECENT", "NYY"},
        {"2:3", "NYY"},
        {"1,3", "YNY"},
        {"2:*", "NYY"},
        // A range reads the same both ways, "*" at either end.
        {"3:2", "NYY"},
        {"*:2", "NYY"},
        {"*", "NNY"},
        {"1,*", "YNY"},
        {"UID 9:5", "NYY"},
        {"UID *:5", "NYY"},
        {"UID 20:*", "NNY"},
        {"UID 5:*", "NYY"},
        {"UID 3,9", "YNY"},
        {"UID (3,9)", "YNY"},
        {"NOT UID 4", "YYY"},
        {"KEYWORD x", "NNN"},
        {"NOT KEYWORD x", "YYY"},
        {"UNKEYWORD x", "YYY"},
        {"LARGER " + std::to_string(Size(1)), "YNY"},
        {"SMALLER " + std::to_string(Size(0)), "NYN"},
        {"SMALLER 4294967295", "YYY"},
        {"SINCE " + today, "NYY"},
        {"BEFORE " + today, "YNN"},
        {"ON " + dayBefore, "YNN"},
        {"ON \"" + dayBefore + "\"", "YNN"},
        {"SENTON 21-Dec-2026", "YNN"},
        {"SENTBEFORE 1-Jan-2000", "NNY"},
        {"SENTSINCE 1-jan-2000", "YNN"},
        // A message without a Date field holds no sent-date key, under NOT neither.
        {"NOT SENTSINCE 1-Jan-2000", "NNY"},
        {"SUBJECT hello", "YNN"},
        {"SUBJECT \"HELLO WORLD\"", "YNN"},
        {"SUBJECT \"\"", "YYY"},
        // A field's value is searched, not its name.
        {"TO \"to\"", "NNN"},
        {"NOT TO to", "YYY"},
        {"FROM fr", "NNN"},
        {"SUBJECT subject", "NNN"},
        {"HEADER X-Ta abc", "NNN"},
        {"HEADER X-Fold \"second part\"", "NNY"},
        {"HEADER X-Fold fold", "NNN"},
        {"FROM sender.example", "YYY"},
        {"CC x", "NNN"},
        {"NOT BCC x", "YYY"},
        {"HEADER X-Tag abc", "YNN"},
        {"HEADER x-tag \"\"", "YNN"},
        {"HEADER \"X-Tag\" zzz", "NNN"},
        {"HEADER SUBJECT picture", "NYN"},
        // The separator line is not a header field.
        {"HEADER From joe", "YNN"},
        {"BODY apple", "YNN"},
        // An image's content is not searched; NOT holds where the key does not.
        {"NOT BODY apple", "NYY"},
        {"NOT BODY banana", "YYN"},
        {"BODY Subject", "NNN"},
        {"BODY haystackneedle", "NNY"},
        {"BODY separator", "NNY"},
        {"TEXT joe@sender", "YNN"},
        {"TEXT \"hello world\"", "YNN"},
        {"TEXT GIF89a", "NNN"},
        {"NOT TEXT GIF89a", "YYY"},
        {"TEXT picture", "NYN"},
        {"OR SEEN DRAFT", "YNY"},
        {"OR (SEEN) NOT DRAFT", "YYN"},
        {"OR SUBJECT hello SUBJECT other", "YNY"},
        {"OR 1 3", "YNY"},
        {"OR UID 5 HEADER X-Tag abc", "YYN"},
        {"OR OR SEEN DRAFT FLAGGED", "YYY"},
        {"NOT OR SEEN DRAFT", "NYN"},
        {"(OR SEEN DRAFT) UNANSWERED", "NNY"},
        {"(SUBJECT \"a)\") SEEN", "NNN"},
        {"ALL SEEN", "YNN"},
        {"SEEN ALL", "YNN"},
        {"NOT ALL", "NNN"},
        {"OR ALL ALL", "YYY"},
        {"OR SEEN ALL", "YYY"},
        {"ALLSEEN", "invalid"},
        {"SMALLER 4294967296", "invalid"},
        {"LARGER -1", "invalid"},
        {"0", "invalid"},
        {"2:3:1", "invalid"},
        {"1:", "invalid"},
        {"UID 0:4", "invalid"},
        {"UID 3,,9", "invalid"},
        {"FOO", "invalid"},
        {"NOT", "invalid"},
        {"(SEEN", "invalid"},
        {"SUBJECT", "invalid"},
        {"SUBJECT \"open", "invalid"},
        {"BODY {5}", "invalid"},
        {"LARGER x", "invalid"},
        {"LARGER 10k", "invalid"},
        {"UID x", "invalid"},
        {"1:3x", "invalid"},
        {"SINCE 32-Jan-2020", "invalid"},
        {"SINCE 1-Foo-2020", "invalid"},
        {"SINCE 2020-01-01", "invalid"},
        {"OR SEEN", "invalid"},
        {"OR SEEN FOO", "invalid"},
        {"OR SUBJECT \"x\"DRAFT", "invalid"},
        {"HEADER X-Tag", "invalid"},
        // A key no message reaches is refused as well: "UNSEEN" fails on message 1 first.
        {"UNSEEN FOO", "invalid"},
    };
    for (const auto &c : cases) {
        std::string got;
        if (std::string(c.expected) == "invalid") {
            // Without a record no key can fail to match and end the evaluation early, so a bad key
            // has to be refused wherever it stands.
            EXPECT_EQ(MatchSearchKeys(nullptr, nullptr, kInvalidFile, c.keys.c_str(), "US_ASCII", 0, 0),
                      kSearchInvalid)
                << c.keys;
            for (size_t i = 0; i < records.size(); i++) {
                int result = MatchSearchKeys(&records[i], &header, mailbox->file, c.keys.c_str(), "", Size(i), 0);
                // One refusal among the three messages is enough. In "UNSEEN FOO", message 1 is
                // seen and may stop at the first key, while 2 and 3 are unseen and go on to FOO.
                // If no call refuses, got stays empty and the comparison fails.
                if (result == kSearchInvalid) got = "invalid";
            }
            // The last message reaches every key of these texts.
            EXPECT_EQ(got, "invalid") << c.keys;
        } else {
            EXPECT_EQ(Matches(c.keys), c.expected) << c.keys;
        }
    }
}

TEST_F(SearchKeysTest, TextOfAMessageNotWhereTheIndexSaysIsReported) {
    // Moves the start past "From " to "joe@...", so the record no longer points at a separator
    // line. Size reads the mailbox's own offsets, not the record, so the calls take 5 off to keep
    // the message's end in place.
    records[0].offset += 5;
    ForgetHeaderCache();
    EXPECT_EQ(MatchSearchKeys(&records[0], &header, mailbox->file, "TEXT x", "", Size(0) - 5, 0), kSearchTextMissing);
    // Flags still come from the record alone.
    EXPECT_EQ(MatchSearchKeys(&records[0], &header, mailbox->file, "SEEN", "", Size(0) - 5, 0), kSearchHolds);
}

// Parentheses and OR open levels alike; nine levels, the outermost included, are the most.
TEST_F(SearchKeysTest, DepthLimitCountsParenthesesAndOrTogether) {
    // The bare key is level 1, and each pass wraps it once more: "(SEEN)", then "OR DRAFT (SEEN)",
    // then "(OR DRAFT (SEEN))". Message 1 is seen and no draft, so every text holds until its
    // depth alone gets it refused.
    std::string keys = "SEEN";
    for (int level = 2; level <= 10; level++) {
        keys = level % 2 == 0 ? "(" + keys + ")" : "OR DRAFT " + keys;
        int expected = level < kSearchDepthLimit ? kSearchHolds : kSearchInvalid;
        EXPECT_EQ(MatchSearchKeys(&records[0], &header, mailbox->file, keys.c_str(), "", Size(0), 0), expected)
            << keys;
        EXPECT_EQ(MatchSearchKeys(nullptr, nullptr, kInvalidFile, keys.c_str(), "", 0, 0), expected) << keys;
    }
    // Here the nesting grows in the first operand, as in "OR OR SEEN DRAFT DRAFT", where the loop
    // above grew it in the second.
    std::string ors = "SEEN";
    for (int level = 2; level <= 10; level++) {
        ors = "OR " + ors + " DRAFT";
        EXPECT_EQ(MatchSearchKeys(nullptr, nullptr, kInvalidFile, ors.c_str(), "", 0, 0),
                  level < kSearchDepthLimit ? kSearchHolds : kSearchInvalid)
            << ors;
    }
}

TEST_F(SearchKeysTest, KeyTextsLongerThanTheBufferAreRefusedNotCut) {
    // 14 is the length of "SUBJECT hello " and 8 that of "ANSWERED"; the blanks between fill the
    // text to one byte below kSearchKeysSize. The last key sits at the very end, so losing even
    // one byte would spoil it.
    std::string fits = "SUBJECT hello " + std::string(kSearchKeysSize - 1 - 14 - 8, ' ') + "ANSWERED";
    ASSERT_EQ(fits.size(), kSearchKeysSize - 1);
    EXPECT_EQ(Matches(fits), "YNN");
    // Cut back by one byte this would equal the text above, which holds for message 1, so
    // kSearchInvalid shows that it was refused and not shortened.
    std::string over = fits + "X";
    ASSERT_EQ(over.size(), kSearchKeysSize);
    EXPECT_EQ(MatchSearchKeys(&records[0], &header, mailbox->file, over.c_str(), "", Size(0), 0), kSearchInvalid);
    EXPECT_EQ(MatchSearchKeys(nullptr, nullptr, kInvalidFile, over.c_str(), "", 0, 0), kSearchInvalid);
}

// The split works inside the caller's buffer: a NUL ends the first operand, while the second is
// marked by its start and the returned position. For "NOT SEEN (DRAFT FLAGGED) ANSWERED" the
// buffer then reads "NOT SEEN", the second operand is "(DRAFT FLAGGED)" and " ANSWERED" is left
// over.
TEST(SplitOrOperands, CutsTheFirstOperandAndFindsTheSecond) {
    const struct {
        const char *text;
        const char *first;
        const char *second;  // from its start up to the returned position
        const char *rest;
    } cases[] = {
        {"SEEN DRAFT", "SEEN", "DRAFT", ""},
        {"NOT SEEN (DRAFT FLAGGED) ANSWERED", "NOT SEEN", "(DRAFT FLAGGED)", " ANSWERED"},
        {"SUBJECT \"a b\"   2:4 SEEN", "SUBJECT \"a b\"", "2:4", " SEEN"},
        {"SUBJECT word TO x", "SUBJECT word", "TO x", ""},
        {"HEADER X-Tag v UID 1:*", "HEADER X-Tag v", "UID 1:*", ""},
        {"OR SEEN DRAFT FLAGGED", "OR SEEN DRAFT", "FLAGGED", ""},
        {"(TO \")\" CC x) SINCE \"1-Jan-2020\" x", "(TO \")\" CC x)", "SINCE \"1-Jan-2020\"", " x"},
        {"KEYWORD $Junk LARGER 10", "KEYWORD $Junk", "LARGER 10", ""},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        char *second = nullptr;
        char *after = SplitOrOperands(&text[0], &second);
        ASSERT_NE(after, nullptr) << c.text;
        EXPECT_STREQ(text.c_str(), c.first) << c.text;
        // No NUL follows the second operand, so its length comes from the two pointers.
        EXPECT_EQ(std::string(second, (size_t)(after - second)), c.second) << c.text;
        EXPECT_STREQ(after, c.rest) << c.text;
    }
    for (const char *unreadable : {"", "SEEN", "SEEN FOO", "SUBJECT \"open DRAFT", "(SEEN DRAFT", "SUBJECT", "LARGER x SEEN"}) {
        std::string text = unreadable;
        char *second = nullptr;
        EXPECT_EQ(SplitOrOperands(&text[0], &second), nullptr) << unreadable;
        // On failure the buffer must be untouched. "SEEN FOO" has a readable first operand, so a
        // NUL written before the second was checked would show here, as std::string compares its
        // full length.
        EXPECT_EQ(text, unreadable);
    }
}

TEST(SearchDates, ParsesDatesAndComparesDays) {
    const struct {
        const char *text;
        int valid;
        // Day, month, year in that order; compared only in rows marked valid.
        SearchDay day;
    } dates[] = {
        {"1-Jan-2020", 1, {1, 1, 2020}},    {"\"21-dec-2026\"", 1, {21, 12, 2026}},
        {"05-AUG-99", 1, {5, 8, 1999}},     {"1-Foo-2020", 0, {}},
        {"1-Jan-", 0, {}},                  {"Jan-1-2020", 0, {}},
        {"0-Jan-2020", 0, {}},              {"1-Jan-2020x", 0, {}},
        {"", 0, {}},
    };
    for (const auto &d : dates) {
        SearchDay day{};
        EXPECT_EQ(ParseSearchDate(d.text, &day), d.valid) << d.text;
        if (d.valid) {
            EXPECT_TRUE(day.day == d.day.day && day.month == d.day.month && day.year == d.day.year) << d.text;
        }
    }

    IndexRecord record{};
    record.internalDate = 1766307600;  // midday of 21 Dec 2025 in every zone
    std::string day = DayText(record.internalDate);
    EXPECT_EQ(CompareInternalDate(day.c_str(), &record), 0);
    // The sign tells where the record's day lies against the given date: -1 before, 0 the same
    // day, 1 after. -2 means the date text could not be read.
    EXPECT_EQ(CompareInternalDate("1-Jan-2026", &record), -1);
    EXPECT_EQ(CompareInternalDate("31-Dec-2024", &record), 1);
    EXPECT_EQ(CompareInternalDate("30-Dec-2025", &record), -1);
    EXPECT_EQ(CompareInternalDate("bad", &record), -2);
}

// Results have the same signs, with -2 also for a message that yields no sent date: no Date field,
// one below the blank line, an unreadable value, or no separator line at the start. The first row
// expects 0 although 23:59 -1200 is already 22 December in UTC, so the day counts as written.
TEST(SearchDates, SentDateFromTheDateField) {
    const struct {
        const char *message;
        int expected;  // against 21-Dec-2026
    } cases[] = {
        {"From a Mon Dec 21 09:00:00 2026\nDate: Mon, 21 Dec 2026 23:59:00 -1200\n\nx\n", 0},
        {"From a Mon Dec 21 09:00:00 2026\nSubject: s\ndate: 22 Dec 2026\n\nx\n", 1},
        {"From a Mon Dec 21 09:00:00 2026\nDate: Tue,  1 Jan 99 10:00:00 +0000\n\nx\n", -1},
        {"From a Mon Dec 21 09:00:00 2026\nDate: 21 December 2026\n\nx\n", 0},
        {"From a Mon Dec 21 09:00:00 2026\nSubject: none\n\nDate: 21 Dec 2026\n", -2},
        {"From a Mon Dec 21 09:00:00 2026\nDate: soon\n\nx\n", -2},
        {"Date: 21 Dec 2026\n\nx\n", -2},
    };
    for (const auto &c : cases) {
        TestMailbox mailbox(Crlf(c.message));
        // Every pass reads offset 0 of a new file, whose handle may repeat the one just closed, so
        // the previous message's headers must not linger.
        ForgetHeaderCache();
        EXPECT_EQ(CompareSentDate("21-Dec-2026", mailbox.file, 0), c.expected) << c.message;
    }
}

}  // namespace
