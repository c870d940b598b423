"""Symbolic links planted in a user's mail directory are never followed: a
link to a file outside the tree, to a directory outside it and to another
user's directory, through every command that opens, creates, renames,
deletes or lists. And the files the server creates are its owner's alone."""

import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import OrvexServer, USERS  # noqa: E402
from test_select import READY, MailServerTest, message, read, write  # noqa: E402

SECRET = b"root:x:0:0:root:/root:/bin/bash\r\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\r\n"


class LinkTest(MailServerTest):
    def setUp(self):
        self.outside = tempfile.mkdtemp(prefix="orvex-outside-")
        self.addCleanup(shutil.rmtree, self.outside)
        self.passwd = os.path.join(self.outside, "passwd")
        write(self.passwd, SECRET)
        write(os.path.join(self.outside, "box.mbx"), message("outside"))
        self.bob_main = read(os.path.join(self.bob, "main.mbx"))
        self.planted = {
            "Pw.mbx": self.passwd,  # a file link
            "out": self.outside,    # a directory link out of the tree
            "bobs": self.bob,       # a link to another user's directory
        }
        for name, target in self.planted.items():
            os.symlink(target, os.path.join(self.alice, name))
            self.addCleanup(self.remove_link, os.path.join(self.alice, name))

    def remove_link(self, path):
        if os.path.islink(path):
            os.remove(path)

    def assert_outside_unchanged(self):
        self.assertEqual(read(self.passwd), SECRET)
        self.assertEqual(sorted(os.listdir(self.outside)), ["box.mbx", "passwd"])
        self.assertEqual(read(os.path.join(self.outside, "box.mbx")), message("outside"))
        self.assertEqual(read(os.path.join(self.bob, "main.mbx")), self.bob_main)
        self.assertEqual(sorted(n for n in os.listdir(self.bob) if not n.endswith(".~bx")),
                         ["main.mbx", "main.uid"] if os.path.exists(os.path.join(self.bob, "main.uid"))
                         else ["main.mbx"])

    def refused(self, conn, data, tag=b"a1"):
        """Runs a command that must be refused; returns its replies."""
        replies = self.run_command(conn, data, tag)
        self.assertFalse(replies[-1].startswith(tag + b" OK"), (data, replies))
        joined = b"".join(replies)
        for secret in (b"root:x", b"daemon", b"outside", b"b1"):
            self.assertNotIn(secret, joined, data)
        return replies

    def test_commands_on_linked_mailboxes_are_refused(self):
        body = message("new")
        for name in (b"Pw", b"out/box", b"bobs/main", b"bobs/INBOX"):
            conn = self.login()
            with self.subTest(name=name):
                self.refused(conn, b"a1 EXAMINE " + name + b"\r\n")
                self.refused(conn, b"a1 SELECT " + name + b"\r\n")
                self.refused(conn, b"a1 STATUS " + name + b" (MESSAGES UIDVALIDITY)\r\n")
                replies = conn.command(b"a1 APPEND " + name + b" {%d}\r\n" % len(body), b"a1")
                if replies == [READY]:
                    replies = conn.command(body + b"\r\n", b"a1")
                self.assertFalse(replies[-1].startswith(b"a1 OK"), (name, replies))
                self.refused(conn, b"a1 RENAME " + name + b" taken\r\n")
                self.refused(conn, b"a1 RENAME work " + name + b"\r\n")
                self.refused(conn, b"a1 CREATE " + name + b"\r\n")
                if b"/" in name:
                    self.refused(conn, b"a1 RENAME work " + name + b"x\r\n")
                    self.refused(conn, b"a1 CREATE " + name + b"x\r\n")
                self.assertEqual(self.run_command(conn, b"s1 SELECT INBOX\r\n", b"s1")[-1][:5], b"s1 OK")
                self.refused(conn, b"a1 COPY 1 " + name + b"\r\n")
                self.assert_outside_unchanged()
                self.assertFalse(os.path.exists(os.path.join(self.alice, "taken.mbx")))

    def test_delete_removes_no_file_outside(self):
        for name in (b"Pw", b"out/box", b"bobs/main", b"bobs/sub"):
            conn = self.login()
            with self.subTest(name=name):
                # The link itself may go; what it points to stays.
                self.run_command(conn, b"a1 DELETE " + name + b"\r\n")
                self.assert_outside_unchanged()

    def test_list_neither_lists_nor_descends_through_links(self):
        conn = self.login()
        for pattern in (b"*", b"%", b"out/*", b"bobs/*", b"bobs/%", b"Pw"):
            with self.subTest(pattern=pattern):
                replies = self.run_command(conn, b'a1 LIST "" ' + pattern + b"\r\n")
                self.assertEqual(replies[-1], b"a1 OK LIST completed\r\n")
                listed = b"".join(replies[:-1])
                for name in (b"Pw", b"out", b"bobs", b"box"):
                    self.assertNotIn(name, listed)


class FileModeTest(unittest.TestCase):
    def test_mail_and_log_files_are_the_owners_alone(self):
        with OrvexServer(log_file=True, settings={"IMAP4Flags": ("REG_DWORD", "1")}) as server:
            alice = os.path.join(server.top_directory, "users", "alice")
            conn = server.connect()
            password = USERS["alice"][0].encode()
            body = message("m")
            for data, tag in ((b"a1 LOGIN alice " + password + b"\r\n", b"a1"),
                              (b"a2 CREATE made\r\n", b"a2"),
                              (b"a3 APPEND made {%d}\r\n" % len(body), b"a3"),
                              (body + b"\r\n", b"a3"),
                              (b"a4 SUBSCRIBE made\r\n", b"a4"),
                              (b"a5 SELECT made\r\n", b"a5"),
                              (b"a6 LOGOUT\r\n", b"a6")):
                reply = conn.command(data, tag)
                self.assertTrue(reply[-1] == READY or reply[-1].startswith(tag + b" OK"), reply)
            conn.close()
            created = [os.path.join(alice, name) for name in sorted(os.listdir(alice))]
            spool = os.path.join(server.top_directory, "spool")
            logs = [os.path.join(spool, name) for name in os.listdir(spool) if name.endswith(".txt")]
            self.assertTrue(any(path.endswith("made.mbx") for path in created), created)
            self.assertTrue(any(path.endswith("made.uid") for path in created), created)
            self.assertTrue(logs)
            for path in created + logs:
                with self.subTest(path=os.path.basename(path)):
                    if os.path.isfile(path):
                        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)


if __name__ == "__main__":
    unittest.main()
