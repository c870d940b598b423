"""STORE, EXPUNGE and CLOSE over the wire: exact replies, what the files keep,
and a second connection's changes."""

import imaplib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, wait_unlocked  # noqa: E402


def message(subject, headers=""):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n%s\r\nHello\r\n\r\n"
            % (subject, headers)).encode()


class StoreExpungeTest(unittest.TestCase):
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
        self.messages = [message("m%d" % i, "Status: O\r\n" if i == 4 else "") for i in range(1, 6)]
        wait_unlocked(self.alice)
        with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
            f.write(b"".join(self.messages))
        for name in os.listdir(self.alice):
            if not name.endswith(".mbx"):
                os.remove(os.path.join(self.alice, name))

    def raw(self, select=b"SELECT INBOX"):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        if select:
            replies = conn.command(b"s0 " + select + b"\r\n", b"s0")
            self.assertTrue(replies[-1].startswith(b"s0 OK"), replies)
            self.validity = [r for r in replies if b"UIDVALIDITY" in r]
        return conn

    def uids_and_flags(self, conn):
        replies = conn.command(b"f1 FETCH 1:* (UID FLAGS)\r\n", b"f1")
        return [(int(m.group(1)), m.group(2)) for m in
                (re.search(rb"UID (\d+) FLAGS \(([^)]*)\)", r) for r in replies) if m]

    def test_store_modes_and_replies(self):
        conn = self.raw()
        cases = [
            (b"STORE 1 +FLAGS (\\Deleted)", [b"* 1 FETCH (FLAGS (\\DELETED))\r\n"]),
            (b"STORE 1 -FLAGS (\\Deleted)", [b"* 1 FETCH (FLAGS ())\r\n"]),
            (b"STORE 1:2 FLAGS (\\Seen \\flagged)",
             [b"* 1 FETCH (FLAGS (\\FLAGGED \\SEEN))\r\n", b"* 2 FETCH (FLAGS (\\FLAGGED \\SEEN))\r\n"]),
            (b"STORE 2 +FLAGS.SILENT (\\Answered)", []),
            (b"STORE 2 flags \\Draft", [b"* 2 FETCH (FLAGS (\\DRAFT))\r\n"]),
            (b"STORE 2,4 +FLAGS (\\Recent keyword \\Attached)",
             [b"* 2 FETCH (FLAGS (\\DRAFT))\r\n", b"* 4 FETCH (FLAGS ())\r\n"]),
            (b"STORE 1 FLAGS ()", [b"* 1 FETCH (FLAGS ())\r\n"]),
            (b"STORE 9 +FLAGS (\\Seen)", []),
        ]
        for command, untagged in cases:
            self.assertEqual(conn.command(b"t1 " + command + b"\r\n", b"t1"),
                             untagged + [b"t1 OK STORE Completed\r\n"], command)
        errors = [
            (b"STORE 1 XFLAGS (\\Seen)", b"t2 BAD invalid STORE syntax \"XFLAGS (\\Seen)\"\r\n"),
            (b"STORE x +FLAGS (\\Seen)", b"t2 BAD invalid STORE syntax\r\n"),
            (b"STORE 1 +FLAGS (\\Seen", b"t2 BAD invalid STORE syntax\r\n"),
            (b"STORE 1", b"t2 BAD invalid STORE syntax\r\n"),
            (b"STORE 1 +FLAGS", b"t2 BAD invalid STORE syntax\r\n"),
        ]
        for command, reply in errors:
            self.assertEqual(conn.command(b"t2 " + command + b"\r\n", b"t2"), [reply], command)
        self.assertEqual([f for _, f in self.uids_and_flags(conn)], [b"", b"\\DRAFT", b"", b"", b""])

    def test_silent_store_still_reports_another_connections_change(self):
        first = self.raw()
        second = self.raw()
        self.assertEqual(second.command(b"t1 STORE 3 +FLAGS.SILENT (\\Flagged)\r\n", b"t1"),
                         [b"t1 OK STORE Completed\r\n"])
        self.assertEqual(first.command(b"t2 STORE 3 +FLAGS.SILENT (\\Seen)\r\n", b"t2"),
                         [b"* 3 FETCH (FLAGS (\\FLAGGED \\SEEN))\r\n", b"t2 OK STORE Completed\r\n"])
        self.assertEqual(first.command(b"t3 STORE 3 +FLAGS.SILENT (\\Seen)\r\n", b"t3"),
                         [b"t3 OK STORE Completed\r\n"])

    def test_expunge_keeps_uids_flags_and_uidvalidity(self):
        conn = self.raw()
        before = self.uids_and_flags(conn)
        validity = self.validity
        conn.command(b"t1 STORE 4 +FLAGS.SILENT (\\Seen)\r\n", b"t1")
        conn.command(b"t2 STORE 2:3 +FLAGS.SILENT (\\Deleted)\r\n", b"t2")
        self.assertEqual(conn.command(b"e1 EXPUNGE\r\n", b"e1"),
                         [b"* 2 EXPUNGE\r\n", b"* 2 EXPUNGE\r\n", b"e1 OK Expunge completed\r\n"])
        self.assertEqual(self.uids_and_flags(conn),
                         [(before[0][0], b""), (before[3][0], b"\\SEEN"), (before[4][0], b"")])
        with open(os.path.join(self.alice, "main.mbx"), "rb") as f:
            stored = f.read()
        self.assertEqual(stored, self.messages[0] + self.messages[3].replace(b"Status: O", b"Status: R")
                         + self.messages[4])
        self.assertEqual(conn.command(b"e2 EXPUNGE\r\n", b"e2"), [b"e2 OK Expunge completed\r\n"])
        # UIDVALIDITY is that of the index the UIDs came from.
        other = self.raw()
        self.assertEqual(self.validity, validity)
        self.assertEqual(self.uids_and_flags(other), self.uids_and_flags(conn))
        self.assertEqual(sorted(n for n in os.listdir(self.alice)), ["main.mbx", "main.uid"])

    def test_close_removes_without_responses_and_examine_removes_nothing(self):
        conn = self.raw(b"EXAMINE INBOX")
        self.assertEqual(conn.command(b"t1 STORE 1 +FLAGS (\\Deleted)\r\n", b"t1"),
                         [b"t1 NO Can't write to READ-ONLY Mailbox\r\n"])
        writer = self.raw()
        writer.command(b"t2 STORE 1:2 +FLAGS.SILENT (\\Deleted)\r\n", b"t2")
        self.assertEqual(conn.command(b"e1 EXPUNGE\r\n", b"e1")[-1], b"e1 OK Expunge completed\r\n")
        # The other connection's flags reach this one as unsolicited FETCH lines first.
        self.assertEqual(conn.command(b"c1 CLOSE\r\n", b"c1")[-1],
                         b"c1 OK Close completed, now in authenticated state\r\n")
        with open(os.path.join(self.alice, "main.mbx"), "rb") as f:
            self.assertEqual(f.read(), b"".join(self.messages))
        self.assertEqual(writer.command(b"c2 CLOSE\r\n", b"c2"),
                         [b"c2 OK Close completed, now in authenticated state\r\n"])
        self.assertEqual(writer.command(b"c3 CHECK\r\n", b"c3"), [b"c3 BAD unknown command\r\n"])
        with open(os.path.join(self.alice, "main.mbx"), "rb") as f:
            self.assertEqual(f.read(), b"".join(self.messages[2:]))

    def test_client_library_store_and_expunge(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login("alice", USERS["alice"][0])
        self.assertEqual(imap.select("INBOX"), ("OK", [b"5"]))
        typ, data = imap.store("1,5", "+FLAGS", "(\\Deleted)")
        self.assertEqual(typ, "OK")
        self.assertEqual(imap.expunge(), ("OK", [b"1", b"4"]))
        self.assertEqual(imap.select("INBOX"), ("OK", [b"3"]))


if __name__ == "__main__":
    unittest.main()
