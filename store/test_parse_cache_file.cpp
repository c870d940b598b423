/*
 * Checks the file that caches a mailbox's parsed data and the stamp that says whether the cache
 * still fits. A stamp taken from the open mailbox is written with the records and read back with
 * them; compared with a newer stamp of the same mailbox, it gives same, appended or changed. A
 * damaged cache file has to be refused as a whole, so that a reader is left with no records rather
 * than wrong ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/parse_cache_file.h"
#include "store/test_store_support.h"

namespace {

class ParseCacheFileTest : public StoreTest {
protected:
    char cachePath[1024];
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(ParseCachePathFor(selection.mailboxPath, cachePath, sizeof cachePath));
    }
    // Stamps the mailbox as it is now, with 7 as the UIDVALIDITY; Compare uses 7 too, so only a
    // change to the file or to the earlier stamp can make a difference.
    ParseCacheStamp StampNow() {
        ParseCacheStamp stamp{};
        FileHandle file = FileOpen(selection.mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting);
        EXPECT_NE(file, kInvalidFile);
        EXPECT_TRUE(StampMailboxFile(file, 7, &stamp));
        FileClose(file);
        return stamp;
    }
    int Compare(const ParseCacheStamp &earlier) {
        FileHandle file = FileOpen(selection.mailboxPath, kAccessRead, kShareReadWrite, kOpenExisting);
        ParseCacheStamp now{};
        StampMailboxFile(file, 7, &now);
        // Gets the open file besides the two stamps, since telling an append from a rewrite that
        // also grew depends on the earlier bytes.
        int result = CompareMailboxStamp(file, &now, &earlier);
        FileClose(file);
        return result;
    }
};

TEST_F(ParseCacheFileTest, RoundTripAndADamagedFileIsIgnored) {
    WriteFileBytes(selection.mailboxPath, "From a\r\n" + Message());
    ParseCacheStamp stamp = StampNow();
    // The length is given, or the string would end at the NUL; payloads have to come back by
    // length, not as C strings.
    const std::string binary("a\0b", 3);
    std::vector<ParseCacheRecord> records = {{0, 0, 0, "names"}, {5, 0, 40, binary}, {9, 40, 7, ""}};
    ASSERT_TRUE(WriteParseCacheFile(cachePath, &stamp, records));
    // Made as the mailbox's other files are: in a mail tree, for their owner alone.
    char native[1024], nativeMailbox[1024];
    ASSERT_TRUE(TranslatePath(cachePath, native, sizeof native));
    ASSERT_TRUE(TranslatePath(selection.mailboxPath, nativeMailbox, sizeof nativeMailbox));
    struct stat status, mailboxStatus;
    ASSERT_EQ(stat(native, &status), 0);
    ASSERT_EQ(stat(nativeMailbox, &mailboxStatus), 0);
    EXPECT_EQ(status.st_mode & 0777, mailboxStatus.st_mode & 0777);

    ParseCacheStamp read{};
    std::vector<ParseCacheRecord> got;
    std::string bytes;
    ASSERT_TRUE(ReadParseCacheFile(cachePath, &read, &bytes, &got));
    EXPECT_EQ(read.uidValidity, 7u);
    EXPECT_EQ(read.device, stamp.device);
    EXPECT_EQ(read.fileNumber, stamp.fileNumber);
    EXPECT_EQ(read.size, stamp.size);
    EXPECT_EQ(read.changeNanoseconds, stamp.changeNanoseconds);
    EXPECT_EQ(read.writeNanoseconds, stamp.writeNanoseconds);
    EXPECT_EQ(read.tailChecksum, stamp.tailChecksum);
    ASSERT_EQ(got.size(), records.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].uid, records[i].uid);
        EXPECT_EQ(got[i].offset, records[i].offset);
        EXPECT_EQ(got[i].length, records[i].length);
        EXPECT_EQ(got[i].payload, records[i].payload);
    }

    const std::string whole = ReadFileBytes(cachePath);
    std::string flipped = whole;
    // Flips one bit and keeps the length, so a check of sizes alone would let it through.
    flipped[70] ^= 1;
    const struct {
        const char *name;
        std::string bytes;
    } kDamaged[] = {
        {"torn tail", whole.substr(0, whole.size() - 3)},
        {"torn inside a record", whole.substr(0, 80)},
        {"a byte changed", flipped},
        {"empty", ""},
        {"longer", whole + "x"},
    };
    for (const auto &damaged : kDamaged) {
        SCOPED_TRACE(damaged.name);
        WriteFileBytes(cachePath, damaged.bytes);
        // Puts in a record so that the empty list below shows that a failed read clears what the
        // caller had.
        got.push_back(ParseCacheRecord{});
        EXPECT_FALSE(ReadParseCacheFile(cachePath, &read, &bytes, &got));
        EXPECT_TRUE(got.empty());
    }
    // Takes the mailbox's path, not the cache's; a missing cache then fails to read just as a
    // damaged one does.
    ASSERT_TRUE(RemoveParseCacheFile(selection.mailboxPath));
    EXPECT_FALSE(ReadParseCacheFile(cachePath, &read, &bytes, &got));
}

TEST_F(ParseCacheFileTest, AStampHoldsOnlyWhileTheStampedBytesStay) {
    const std::string first = "From a\r\n" + Message("Subject: one\r\n");
    const struct {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and get the path and the first
        // bytes as arguments.
        void (*change)(const char *path, const std::string &first);
        int expected;
    } kChanges[] = {
        {"untouched", [](const char *, const std::string &) {}, kStampSame},
        {"appended", [](const char *path, const std::string &) { AppendFileBytes(path, "From b\r\n" + Message()); },
         kStampAppended},
        {"rewritten, same length",
         [](const char *path, const std::string &bytes) {
             std::string changed = bytes;
             // One letter changes case and the size stays, so size alone cannot show this change.
             changed[changed.find("one")] = 'O';
             WriteFileBytes(path, changed);
         },
         kStampChanged},
        {"rewritten and grown",
         [](const char *path, const std::string &bytes) {
             std::string changed = bytes;
             // The size grows as in an append, but the bytes under the old size differ.
             changed[changed.find("one")] = 'O';
             WriteFileBytes(path, changed + "From b\r\n" + Message());
         },
         kStampChanged},
        {"cut", [](const char *path, const std::string &bytes) { WriteFileBytes(path, bytes.substr(0, 10)); },
         kStampChanged},
    };
    for (const auto &change : kChanges) {
        SCOPED_TRACE(change.name);
        WriteFileBytes(selection.mailboxPath, first);
        ParseCacheStamp stamp = StampNow();
        change.change(selection.mailboxPath, first);
        EXPECT_EQ(Compare(stamp), change.expected);
    }
    // Another UIDVALIDITY: the UIDs name other messages.
    WriteFileBytes(selection.mailboxPath, first);
    ParseCacheStamp stamp = StampNow();
    // The file is untouched; 8 against the 7 that Compare stamps is enough to make the result
    // changed.
    stamp.uidValidity = 8;
    EXPECT_EQ(Compare(stamp), kStampChanged);
}

}  // namespace
