"""SEARCH, UID SEARCH and the UID command over the wire, on mailbox files
written straight into the user's mail directory and indexed at SELECT."""

import os
import random
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402
from test_select import READY  # noqa: E402

SEPARATOR = "From joe@example.com Mon Dec 21 09:00:00 2026\r\n"


def message(headers, body):
    return (SEPARATOR + "".join(h + "\r\n" for h in headers) + "\r\n" + body + "\r\n").encode()


# 1: plain text with a To field; 2: an image whose body holds "apple" too;
# 3: no To field, the only one with "banana".
CORPUS = [
    message(["From: joe@example.com", "To: alice@wire.example", "Subject: first",
             "Content-Type: text/plain; charset=us-ascii"], "common apple"),
    message(["From: joe@example.com", "To: bob@wire.example", "Subject: picture",
             "Content-Type: image/gif"], "apple GIF89a"),
    message(["From: joe@example.com", "Subject: third"], "banana only here"),
]


def today():
    return time.strftime("%d-%b-%Y", time.localtime()).lstrip("0")


class SearchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(cls.alice)

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def mailbox(self, name, messages):
        for suffix in (".mbx", ".uid"):
            path = os.path.join(self.alice, name + suffix)
            if os.path.exists(path):
                os.remove(path)
        with open(os.path.join(self.alice, name + ".mbx"), "wb") as f:
            f.write(b"".join(messages))

    def send(self, conn, data, tag=b"t"):
        """Sends data a piece at a time, each literal when the server asks for it."""
        pieces = re.split(rb"(?<=\})\r\n", data)
        for piece in pieces[:-1]:
            self.assertEqual(conn.command(piece + b"\r\n", tag)[-1], READY, piece)
        return conn.command(pieces[-1], tag)

    def login(self, select=b"SELECT INBOX"):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        replies = conn.command(b"s0 " + select + b"\r\n", b"s0")
        self.assertTrue(replies[-1].startswith(b"s0 OK"), replies)
        return conn

    def uids(self, conn):
        replies = conn.command(b"f FETCH 1:* UID\r\n", b"f")
        return [int(m.group(1)) for m in (re.search(rb"UID (\d+)", r) for r in replies[:-1]) if m]

    def test_keys_and_replies(self):
        self.mailbox("main", CORPUS)
        conn = self.login()
        uids = self.uids(conn)
        done = b"t OK SEARCH completed\r\n"
        self.assertEqual(conn.command(b"t STORE 1 +FLAGS.SILENT (\\Seen)\r\n", b"t"), [b"t OK STORE Completed\r\n"])
        cases = [
            (b"SEARCH", [b"t BAD Invalid Search syntax\r\n"]),
            (b"SEARCH ", [b"* SEARCH 1 2 3\r\n", done]),
            (b"SEARCH ALL", [b"* SEARCH 1 2 3\r\n", done]),
            # ALL is a key like any other.
            (b"SEARCH ALL SEEN", [b"* SEARCH 1\r\n", done]),
            (b"SEARCH SINCE " + today().encode(), [b"* SEARCH 1 2 3\r\n", done]),
            # Nothing matched: a SEARCH line of no numbers.
            (b"SEARCH BEFORE " + today().encode(), [b"* SEARCH\r\n", done]),
            (b"SEARCH UNSEEN", [b"* SEARCH 2 3\r\n", done]),
            (b"SEARCH NOT SEEN", [b"* SEARCH 2 3\r\n", done]),
            (b"SEARCH NOT UNSEEN", [b"* SEARCH 1\r\n", done]),
            (b"SEARCH NOT KEYWORD x", [b"* SEARCH 1 2 3\r\n", done]),
            # A field's value is searched, not its name.
            (b'SEARCH TO "to"', [b"* SEARCH\r\n", done]),
            (b'SEARCH FROM "fr"', [b"* SEARCH\r\n", done]),
            (b'SEARCH TO "wire"', [b"* SEARCH 1 2\r\n", done]),
            (b"SEARCH BODY apple", [b"* SEARCH 1\r\n", done]),
            # The image's content is not searched, so NOT holds for it.
            (b"SEARCH NOT BODY apple", [b"* SEARCH 2 3\r\n", done]),
            # Only the third message holds the word; the first one's text ends at the next message.
            (b"SEARCH NOT BODY banana", [b"* SEARCH 1 2\r\n", done]),
            (b"SEARCH CHARSET UTF-8 TEXT x", [b"t NO [BADCHARSET (US-ASCII)] can't search that character set\r\n"]),
            (b"UID SEARCH CHARSET ISO-8859-1 ALL",
             [b"t NO [BADCHARSET (US-ASCII)] can't search that character set\r\n"]),
            (b"SEARCH CHARSET US-ASCII", [b"* SEARCH 1 2 3\r\n", done]),
            (b"SEARCH CHARSET us-ascii OR SUBJECT third 1", [b"* SEARCH 1 3\r\n", done]),
            (b"SEARCH OR SEEN", [b"t BAD search arguments invalid\r\n"]),
            # A key's string may come as a literal.
            (b"SEARCH BODY {5}\r\napple", [b"* SEARCH 1\r\n", done]),
            (b"UID SEARCH UNSEEN", [b"* SEARCH %d %d\r\n" % (uids[1], uids[2]), b"t OK UID command completed\r\n"]),
            (b"UID SEARCH DRAFT", [b"* SEARCH\r\n", b"t OK UID command completed\r\n"]),
            (b"UID SEARCH FOO", [b"t BAD uid search arguments invalid\r\n"]),
        ]
        for command, expected in cases:
            self.assertEqual(self.send(conn, b"t " + command + b"\r\n"), expected, command)

    def test_text_parts_of_multipart_messages(self):
        def multipart(kind, parts):
            body = "".join("--b7\r\n%s\r\n\r\n%s\r\n" % (headers, text) for headers, text in parts) + "--b7--"
            return message(["Subject: " + kind, 'Content-Type: multipart/%s; boundary="b7"' % kind], body)
        self.mailbox("main", [
            multipart("alternative", [("Content-Type: text/plain", "the quince list"),
                                      ("Content-Type: text/html", "<p>the quince list</p>")]),
            multipart("mixed", [("Content-Type: text/plain", "see the file"),
                                ('Content-Type: application/octet-stream; name="quince.bin"\r\n'
                                 "Content-Transfer-Encoding: base64", "cXVpbmNl")]),
            multipart("mixed", [("Content-Type: text/plain", "nothing here"),
                                ("Content-Type: image/png", "PNG quince")]),
            message(["Subject: alone", "Content-Type: image/png"], "PNG quince"),
        ])
        conn = self.login()
        done = b"t OK SEARCH completed\r\n"
        cases = [
            (b"SEARCH BODY quince", [b"* SEARCH 1 2\r\n", done]),
            (b"SEARCH TEXT QUINCE", [b"* SEARCH 1 2\r\n", done]),
            # NOT holds where the needle is only in an image, in a multipart or alone.
            (b"SEARCH NOT BODY quince", [b"* SEARCH 3 4\r\n", done]),
            (b"SEARCH BODY mixed", [b"* SEARCH\r\n", done]),
            (b"SEARCH TEXT mixed", [b"* SEARCH 2 3\r\n", done]),
        ]
        for command, expected in cases:
            self.assertEqual(conn.command(b"t " + command + b"\r\n", b"t"), expected, command)

    def test_long_keys_are_refused_not_cut(self):
        self.mailbox("main", CORPUS)
        conn = self.login()
        # Cut at 255 characters this would be another search.
        keys = b'OR SUBJECT first SUBJECT "' + b" " * 240 + b'xyz"'
        self.assertEqual(conn.command(b"t SEARCH " + keys + b"\r\n", b"t"), [b"t BAD search arguments invalid\r\n"])
        nested = b"((((((((SEEN))))))))"
        self.assertEqual(conn.command(b"t SEARCH NOT " + nested + b"\r\n", b"t"),
                         [b"* SEARCH 1 2 3\r\n", b"t OK SEARCH completed\r\n"])
        self.assertEqual(conn.command(b"t SEARCH OR DRAFT " + nested + b"\r\n", b"t"),
                         [b"t BAD search arguments invalid\r\n"])

    def test_a_long_result_is_one_line(self):
        count = 1200
        self.mailbox("main", [message(["Subject: n%d" % i], "x") for i in range(count)])
        conn = self.login()
        replies = conn.command(b"t SEARCH ALL\r\n", b"t")
        self.assertEqual(replies[-1], b"t OK SEARCH completed\r\n")
        self.assertEqual(len(replies), 2)
        self.assertGreater(len(replies[0]), 4000)
        self.assertEqual(replies[0], b"* SEARCH " + b" ".join(b"%d" % n for n in range(1, count + 1)) + b"\r\n")

    def test_uid_command(self):
        self.mailbox("main", [message(["Subject: m%d" % i], "body %d" % i) for i in range(1, 10)])
        self.mailbox("other", [])
        conn = self.login()
        # The messages whose UIDs are 3, 5 and 9 stay.
        doomed = [n for n, uid in enumerate(self.uids(conn), 1) if uid not in (3, 5, 9)]
        self.assertEqual(len(doomed), 6)
        kept = [n for n in range(1, 10) if n not in doomed]
        conn.command(b"d STORE %s +FLAGS.SILENT (\\Deleted)\r\n" % ",".join(map(str, doomed)).encode(), b"d")
        self.assertTrue(conn.command(b"e EXPUNGE\r\n", b"e")[-1].startswith(b"e OK"))
        replies = conn.command(b"u UID FETCH 1:* FLAGS\r\n", b"u")
        self.assertEqual(replies[-1], b"u OK UID command completed\r\n")
        fetched = [re.match(rb"\* (\d) FETCH \(FLAGS \(\) UID (\d)\)\r\n$", r) for r in replies[:-1]]
        self.assertTrue(all(fetched), replies)
        self.assertEqual([(int(m.group(1)), int(m.group(2))) for m in fetched], [(1, 3), (2, 5), (3, 9)])

        cases = [
            (b"UID SEARCH ALL", [b"* SEARCH 3 5 9\r\n", b"u OK UID command completed\r\n"]),
            (b"UID SEARCH UID 4:9", [b"* SEARCH 5 9\r\n", b"u OK UID command completed\r\n"]),
            (b"SEARCH UID 5", [b"* SEARCH 2\r\n", b"u OK SEARCH completed\r\n"]),
            (b"UID SEARCH SUBJECT m%d" % kept[1], [b"* SEARCH 5\r\n", b"u OK UID command completed\r\n"]),
            (b"UID EXPUNGE", [b"u BAD unknown UID command\r\n"]),
            (b"UID", [b"u BAD invalid UID syntax\r\n"]),
            # Handed to FETCH, which answers alone.
            (b"UID FETCHX 1 FLAGS", [b"u BAD invalid UID FETCH syntax\r\n"]),
            (b"UID STORE 5 +FLAGS (\\Flagged)",
             [b"* 2 FETCH (FLAGS (\\FLAGGED) UID 5)\r\n", b"u OK UID command completed\r\n"]),
            (b"UID COPY 5:9 other", [b"u OK UID command completed\r\n"]),
        ]
        for command, expected in cases:
            self.assertEqual(conn.command(b"u " + command + b"\r\n", b"u"), expected, command)
        copied = conn.command(b"c STATUS other (MESSAGES)\r\n", b"c")
        self.assertIn(b"(MESSAGES 2)", copied[0])

        reader = self.login(b"EXAMINE INBOX")
        self.assertEqual(reader.command(b"r UID STORE 3 +FLAGS (\\Seen)\r\n", b"r"),
                         [b"* NO Can't write to READ-ONLY Mailbox\r\n", b"r NO UID Command Error\r\n"])
        self.assertEqual(reader.command(b"r UID SEARCH FLAGGED\r\n", b"r"),
                         [b"* SEARCH 5\r\n", b"r OK UID command completed\r\n"])

    def test_any_key_text_gets_one_tagged_reply(self):
        tokens = ["(", ")", "OR", "NOT", "SEEN", "ALL", "UID", "1:*", "2", "*", '"', '"a b"', "SUBJECT",
                  "BODY", "TEXT", "HEADER", "X-Tag", "SINCE", "1-Jan-2020", '"21-Dec-2026"', "LARGER", "10",
                  "KEYWORD", "x", "{3}", "SENTON", "FROM", "TO", "CHARSET", "US-ASCII", "(1,2)", "((("]
        self.mailbox("main", CORPUS)
        conn = self.login()
        rng = random.Random(7)
        for i in range(1000):
            keys = " ".join(rng.choice(tokens) for _ in range(rng.randint(0, 40 if i % 10 else 250)))[:980]
            command = (b"t UID SEARCH " if i % 2 else b"t SEARCH ") + keys.encode() + b"\r\n"
            replies = conn.command(command, b"t")
            # A text that ends in a literal's announcement is sent the literal when asked.
            while replies[-1] == READY:
                replies = replies[:-1] + conn.command(b"abc\r\n", b"t")
            self.assertRegex(replies[-1], rb"^t (OK|NO|BAD) ", command)
            self.assertTrue(all(re.match(rb"\* SEARCH( \d+)*\r\n$", r) for r in replies[:-1]), (command, replies))
        self.assertEqual(conn.command(b"n NOOP\r\n", b"n")[-1], b"n OK NOOP completed\r\n")

    def test_ranges_read_the_same_both_ways(self):
        self.mailbox("main", [message(["Subject: r%d" % i], "body %d" % i) for i in range(1, 7)])
        self.mailbox("other", [])
        conn = self.login()
        uids = self.uids(conn)
        subjects = rb"\* (\d) FETCH \(BODY\[HEADER\.FIELDS \(SUBJECT\)\] \{\d+\}"
        for command, numbers in [(b"FETCH 5:3", [3, 4, 5]), (b"FETCH *:5", [5, 6]), (b"FETCH 9:*", [6]),
                                 (b"UID FETCH %d:%d" % (uids[4], uids[1]), [2, 3, 4, 5])]:
            replies = conn.command(b"f " + command + b" BODY.PEEK[HEADER.FIELDS (SUBJECT)]\r\n", b"f")
            self.assertTrue(replies[-1].startswith(b"f OK"), (command, replies))
            got = [int(m.group(1)) for m in (re.match(subjects, r) for r in replies) if m]
            self.assertEqual(got, numbers, command)
        self.assertEqual(conn.command(b"s STORE 4:2 +FLAGS.SILENT (\\Flagged)\r\n", b"s"),
                         [b"s OK STORE Completed\r\n"])
        self.assertEqual(conn.command(b"u UID STORE *:%d +FLAGS.SILENT (\\Seen)\r\n" % uids[4], b"u"),
                         [b"u OK UID command completed\r\n"])
        cases = [
            (b"SEARCH FLAGGED", b"* SEARCH 2 3 4\r\n"),
            (b"SEARCH SEEN", b"* SEARCH 5 6\r\n"),
            (b"SEARCH 4:2", b"* SEARCH 2 3 4\r\n"),
            (b"SEARCH *:5", b"* SEARCH 5 6\r\n"),
            (b"UID SEARCH UID %d:%d" % (uids[2], uids[0]), b"* SEARCH %d %d %d\r\n" % tuple(uids[:3])),
            (b"UID SEARCH UID *:%d" % uids[4], b"* SEARCH %d %d\r\n" % (uids[4], uids[5])),
        ]
        for command, expected in cases:
            self.assertEqual(conn.command(b"t " + command + b"\r\n", b"t")[0], expected, command)
        self.assertTrue(conn.command(b"c COPY 6:5 other\r\n", b"c")[-1].startswith(b"c OK"))
        copied = conn.command(b"c STATUS other (MESSAGES)\r\n", b"c")
        self.assertIn(b"(MESSAGES 2)", copied[0])

    def test_needs_a_selected_mailbox(self):
        self.mailbox("main", CORPUS)
        conn = self.login(b"NOOP")
        self.assertEqual(conn.command(b"t SEARCH ALL\r\n", b"t"), [b"t BAD unknown command\r\n"])
        self.assertEqual(conn.command(b"t UID SEARCH ALL\r\n", b"t"), [b"t BAD unknown command\r\n"])


if __name__ == "__main__":
    unittest.main()
