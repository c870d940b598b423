/*
 * Checks the index's byte layout, the path and time values derived for it, and the functions that
 * read, stamp and replace it. The IndexLayout tests work on values in memory. The UidIndexTest
 * ones use the files of a StoreTest directory: they mostly write a whole IndexImage to
 * selection.indexPath, call the function under test and look at its result or at the file read
 * back. UseMailbox turns the same selection to another mailbox in mid-test, after which
 * selection.indexPath names a different file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/test_store_support.h"
#include "store/uid_index.h"

namespace {

using UidIndexTest = StoreTest;

TEST(IndexLayout, WordsAreLittleEndianInFieldOrder) {
    // Most fields hold different values, so a swapped pair shows. The offset 0x0102 must land as
    // 02 01 00 00, and the two flags together must give 0x21 at byte 20, which pins their combined
    // value in the file as well.
    IndexRecord record{1, 0x0102, 0x03040506, 7, 8, kFlagSeen | kFlagFlagged, 9, 0xA0B0C0D0};
    unsigned char bytes[32];
    EncodeIndexRecord(&record, bytes);
    const unsigned char expected[32] = {1, 0, 0, 0, 2, 1, 0, 0, 6, 5, 4, 3, 7, 0, 0, 0,
                                        8, 0, 0, 0, 0x21, 0, 0, 0, 9, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(memcmp(bytes, expected, 32), 0);
    // Headers and records are both eight words, so a record's bytes also decode as a header; byte
    // 16 starts the fifth word of either.
    IndexHeader header;
    DecodeIndexHeader(bytes, &header);
    EXPECT_EQ(header.formatMark, 8u);  // word 16 of a header is the record's lineCount
    EXPECT_EQ(header.accessTime, 0xA0B0C0D0u);
}

// The byte-by-byte form the copies must match, word for word.
TEST(IndexLayout, CopiedWordsMatchTheByteByByteForm) {
    const uint32_t cases[][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 1, 0x00FF00FF, 0xFF00FF00, 0x01020304, 0xA0B0C0D0},
        {10000, 183000000, 10000, 1766307600, kIndexFormatMark, 0, 42, 1766307601},
    };
    // The reference is built by shifts alone, so it comes out the same on any host: 0x01020304
    // becomes 04 03 02 01.
    for (const auto &words : cases) {
        unsigned char reference[32];
        for (int w = 0; w < 8; w++)
            for (int b = 0; b < 4; b++) reference[4 * w + b] = (unsigned char)(words[w] >> (8 * b));
        unsigned char bytes[32];
        EncodeIndexWords(words, bytes);
        EXPECT_EQ(memcmp(bytes, reference, 32), 0);
        uint32_t back[8];
        DecodeIndexWords(reference, back);
        EXPECT_EQ(memcmp(back, words, sizeof back), 0);

        // The struct functions have a copying path of their own, so they are checked apart from
        // the word functions. A few fields are compared by name, and encoding back compares all 32
        // bytes.
        IndexRecord record;
        DecodeIndexRecord(reference, &record);
        EXPECT_EQ(record.number, words[0]);
        EXPECT_EQ(record.flags, words[5]);
        EXPECT_EQ(record.reserved2, words[7]);
        EncodeIndexRecord(&record, bytes);
        EXPECT_EQ(memcmp(bytes, reference, 32), 0);
        IndexHeader header;
        DecodeIndexHeader(reference, &header);
        EXPECT_EQ(header.count, words[0]);
        EXPECT_EQ(header.formatMark, words[4]);
        EXPECT_EQ(header.accessTime, words[7]);
        EncodeIndexHeader(&header, bytes);
        EXPECT_EQ(memcmp(bytes, reference, 32), 0);
    }
}

TEST(IndexLayout, IndexPathForReplacesTheNamesExtension) {
    const struct {
        const char *mailbox, *index;
    } cases[] = {
        {"C:\\mail\\joe\\main.mbx", "C:\\mail\\joe\\main.uid"},
        {"C:\\mail\\joe\\inbox", "C:\\mail\\joe\\inbox.uid"},
        {"C:\\mail.d\\joe\\inbox", "C:\\mail.d\\joe\\inbox.uid"},  // a dot in a directory is no extension
        {"a.b.mbx", "a.b.uid"},
    };
    for (const auto &c : cases) {
        char out[256];
        ASSERT_TRUE(IndexPathFor(c.mailbox, out, sizeof out));
        EXPECT_STREQ(out, c.index);
    }
    // The result C:\main.uid needs 11 characters and a terminator, 12 bytes in all, so it is
    // refused rather than cut to 8.
    char tiny[8];
    EXPECT_FALSE(IndexPathFor("C:\\main.mbx", tiny, sizeof tiny));
}

// The time fills the upper 16 bits and the date the lower. Seconds are stored halved, so 31
// becomes 15, and 09:15:30 would give the same value.
TEST(IndexLayout, DosTimeValueOfKnownTimes) {
    // 2026-12-21 09:15:31 UTC: date (46 << 9 | 12 << 5 | 21), time (9 << 11 | 15 << 5 | 15).
    EXPECT_EQ(DosTimeValue(1797844531), ((9u << 11 | 15u << 5 | 15u) << 16) | (46u << 9 | 12u << 5 | 21u));
    // The first day that fits gives 33, which leaves 0 to mean a time out of range.
    EXPECT_EQ(DosTimeValue(315532800), (0u << 16) | (0u << 9 | 1u << 5 | 1u));  // 1980-01-01 00:00:00
    EXPECT_EQ(DosTimeValue(315532799), 0u);                                    // before 1980
}

TEST_F(UidIndexTest, RecordAccessAndTheFirstUid) {
    IndexImage image;
    image.header = IndexHeader{2, 100, 12, 0, kIndexFormatMark, 0, 0, 0};
    image.records = {IndexRecord{1, 0, 11, 5, 3, kFlagAnswered, 0, 0},
                     IndexRecord{2, 50, 12, 6, 3, kFlagSeen | kFlagDeleted, 0, 0}};
    WriteIndexImage(selection.indexPath, image);

    IndexRecord record;
    // Records are counted from zero here, so index 1 is the second one, at byte 64 after the
    // header and the first record.
    EXPECT_EQ(ReadIndexRecord(&selection, 1, &record), kFlagSeen | kFlagDeleted);
    EXPECT_EQ(record.uid, 12u);
    // Index -1 addresses the header's own 32 bytes, seen through a record's fields.
    ReadIndexRecord(&selection, -1, &record);
    EXPECT_EQ(record.number, 2u);  // the header's count
    EXPECT_EQ(ReadIndexRecord(&selection, 2, &record), 0u);  // past the end: cleared
    EXPECT_EQ(record.uid, 0u);

    FileHandle file = FileOpen(selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    EXPECT_EQ(FirstRecordUid(file), 11u);
    FileClose(file);

    image.records.clear();
    image.header.count = 0;
    // The file has to shrink to its 32 header bytes; if the old records stayed behind,
    // FirstRecordUid would still find UID 11.
    WriteIndexImage(selection.indexPath, image);
    file = FileOpen(selection.indexPath, kAccessRead, kShareReadWrite, kOpenExisting);
    EXPECT_EQ(FirstRecordUid(file), 0xFFFFFFFFu);
    FileClose(file);

    UseMailbox("missing");
    EXPECT_EQ(ReadIndexRecord(&selection, 0, &record), 0u);
}

TEST_F(UidIndexTest, MarkedUntilAccessCatchesUpWithTheLastChange) {
    EXPECT_TRUE(IsMailboxMarked(selection.mailboxPath));  // no index
    WriteFileBytes(selection.indexPath, "");
    EXPECT_TRUE(IsMailboxMarked(selection.mailboxPath));  // reads no bytes

    IndexImage image;
    // An access time of 0 lies before the change at 1000, so the mailbox is marked. The 77 in a
    // reserved word shows whether stamping keeps what it does not set.
    image.header = IndexHeader{0, 0, 0, 1000, kIndexFormatMark, 0, 77, 0};
    WriteIndexImage(selection.indexPath, image);
    EXPECT_TRUE(IsMailboxMarked(selection.mailboxPath));

    // Taken before the stamp as a lower bound, since the clock may move on to the next second in
    // between.
    uint32_t before = IndexTimeNow();
    ASSERT_TRUE(StampAccessTime(&selection));
    IndexImage stamped = ReadIndexImage(selection.indexPath);
    EXPECT_GE(stamped.header.accessTime, before);
    EXPECT_EQ(stamped.header.reserved2, 77u);  // the rest of the header as found
    EXPECT_EQ(stamped.header.modifiedTime, 1000u);
    EXPECT_FALSE(IsMailboxMarked(selection.mailboxPath));

    WriteFileBytes(selection.indexPath, std::string(20, '\0'));  // a short header is not stamped
    EXPECT_FALSE(StampAccessTime(&selection));
}

TEST_F(UidIndexTest, UidValidityComesFromTheCreationTime) {
    WriteIndexImage(selection.indexPath, IndexImage{IndexHeader{0, 0, 0, 0, kIndexFormatMark, 0, 0, 0}, {}});
    FileHandle file = FileOpen(selection.indexPath, kAccessReadWrite, kShareRead, kOpenExisting);
    ASSERT_NE(file, kInvalidFile);
    // A fixed time in the past makes the expected value known and keeps it apart from that of a
    // file created during the test.
    ASSERT_TRUE(FileSetCreationTime(file, FileTimeFromUnix(1600000000, 0)));
    uint32_t validity = IndexUidValidity(file);
    EXPECT_EQ(validity, DosTimeValue(1600000000));
    // A rewrite in place keeps it.
    IndexHeader header{};
    header.formatMark = kIndexFormatMark;
    header.count = 0;
    WriteIndexHeader(file, &header);
    FileSetEnd(file);
    EXPECT_EQ(IndexUidValidity(file), validity);

    // A replacement file made now takes the old one's value over.
    UseMailbox("replacement");
    FileHandle replacement = FileOpen(selection.indexPath, kAccessReadWrite, kShareRead, kCreateNew);
    ASSERT_NE(replacement, kInvalidFile);
    EXPECT_NE(IndexUidValidity(replacement), validity);
    ASSERT_TRUE(CarryUidValidity(file, replacement));
    EXPECT_EQ(IndexUidValidity(replacement), validity);
    FileClose(replacement);
    FileClose(file);
}

}  // namespace
