"""Two connections on one mailbox: what one changes reaches the other's view
of every message, however large the mailbox."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, wait_unlocked  # noqa: E402


def message(subject):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\nHello\r\n\r\n"
            % subject).encode()


class ExpungeViewTest(unittest.TestCase):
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

    def write_mailbox(self, count):
        wait_unlocked(self.alice)
        with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
            f.write(b"".join(message("m%d" % i) for i in range(1, count + 1)))
        for name in os.listdir(self.alice):
            if not name.endswith(".mbx"):
                os.remove(os.path.join(self.alice, name))

    def selected(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        replies = conn.command(b"s0 SELECT INBOX\r\n", b"s0")
        self.assertTrue(replies[-1].startswith(b"s0 OK"), replies)
        return conn

    def uid_of(self, conn, number):
        replies = conn.command(b"u1 FETCH %d UID\r\n" % number, b"u1")
        return int(re.search(rb"UID (\d+)", replies[0]).group(1))

    def uids(self, conn):
        replies = conn.command(b"u2 FETCH 1:* UID\r\n", b"u2")
        return [int(m.group(1)) for m in (re.search(rb"UID (\d+)", r) for r in replies) if m]

    def test_removals_elsewhere_keep_numbers_until_noop_reports_them(self):
        self.write_mailbox(6)
        first, second = self.selected(), self.selected()
        uids = self.uids(second)
        first.command(b"d1 STORE 2,4:5 +FLAGS.SILENT (\\Deleted)\r\n", b"d1")
        self.assertEqual(first.command(b"d2 EXPUNGE\r\n", b"d2")[:-1],
                         [b"* 2 EXPUNGE\r\n", b"* 3 EXPUNGE\r\n", b"* 3 EXPUNGE\r\n"])

        # FETCH by number still addresses what the second connection was told;
        # a removed message gets nothing and the command says so, and \\Seen
        # marks land on the right message.
        gone = b"NO Some of the requested messages no longer exist\r\n"
        self.assertEqual(second.command(b"r1 FETCH 1:* UID\r\n", b"r1"),
                         [b"* 1 FETCH (UID %d)\r\n" % uids[0], b"* 3 FETCH (UID %d)\r\n" % uids[2],
                          b"* 6 FETCH (UID %d)\r\n" % uids[5], b"r1 " + gone])
        self.assertEqual(second.command(b"r2 FETCH 2,6 (UID FLAGS)\r\n", b"r2"),
                         [b"* 6 FETCH (UID %d FLAGS ())\r\n" % uids[5], b"r2 " + gone])
        self.assertEqual(second.command(b"r5 FETCH 6 UID\r\n", b"r5")[-1], b"r5 OK FETCH completed\r\n")
        self.assertIn(b"* 3 FETCH (FLAGS (\\SEEN))\r\n", second.command(b"r3 FETCH 3 BODY[]\r\n", b"r3"))
        self.assertEqual(second.command(b"r4 FETCH 3 FLAGS\r\n", b"r4")[0], b"* 3 FETCH (FLAGS (\\SEEN))\r\n")

        # The second connection's numbers still name what it was told: 6 is
        # the last message, 3 the third; 2 is gone and is skipped.
        self.assertEqual(second.command(b"t1 STORE 2:3,6 +FLAGS (\\Flagged)\r\n", b"t1"),
                         [b"* 3 FETCH (FLAGS (\\FLAGGED \\SEEN))\r\n", b"* 6 FETCH (FLAGS (\\FLAGGED))\r\n",
                          b"t1 OK STORE Completed\r\n"])
        flagged = [int(m.group(1)) for m in (re.search(rb"UID (\d+) FLAGS \(\\FLAGGED", r)
                                             for r in first.command(b"f1 FETCH 1:* (UID FLAGS)\r\n", b"f1")) if m]
        self.assertEqual(flagged, [uids[2], uids[5]])
        # No report may come with a FETCH or STORE: the removals wait for NOOP.
        self.assertEqual(second.command(b"t2 STORE 6 -FLAGS (\\Flagged)\r\n", b"t2"),
                         [b"* 6 FETCH (FLAGS ())\r\n", b"t2 OK STORE Completed\r\n"])

        # Mail delivered meanwhile is announced after the removals.
        with open(os.path.join(self.alice, "main.mbx"), "ab") as f:
            f.write(message("late"))
        lines = second.command(b"n1 NOOP\r\n", b"n1")
        self.assertEqual(lines[:4], [b"* 5 EXPUNGE\r\n", b"* 4 EXPUNGE\r\n", b"* 2 EXPUNGE\r\n",
                                     b"* 4 EXISTS\r\n"])
        self.assertEqual(lines[-1], b"n1 OK NOOP completed\r\n")
        self.assertEqual(self.uids(second)[:3], [uids[0], uids[2], uids[5]])
        self.assertEqual(len(self.uids(second)), 4)
        self.assertFalse(any(b"EXPUNGE" in r for r in second.command(b"n2 NOOP\r\n", b"n2")))

    def test_search_partial_and_copy_use_the_clients_numbers(self):
        self.write_mailbox(4)
        first, second = self.selected(), self.selected()
        first.command(b"c0 CREATE other\r\n", b"c0")
        first.command(b"d1 STORE 2 +FLAGS.SILENT (\\Deleted)\r\n", b"d1")
        first.command(b"d2 EXPUNGE\r\n", b"d2")

        self.assertEqual(second.command(b"s1 SEARCH ALL\r\n", b"s1"),
                         [b"* SEARCH 1 3 4\r\n", b"s1 OK SEARCH completed\r\n"])
        self.assertEqual(second.command(b"p1 PARTIAL 2 RFC822 0 5\r\n", b"p1"),
                         [b"p1 NO nosuch message number 2\r\n"])
        self.assertEqual(second.command(b"p2 PARTIAL 4 RFC822.HEADER 47 13\r\n", b"p2"),
                         [b"* 4 FETCH (RFC822.HEADER {13}\r\n", b"Subject: m4\r\n", b")\r\n",
                          b"p2 OK PARTIAL completed\r\n"])
        self.assertEqual(second.command(b"c1 COPY 2:3 other\r\n", b"c1")[-1], b"c1 OK Copy completed\r\n")
        with open(os.path.join(self.alice, "other.mbx"), "rb") as f:
            self.assertEqual(re.findall(rb"Subject: (\w+)", f.read()), [b"m3"])

    def test_mail_another_session_added_has_no_number_until_announced(self):
        # Each command comes from a session told of two messages after another
        # session added a third: no reply names 3 before "* 3 EXISTS" has.
        cases = [
            (b"f1 FETCH 1:* UID\r\n", rb"^\* (\d+) FETCH"),
            (b"f1 UID FETCH 1:* UID\r\n", rb"^\* (\d+) FETCH"),
            (b"f1 SEARCH ALL\r\n", rb"^\* SEARCH ((?:\d+ ?)*)"),
            (b"f1 STORE 1:* +FLAGS (\\Flagged)\r\n", rb"^\* (\d+) FETCH"),
            (b"f1 COPY 1:* newer\r\n", None),
        ]
        for command, pattern in cases:
            with self.subTest(command=command):
                self.write_mailbox(2)
                first, second = self.selected(), self.selected()
                first.command(b"c0 CREATE newer\r\n", b"c0")
                # CREATE looks for changes after its tagged reply: that look
                # ends before the other session adds mail.
                first.command(b"n0 NOOP\r\n", b"n0")
                second.command(b"a1 APPEND INBOX {%d}\r\n" % len(message("m3")), b"a1")
                second.command(message("m3") + b"\r\n", b"a1")
                known = 2
                for line in first.command(command, b"f1"):
                    exists = re.match(rb"^\* (\d+) EXISTS", line)
                    if exists:
                        known = int(exists.group(1))
                    found = re.match(pattern, line) if pattern else None
                    for number in found.group(1).split() if found else []:
                        self.assertLessEqual(int(number), known, line)
                if pattern is None:
                    with open(os.path.join(self.alice, "newer.mbx"), "rb") as f:
                        self.assertEqual(re.findall(rb"Subject: (\w+)", f.read()), [b"m1", b"m2"])
                first.command(b"d0 DELETE newer\r\n", b"d0")

    def test_a_mailbox_rewritten_by_another_program_is_reported_at_noop(self):
        self.write_mailbox(3)
        second = self.selected()
        old = self.uids(second)
        lock = os.path.join(self.alice, "main.~bx")
        with open(lock, "xb") as f:
            f.write(b"imapsd\n")
        try:
            with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
                f.write(message("m1") + message("m3"))
        finally:
            os.remove(lock)
        # The rebuilt index gives new UIDs: every message told of is gone, then two are announced.
        lines = second.command(b"n1 NOOP\r\n", b"n1")
        self.assertEqual(lines[:4], [b"* 3 EXPUNGE\r\n", b"* 2 EXPUNGE\r\n", b"* 1 EXPUNGE\r\n",
                                     b"* 2 EXISTS\r\n"])
        self.assertEqual(lines[-1], b"n1 OK NOOP completed\r\n")
        new = self.uids(second)
        self.assertEqual(len(new), 2)
        self.assertTrue(min(new) > max(old))

    def test_own_expunge_reports_removals_made_elsewhere_first(self):
        self.write_mailbox(4)
        first, second = self.selected(), self.selected()
        first.command(b"d1 STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", b"d1")
        first.command(b"d2 EXPUNGE\r\n", b"d2")
        second.command(b"d3 STORE 4 +FLAGS.SILENT (\\Deleted)\r\n", b"d3")
        self.assertEqual(second.command(b"d4 EXPUNGE\r\n", b"d4")[:3],
                         [b"* 1 EXPUNGE\r\n", b"* 3 EXPUNGE\r\n", b"d4 OK Expunge completed\r\n"])

    def test_changes_beyond_the_thousandth_message_are_reported(self):
        self.write_mailbox(1600)
        first, second = self.selected(), self.selected()
        uid = self.uid_of(second, 1500)
        self.assertEqual(second.command(b"n0 NOOP\r\n", b"n0"), [b"n0 OK NOOP completed\r\n"])

        first.command(b"t1 STORE 1500 +FLAGS.SILENT (\\Flagged)\r\n", b"t1")
        self.assertEqual(second.command(b"n1 NOOP\r\n", b"n1"),
                         [b"* 1500 FETCH (UID %d FLAGS (\\FLAGGED))\r\n" % uid, b"n1 OK NOOP completed\r\n"])
        self.assertEqual(second.command(b"n2 NOOP\r\n", b"n2"), [b"n2 OK NOOP completed\r\n"])

        # A silent STORE still tells of a change another connection made.
        first.command(b"t2 STORE 1200 +FLAGS.SILENT (\\Answered)\r\n", b"t2")
        self.assertEqual(second.command(b"t3 STORE 1200 +FLAGS.SILENT (\\Seen)\r\n", b"t3"),
                         [b"* 1200 FETCH (FLAGS (\\ANSWERED \\SEEN))\r\n", b"t3 OK STORE Completed\r\n"])
        self.assertEqual(second.command(b"t4 STORE 1200 +FLAGS.SILENT (\\Seen)\r\n", b"t4"),
                         [b"t4 OK STORE Completed\r\n"])

        # Reading message 1300 marks it seen once; the mark is not repeated or reported back.
        self.assertEqual(second.command(b"f1 FETCH 1300 BODY[]\r\n", b"f1")[-2:],
                         [b"* 1300 FETCH (FLAGS (\\SEEN))\r\n", b"f1 OK FETCH completed\r\n"])
        self.assertFalse(any(b"SEEN" in r for r in second.command(b"f2 FETCH 1300 BODY[]\r\n", b"f2")))
        self.assertEqual(second.command(b"n3 NOOP\r\n", b"n3"), [b"n3 OK NOOP completed\r\n"])


if __name__ == "__main__":
    unittest.main()
