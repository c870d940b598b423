#include <gtest/gtest.h>

#include <string>

#include "message/envelope.h"
#include "message/header_cache.h"
#include "message/test_mailbox.h"

namespace {

// The envelope of the first message of a mailbox holding header (then an
// empty line and a body) and a second message after it.
std::string EnvelopeOf(const std::string &header, const std::string &body = "x\n") {
    const std::string separator = "From bob@example.com Mon Jul  5 09:03:07 1997\n";
    TestMailbox mailbox(Crlf(separator + header + "\n" + body + separator + "Subject: next\n\nx\n"));
    Connection connection;
    InitTestConnection(&connection);
    ForgetHeaderCache();
    static char buffer[kEnvelopeSize];
    TextOutput output;
    StartTextOutput(&output, buffer, sizeof buffer);
    EXPECT_EQ(SendEnvelope(&connection, 0, &output, mailbox.file), 1);
    EXPECT_EQ(ImapSyntaxFault(buffer), "") << buffer;
    return buffer;
}

struct AddressCase {
    const char *field;  // the value of a To field, "\n" folding it
    const char *list;   // its address list in the envelope
};

const AddressCase kAddressCases[] = {
    {"bob@example.org", "((NIL NIL \"bob\" \"example.org\"))"},
    {"<bob@example.org>", "((NIL NIL \"bob\" \"example.org\"))"},
    {"Bob Builder <bob@example.org>", "((\"Bob Builder\" NIL \"bob\" \"example.org\"))"},
    {"John Q. Public <john.q.public@example.org>", "((\"John Q. Public\" NIL \"john.q.public\" \"example.org\"))"},
    {"\"Builder, Bob\" <bob@example.org>", "((\"Builder, Bob\" NIL \"bob\" \"example.org\"))"},
    {"\"Bob \\\"The\\\\Builder\\\"\" <bob@example.org>",
     "((\"Bob \\\"The\\\\Builder\\\"\" NIL \"bob\" \"example.org\"))"},
    {"\"B\xc3\xb6\x62\" <bob@example.org>", "(({4}\r\nB\xc3\xb6\x62 NIL \"bob\" \"example.org\"))"},
    {"=?utf-8?q?B=C3=B6b?= <bob@example.org>", "((\"=?utf-8?q?B=C3=B6b?=\" NIL \"bob\" \"example.org\"))"},
    {"bob@example.org (Bob Builder)", "((\"Bob Builder\" NIL \"bob\" \"example.org\"))"},
    {"Bob <bob@example.org> (the builder)", "((\"Bob\" NIL \"bob\" \"example.org\"))"},
    {"<@relay.org:bob@example.org>", "((NIL \"@relay.org\" \"bob\" \"example.org\"))"},
    {"Bob <@a.org,@b.org:bob@example.org>", "((\"Bob\" \"@a.org,@b.org\" \"bob\" \"example.org\"))"},
    {"bob@[192.0.2.1]", "((NIL NIL \"bob\" \"[192.0.2.1]\"))"},
    {"a@x.org, \"B, b\" <b@y.org>,c@z.org",
     "((NIL NIL \"a\" \"x.org\") (\"B, b\" NIL \"b\" \"y.org\") (NIL NIL \"c\" \"z.org\"))"},
    {"Bob\n Builder <bob@example.org>,\n\tcarol@example.org",
     "((\"Bob Builder\" NIL \"bob\" \"example.org\") (NIL NIL \"carol\" \"example.org\"))"},
    {"Team: a@x.org, Ann <b@y.org>;",
     "((NIL NIL \"Team\" NIL) (NIL NIL \"a\" \"x.org\") (\"Ann\" NIL \"b\" \"y.org\") (NIL NIL NIL NIL))"},
    {"undisclosed-recipients:;", "((NIL NIL \"undisclosed-recipients\" NIL) (NIL NIL NIL NIL))"},
    {"\"The Team\": a@x.org; c@z.org",
     "((NIL NIL \"The Team\" NIL) (NIL NIL \"a\" \"x.org\") (NIL NIL NIL NIL) (NIL NIL \"c\" \"z.org\"))"},
    // A local part alone is completed with the server's host.
    {"dave", "((NIL NIL \"dave\" \"mail.test\"))"},
    // Garbled forms: read as far as they make sense, never past the field.
    {"Team: a@x.org", "((NIL NIL \"Team\" NIL) (NIL NIL \"a\" \"x.org\") (NIL NIL NIL NIL))"},
    {"Bob <bob@example.org", "((\"Bob\" NIL \"bob\" \"example.org\"))"},
    {"<>, (only a comment), bob@example.org", "((NIL NIL \"bob\" \"example.org\"))"},
    {"a@x.org; b@y.org", "((NIL NIL \"a\" \"x.org\") (NIL NIL \"b\" \"y.org\"))"},
    {"\"Bob (bob@example.org", "((NIL NIL \"\\\"Bob (bob@example.org\" \"mail.test\"))"},
    {"bob@example.org (Bob", "((\"Bob\" NIL \"bob\" \"example.org\"))"},
    {",, ;> )", "NIL"},
};

TEST(EnvelopeAddresses, FormsOfAnAddressField) {
    // No From, so Sender and Reply-To are its (NIL NIL NIL NIL) too.
    const std::string before = "(NIL NIL (NIL NIL NIL NIL) (NIL NIL NIL NIL) (NIL NIL NIL NIL) ";
    for (const AddressCase &form : kAddressCases) {
        SCOPED_TRACE(form.field);
        EXPECT_EQ(EnvelopeOf(std::string("To: ") + form.field + "\n"),
                  before + form.list + " NIL NIL NIL NIL)");
    }
}

TEST(EnvelopeAddresses, EveryAddressOfFromSenderAndReplyTo) {
    const std::string from = "((NIL NIL \"ann\" \"x.org\") (\"Bob, B.\" NIL \"bob\" \"y.org\"))";
    // Reply-To naming no one is taken to be From as an absent one is. The
    // folded To ends the header: an indented body line is no part of it.
    EXPECT_EQ(EnvelopeOf("From: ann@x.org, \"Bob, B.\" <bob@y.org>\n"
                         "Reply-To: \n"
                         "To: carol@example.org,\n",
                         "  dave@example.org\n"),
              "(NIL NIL " + from + " " + from + " " + from +
                  " ((NIL NIL \"carol\" \"example.org\")) NIL NIL NIL NIL)");
    EXPECT_EQ(EnvelopeOf("From: ann@x.org\n"
                         "X-Sender: one@x.org, two@x.org\n"
                         "Reply-To: Team: r@x.org, s@x.org;\n"),
              "(NIL NIL ((NIL NIL \"ann\" \"x.org\")) ((NIL NIL \"one\" \"x.org\") (NIL NIL \"two\" \"x.org\")) "
              "((NIL NIL \"Team\" NIL) (NIL NIL \"r\" \"x.org\") (NIL NIL \"s\" \"x.org\") (NIL NIL NIL NIL)) "
              "((NIL NIL \"alice\" \"mail.test\")) NIL NIL NIL NIL)");
}

TEST(EnvelopeAddresses, AListCutForRoomStillEndsItsGroup) {
    char buffer[256];
    TextOutput output;
    StartTextOutput(&output, buffer, sizeof buffer);
    EXPECT_EQ(AppendAddressList("Team: a@x.org, b@y.org;", "mail.test", &output, 70), 3);
    EXPECT_EQ(std::string(buffer), "((NIL NIL \"Team\" NIL) (NIL NIL \"a\" \"x.org\") (NIL NIL NIL NIL))");
    StartTextOutput(&output, buffer, sizeof buffer);
    EXPECT_EQ(AppendAddressList("Team: a@x.org;", "mail.test", &output, 30), 0);
    EXPECT_EQ(std::string(buffer), "NIL");
}

}  // namespace
