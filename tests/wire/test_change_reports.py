"""Mail delivered behind the server's back shows up at the next NOOP of a
connection that has the mailbox selected, without renumbering the old mail."""

import os
import re
import time
import unittest

from tests.wire.orvex_fixture import HOST_NAME, USERS, OrvexServer, deliver_under_lock

SEPARATOR = b"From sender@example.org Mon Dec 21 10:00:00 2026\r\n"


def message(subject, status=b""):
    return SEPARATOR + b"Subject: " + subject + b"\r\n" + status + b"\r\nbody\r\n\r\n"


def uid_of(fetch_line):
    return int(re.search(rb"UID (\d+)", fetch_line).group(1))


class ChangeReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()
        show = cls.server.orvexctl("user", "show", "alice", "--host", HOST_NAME)
        cls.maildir = re.search(r"^maildir: (.*)$", show, re.M).group(1)
        os.makedirs(cls.maildir, exist_ok=True)
        cls.mailbox = os.path.join(cls.maildir, "main.mbx")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def deliver(self, data):
        deliver_under_lock(self.mailbox, data)

    def test_outside_delivery_is_reported_and_old_uids_stay(self):
        with open(self.mailbox, "wb") as f:
            f.write(message(b"one", b"Status: RO\r\n") + message(b"two"))
        conn = self.server.connect()
        self.addCleanup(conn.close)
        conn.command(b"a LOGIN alice %s\r\n" % USERS["alice"][0].encode(), b"a")
        conn.command(b"b SELECT INBOX\r\n", b"b")
        before = conn.command(b"c FETCH 1:2 (UID FLAGS INTERNALDATE)\r\n", b"c")[:-1]

        self.assertEqual(conn.command(b"d NOOP\r\n", b"d"), [b"d OK NOOP completed\r\n"])
        # Recent means indexed after the last selection, in whole seconds.
        time.sleep(1.1)
        self.deliver(message(b"three"))
        lines = conn.command(b"e NOOP\r\n", b"e")
        self.assertEqual(lines[0], b"* 3 EXISTS\r\n")
        # The count tells the new message; no message the client holds changed.
        self.assertEqual(lines[1], b"* 1 RECENT\r\n")
        self.assertEqual(lines[2], b"* OK [UNSEEN 2] Message 2 is the first unseen message\r\n")
        self.assertRegex(lines[3], rb"^\* OK \[UIDVALIDITY \d+\] UIDs valid\r\n$")
        self.assertEqual(lines[4], b"e OK NOOP completed\r\n")
        self.assertEqual(len(lines), 5)
        new_uid = uid_of(conn.command(b"e2 FETCH 3 (UID)\r\n", b"e2")[0])

        after = conn.command(b"f FETCH 1:2 (UID FLAGS INTERNALDATE)\r\n", b"f")[:-1]
        self.assertEqual(after, before)
        self.assertGreater(new_uid, max(uid_of(line) for line in after))
        # A quiet mailbox reports nothing more.
        self.assertEqual(conn.command(b"g NOOP\r\n", b"g"), [b"g OK NOOP completed\r\n"])

    def test_empty_mailbox_without_index_gets_one_and_no_waits(self):
        open(os.path.join(self.maildir, "empty.mbx"), "wb").close()
        conn = self.server.connect()
        self.addCleanup(conn.close)
        conn.command(b"a LOGIN alice %s\r\n" % USERS["alice"][0].encode(), b"a")
        started = time.monotonic()
        lines = conn.command(b"b SELECT empty\r\n", b"b")
        self.assertEqual(conn.command(b"c NOOP\r\n", b"c"), [b"c OK NOOP completed\r\n"])
        # Each open of a missing index would wait out seconds of retries.
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertIn(b"* 0 EXISTS\r\n", lines)
        self.assertNotIn(b"* OK [UIDVALIDITY 0] UIDs valid\r\n", lines)
        self.assertTrue(os.path.exists(os.path.join(self.maildir, "empty.uid")))


if __name__ == "__main__":
    unittest.main()
