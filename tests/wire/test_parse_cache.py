"""Kept ENVELOPE and BODYSTRUCTURE texts over the wire: after the mailbox file
changed under them (an EXPUNGE rewrite, mail appended by another program, a
rewrite by another program), a later session, in the same server process or a
new one that reads the cache file beside the index, gets the bytes a fresh
parse of the file gives."""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, deliver_under_lock, wait_unlocked  # noqa: E402

SEPARATOR = b"From joe@example.com Mon Dec 21 09:00:00 2026\r\n"
ITEMS = b"(ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (SUBJECT)])"


def plain(subject):
    return (SEPARATOR + b"From: joe@example.com\r\nTo: alice@wire.example\r\nSubject: " + subject +
            b"\r\n\r\nHello\r\n\r\n")


def mixed(subject):
    return (SEPARATOR + b"From: joe@example.com\r\nSubject: " + subject +
            b"\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n"
            b"\r\none\r\n--b1\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            b"JVBERi0xLjQK\r\n--b1--\r\n\r\n")


# Messages of one length each, so that one moved into another's place has its offset and length.
MESSAGES = [plain(b"first"), plain(b"other"), mixed(b"third"), plain(b"forth")]


def appears(path, seconds=10):
    # The file is written once the reply is out.
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.01)
    return os.path.exists(path)


def settle():
    # Texts are kept only for a file left alone for 100 ms.
    time.sleep(0.25)


class ParseCacheTest(unittest.TestCase):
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
        wait_unlocked(self.alice)
        for name in os.listdir(self.alice):
            os.remove(os.path.join(self.alice, name))
        self.inbox = os.path.join(self.alice, "main.mbx")
        with open(self.inbox, "wb") as f:
            f.write(b"".join(MESSAGES))

    def session(self, server=None, mailbox=b"INBOX"):
        conn = (server or self.server).connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        replies = conn.command(b"s1 SELECT " + mailbox + b"\r\n", b"s1")
        self.assertTrue(replies[-1].startswith(b"s1 OK"), replies)
        return conn

    def fetch(self, server=None, mailbox=b"INBOX"):
        replies = self.session(server, mailbox).command(b"f1 FETCH 1:* " + ITEMS + b"\r\n", b"f1")
        self.assertEqual(replies[-1], b"f1 OK FETCH completed\r\n")
        return replies[:-1]

    def fresh(self):
        """The answer of a parse of the mailbox file as it is now: a copy under a name never fetched."""
        wait_unlocked(self.alice)
        name = "fresh%d" % time.monotonic_ns()
        shutil.copyfile(self.inbox, os.path.join(self.alice, name + ".mbx"))
        return self.fetch(mailbox=name.encode())

    def rewrite_in_place(self):
        # Another program's edit of one subject, the file's length and its end unchanged.
        with open(self.inbox, "r+b") as f:
            data = f.read()
            f.seek(data.index(b"forth"))
            f.write(b"FORTH")

    def replace_reordered(self):
        # Another program's rewrite into a new file, the messages in another order.
        with open(self.inbox + ".new", "wb") as f:
            f.write(b"".join([MESSAGES[1], MESSAGES[0]] + MESSAGES[2:]))
        os.rename(self.inbox + ".new", self.inbox)

    def expunge_first(self):
        conn = self.session()
        conn.command(b"x1 STORE 1 +FLAGS (\\Deleted)\r\n", b"x1")
        self.assertEqual(conn.command(b"x2 EXPUNGE\r\n", b"x2")[-1], b"x2 OK Expunge completed\r\n")
        wait_unlocked(self.alice)

    def changes(self):
        return [
            ("EXPUNGE", self.expunge_first),
            ("outside append", lambda: deliver_under_lock(self.inbox, plain(b"added"))),
            ("outside rewrite in place", self.rewrite_in_place),
            ("outside replacement", self.replace_reordered),
        ]

    def test_a_later_session_gets_a_fresh_parse_after_a_change(self):
        for name, change in self.changes():
            with self.subTest(name):
                self.setUp()
                settle()
                before = self.fetch()
                # Kept by now: the same session's answer again, and another's.
                self.assertEqual(self.fetch(), before)
                change()
                settle()
                expected = self.fresh()
                self.assertEqual(self.fetch(), expected)
                self.assertEqual(self.fetch(), expected)

    def test_a_new_process_reads_the_cache_file_only_while_it_holds(self):
        settle()
        before = self.fetch()
        self.assertTrue(appears(os.path.join(self.alice, "main.cch")))
        self.assertEqual(os.stat(os.path.join(self.alice, "main.cch")).st_mode & 0o777,
                         os.stat(os.path.join(self.alice, "main.uid")).st_mode & 0o777)
        for name, change in [("unchanged", lambda: None)] + self.changes():
            with self.subTest(name):
                change()
                settle()
                expected = self.fresh()
                # A second process on the same mail holds nothing the file does not give it.
                second = OrvexServer(top_directory=self.server.top_directory).start()
                try:
                    self.assertEqual(self.fetch(second), expected)
                finally:
                    second.stop()
                if name == "unchanged":
                    self.assertEqual(expected, before)

    def test_delete_and_rename_take_the_cache_file_along(self):
        settle()
        self.fetch()
        conn = self.session()
        self.assertTrue(conn.command(b"c1 CREATE box\r\n", b"c1")[-1].startswith(b"c1 OK"))
        with open(os.path.join(self.alice, "box.mbx"), "wb") as f:
            f.write(b"".join(MESSAGES))
        settle()
        self.fetch(mailbox=b"box")
        self.assertTrue(appears(os.path.join(self.alice, "box.cch")))
        self.assertTrue(conn.command(b"r1 RENAME box moved\r\n", b"r1")[-1].startswith(b"r1 OK"))
        self.assertFalse(os.path.exists(os.path.join(self.alice, "box.cch")))
        self.assertTrue(os.path.exists(os.path.join(self.alice, "moved.cch")))
        self.assertTrue(conn.command(b"d1 DELETE moved\r\n", b"d1")[-1].startswith(b"d1 OK"))
        self.assertFalse(os.path.exists(os.path.join(self.alice, "moved.cch")))
        # A mailbox made again under the old name starts without the old texts.
        with open(os.path.join(self.alice, "box.mbx"), "wb") as f:
            f.write(b"".join(reversed(MESSAGES)))
        settle()
        self.assertEqual(self.fetch(mailbox=b"box"), self.fresh_of("box"))

    def fresh_of(self, name):
        wait_unlocked(self.alice)
        copy = "fresh%d" % time.monotonic_ns()
        shutil.copyfile(os.path.join(self.alice, name + ".mbx"), os.path.join(self.alice, copy + ".mbx"))
        return self.fetch(mailbox=copy.encode())


if __name__ == "__main__":
    unittest.main()
