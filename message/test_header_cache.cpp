#include <gtest/gtest.h>

#include <string>

#include "message/header_cache.h"
#include "message/test_mailbox.h"
#include "store/mailbox_file.h"

namespace {

// The held copy must answer every lookup as the store's reader does, and
// leave the file where that reader leaves it.
void ExpectReaderAnswers(const TestMailbox &mailbox, std::initializer_list<const char *> names) {
    for (uint32_t start : mailbox.offsets) {
        for (const char *name : names) {
            for (unsigned limit : {1024u, 40u}) {
                char expected[1100], got[1100];
                ForgetHeaderCache();
                ASSERT_GE(FileSeek(mailbox.file, start, kSeekBegin), 0);
                int found = ReadHeaderField(mailbox.file, name, expected, limit);
                int64_t expectedPosition = FileSeek(mailbox.file, 0, kSeekCurrent);
                // Twice: the first lookup loads the copy, the second is served from it.
                for (int pass = 0; pass < 2; pass++) {
                    SCOPED_TRACE(std::string(name) + " at " + std::to_string(start) + " limit " +
                                 std::to_string(limit) + " pass " + std::to_string(pass));
                    ASSERT_EQ(FindHeaderField(mailbox.file, start, name, got, limit), found);
                    if (found) {
                        EXPECT_EQ(std::string(got), std::string(expected));
                        EXPECT_EQ(FileSeek(mailbox.file, 0, kSeekCurrent), expectedPosition);
                    }
                }
            }
        }
    }
}

TEST(HeaderCache, AnswersAsTheLineReaderDoes) {
    const std::string longLine(1500, 'x');
    TestMailbox mailbox(Crlf("From a@b Mon Jul  5 09:03:07 1997\n"
                             "Subject: first\n"
                             "  second\n"
                             "\tthird\n"
                             "X-Long: " + longLine + "\n"
                             "To: one@example.com,\n"
                             " two@example.com\n"
                             "Content-Type: text/plain\n"
                             "\n"
                             "Body-Only: not a header\n"
                             "From c@d Mon Jul  5 09:03:07 1997\n"
                             "Subject: second message\n"));
    ExpectReaderAnswers(mailbox, {"Subject: ", "subject: ", "X-Long: ", "To: ", "Content-Type: ", "Body-Only: ",
                                  "Missing: ", "From "});
}

TEST(HeaderCache, LongHeadersAndOddLinesAnswerAsTheLineReaderDoes) {
    // More lines and bytes than the first read takes, a NUL, a lone CR, and
    // a header that ends at the end of the file.
    std::string many;
    for (int lines : {500, 1100}) {
        many += "From a@b Mon Jul  5 09:03:07 1997\n";
        for (int i = 0; i < lines; i++) many += "X-N: " + std::to_string(i) + "\n";
        many += "Subject: after many\n cont\n\nbody\n";
    }
    std::string odd = "From c@d Mon Jul  5 09:03:07 1997\nX-Cr: a\rb\nX-Nul: a";
    odd += '\0';
    odd += "b\nSubject: odd\nTo: last@x";
    TestMailbox mailbox(Crlf(many) + Crlf(odd));
    ExpectReaderAnswers(mailbox, {"Subject: ", "X-N: ", "X-Cr: ", "X-Nul: ", "To: ", "Missing: "});
}

}  // namespace
