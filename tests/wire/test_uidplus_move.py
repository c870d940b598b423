"""UIDPLUS, MOVE, UIDNEXT and APPEND's date-time over the wire, with the
Extensions setting on; and with it off, the replies of before."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


def message(subject):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\nHello\r\n\r\n"
            % subject).encode()


class MailboxCase(unittest.TestCase):
    settings = None

    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(settings=cls.settings).start()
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
        self.write("main.mbx", b"".join(message("s%d" % n) for n in range(1, 6)))
        self.write("work.mbx", message("w1"))

    def write(self, name, data):
        with open(os.path.join(self.alice, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.alice, name), "rb") as f:
            return f.read()

    def login(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        return conn

    def selected(self, name=b"INBOX"):
        conn = self.login()
        replies = conn.command(b"s0 SELECT " + name + b"\r\n", b"s0")
        self.assertTrue(replies[-1].startswith(b"s0 OK"), replies)
        return conn

    def subjects_and_uids(self, conn, name):
        """(uid, subject) of every message of mailbox name, seen by a fresh examine."""
        conn.command(b"e0 EXAMINE " + name + b"\r\n", b"e0")
        replies = conn.command(b"e1 FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n", b"e1")
        text = b"".join(replies)
        return [(int(uid), subject.decode())
                for uid, subject in re.findall(rb"UID (\d+) BODY\[HEADER.FIELDS \(SUBJECT\)\] \{\d+\}\r\n"
                                               rb"Subject: (\w+)", text)]

    def append(self, conn, tag, mailbox, date=b""):
        body = b"Subject: up\r\n\r\nnew\r\n"
        conn.command(b"%s APPEND %s (\\Seen) %s{%d}\r\n" % (tag, mailbox, date, len(body)), b"+")
        return conn.command(body + b"\r\n", tag)


class ExtensionsOn(MailboxCase):
    settings = {"Extensions": ("REG_DWORD", "1")}

    def test_capability_lists_uidplus_and_move(self):
        conn = self.login()
        line = conn.command(b"c1 CAPABILITY\r\n", b"c1")[0]
        # The switch turns on the other extensions too: UIDPLUS and MOVE are among them.
        self.assertTrue(line.startswith(b"* CAPABILITY IMAP4 IMAP4rev1 "), line)
        self.assertTrue({b"UIDPLUS", b"MOVE"} <= set(line.split()), line)

    def test_select_and_examine_predict_the_next_uid(self):
        conn = self.login()
        for word in (b"SELECT", b"EXAMINE"):
            replies = conn.command(b"s1 " + word + b" work\r\n", b"s1")
            self.assertIn(b"* OK [UIDNEXT 3] Predicted next UID\r\n", replies)
        self.append(conn, b"a1", b"work")
        replies = conn.command(b"s2 SELECT work\r\n", b"s2")
        self.assertIn(b"* OK [UIDNEXT 4] Predicted next UID\r\n", replies)

    def test_append_gives_its_uid_and_keeps_the_date(self):
        conn = self.selected(b"work")
        validity = re.search(rb"UIDVALIDITY (\d+)", b"".join(conn.command(b"s1 SELECT work\r\n", b"s1"))).group(1)
        replies = self.append(conn, b"a1", b"work", b'"05-Mar-2021 14:07:09 +0100" ')
        self.assertEqual(replies[-1], b"a1 OK [APPENDUID %s 3] APPEND completed\r\n" % validity)
        replies = conn.command(b"f1 UID FETCH 3 (INTERNALDATE)\r\n", b"f1")
        # The server's zone may differ: the moment is compared, not the text.
        date = re.search(rb'INTERNALDATE "([^"]+)"', b"".join(replies)).group(1).decode()
        from email.utils import parsedate_to_datetime
        import datetime
        shown = datetime.datetime.strptime(date.strip(), "%d-%b-%Y %H:%M:%S %z")
        self.assertEqual(shown, parsedate_to_datetime("Fri, 05 Mar 2021 14:07:09 +0100"))

    def test_append_refuses_an_unreadable_date(self):
        conn = self.login()
        conn.send(b'a1 APPEND work "31-Feb-2021 14:07:09 +0100" {3}\r\n')
        self.assertEqual(conn.read_line(), b"a1 BAD Invalid APPEND syntax\r\n")

    def test_copy_and_uid_copy_say_the_uids(self):
        conn = self.selected()
        validity = re.search(rb"UIDVALIDITY (\d+)",
                             b"".join(conn.command(b"s1 EXAMINE work\r\n", b"s1"))).group(1)
        conn.command(b"s2 SELECT INBOX\r\n", b"s2")
        self.assertEqual(conn.command(b"c1 COPY 1:2,4 work\r\n", b"c1")[-1],
                         b"c1 OK [COPYUID %s 2:3,5 3:5] Copy completed\r\n" % validity)
        self.assertEqual(conn.command(b"c2 UID COPY 6 work\r\n", b"c2")[-1],
                         b"c2 OK [COPYUID %s 6 6] UID command completed\r\n" % validity)

    def test_uid_expunge_takes_only_the_named_deleted_messages(self):
        conn = self.selected()
        conn.command(b"t1 STORE 1:3 +FLAGS.SILENT (\\Deleted)\r\n", b"t1")
        # (UIDs start at 2.) s2 and s3 are deleted and named; s1 is deleted but
        # not named; s4 is named, not deleted.
        replies = conn.command(b"u1 UID EXPUNGE 3:5\r\n", b"u1")
        self.assertEqual(replies, [b"* 2 EXPUNGE\r\n", b"* 2 EXPUNGE\r\n", b"u1 OK UID command completed\r\n"])
        self.assertEqual([s for _, s in self.subjects_and_uids(conn, b"INBOX")], ["s1", "s4", "s5"])
        self.assertEqual(conn.command(b"u2 UID EXPUNGE 2,x\r\n", b"u2")[-1], b"u2 NO UID Command Error\r\n")

    def test_move_copies_then_expunges_with_copyuid_first(self):
        conn = self.selected()
        validity = re.search(rb"UIDVALIDITY (\d+)",
                             b"".join(conn.command(b"s1 EXAMINE work\r\n", b"s1"))).group(1)
        conn.command(b"s2 SELECT INBOX\r\n", b"s2")
        self.assertEqual(conn.command(b"m1 MOVE 2,4 work\r\n", b"m1"),
                         [b"* OK [COPYUID %s 3,5 3:4] Moved\r\n" % validity,
                          b"* 2 EXPUNGE\r\n", b"* 3 EXPUNGE\r\n", b"m1 OK Move completed\r\n"])
        self.assertEqual(conn.command(b"m2 UID MOVE 6 work\r\n", b"m2"),
                         [b"* OK [COPYUID %s 6 5] Moved\r\n" % validity,
                          b"* 3 EXPUNGE\r\n", b"m2 OK UID command completed\r\n"])
        self.assertEqual(self.subjects_and_uids(conn, b"INBOX"), [(2, "s1"), (4, "s3")])
        self.assertEqual(self.subjects_and_uids(conn, b"work"), [(2, "w1"), (3, "s2"), (4, "s4"), (5, "s5")])

    def test_move_within_the_mailbox_gives_new_uids(self):
        conn = self.selected()
        replies = conn.command(b"m1 MOVE 1 INBOX\r\n", b"m1")
        self.assertEqual(replies[1:], [b"* 1 EXPUNGE\r\n", b"m1 OK Move completed\r\n"])
        self.assertIn(b"* 5 EXISTS\r\n", conn.command(b"n1 NOOP\r\n", b"n1"))
        self.assertEqual(self.subjects_and_uids(conn, b"INBOX"),
                         [(3, "s2"), (4, "s3"), (5, "s4"), (6, "s5"), (7, "s1")])

    def test_a_failing_move_leaves_both_mailboxes_unchanged(self):
        conn = self.selected()
        before = self.read("main.mbx"), self.read("main.uid"), self.read("work.mbx")
        cases = [(b"m1 MOVE 1 nothere\r\n", b'm1 NO [TRYCREATE] Mailbox "'),
                 (b"m2 MOVE 1 #news.x\r\n", b"m2 NO Can't move to READ-ONLY Mailbox\r\n"),
                 (b"m3 MOVE 1:x work\r\n", b"m3 BAD Invalid MOVE syntax\r\n"),
                 (b"m4 UID MOVE 99 work\r\n", b"m4 NO UID Command Error\r\n")]
        for command, reply in cases:
            with self.subTest(command=command):
                self.assertTrue(conn.command(command, command[:2])[-1].startswith(reply))
        self.assertEqual((self.read("main.mbx"), self.read("main.uid"), self.read("work.mbx")), before)
        # A read-only selection cannot give its messages away.
        conn.command(b"e1 EXAMINE INBOX\r\n", b"e1")
        self.assertEqual(conn.command(b"m5 MOVE 1 work\r\n", b"m5")[-1],
                         b"m5 NO Can't move from READ-ONLY Mailbox\r\n")
        self.assertEqual(self.read("work.mbx"), before[2])


class ExtensionsOff(MailboxCase):
    def test_replies_are_those_of_before(self):
        conn = self.login()
        self.assertEqual(conn.command(b"c1 CAPABILITY\r\n", b"c1")[0], b"* CAPABILITY IMAP4 IMAP4rev1\r\n")
        replies = conn.command(b"s1 SELECT INBOX\r\n", b"s1")
        self.assertFalse([r for r in replies if b"UIDNEXT" in r], replies)
        self.assertEqual(conn.command(b"c2 COPY 1 work\r\n", b"c2")[-1], b"c2 OK Copy completed\r\n")
        self.assertEqual(conn.command(b"c3 UID COPY 2 work\r\n", b"c3")[-1], b"c3 OK UID command completed\r\n")
        self.assertEqual(conn.command(b"m1 MOVE 1 work\r\n", b"m1"), [b"m1 BAD unknown command\r\n"])
        for word in (b"MOVE 1 work", b"EXPUNGE 1"):
            self.assertEqual(conn.command(b"u1 UID " + word + b"\r\n", b"u1")[0], b"u1 BAD unknown UID command\r\n")
        # The date-time is read past, and the time of the APPEND stays.
        replies = self.append(conn, b"a1", b"work", b'"05-Mar-2001 14:07:09 +0100" ')
        self.assertEqual(replies[-1], b"a1 OK APPEND completed\r\n")
        replies = conn.command(b"s2 SELECT work\r\nf1 FETCH 4 (INTERNALDATE)\r\n", b"f1")
        self.assertNotIn(b"2001", b"".join(replies))
        self.assertIn(b"INTERNALDATE", b"".join(replies))


if __name__ == "__main__":
    unittest.main()
