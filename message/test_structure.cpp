#include <gtest/gtest.h>

#include <string>

#include "message/bodystructure.h"
#include "message/envelope.h"
#include "message/header_cache.h"
#include "message/test_mailbox.h"

namespace {

const char kSeparator[] = "From bob@example.com Mon Jul  5 09:03:07 1997\n";

struct Built {
    std::string envelope;
    std::string body;           // BODY form
    std::string bodyStructure;  // BODYSTRUCTURE form
};

// Builds the three texts of the first message of a mailbox holding text (with
// CR LF line ends) followed by a second message.
Built Build(const std::string &message) {
    // The second message bounds the first: a builder that read too far would show "Subject: next"
    // or larger sizes in its text.
    TestMailbox mailbox(Crlf(std::string(kSeparator) + message + kSeparator + "Subject: next\n\nx\n"));
    Connection connection;
    InitTestConnection(&connection);
    ForgetHeaderCache();
    Built built;
    // One buffer serves all three texts, so each is copied into built before the next
    // StartTextOutput. The envelope is allowed kEnvelopeSize of it, a structure the whole.
    static char buffer[kStructureSize];
    TextOutput output;
    StartTextOutput(&output, buffer, kEnvelopeSize);
    EXPECT_EQ(SendEnvelope(&connection, 0, &output, mailbox.file), 1);
    built.envelope = buffer;
    for (int extensible = 0; extensible < 2; extensible++) {
        StartTextOutput(&output, buffer, sizeof buffer);
        EXPECT_EQ(SendBodyStructure(&connection, &output, 0, mailbox.file, "From ", mailbox.End(0), extensible), 1);
        (extensible ? built.bodyStructure : built.body) = buffer;
    }
    // Done here so that tests which only look for a fragment still have the syntax of the whole
    // text checked.
    for (const std::string *text : {&built.envelope, &built.body, &built.bodyStructure})
        EXPECT_EQ(ImapSyntaxFault(*text), "") << *text;
    return built;
}

// With no Sender or Reply-To the From address is repeated in their places. The four NILs at the
// end are cc, bcc, In-Reply-To and Message-ID.
TEST(Envelope, QuotedNameAndDefaults) {
    Built built = Build("Date: Sat, 5 Jul 1997 09:03:07 +0100\n"
                        "Subject: Lunch\n"
                        "From: \"Bob Smith\" <bob@example.com>\n"
                        "\n"
                        "hello\n");
    EXPECT_EQ(built.envelope,
              "(\"Sat, 5 Jul 1997 09:03:07 +0100\" \"Lunch\" "
              "((\"Bob Smith\" NIL \"bob\" \"example.com\")) ((\"Bob Smith\" NIL \"bob\" \"example.com\")) "
              "((\"Bob Smith\" NIL \"bob\" \"example.com\")) ((NIL NIL \"alice\" \"mail.test\")) NIL NIL NIL NIL)");
}

TEST(Envelope, AddressListsIdsAndFieldOrder) {
    Built built = Build("Subject: Before the date\n"
                        "To: carol@example.org, dave\n"
                        "Reply-To: <lists@example.net>\n"
                        "X-Sender: sender@example.com\n"
                        "cc: Eve Unquoted <eve@example.org>\n"
                        "Date: Sun, 6 Jul 1997 10:00:00 +0000\n"
                        "In-Reply-To: <parent@example.com>\n"
                        "Message-ID: <id-1@example.com>\n"
                        "From:nobody@example.com\n"
                        "\n"
                        "body\n");
    EXPECT_EQ(built.envelope,
              "(\"Sun, 6 Jul 1997 10:00:00 +0000\" \"Before the date\" (NIL NIL NIL NIL) "
              "((NIL NIL \"sender\" \"example.com\")) ((NIL NIL \"lists\" \"example.net\")) "
              "((NIL NIL \"carol\" \"example.org\") (NIL NIL \"dave\" \"mail.test\")) "
              "((\"Eve Unquoted\" NIL \"eve\" \"example.org\")) NIL "
              "\"<parent@example.com>\" \"id-1@example.com\")");
}

TEST(Envelope, SubjectsThatCannotBeQuotedAsTheyStand) {
    // Quotes and backslashes are escaped; 8-bit text goes as a literal.
    Built quoted = Build("Subject: say \"hi\" \\o/\n\nx\n");
    EXPECT_NE(quoted.envelope.find(" \"say \\\"hi\\\" \\\\o/\" "), std::string::npos) << quoted.envelope;
    Built eightBit = Build("Subject: Gr\xc3\xbc\xc3\x9f\x65 \"aus\" K\xc3\xb6ln\n\nx\n");
    // The literal's length counts bytes, not characters: the subject has 16 characters, three of
    // them two bytes long in UTF-8, which gives 19.
    EXPECT_NE(eightBit.envelope.find(" {19}\r\nGr\xc3\xbc\xc3\x9f\x65 \"aus\" K\xc3\xb6ln "), std::string::npos)
        << eightBit.envelope;
}

TEST(Envelope, FoldedToListAndEmptyField) {
    Built built = Build("To: one@example.com,\n"
                        "  two@example.com,\n"
                        "\tThree <three@example.com>\n"
                        "cc: \n"
                        "\n"
                        "x\n");
    EXPECT_NE(built.envelope.find("((NIL NIL \"one\" \"example.com\") (NIL NIL \"two\" \"example.com\") "
                                  "(\"Three\" NIL \"three\" \"example.com\")) NIL NIL"),
              std::string::npos)
        << built.envelope;
}

TEST(BodyStructure, SinglePartForms) {
    // 3 lines, 100 bytes, no Content-Type.
    std::string body = std::string(38, 'a') + "\n" + std::string(28, 'b') + "\n" + std::string(28, 'c') + "\n";
    // With CR LF the lines have 40, 30 and 30 bytes, 100 in all. The upper-case TEXT, PLAIN and
    // 7BIT are defaults; values taken from a header keep the case they had there.
    Built plain = Build("Subject: plain\n\n" + body);
    EXPECT_EQ(plain.body, "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 100 3)");
    EXPECT_EQ(plain.bodyStructure, "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 100 3 NIL NIL NIL)");

    Built charset = Build("Content-Type: text/plain; charset=\"utf-8\"; format=flowed\n"
                          "Content-Transfer-Encoding: 8bit\n"
                          "Content-ID: <c1@example.com>\n"
                          "Content-Description: \"A note\"\n"
                          "Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\n"
                          "Content-Language: en, de\n"
                          "Content-Disposition: inline\n"
                          "\n"
                          "one\ntwo\n");
    EXPECT_EQ(charset.body,
              "(\"text\" \"plain\" (\"charset\" \"utf-8\" \"format\" \"flowed\") \"<c1@example.com>\" "
              "\"A note\" \"8bit\" 10 2)");
    // The extension fields have a fixed order, MD5, disposition, language, though the message
    // gives the language before the disposition.
    EXPECT_EQ(charset.bodyStructure,
              "(\"text\" \"plain\" (\"charset\" \"utf-8\" \"format\" \"flowed\") \"<c1@example.com>\" "
              "\"A note\" \"8bit\" 10 2 \"Q2hlY2sgSW50ZWdyaXR5IQ==\" (\"inline\" NIL) (\"en\" \" de\"))");

    // A body line that begins "from " is text, not the next message.
    Built from = Build("Subject: f\n\nfrom here on\n>From the quoting\n");
    // The lines have 14 and 19 bytes with CR LF, 33 together: the > in front of From is counted as
    // stored.
    EXPECT_EQ(from.body, "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 33 2)");
}

const char kAlternative[] =
    "Subject: alt\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\n"
    "\n"
    "preamble\n"
    "--b1\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "plain\n"
    "--b1\n"
    "Content-Type: text/html; charset=us-ascii\n"
    "\n"
    "<p>html</p>\n"
    "--b1--\n"
    "epilogue\n";

TEST(BodyStructure, MultipartAlternative) {
    Built built = Build(kAlternative);
    // Both sizes take in the CR LF before the next boundary line, 5 + 2 for "plain" and 11 + 2 for
    // the html. The preamble and epilogue are counted in neither.
    EXPECT_EQ(built.body,
              "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 7 1)"
              "(\"text\" \"html\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 13 1) \"alternative\")");
    EXPECT_EQ(built.bodyStructure,
              "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 7 1 NIL NIL NIL)"
              "(\"text\" \"html\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 13 1 NIL NIL NIL) "
              "\"alternative\" (\"boundary\" \"b1\") NIL NIL)");
}

TEST(BodyStructure, MixedWithAttachmentsAndLongFoldedBoundary) {
    const std::string boundary = "----=_Part_1234567890_0987654321.1600000000000";
    Built built = Build("Subject: mixed\n"
                        "Content-Type: multipart/mixed;\n"
                        "\tboundary=\"" + boundary + "\"\n"
                        "\n"
                        "--" + boundary + "\n"
                        "Content-Type: text/plain\n"
                        "\n"
                        "see attached\n"
                        "--" + boundary + "\n"
                        "Content-Type: application/pdf; name=\"report 2024.pdf\"\n"
                        "Content-Transfer-Encoding: base64\n"
                        "Content-Disposition: attachment; filename=\"report 2024.pdf\"; size=6\n"
                        "\n"
                        "AAAA\n"
                        "--" + boundary + "\n"
                        "Content-Type: image/png\n"
                        "Content-Transfer-Encoding: base64\n"
                        "Content-Disposition: inline\n"
                        "\n"
                        "iVBO\n"
                        "--" + boundary + "--\n");
    // Only the text part has a line count after its size, 14 and 1; the pdf and the png have a
    // lone 6, four characters and CR LF.
    EXPECT_EQ(built.bodyStructure,
              "((\"text\" \"plain\" NIL NIL NIL \"7BIT\" 14 1 NIL NIL NIL)"
              "(\"application\" \"pdf\" (\"name\" \"report 2024.pdf\") NIL NIL \"base64\" 6 NIL "
              "(\"attachment\" (\"filename\" \"report 2024.pdf\" \"size\" \"6\")) NIL)"
              "(\"image\" \"png\" NIL NIL NIL \"base64\" 6 NIL (\"inline\" NIL) NIL) "
              "\"mixed\" (\"boundary\" \"" + boundary + "\") NIL NIL)");
}

// The line that ends in 24x only begins like the boundary, so the first part runs on through it:
// 29 + 35 + 21 bytes with CR LF make 85 in 3 lines. That part starts with an empty line, so it has
// no header fields and gets the defaults.
TEST(BodyStructure, RelatedWithBoundaryAfterTypeAndPartWithoutContentType) {
    Built built = Build("Content-Type: multipart/related; type=\"text/html\"; boundary=rel-boundary-with-more-than-24\n"
                        "\n"
                        "--rel-boundary-with-more-than-24\n"
                        "\n"
                        "no content type: text/plain\n"
                        "--rel-boundary-with-more-than-24x\n"
                        "not a boundary line\n"
                        "--rel-boundary-with-more-than-24\n"
                        "Content-Type: image/gif\n"
                        "Content-ID: <img1>\n"
                        "\n"
                        "GIF\n"
                        "--rel-boundary-with-more-than-24--\n");
    EXPECT_EQ(built.body,
              "((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 85 3)(\"image\" \"gif\" NIL \"<img1>\" NIL \"7BIT\" 5) "
              "\"related\")");
}

// A message part's size covers the enclosed message with its header. The innermost message has 16
// + 2 + 6 = 24 bytes; the middle one has 17 + 21 + 30 + 2 for its header and those 24, 94 in all.
TEST(BodyStructure, MessageNestedTwice) {
    Built built = Build("Subject: outer\n"
                        "Content-Type: message/rfc822\n"
                        "\n"
                        "Subject: middle\n"
                        "From: m@example.com\n"
                        "Content-Type: message/rfc822\n"
                        "\n"
                        "Subject: inner\n"
                        "\n"
                        "deep\n");
    const std::string inner = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 6 1)";
    const std::string innerEnvelope =
        "(NIL \"inner\" (NIL NIL NIL NIL) (NIL NIL NIL NIL) (NIL NIL NIL NIL) ((NIL NIL \"alice\" \"mail.test\")) NIL NIL NIL NIL)";
    const std::string middleEnvelope =
        "(NIL \"middle\" ((NIL NIL \"m\" \"example.com\")) ((NIL NIL \"m\" \"example.com\")) "
        "((NIL NIL \"m\" \"example.com\")) ((NIL NIL \"alice\" \"mail.test\")) NIL NIL NIL NIL)";
    const std::string middle = "(\"message\" \"rfc822\" NIL NIL NIL \"7BIT\" 24 " + innerEnvelope + " " + inner + " 1)";
    EXPECT_EQ(built.body,
              "(\"message\" \"rfc822\" NIL NIL NIL \"7BIT\" 94 " + middleEnvelope + " " + middle + " 3)");
}

TEST(BodyStructure, DeepNestingAndMissingBoundaryStillParse) {
    std::string message;
    for (int i = 0; i < 20; i++) message += "Content-Type: message/rfc822\n\n";
    message += "Subject: bottom\n\nx\n";
    Built deep = Build(message);
    // No field here names APPLICATION, so finding it shows that the builder stopped at some depth
    // and described what was left as plain data instead of failing.
    EXPECT_NE(deep.body.find("\"APPLICATION\" \"OCTET-STREAM\""), std::string::npos) << deep.body;

    Built noBoundary = Build("Content-Type: multipart/mixed\n\nbody\n");
    // Without a boundary the body cannot be split, so the message is described as one part of its
    // declared type: 6 bytes for "body" and CR LF, and no line count.
    EXPECT_EQ(noBoundary.body, "(\"multipart\" \"mixed\" NIL NIL NIL \"7BIT\" 6)");
    Built noParts = Build("Content-Type: multipart/mixed; boundary=zz\n\nno parts here\n");
    EXPECT_EQ(noParts.bodyStructure,
              "(\"multipart\" \"mixed\" (\"boundary\" \"zz\") NIL NIL \"7BIT\" 15 NIL NIL NIL)");
}

TEST(BodyStructure, ManyPartsThatDoNotFitStillParse) {
    std::string message = "Content-Type: multipart/mixed; boundary=p\n\n";
    std::string name(200, 'n');
    // Each part carries the 200-byte name twice, as parameter and as description, so the full text
    // would pass 80000 bytes.
    for (int i = 0; i < 200; i++)
        message += "--p\nContent-Type: text/plain; name=\"" + name + "\"\nContent-Description: " + name + "\n\nx\n";
    message += "--p--\n";
    Built built = Build(message);
    EXPECT_LT(built.bodyStructure.size(), kStructureSize);
    // The end of the multipart must be there whatever was left out before it, or the bracket
    // opened at the start would stay unclosed.
    EXPECT_NE(built.bodyStructure.find("\"mixed\" (\"boundary\" \"p\") NIL NIL)"), std::string::npos);
}

}  // namespace
