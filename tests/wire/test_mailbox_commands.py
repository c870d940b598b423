"""CREATE, DELETE, RENAME, LIST, LSUB and STATUS over the wire, against a mail
directory with a sub-directory, a public directory and a news spool. Each test
starts from a fresh copy of alice's mail directory."""

import imaplib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS  # noqa: E402
from test_select import (NEWS_SETTINGS, READY, MailServerTest, message, read, tree,  # noqa: E402
                         write)

RECORD_SIZE = 1036
FORMAT_MARK = 300


def index_bytes(records=(), last_uid=None, modified=0, access=0, covered=0):
    """A UID index: header, then one record per (uid, internalDate, flags)."""
    last_uid = last_uid if last_uid is not None else max([r[0] for r in records] or [0])
    data = struct.pack("<8I", len(records), covered, last_uid, modified, FORMAT_MARK, 0, 0, access)
    for number, (uid, date, flags) in enumerate(records, 1):
        data += struct.pack("<8I", number, 0, uid, date, 5, flags, 0, 0)
    return data


def subscription(name, news=0, first=0, last_seen=0):
    return name.ljust(1024, b"\0") + struct.pack("<III", first, last_seen, news)


def index_uids(path):
    data = read(path)
    return [struct.unpack("<I", data[at + 8:at + 12])[0] for at in range(32, len(data), 32)]


class MailboxCommandTest(MailServerTest):
    """alice: INBOX, work (marked), old/x, a mailbox file without index
    (nouid), an index without its mailbox file (gone); the public folder
    staff; news groups comp.lang.c (subscribed), comp.lang.java, alt.x."""
    settings = dict(NEWS_SETTINGS)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        write(os.path.join(cls.news, "active"),
              b"comp.lang.c 9 3 y\r\ncomp.lang.java 4 1 y\r\nalt.x 2 1 y\r\nnoblank\r\n")
        write(os.path.join(cls.public, "staff.uid"), index_bytes())

    def setUp(self):
        shutil.rmtree(self.alice, ignore_errors=True)
        write(os.path.join(self.alice, "main.mbx"), b"")
        write(os.path.join(self.alice, "main.uid"), index_bytes())
        write(os.path.join(self.alice, "work.mbx"), b"")
        write(os.path.join(self.alice, "work.uid"), index_bytes(modified=200, access=100))
        write(os.path.join(self.alice, "old", "x.mbx"), b"")
        write(os.path.join(self.alice, "old", "x.uid"), index_bytes())
        write(os.path.join(self.alice, "nouid.mbx"), b"")
        write(os.path.join(self.alice, "gone.uid"), index_bytes())
        write(os.path.join(self.alice, "orvnews.rc"),
              subscription(b"work") + subscription(b"comp.lang.c", news=1, first=3) +
              subscription(b"ORVEXPUB.staff"))

    def server_path(self, name):
        """A file of alice's mail directory as the server names it in replies."""
        return (self.alice + "\\" + name).encode()

    def command(self, conn, data, tag=b"a1"):
        return self.run_command(conn, data, tag)


class ListTest(MailboxCommandTest):
    def test_personal_patterns(self):
        conn = self.login()
        inbox = b'* LIST (\\Unmarked) "/" INBOX\r\n'
        work = b'* LIST (\\Marked) "/" work\r\n'
        old_x = b'* LIST (\\Unmarked) "/" old/x\r\n'
        # Never selected: no index tells that it was looked at.
        nouid = b'* LIST (\\Marked) "/" nouid\r\n'
        ok = b"a1 OK LIST completed\r\n"
        cases = [
            (b'a1 LIST "" *\r\n', [inbox, nouid, old_x, work, ok]),
            (b'a1 LIST "" %\r\n', [inbox, nouid, b'* LIST (\\Noselect) "/" old\r\n', work,
                                   b'* LIST (\\Noselect) "." "ORVEXPUB"\r\n',
                                   b'* LIST (\\NoSelect) "." "#news"\r\n', ok]),
            (b'a1 LIST "" work\r\n', [work, ok]),
            (b'a1 LIST "" WORK\r\n', [work, ok]),
            (b'a1 LIST "" *k\r\n', [work, ok]),
            (b'a1 LIST "" old\r\n', [b'* LIST (\\Noselect) "/" old\r\n', ok]),
            (b'a1 LIST "" gone\r\n', [ok]),
            (b'a1 LIST "" g*\r\n', [ok]),
            (b'a1 LIST "" inbox\r\n', [inbox, ok]),
            (b'a1 LIST "" old/%\r\n', [old_x, ok]),
            (b'a1 LIST "" old/x\r\n', [old_x, ok]),
            (b'a1 LIST old/ *\r\n', [old_x, ok]),
            (b'a1 LIST "" ""\r\n', [b'* LIST (\\Noselect) NIL ""\r\n', ok]),
            (b'a1 LIST "" {1}\r\n*\r\n', [inbox, nouid, old_x, work, ok]),
            (b'a1 LIST {2}\r\n"" *\r\n', [inbox, nouid, old_x, work, ok]),
            (b'a1 LIST {0}\r\n\r\n', [b"a1 BAD Invalid LIST syntax; File Spec\r\n"]),
            (b'a1 LIST {0}\r\n {1}\r\n*\r\n', [b"a1 NO No Dir Spec\r\n"]),
            (b"a1 LIST\r\n", [b"a1 BAD Invalid LIST syntax\r\n"]),
            (b"a1 LIST x\r\n", [b"a1 BAD Invalid LIST syntax; No File Spec\r\n"]),
            (b'a1 LIST "" {1\r\n', [b'a1 BAD Invalid LIST syntax "{" without "}"\r\n']),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)

    def test_public_folders_and_news_groups(self):
        conn = self.login()
        staff = b'* LIST (\\Noinferiors) "." ORVEXPUB.staff\r\n'
        ok = b"a1 OK LIST completed\r\n"
        cases = [
            (b'a1 LIST "" ORVEXPUB.*\r\n', [staff, ok]),
            (b"a1 LIST ORVEXPUB. %\r\n", [staff, ok]),
            (b'a1 LIST ORVEXPUB. ""\r\n', [b'* LIST (\\Noselect) "." "ORVEXPUB."\r\n', ok]),
            (b'a1 LIST "" #news.comp.*\r\n', [b'* LIST (\\Marked) "." #news.comp.lang.c\r\n',
                                              b'* LIST (\\Noselect) "." #news.comp.lang.java\r\n', ok]),
            (b"a1 LIST #news.alt %\r\n", [b'* LIST (\\Noselect) "." #news.alt.x\r\n', ok]),
            (b"a1 LIST #news. %\r\n", [ok]),  # every group name holds a dot
            (b'a1 LIST #news. ""\r\n', [b'* LIST (\\Noselect) "." "#news."\r\n', ok]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)

    def test_a_read_group_is_unmarked(self):
        write(os.path.join(self.alice, "orvnews.rc"), subscription(b"comp.lang.c", news=1, last_seen=9))
        conn = self.login()
        self.assertEqual(self.command(conn, b'a1 LIST "" #news.comp.lang.c\r\n')[0],
                         b'* LIST (\\Unmarked) "." #news.comp.lang.c\r\n')

    def test_hostile_references_and_patterns(self):
        bob_uid = os.path.join(self.bob, "secret.mbx")
        write(bob_uid, index_bytes())
        self.addCleanup(os.remove, bob_uid)
        conn = self.login()
        no = [b"a1 NO LIST failure:  can't list that reference or name\r\n"]
        for data in [b'a1 LIST "" ../bob/*\r\n', b"a1 LIST ../bob/ *\r\n", b'a1 LIST "" ..\\bob\\*\r\n',
                     b'a1 LIST "" old/../../bob/*\r\n', b'a1 LIST "" C:*\r\n',
                     b'a1 LIST "" ORVEXPUB.../alice/*\r\n', b"a1 LIST ORVEXPUB. ../bob/*\r\n",
                     b'a1 LIST "" {8}\r\n../bob/*\r\n', b'a1 LIST "" #news.../x\r\n']:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), no)
        self.assertEqual(self.command(conn, b'a1 LSUB "" ../bob/*\r\n'),
                         [b"a1 NO lsub failure:  can't list that reference or name\r\n"])

    def test_walk_stays_in_the_mail_directory(self):
        outside = tempfile.mkdtemp(prefix="orvex-outside-")
        self.addCleanup(shutil.rmtree, outside)
        write(os.path.join(outside, "stolen.mbx"), b"")
        os.symlink(outside, os.path.join(self.alice, "link"))
        os.symlink(self.alice, os.path.join(self.alice, "old", "loop"))
        os.symlink(os.path.join(outside, "stolen.mbx"), os.path.join(self.alice, "peek.mbx"))
        deep = os.path.join(self.alice, *["d"] * 20)
        write(os.path.join(deep, "deep.mbx"), b"")
        write(os.path.join(self.alice, "d", "d", "shallow.mbx"), b"")
        conn = self.login()
        replies = self.command(conn, b'a1 LIST "" *\r\n')
        self.assertEqual(replies[-1], b"a1 OK LIST completed\r\n")
        names = [line.split(b'"/" ', 1)[1].rstrip() for line in replies[:-1]]
        self.assertEqual(names, [b"d/d/shallow", b"INBOX", b"nouid", b"old/x", b"work"])
        # Nor is a link listed with %.
        listed = b"".join(self.command(conn, b'a1 LIST "" %\r\n'))
        self.assertNotIn(b"link", listed)
        self.assertNotIn(b"peek", listed)
        for pattern in [b"link/*", b"link/%", b"link/stolen", b"old/loop/work", b"old/loop/old/*"]:
            with self.subTest(pattern=pattern):
                self.assertEqual(self.command(conn, b'a1 LIST "" ' + pattern + b"\r\n"),
                                 [b"a1 OK LIST completed\r\n"])

    def test_imaplib_lists_the_folders(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(client.logout)
        client.login("alice", USERS["alice"][0])
        status, data = client.list()
        self.assertEqual(status, "OK")
        self.assertEqual(data, [b'(\\Unmarked) "/" INBOX',
                                b'(\\Marked) "/" nouid',
                                b'(\\Unmarked) "/" old/x',
                                b'(\\Marked) "/" work'])
        status, data = client.lsub('""', "work")
        self.assertEqual((status, data), ("OK", [b'(\\Marked) "/" work']))

    @unittest.skipUnless(shutil.which("mbsync"), "mbsync is not installed")
    def test_mbsync_lists_the_folders(self):
        home = tempfile.mkdtemp(prefix="orvex-mbsync-")
        self.addCleanup(shutil.rmtree, home)
        os.makedirs(os.path.join(home, "mail"))
        config = os.path.join(home, "mbsyncrc")
        with open(config, "w") as f:
            f.write("IMAPAccount orvex\nHost 127.0.0.1\nPort %d\nUser alice\nPass %s\n"
                    "SSLType None\nAuthMechs LOGIN\n\n"
                    "IMAPStore far\nAccount orvex\n\n"
                    "MaildirStore near\nPath %s/mail/\nInbox %s/inbox\nSubFolders Verbatim\n\n"
                    "Channel box\nFar :far:\nNear :near:\nPatterns *\n"
                    % (self.server.port, USERS["alice"][0], home, home))
        result = subprocess.run(["mbsync", "-c", config, "-l", "box"], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, HOME=home))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(result.stdout.split()), ["INBOX", "nouid", "old/x", "work"])


class ChangeReportTest(MailboxCommandTest):
    def test_each_command_reports_new_mail_after_its_tagged_reply(self):
        conn = self.login()
        self.command(conn, b"a0 SELECT work\r\n", b"a0")
        # SELECT looks for changes once more after its tagged reply: a message
        # written before that look would be reported there, not after CREATE.
        self.command(conn, b"a0 NOOP\r\n", b"a0")
        commands = [b"a1 CREATE new\r\n", b"a1 RENAME new newer\r\n", b"a1 DELETE newer\r\n",
                    b'a1 LIST "" *\r\n', b'a1 LSUB "" *\r\n', b"a1 STATUS INBOX (MESSAGES)\r\n",
                    b"a1 CREATE\r\n", b"a1 STATUS #news.x (MESSAGES)\r\n"]
        for count, data in enumerate(commands, 1):
            with self.subTest(data=data):
                write(os.path.join(self.alice, "work.mbx"), message("m%d" % count), "ab")
                self.assertTrue(self.command(conn, data)[-1].startswith(b"a1 "))
                self.assertEqual(conn.read_line(), b"* %d EXISTS\r\n" % count)
                while not conn.read_line().startswith(b"* OK [UIDVALIDITY"):
                    pass


class RequiredSubscriptionTest(MailboxCommandTest):
    settings = dict(NEWS_SETTINGS, IMAP4Flags=("REG_DWORD", "3"))

    def test_status_needs_a_subscription_except_for_inbox(self):
        write(os.path.join(self.alice, "old.uid"), index_bytes())
        conn = self.login()
        cases = [(b"a1 STATUS INBOX (MESSAGES)\r\n", b"* STATUS INBOX (MESSAGES 0)\r\n"),
                 (b"a1 STATUS work (MESSAGES)\r\n", b"* STATUS work (MESSAGES 0)\r\n"),
                 (b"a1 STATUS old (MESSAGES)\r\n", b"a1 NO Not subscribed to old\r\n"),
                 (b"a1 STATUS ORVEXPUB.staff (MESSAGES)\r\n", b"* STATUS ORVEXPUB.staff (MESSAGES 0)\r\n"),
                 (b"a1 STATUS ORVEXPUB.other (MESSAGES)\r\n", b"a1 NO Not subscribed to ORVEXPUB.other\r\n")]
        for data, first in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data)[0], first)


class LsubTest(MailboxCommandTest):
    def test_subscription_records(self):
        conn = self.login()
        ok = b"a1 OK LSUB completed\r\n"
        cases = [
            # Every record, in the personal form.
            (b'a1 LSUB "" *\r\n', [b'* LSUB (\\Marked) "/" work\r\n',
                                   b'* LSUB (\\Marked) "/" comp.lang.c\r\n',
                                   b'* LSUB (\\Noinferiors \\Marked) "/" ORVEXPUB.staff\r\n', ok]),
            (b'a1 LSUB "" /w*\r\n', [b'* LSUB (\\Marked) "/" work\r\n', ok]),
            (b'a1 LSUB "" ORVEXPUB.*\r\n', [b'* LSUB (\\Noinferiors) "." ORVEXPUB.staff\r\n', ok]),
            (b"a1 LSUB #news. *\r\n", [b'* LSUB (\\Marked) "." #news.comp.lang.c\r\n', ok]),
            (b'a1 LSUB "" ""\r\n', [b'* LSUB (\\Noselect) "/" ""\r\n', ok]),
            (b'a1 LSUB #news. ""\r\n', [b'* LSUB (\\Noselect) "." "#news"\r\n', ok]),
            (b'a1 LSUB "" {1}\r\n*\r\n', [b'* LSUB (\\Marked) "/" work\r\n',
                                         b'* LSUB (\\Marked) "/" comp.lang.c\r\n',
                                         b'* LSUB (\\Noinferiors \\Marked) "/" ORVEXPUB.staff\r\n', ok]),
            (b"a1 LSUB x\r\n", [b"a1 BAD Invalid LSUB syntax; No File Spec\r\n"]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)
        os.remove(os.path.join(self.alice, "orvnews.rc"))
        self.assertEqual(self.command(conn, b'a1 LSUB "" *\r\n'), [ok])

    def test_a_hostile_record_is_not_looked_up(self):
        # bob's mailbox is marked; a record that names it from alice's file shows nothing of it.
        write(os.path.join(self.bob, "x.uid"), index_bytes(modified=200, access=100))
        self.addCleanup(os.remove, os.path.join(self.bob, "x.uid"))
        write(os.path.join(self.alice, "orvnews.rc"), subscription(b"../bob/x"))
        conn = self.login()
        self.assertEqual(self.command(conn, b'a1 LSUB "" *\r\n'),
                         [b'* LSUB (\\Unmarked) "/" ../bob/x\r\n', b"a1 OK LSUB completed\r\n"])


class CreateDeleteTest(MailboxCommandTest):
    def test_create_makes_the_directory_and_both_files(self):
        conn = self.login()
        self.assertEqual(self.command(conn, b"a1 CREATE a/b\r\n"), [b"a1 OK CREATE completed\r\n"])
        self.assertTrue(os.path.isdir(os.path.join(self.alice, "a")))
        self.assertEqual(read(os.path.join(self.alice, "a", "b.mbx")), b"")
        self.assertEqual(read(os.path.join(self.alice, "a", "b.uid")), index_bytes())
        self.assertEqual(self.command(conn, b'a2 CREATE {5}\r\n"c/d"\r\n', b"a2"),
                         [b"a2 OK CREATE completed\r\n"])
        self.assertTrue(os.path.exists(os.path.join(self.alice, "c", "d.uid")))
        # The new mailboxes are listed, and can be selected.
        self.assertIn(b'* LIST (\\Unmarked) "/" a/b\r\n', self.command(conn, b'a3 LIST "" *\r\n', b"a3"))
        self.assertEqual(self.command(conn, b"a4 SELECT a/b\r\n", b"a4")[-1],
                         b"a4 OK [READ-WRITE] SELECT completed\r\n")

    def test_create_refusals_change_nothing(self):
        write(os.path.join(self.alice, "work.mbx"), message("keep"))
        conn = self.login()
        before = tree(self.server.root)
        reserved = b"a1 NO create failure: can't create mailbox with that name\r\n"
        exists = self.server_path("work.mbx")
        cases = [
            (b"a1 CREATE work\r\n", [b"a1 NO Error creating Mailbox or %s already exists\r\n" % exists]),
            (b"a1 CREATE INBOX\r\n", [reserved]), (b"a1 CREATE Main\r\n", [reserved]),
            (b"a1 CREATE /inbox\r\n", [reserved]), (b"a1 CREATE #News.x\r\n", [reserved]),
            (b"a1 CREATE orvexpub.x\r\n", [reserved]), (b"a1 CREATE ../bob/x\r\n", [reserved]),
            (b"a1 CREATE a/../../bob/x\r\n", [reserved]), (b"a1 CREATE C:\\x\r\n", [reserved]),
            (b"a1 CREATE {4}\r\nx\x00yz\r\n", [reserved]),
            (b"a1 CREATE\r\n", [b"a1 BAD Invalid CREATE syntax\r\n"]),
            (b"a1 CREATE {3\r\n", [b'a1 BAD Invalid CREATE syntax "{" without "}"\r\n']),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)
        self.assertEqual(tree(self.server.root), before)

    def test_delete_of_the_selected_mailbox(self):
        conn = self.login()
        self.command(conn, b"a1 SELECT work\r\n")
        rc = read(os.path.join(self.alice, "orvnews.rc"))
        self.assertEqual(self.command(conn, b"a2 DELETE work\r\n", b"a2"),
                         [b"* OK DELETED SELECTED mailbox;  state is now authenticated\r\n",
                          b"a2 OK DELETE completed\r\n"])
        self.assert_selected(conn, False)
        for suffix in ("mbx", "uid", "POP"):
            self.assertFalse(os.path.exists(os.path.join(self.alice, "work." + suffix)))
        self.assertEqual(read(os.path.join(self.alice, "orvnews.rc")), rc)
        self.assertEqual(self.command(conn, b'a3 LIST "" w*\r\n', b"a3"), [b"a3 OK LIST completed\r\n"])

    def test_delete_refusals(self):
        conn = self.login()
        before = tree(self.server.root)
        reserved = b"a1 NO Delete failure: can't delete mailbox with that name\r\n"
        missing = self.server_path("nosuch.mbx")
        cases = [(b"a1 DELETE inbox\r\n", [reserved]), (b"a1 DELETE MAIN\r\n", [reserved]),
                 (b"a1 DELETE ORVEXPUB.staff\r\n", [reserved]), (b"a1 DELETE #news.alt.x\r\n", [reserved]),
                 (b"a1 DELETE ../bob/main\r\n", [reserved]), (b'a1 DELETE "..\\bob\\main"\r\n', [reserved]),
                 (b"a1 DELETE {11}\r\n../bob/main\r\n", [reserved]),
                 (b"a1 DELETE nosuch\r\n", [b"a1 NO Error deleting Mailbox %s \r\n" % missing]),
                 (b"a1 DELETE\r\n", [b"a1 BAD Invalid DELETE syntax\r\n"])]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)
        self.assertEqual(tree(self.server.root), before)

    def test_another_connection_deletes_the_selected_mailbox(self):
        reader = self.login()
        self.command(reader, b"a1 SELECT work\r\n")
        deleter = self.login()
        self.assertEqual(self.command(deleter, b"a1 DELETE work\r\n"), [b"a1 OK DELETE completed\r\n"])
        self.assertEqual(self.command(reader, b"a2 NOOP\r\n", b"a2"),
                         [b"* OK DELETED SELECTED mailbox;  state is now authenticated\r\n",
                          b"a2 OK NOOP completed\r\n"])
        self.assert_selected(reader, False)
        self.assertEqual(self.command(reader, b"a3 SELECT INBOX\r\n", b"a3")[-1],
                         b"a3 OK [READ-WRITE] SELECT completed\r\n")


class RenameTest(MailboxCommandTest):
    def test_rename_inbox_moves_the_messages_and_keeps_an_empty_inbox(self):
        write(os.path.join(self.alice, "main.mbx"), message("one") + message("two") + message("three"))
        os.remove(os.path.join(self.alice, "main.uid"))
        self.command(self.login(), b"a1 SELECT INBOX\r\n")  # indexes the three messages
        conn = self.login()
        messages = read(os.path.join(self.alice, "main.mbx"))
        uids = index_uids(os.path.join(self.alice, "main.uid"))
        self.assertEqual(len(uids), 3)
        validity = self.command(conn, b"a3 STATUS INBOX (UIDVALIDITY UIDNEXT)\r\n", b"a3")[0]
        self.assertEqual(self.command(conn, b"a4 RENAME INBOX work2\r\n", b"a4"), [b"a4 OK RENAME completed\r\n"])
        self.assertEqual(read(os.path.join(self.alice, "work2.mbx")), messages)
        self.assertEqual(index_uids(os.path.join(self.alice, "work2.uid")), uids)
        self.assertEqual(read(os.path.join(self.alice, "main.mbx")), b"")
        self.assertEqual(len(read(os.path.join(self.alice, "main.uid"))), 32)
        self.assertEqual(self.command(conn, b"a5 STATUS INBOX (UIDVALIDITY UIDNEXT)\r\n", b"a5")[0], validity)
        self.assertEqual(self.command(conn, b"a6 STATUS work2 (MESSAGES)\r\n", b"a6")[0],
                         b"* STATUS work2 (MESSAGES 3)\r\n")

    def test_rename_removes_the_old_index(self):
        write(os.path.join(self.alice, "work.mbx"), message("w"))
        os.remove(os.path.join(self.alice, "work.uid"))
        self.command(self.login(), b"a1 EXAMINE work\r\n")  # indexes the message
        conn = self.login()
        uids = index_uids(os.path.join(self.alice, "work.uid"))
        cases = [(b"a2 RENAME work old/moved\r\n", "old/moved"),
                 (b"a2 RENAME {9}\r\nold/moved {4}\r\nback\r\n", "back"),
                 (b'a2 RENAME "back" {5}\r\nthere\r\n', "there"),
                 (b"a2 RENAME {5}\r\nthere here\r\n", "here")]
        previous = "work"
        for data, name in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data, b"a2"), [b"a2 OK RENAME completed\r\n"])
                self.assertEqual(index_uids(os.path.join(self.alice, name + ".uid")), uids)
                for suffix in ("mbx", "uid"):
                    self.assertFalse(os.path.exists(os.path.join(self.alice, previous + "." + suffix)))
                previous = name
        listed = b"".join(self.command(conn, b'a3 LIST "" *\r\n', b"a3"))
        self.assertIn(b'"/" here\r\n', listed)
        self.assertNotIn(b"work", listed)
        self.assertNotIn(b"moved", listed)

    def test_rename_refusals_change_nothing(self):
        conn = self.login()
        before = tree(self.server.root)
        create = b"a1 NO rename failure: can't create mailbox with that name\r\n"
        rename = b"a1 NO rename failure: can't rename mailbox with that name\r\n"
        cases = [
            (b"a1 RENAME work INBOX\r\n", [create]), (b"a1 RENAME work main\r\n", [create]),
            (b"a1 RENAME work #news.x\r\n", [create]), (b"a1 RENAME work ORVEXPUB.x\r\n", [create]),
            (b"a1 RENAME work ../bob/work\r\n", [create]), (b"a1 RENAME work {8}\r\n..\\bob\\x\r\n", [create]),
            (b"a1 RENAME ../bob/main mine\r\n", [rename]), (b"a1 RENAME ORVEXPUB.staff mine\r\n", [rename]),
            (b"a1 RENAME #news.alt.x mine\r\n", [rename]),
            (b"a1 RENAME nosuch x\r\n", [b"a1 NO %s does not exist or wrong permissions\r\n" % self.server_path("nosuch.mbx")]),
            (b"a1 RENAME work nouid\r\n", [b"a1 NO %s already exists\r\n" % self.server_path("nouid.mbx")]),
            (b"a1 RENAME work\r\n", [b"a1 BAD Invalid RENAME syntax; No New Name\r\n"]),
            (b"a1 RENAME\r\n", [b"a1 BAD Invalid RENAME syntax\r\n"]),
            (b"a1 RENAME {4}\r\nwork\r\n", [b"a1 BAD Invalid RENAME syntax; no destination or literal\r\n"]),
            (b"a1 RENAME {0}\r\n {1}\r\nx\r\n", [b"a1 NO No source mailbox\r\n"]),
            (b"a1 RENAME work {0}\r\n\r\n", [b"a1 NO No destination mailbox\r\n"]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), expected)
        self.assertEqual(tree(self.server.root), before)
        # The command after a refused literal form is a new command.
        self.assertEqual(self.command(conn, b"a2 NOOP\r\n", b"a2"), [b"a2 OK NOOP completed\r\n"])


class StatusTest(MailboxCommandTest):
    def setUp(self):
        super().setUp()
        # Three messages, the last UID 7; accessed at 100, changed at 200: two
        # messages came in later, one of them and the first are unseen.
        write(os.path.join(self.alice, "main.uid"),
              index_bytes([(3, 50, 0), (5, 150, 1), (7, 160, 0)], modified=200, access=100))
        write(os.path.join(self.public, "staff.uid"), index_bytes())

    def test_items_in_the_order_asked(self):
        conn = self.login()
        ok = b"a1 OK STATUS completed\r\n"
        cases = [
            (b"a1 STATUS INBOX (MESSAGES UIDNEXT)\r\n", b"* STATUS INBOX (MESSAGES 3 UIDNEXT 8)\r\n"),
            (b"a1 STATUS inbox (UIDNEXT MESSAGES)\r\n", b"* STATUS inbox (UIDNEXT 8 MESSAGES 3)\r\n"),
            (b"a1 STATUS INBOX RECENT UNSEEN\r\n", b"* STATUS INBOX (RECENT 2 UNSEEN 2)\r\n"),
            (b"a1 STATUS INBOX (messagesx)\r\n", b"* STATUS INBOX (MESSAGES 3)\r\n"),
            (b"a1 STATUS INBOX ()\r\n", b"* STATUS INBOX ()\r\n"),
            (b'a1 STATUS "INBOX" (MESSAGES)\r\n', b'* STATUS "INBOX" (MESSAGES 3)\r\n'),
            (b"a1 STATUS old/x (MESSAGES UIDNEXT)\r\n", b"* STATUS old/x (MESSAGES 0 UIDNEXT 1)\r\n"),
            (b"a1 STATUS ORVEXPUB.staff (MESSAGES)\r\n", b"* STATUS ORVEXPUB.staff (MESSAGES 0)\r\n"),
        ]
        for data, line in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), [line, ok])
        replies = self.command(conn, b"a1 STATUS INBOX (UIDVALIDITY)\r\n")
        self.assertRegex(replies[0], rb"^\* STATUS INBOX \(UIDVALIDITY [1-9]\d*\)\r\n$")
        # Not recent when the mailbox was looked at after its last change.
        write(os.path.join(self.alice, "main.uid"), index_bytes([(3, 50, 0), (5, 150, 1)], modified=200, access=300))
        self.assertEqual(self.command(conn, b"a1 STATUS INBOX (RECENT)\r\n")[0], b"* STATUS INBOX (RECENT 0)\r\n")

    def test_answers_from_the_index_as_it_stands(self):
        write(os.path.join(self.alice, "main.mbx"), message("one") * 5)
        conn = self.login()
        self.assertEqual(self.command(conn, b"a1 STATUS INBOX (MESSAGES)\r\n")[0],
                         b"* STATUS INBOX (MESSAGES 3)\r\n")

    def test_refusals(self):
        conn = self.login()
        cases = [
            (b"a1 STATUS #news.comp.lang.c (MESSAGES)\r\n", b"a1 NO can't stat news\r\n"),
            (b"a1 STATUS nosuch (MESSAGES)\r\n", b"a1 NO Error Opening UIDL File\r\n"),
            (b"a1 STATUS ../bob/main (MESSAGES)\r\n", b"a1 NO internal naming error\r\n"),
            (b"a1 STATUS ORVEXPUB.../bob/main (MESSAGES)\r\n", b"a1 NO internal naming error\r\n"),
            (b"a1 STATUS INBOX (MESSAGES BOGUS)\r\n", b"a1 BAD invalid data item name BOGUS\r\n"),
            (b"a1 STATUS INBOX (MESSAGES\r\n", b'a1 BAD invalid STATUS syntax: "(" without ")"\r\n'),
            (b"a1 STATUS INBOXXXXXXX\r\n", b"a1 BAD missing data items\r\n"),
            (b"a1 STATUS INBOX\r\n", b"a1 BAD invalid STATUS syntax\r\n"),
        ]
        for data, reply in cases:
            with self.subTest(data=data):
                self.assertEqual(self.command(conn, data), [reply])

    def test_personal_mailboxes_after_a_public_folder_was_selected(self):
        # A public folder named like the personal INBOX must not answer for it.
        write(os.path.join(self.public, "main.uid"), index_bytes([(1, 1, 0)] * 9))
        self.addCleanup(os.remove, os.path.join(self.public, "main.uid"))
        write(os.path.join(self.public, "work.uid"), index_bytes([(1, 1, 0)] * 9))
        self.addCleanup(os.remove, os.path.join(self.public, "work.uid"))
        conn = self.login()
        self.assertEqual(self.command(conn, b"a1 EXAMINE ORVEXPUB.staff\r\n")[-1],
                         b"a1 OK [READ-ONLY] EXAMINE completed\r\n")
        self.assertEqual(self.command(conn, b"a2 STATUS INBOX (MESSAGES)\r\n", b"a2")[0],
                         b"* STATUS INBOX (MESSAGES 3)\r\n")
        self.assertEqual(self.command(conn, b"a3 STATUS work (MESSAGES)\r\n", b"a3")[0],
                         b"* STATUS work (MESSAGES 0)\r\n")


if __name__ == "__main__":
    unittest.main()
