"""Mailboxes that no client has selected yet, over the wire with imaplib and
raw lines: a new account's INBOX takes STATUS and APPEND at once and keeps
what they reported when it is selected; LIST shows mailbox files delivered to
but never selected, and a mailbox with children as one that can have them,
without touching a file."""

import imaplib
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import HOST_NAME, USERS  # noqa: E402
from test_mailbox_commands import index_bytes, index_uids, subscription  # noqa: E402
from test_select import MailServerTest, message, tree, write  # noqa: E402

NEW_PASSWORD = "newcomer-pass-7"


def status_numbers(imap, name):
    """{item: number} of STATUS name (MESSAGES UIDNEXT UIDVALIDITY)."""
    typ, data = imap.status(name, "(MESSAGES UIDNEXT UIDVALIDITY)")
    if typ != "OK":
        raise AssertionError("STATUS %s: %s %r" % (name, typ, data))
    pairs = re.search(rb"\((.*)\)", data[0]).group(1).split()
    return {pairs[i].decode(): int(pairs[i + 1]) for i in range(0, len(pairs), 2)}


class NewInboxTest(MailServerTest):
    """INBOX of accounts that never selected it: one made by orvexctl user add
    (no mail directory at all), one with an empty mail directory (dave), one
    whose main.mbx was delivered to without an index (bob)."""
    added = 0

    def account(self, kind):
        """Name and mail directory of a fresh account of kind."""
        if kind == "user add":
            NewInboxTest.added += 1
            name = "newcomer%d" % NewInboxTest.added
            self.server.orvexctl("user", "add", name, "--host", HOST_NAME, stdin=NEW_PASSWORD + "\n")
            return name, NEW_PASSWORD, os.path.join(self.users, name)
        if kind == "empty directory":
            shutil.rmtree(self.dave, ignore_errors=True)
            os.makedirs(self.dave)
            return "dave", USERS["dave"][0], self.dave
        shutil.rmtree(self.bob, ignore_errors=True)
        write(os.path.join(self.bob, "main.mbx"), message("b1") + message("b2"))
        return "bob", USERS["bob"][0], self.bob

    def client(self, name, password):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login(name, password)
        return imap

    def uids(self, imap):
        typ, data = imap.fetch("1:*", "(UID)")
        self.assertEqual(typ, "OK")
        return [int(u) for u in re.findall(rb"UID (\d+)", b" ".join(d for d in data if d))]

    def check_selection(self, imap, directory, numbers, promised):
        """SELECT finds what STATUS and APPEND reported: the UIDVALIDITY, the
        count, and the UIDs promised (those of the index STATUS read, the
        appended message's UIDNEXT)."""
        typ, data = imap.select("INBOX")
        self.assertEqual((typ, data), ("OK", [str(numbers["MESSAGES"]).encode()]))
        self.assertEqual(imap.response("UIDVALIDITY")[1], [str(numbers["UIDVALIDITY"]).encode()])
        self.assertEqual(self.uids(imap), promised)
        self.assertEqual(status_numbers(imap, "INBOX"), numbers)

    def test_status_then_append_then_select(self):
        for kind, before in [("user add", 0), ("empty directory", 0), ("delivered", 2)]:
            with self.subTest(kind=kind):
                name, password, directory = self.account(kind)
                imap = self.client(name, password)
                first = status_numbers(imap, "INBOX")
                self.assertEqual(first["MESSAGES"], before)
                self.assertGreater(first["UIDVALIDITY"], 0)
                kept = index_uids(os.path.join(directory, "main.uid"))
                self.assertEqual(len(kept), before)
                self.assertTrue(all(uid < first["UIDNEXT"] for uid in kept))
                typ, data = imap.append("INBOX", r"(\Flagged)", None, b"Subject: up\r\n\r\nbody\r\n")
                self.assertEqual((typ, data), ("OK", [b"APPEND completed"]))
                after = status_numbers(imap, "INBOX")
                self.assertEqual(after, dict(first, MESSAGES=before + 1, UIDNEXT=first["UIDNEXT"] + 1))
                self.check_selection(imap, directory, after, kept + [first["UIDNEXT"]])

    def test_append_first(self):
        for kind, before in [("user add", 0), ("delivered", 2)]:
            with self.subTest(kind=kind):
                name, password, directory = self.account(kind)
                imap = self.client(name, password)
                self.assertEqual(imap.append("INBOX", None, None, b"Subject: first\r\n\r\nx\r\n")[0], "OK")
                numbers = status_numbers(imap, "INBOX")
                self.assertEqual(numbers["MESSAGES"], before + 1)
                promised = index_uids(os.path.join(directory, "main.uid"))
                self.assertEqual(promised[-1], numbers["UIDNEXT"] - 1)
                self.check_selection(imap, directory, numbers, promised)
                typ, data = imap.fetch(str(before + 1), "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                self.assertEqual(data[0][1], b"Subject: first\r\n\r\n")
                self.assertEqual(self.server.orvexctl("mailbox", "check", name, "--host", HOST_NAME).strip(),
                                 "1 mailboxes of 1 users checked, 0 with problems")

    def test_other_mailboxes_are_not_made(self):
        name, password, directory = self.account("empty directory")
        conn = self.login(name)
        self.assertEqual(self.run_command(conn, b"a1 APPEND work {3}\r\n"),
                         [b"a1 NO [TRYCREATE] Mailbox does not exist\r\n"])
        self.assertEqual(self.run_command(conn, b"a2 STATUS work (MESSAGES)\r\n", b"a2"),
                         [b"a2 NO Error Opening UIDL File\r\n"])
        self.assertEqual(os.listdir(directory), [])


class ListUnselectedTest(MailServerTest):
    """alice: INBOX, a mailbox file delivered to but never selected, Sub with
    a child Sub/Child, a directory without a mailbox (plain), and an index
    left without its mailbox file (gone)."""

    def setUp(self):
        shutil.rmtree(self.alice, ignore_errors=True)
        write(os.path.join(self.alice, "main.mbx"), b"")
        write(os.path.join(self.alice, "main.uid"), index_bytes())
        write(os.path.join(self.alice, "delivered.mbx"), message("d1") + message("d2"))
        write(os.path.join(self.alice, "Sub.mbx"), b"")
        write(os.path.join(self.alice, "Sub.uid"), index_bytes())
        write(os.path.join(self.alice, "Sub", "Child.mbx"), b"")
        write(os.path.join(self.alice, "Sub", "Child.uid"), index_bytes())
        write(os.path.join(self.alice, "plain", "leaf.mbx"), message("l1"))
        write(os.path.join(self.alice, "gone.uid"), index_bytes())
        write(os.path.join(self.alice, "orvnews.rc"), subscription(b"Sub") + subscription(b"delivered"))

    def test_list_and_lsub_tell_the_truth_and_write_nothing(self):
        conn = self.login()
        before = tree(self.server.root)
        inbox = b'* LIST (\\Unmarked) "/" INBOX\r\n'
        delivered = b'* LIST (\\Marked) "/" delivered\r\n'
        sub = b'* LIST (\\Unmarked) "/" Sub\r\n'
        child = b'* LIST (\\Unmarked) "/" Sub/Child\r\n'
        leaf = b'* LIST (\\Marked) "/" plain/leaf\r\n'
        ok = b"a1 OK LIST completed\r\n"
        cases = [
            (b'a1 LIST "" *\r\n', [delivered, inbox, leaf, child, sub, ok]),
            # Sub once, as the mailbox that holds Sub/Child; plain is only a directory.
            (b'a1 LIST "" %\r\n', [delivered, inbox, b'* LIST (\\Noselect) "/" plain\r\n', sub,
                                   b'* LIST (\\Noselect) "." "ORVEXPUB"\r\n', ok]),
            (b'a1 LIST "" Sub/%\r\n', [child, ok]),
            (b"a1 LIST Sub/ *\r\n", [child, ok]),
            (b'a1 LIST "" Sub\r\n', [sub, ok]),
            (b'a1 LIST "" d%\r\n', [delivered, ok]),
            (b'a1 LIST "" gone\r\n', [ok]),
            (b'a1 LSUB "" *\r\n', [b'* LSUB (\\Unmarked) "/" Sub\r\n', b'* LSUB (\\Marked) "/" delivered\r\n',
                                   b"a1 OK LSUB completed\r\n"]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.run_command(conn, data), expected)
        self.assertEqual(tree(self.server.root), before)
        # What LIST shows can be asked for and selected.
        self.assertEqual(self.run_command(conn, b"a2 STATUS delivered (MESSAGES UIDNEXT)\r\n", b"a2"),
                         [b"* STATUS delivered (MESSAGES 2 UIDNEXT 4)\r\n", b"a2 OK STATUS completed\r\n"])
        self.assertEqual(self.run_command(conn, b"a3 SELECT delivered\r\n", b"a3")[1], b"* 2 EXISTS\r\n")

    def test_a_mailbox_never_selected_can_be_renamed(self):
        conn = self.login()
        self.assertEqual(self.run_command(conn, b"a1 RENAME delivered moved\r\n", b"a1"),
                         [b"a1 OK RENAME completed\r\n"])
        self.assertEqual(self.run_command(conn, b"a2 STATUS moved (MESSAGES)\r\n", b"a2"),
                         [b"* STATUS moved (MESSAGES 2)\r\n", b"a2 OK STATUS completed\r\n"])
        self.assertFalse(os.path.exists(os.path.join(self.alice, "delivered.mbx")))

    def test_imaplib_sees_every_mailbox_and_can_create_below_one(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login("alice", USERS["alice"][0])
        self.assertEqual(imap.create("delivered/below"), ("OK", [b"CREATE completed"]))
        typ, data = imap.list()
        self.assertEqual(typ, "OK")
        self.assertEqual(data, [b'(\\Unmarked) "/" delivered/below', b'(\\Marked) "/" delivered',
                                b'(\\Unmarked) "/" INBOX', b'(\\Marked) "/" plain/leaf',
                                b'(\\Unmarked) "/" Sub/Child', b'(\\Unmarked) "/" Sub'])
        for line in data:
            self.assertNotIn(b"Noinferiors", line)


if __name__ == "__main__":
    unittest.main()
