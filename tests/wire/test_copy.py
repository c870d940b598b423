"""COPY over the wire: new UIDs in the target, X-UIDL lines rewritten, flags
and internal dates kept, and the refusals."""

import imaplib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


def message(subject, headers="", body="Hello\r\n"):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n%s\r\n%s\r\n"
            % (subject, headers, body)).encode()


class CopyTest(unittest.TestCase):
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

    def setUp(self):
        for name in os.listdir(self.alice):
            os.remove(os.path.join(self.alice, name))
        self.source = [message("s1", "X-UIDL: 3\r\n", "X-UIDL: 99 stays in the body\r\n"),
                       message("s2"), message("s3", "x-uidl:  old\r\n"), message("s4")]
        self.write("main.mbx", b"".join(self.source))
        # An X-UIDL of 10 gives the target's only message UID 10 and lastUid 10.
        self.write("work.mbx", message("w1", "X-UIDL: 10\r\n"))

    def write(self, name, data):
        with open(os.path.join(self.alice, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.alice, name), "rb") as f:
            return f.read()

    def raw(self, select=b"SELECT INBOX"):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        replies = conn.command(b"s0 " + select + b"\r\n", b"s0")
        self.assertTrue(replies[-1].startswith(b"s0 OK"), replies)
        return conn

    def listing(self, conn):
        """(uid, flags, internal date) of every message."""
        replies = conn.command(b"f1 FETCH 1:* (UID FLAGS INTERNALDATE)\r\n", b"f1")
        found = []
        for r in replies:
            m = re.search(rb"UID (\d+) FLAGS \(([^)]*)\) INTERNALDATE (\"[^\"]*\")", r)
            if m:
                found.append((int(m.group(1)), m.group(2), m.group(3)))
        return found

    def test_copy_gives_new_uids_and_rewrites_x_uidl(self):
        conn = self.raw()
        conn.command(b"t1 STORE 1 +FLAGS.SILENT (\\Seen \\Flagged)\r\n", b"t1")
        conn.command(b"t2 STORE 3 +FLAGS.SILENT (\\Deleted)\r\n", b"t2")
        source = self.listing(conn)
        self.assertEqual(conn.command(b"c1 COPY 1:3 work\r\n", b"c1"), [b"c1 OK Copy completed\r\n"])

        target = self.raw(b"SELECT work")
        copied = self.listing(target)
        self.assertEqual([uid for uid, _, _ in copied], [10, 11, 12, 13])
        self.assertEqual([(f, d) for _, f, d in copied[1:]], [(f, d) for _, f, d in source[:3]])
        stored = self.read("work.mbx")
        self.assertEqual(stored, message("w1", "X-UIDL: 10\r\n")
                         + message("s1", "X-UIDL: 11\r\n", "X-UIDL: 99 stays in the body\r\n")
                         + self.source[1] + message("s3", "X-UIDL: 13\r\n"))
        # The source is untouched.
        self.assertEqual(self.read("main.mbx"), b"".join(self.source))

    def test_long_header_lines_are_taken_in_pieces(self):
        # The header test sees a long line in pieces of 2047 bytes: an X-UIDL
        # that begins a later piece is text, and a long X-UIDL line goes whole.
        padded = "X-Pad: " + "a" * 2040 + "X-UIDL: 77\r\n"
        long_uidl = "X-UIDL: 5" + " " * 3000 + "tail\r\n"
        self.write("main.mbx", message("p1", padded + long_uidl))
        conn = self.raw()
        self.assertEqual(conn.command(b"c1 COPY 1 work\r\n", b"c1"), [b"c1 OK Copy completed\r\n"])
        self.assertEqual(self.read("work.mbx"), message("w1", "X-UIDL: 10\r\n")
                         + message("p1", padded + "X-UIDL: 11\r\n"))

    def test_copy_onto_the_selected_mailbox(self):
        conn = self.raw()
        before = self.listing(conn)
        self.assertEqual(conn.command(b"c1 COPY 2,4 INBOX\r\n", b"c1")[-1], b"c1 OK Copy completed\r\n")
        conn.command(b"n1 NOOP\r\n", b"n1")
        after = self.listing(conn)
        self.assertEqual(after[:4], before)
        self.assertEqual([uid for uid, _, _ in after[4:]], [before[-1][0] + 1, before[-1][0] + 2])
        self.assertEqual(self.read("main.mbx"), b"".join(self.source) + self.source[1] + self.source[3])

    def test_refusals(self):
        conn = self.raw(b"EXAMINE INBOX")
        cases = [
            (b"COPY 1 nothere", b"NO [TRYCREATE] Mailbox \""),
            (b"COPY 1 ORVEXPUB.staff", b"NO Can't copy to READ-ONLY Mailbox\r\n"),
            (b"COPY 1 #news.comp", b"NO Can't copy to READ-ONLY Mailbox\r\n"),
            (b"COPY 1 ../bob/main", b"NO Error Accessing Destination Mailbox\r\n"),
            (b"COPY x work", b"BAD Invalid COPY syntax\r\n"),
            (b"COPY 1", b"BAD Invalid COPY syntax\r\n"),
            (b"COPY 7:9 work", b"NO Copy failed\r\n"),
        ]
        for command, reply in cases:
            replies = conn.command(b"c1 " + command + b"\r\n", b"c1")
            self.assertEqual(len(replies), 1, replies)
            self.assertTrue(replies[0].startswith(b"c1 " + reply), (command, replies))
        self.assertEqual(self.read("work.mbx"), message("w1", "X-UIDL: 10\r\n"))
        # A read-only selection may still be copied from.
        self.assertEqual(conn.command(b"c2 COPY 4 work\r\n", b"c2"), [b"c2 OK Copy completed\r\n"])

    def test_client_library_copy(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login("alice", USERS["alice"][0])
        imap.select("INBOX")
        self.assertEqual(imap.copy("1:2", "work")[0], "OK")
        self.assertEqual(imap.select("work"), ("OK", [b"3"]))


if __name__ == "__main__":
    unittest.main()
