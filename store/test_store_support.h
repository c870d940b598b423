// Helpers shared by the store's unit tests: a mail directory of the test's
// own, mailbox files written byte for byte, and a selection of a mailbox in it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "store/selection.h"
#include "store/uid_index.h"

// Replaces the file's content with bytes.
inline void WriteFileBytes(const char *path, const std::string &bytes) {
    FileHandle file = FileOpen(path, kAccessWrite, kShareReadWrite, kOpenAlways);
    ASSERT_NE(file, kInvalidFile) << path;
    uint32_t wrote = 0;
    ASSERT_TRUE(FileWrite(file, bytes.data(), (uint32_t)bytes.size(), &wrote));
    ASSERT_TRUE(FileSetEnd(file));
    FileClose(file);
}

inline void AppendFileBytes(const char *path, const std::string &bytes) {
    FileHandle file = FileOpen(path, kAccessWrite, kShareReadWrite, kOpenAlways);
    ASSERT_NE(file, kInvalidFile) << path;
    FileSeek(file, 0, kSeekEnd);
    uint32_t wrote = 0;
    ASSERT_TRUE(FileWrite(file, bytes.data(), (uint32_t)bytes.size(), &wrote));
    FileClose(file);
}

inline std::string ReadFileBytes(const char *path) {
    std::string bytes;
    FileHandle file = FileOpen(path, kAccessRead, kShareReadWrite, kOpenExisting);
    if (file == kInvalidFile) return bytes;
    char block[4096];
    uint32_t got = 0;
    while (FileRead(file, block, sizeof block, &got) && got > 0) bytes.append(block, got);
    FileClose(file);
    return bytes;
}

// A message as delivery writes it: separator, the given header lines, an empty line, a body.
inline std::string Message(const std::string &headers = "", const std::string &body = "Hello\r\n") {
    return "From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: test\r\n" + headers + "\r\n" +
           body + "\r\n";
}

// The header and records of an index file, read directly.
struct IndexImage {
    IndexHeader header{};
    std::vector<IndexRecord> records;
};

inline IndexImage ReadIndexImage(const char *indexPath) {
    IndexImage image;
    std::string bytes = ReadFileBytes(indexPath);
    if (bytes.size() >= 32) DecodeIndexHeader((const unsigned char *)bytes.data(), &image.header);
    for (size_t at = 32; at + 32 <= bytes.size(); at += 32) {
        IndexRecord record;
        DecodeIndexRecord((const unsigned char *)bytes.data() + at, &record);
        image.records.push_back(record);
    }
    return image;
}

inline void WriteIndexImage(const char *indexPath, const IndexImage &image) {
    std::string bytes(32 * (image.records.size() + 1), '\0');
    EncodeIndexHeader(&image.header, (unsigned char *)bytes.data());
    for (size_t i = 0; i < image.records.size(); i++)
        EncodeIndexRecord(&image.records[i], (unsigned char *)bytes.data() + 32 * (i + 1));
    WriteFileBytes(indexPath, bytes);
}

// A selection of the mailbox <name>.mbx in a mail directory of the test's own.
class StoreTest : public ::testing::Test {
protected:
    Selection selection;

    void SetUp() override {
        unsetenv("ORVEX_TIME_SCALE");
        // A directory per test run, so that tests run in one process (or
        // repeated) do not meet; the machine root goes when the program ends.
        static int runs = 0;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        FormatTextCut(selection.mailDirectory, sizeof selection.mailDirectory, "C:\\mail\\%s.%s.%d",
                      test->test_suite_name(), test->name(), ++runs);
        ASSERT_TRUE(DirCreateAll(selection.mailDirectory));
        UseMailbox("main");
    }
    void TearDown() override {
        ReleaseToldTable(&selection.told);
        unsetenv("ORVEX_TIME_SCALE");
    }

    void UseMailbox(const char *name) {
        FormatTextCut(selection.mailboxPath, sizeof selection.mailboxPath, "%s\\%s.mbx", selection.mailDirectory,
                      name);
        IndexPathFor(selection.mailboxPath, selection.indexPath, sizeof selection.indexPath);
    }
};
