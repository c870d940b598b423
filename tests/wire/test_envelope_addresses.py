"""The address fields of ENVELOPE as a real client library parses them: one
message per form an address field takes in mail (names with and without
quotes, comments, routes, groups, several addresses, folded lines), fetched
with imapflow (imapflow_envelope.js), each parsed field compared with what
the message's header says."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import ClientTest  # noqa: E402


def joe(name="Joe"):
    return [{"name": name, "address": "joe@example.com"}]


# subject, the address header lines ("\n" folds one), and the fields imapflow
# should report (name and address of each entry; a group's name comes as an
# entry without address and its end as nothing).
CASES = [
    ("plain name", "To: Bob Builder <bob@example.org>",
     {"to": [{"name": "Bob Builder", "address": "bob@example.org"}]}),
    ("quoted name with comma", 'To: "Builder, Bob" <bob@example.org>',
     {"to": [{"name": "Builder, Bob", "address": "bob@example.org"}]}),
    ("quoted pairs", 'To: "Bob \\"The Builder\\"" <bob@example.org>',
     {"to": [{"name": 'Bob "The Builder"', "address": "bob@example.org"}]}),
    ("eight-bit name", 'To: "B\u00f6b \u00c4" <bob@example.org>',
     {"to": [{"name": "B\u00f6b \u00c4", "address": "bob@example.org"}]}),
    ("encoded word", "To: =?utf-8?q?B=C3=B6b?= <bob@example.org>",
     {"to": [{"name": "B\u00f6b", "address": "bob@example.org"}]}),
    ("comment as name", "To: bob@example.org (Bob Builder)",
     {"to": [{"name": "Bob Builder", "address": "bob@example.org"}]}),
    ("source route", "To: <@relay.org:bob@example.org>",
     {"to": [{"name": "", "address": "bob@example.org"}]}),
    ("bare forms", "To: bob@example.org, <carol@example.org>, dave",
     {"to": [{"name": "", "address": "bob@example.org"}, {"name": "", "address": "carol@example.org"},
             {"name": "", "address": "dave@wire.example"}]}),
    ("group", "To: Team: a@x.org, Ann <b@y.org>;\nCc: undisclosed-recipients:;",
     {"to": [{"name": "Team", "address": ""}, {"name": "", "address": "a@x.org"},
             {"name": "Ann", "address": "b@y.org"}],
      "cc": [{"name": "undisclosed-recipients", "address": ""}]}),
    ("folded", "To: Bob\n Builder <bob@example.org>,\n\t\"Smith, Carol\" <carol@example.org>",
     {"to": [{"name": "Bob Builder", "address": "bob@example.org"},
             {"name": "Smith, Carol", "address": "carol@example.org"}]}),
    ("every originator", 'From: ann@x.org, "Bob, B." <bob@y.org>\nTo: alice@wire.example',
     {"from": [{"name": "", "address": "ann@x.org"}, {"name": "Bob, B.", "address": "bob@y.org"}],
      "sender": [{"name": "", "address": "ann@x.org"}, {"name": "Bob, B.", "address": "bob@y.org"}],
      "replyTo": [{"name": "", "address": "ann@x.org"}, {"name": "Bob, B.", "address": "bob@y.org"}]}),
    ("sender and reply-to",
     "X-Sender: one@x.org, Two <two@x.org>\nReply-To: List: r@x.org;\nTo: alice@wire.example",
     {"from": joe(), "sender": [{"name": "", "address": "one@x.org"}, {"name": "Two", "address": "two@x.org"}],
      "replyTo": [{"name": "List", "address": ""}, {"name": "", "address": "r@x.org"}]}),
]


def stored(subject, header):
    lines = header.replace("\n", "\r\n")
    if not header.startswith("From:"):
        lines = "From: Joe <joe@example.com>\r\n" + lines
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\n%s\r\nSubject: %s\r\n"
            "Date: Mon, 21 Dec 2026 09:00:00 +0000\r\n\r\nHello\r\n\r\n" % (lines, subject)).encode()


class EnvelopeAddressTest(ClientTest):
    mailboxes = {"INBOX": [stored(subject, header) for subject, header, _ in CASES]}

    def test_address_forms_as_imapflow_parses_them(self):
        out = self.run_imapflow(os.path.join(os.path.dirname(__file__), "imapflow_envelope.js"))
        self.assertNotIn("error", out, "%s\n--- conversation ---\n%s"
                         % (out.get("error"), self.proxy.transcript()))
        self.assertEqual([m["subject"] for m in out["messages"]], [subject for subject, _, _ in CASES])
        for (subject, _, expected), message in zip(CASES, out["messages"]):
            with self.subTest(subject):
                self.assertEqual({field: message.get(field) for field in expected}, expected)


if __name__ == "__main__":
    unittest.main()
