"""SELECT, EXAMINE, SUBSCRIBE and UNSUBSCRIBE over the wire, against a mail
directory with personal mailboxes and a sub-directory, a public directory and
a small news spool with its active file."""

import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import HOST_NAME, USERS, OrvexServer  # noqa: E402

READY = b"+ Ready for additional command text\r\n"
FLAGS = b"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
READ_ONLY = b"* OK [PERMANENTFLAGS ()]\r\n"
RECORD_SIZE = 1036
NEWS_SETTINGS = {"NewsDir": ("REG_SZ", r"C:\news"), "ActiveFile": ("REG_SZ", r"C:\news\active")}


def message(subject):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\nHello\r\n\r\n"
            % subject).encode()


def write(path, data, mode="wb"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def subscription_records(directory):
    """(name, firstUnread, lastSeenHigh, isNewsGroup) of each record of orvnews.rc."""
    data = read(os.path.join(directory, "orvnews.rc"))
    records = []
    for at in range(0, len(data) - RECORD_SIZE + 1, RECORD_SIZE):
        name = data[at:at + 1024].split(b"\0", 1)[0]
        records.append((name,) + struct.unpack("<III", data[at + 1024:at + RECORD_SIZE]))
    return records


def tree(root):
    """Every file and directory below root with its size and modification time."""
    entries = {}
    for directory, names, files in os.walk(root):
        for name in names + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns)
    return entries


class MailServerTest(unittest.TestCase):
    """One server per class over the fixture's mail tree."""
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(settings=cls.settings).start()
        cls.users = os.path.join(cls.server.top_directory, "users")
        cls.alice = os.path.join(cls.users, "alice")
        cls.bob = os.path.join(cls.users, "bob")
        cls.dave = os.path.join(cls.users, "dave")
        cls.public = os.path.join(cls.users, "public")
        cls.news = os.path.join(cls.server.root, "drive_c", "news")
        write(os.path.join(cls.alice, "main.mbx"), message("one") + message("two"))
        write(os.path.join(cls.alice, "work.mbx"), message("work"))
        write(os.path.join(cls.alice, "recent.mbx"), message("r1") + message("r2"))
        write(os.path.join(cls.alice, "projects", "plan.mbx"), message("plan"))
        write(os.path.join(cls.bob, "main.mbx"), message("b1") + message("b2") + message("b3"))
        write(os.path.join(cls.public, "staff.mbx"), message("s1") + message("s2"))
        os.makedirs(cls.dave)
        write(os.path.join(cls.news, "active"),
              b"comp.lang.c 9 3 y\r\nalt.unsub 5 1 y\r\nalt.gone 4 1 y\n")
        for number in (3, 4, 5, 7, 20):  # 20 lies beyond the active file's range
            write(os.path.join(cls.news, "comp", "lang", "c", str(number)), message("n%d" % number))

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def login(self, user="alice"):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS[user][0].encode()
        self.assertEqual(conn.command(b"l1 LOGIN %s {%d}\r\n" % (user.encode(), len(password)), b"l1"),
                         [READY])
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        return conn

    def run_command(self, conn, data, tag=b"a1"):
        """Sends data, answering a continuation request with the next line of data."""
        lines = data.split(b"\r\n")[:-1]
        replies = []
        for i, line in enumerate(lines):
            replies = conn.command(line + b"\r\n", tag)
            if i + 1 < len(lines):
                self.assertEqual(replies, [READY], line)
        return replies

    def assert_selected(self, conn, selected):
        reply = conn.command(b"c1 CHECK\r\n", b"c1")
        self.assertEqual(reply, [b"c1 OK CHECK completed\r\n" if selected
                                 else b"c1 BAD unknown command\r\n"])


class SelectTest(MailServerTest):
    settings = dict(NEWS_SETTINGS)

    def test_inbox_names_open_main(self):
        conn = self.login()
        for argument in [b"inbox", b"Main", b'"INBOX"', b"/INBOX", b"{7}\r\n\"inbox\""]:
            with self.subTest(argument=argument):
                replies = self.run_command(conn, b"a1 SELECT " + argument + b"\r\n")
                self.assertEqual(replies[:2], [FLAGS, b"* 2 EXISTS\r\n"])
                self.assertEqual(replies[-1], b"a1 OK [READ-WRITE] SELECT completed\r\n")
                self.assert_selected(conn, True)
        self.assertFalse(os.path.exists(os.path.join(self.alice, "Main.mbx")))
        self.assertFalse(os.path.exists(os.path.join(self.alice, "inbox.mbx")))

    def test_personal_mailboxes_and_sub_directory(self):
        conn = self.login()
        for argument, exists in [(b"/work", 1), (b"projects/plan", 1), (b"{13}\r\nprojects/plan", 1)]:
            with self.subTest(argument=argument):
                replies = self.run_command(conn, b"a1 SELECT " + argument + b"\r\n")
                self.assertEqual(replies[1], b"* %d EXISTS\r\n" % exists)
                self.assertEqual(replies[-1], b"a1 OK [READ-WRITE] SELECT completed\r\n")
        self.assertTrue(os.path.exists(os.path.join(self.alice, "projects", "plan.uid")))

    def test_full_reply_of_a_mailbox(self):
        conn = self.login()
        replies = conn.command(b"a1 SELECT work\r\n", b"a1")
        self.assertEqual(len(replies), 6, replies)
        self.assertEqual(replies[:2], [FLAGS, b"* 1 EXISTS\r\n"])
        self.assertRegex(replies[2], rb"^\* [01] RECENT\r\n$")
        self.assertEqual(replies[3], b"* OK [UNSEEN 1] 1 Messages unseen\r\n")
        self.assertRegex(replies[4], rb"^\* OK \[UIDVALIDITY [1-9]\d*\] UIDs valid\r\n$")
        self.assertEqual(replies[5], b"a1 OK [READ-WRITE] SELECT completed\r\n")

    def test_missing_mailbox_leaves_the_connection_authenticated(self):
        conn = self.login()
        self.run_command(conn, b"a1 SELECT work\r\n")
        self.assert_selected(conn, True)
        for command, reply in [(b"a1 SELECT nosuch\r\n", b"a1 NO select failure, no such mailbox\r\n"),
                               (b"a1 EXAMINE nosuch\r\n", b"a1 NO examine failure, no such mailbox\r\n"),
                               (b"a1 SELECT ORVEXPUB.nosuch\r\n",
                                b"a1 NO select failure, no such mailbox\r\n"),
                               (b"a1 SELECT projects\r\n", b"a1 NO select failure, no such mailbox\r\n"),
                               # Only the personal INBOX is made when missing.
                               (b"a1 SELECT ORVEXPUB.main\r\n",
                                b"a1 NO select failure, no such mailbox\r\n")]:
            with self.subTest(command=command):
                self.assertEqual(conn.command(command, b"a1"), [reply])
                self.assert_selected(conn, False)
                self.run_command(conn, b"a1 SELECT work\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.alice, "nosuch.mbx")))
        self.assertFalse(os.path.exists(os.path.join(self.public, "nosuch.mbx")))
        self.assertFalse(os.path.exists(os.path.join(self.public, "main.mbx")))
        self.assertEqual(conn.command(b"a2 NOOP\r\n", b"a2"), [b"a2 OK NOOP completed\r\n"])

    def test_syntax_errors(self):
        conn = self.login()
        for command, reply in [(b"a1 SELECT", b"a1 BAD Invalid SELECT syntax\r\n"),
                               (b"a1 EXAMINE", b"a1 BAD Invalid EXAMINE syntax\r\n"),
                               (b"a1 SELECT {5", b'a1 BAD Invalid SELECT syntax "{" without "}"\r\n'),
                               (b"a1 EXAMINE {5", b'a1 BAD Invalid EXAMINE syntax "{" without "}"\r\n'),
                               (b"a1 SUBSCRIBE", b"a1 BAD Invalid SUBSCRIBE syntax\r\n"),
                               (b"a1 UNSUBSCRIBE {3",
                                b'a1 BAD Invalid UNSUBSCRIBE syntax "{" without "}"\r\n')]:
            with self.subTest(command=command):
                self.assertEqual(conn.command(command + b"\r\n", b"a1"), [reply])
        # The command after them is a new command, not a literal.
        self.assertEqual(conn.command(b"a2 NOOP\r\n", b"a2"), [b"a2 OK NOOP completed\r\n"])

    def test_mailbox_of_the_same_size_is_counted_afresh(self):
        two = message("x") + message("y")
        one = message("z" * (len(two) - len(message(""))))
        self.assertEqual(len(one), len(two))
        write(os.path.join(self.alice, "sizeone.mbx"), one)
        write(os.path.join(self.alice, "sizetwo.mbx"), two)
        conn = self.login()
        self.assertIn(b"* 1 EXISTS\r\n", conn.command(b"a1 SELECT sizeone\r\n", b"a1"))
        self.assertIn(b"* 2 EXISTS\r\n", conn.command(b"a2 SELECT sizetwo\r\n", b"a2"))
        self.assertIn(b"* 1 EXISTS\r\n", conn.command(b"a3 EXAMINE sizeone\r\n", b"a3"))

    def test_missing_inbox_is_made_empty(self):
        conn = self.login("dave")
        self.assertEqual(conn.command(b"a1 SELECT INBOX\r\n", b"a1"),
                         [FLAGS, b"* 0 EXISTS\r\n", b"* 0 RECENT\r\n",
                          b"a1 OK [READ-WRITE] SELECT completed\r\n"])
        self.assert_selected(conn, True)
        self.assertEqual(read(os.path.join(self.dave, "main.mbx")), b"")
        index = read(os.path.join(self.dave, "main.uid"))
        self.assertEqual(len(index), 32)
        self.assertEqual(struct.unpack("<I", index[16:20])[0], 300)
        self.assertEqual(struct.unpack("<I", index[0:4])[0], 0)
        # The made INBOX is an ordinary mailbox from now on.
        self.assertEqual(conn.command(b"a2 EXAMINE inbox\r\n", b"a2")[:2], [FLAGS, b"* 0 EXISTS\r\n"])

    def test_public_folder_is_read_only(self):
        conn = self.login()
        replies = conn.command(b"a1 SELECT orvexpub.staff\r\n", b"a1")
        self.assertEqual(replies[1], b"* 2 EXISTS\r\n")
        self.assertRegex(replies[-3], rb"^\* OK \[UIDVALIDITY \d+\] UIDs valid\r\n$")
        self.assertEqual(replies[-2:], [READ_ONLY, b"a1 OK [READ-ONLY] SELECT completed\r\n"])
        self.assertTrue(os.path.exists(os.path.join(self.public, "staff.uid")))
        for command, tag in [(b"a2 EXAMINE ORVEXPUB.staff\r\n", b"a2"), (b"a3 EXAMINE work\r\n", b"a3"),
                             (b"a5 EXAMINE {14}\r\nORVEXPUB.staff\r\n", b"a5")]:
            with self.subTest(command=command):
                replies = self.run_command(conn, command, tag)
                self.assertEqual(replies[-3], READ_ONLY)
                self.assertRegex(replies[-2], rb"^\* OK \[UIDVALIDITY \d+\] UIDs valid\r\n$")
                self.assertEqual(replies[-1], tag + b" OK [READ-ONLY] EXAMINE completed\r\n")
        # The public prefix without its dot is a personal name.
        self.assertEqual(conn.command(b"a4 SELECT ORVEXPUBstaff\r\n", b"a4"),
                         [b"a4 NO select failure, no such mailbox\r\n"])

    def test_recent_ends_at_the_next_selection_by_anyone(self):
        first = self.login()
        self.assertIn(b"* 2 RECENT\r\n", first.command(b"a1 EXAMINE recent\r\n", b"a1"))
        self.assertIn(b"* 0 RECENT\r\n", first.command(b"a2 EXAMINE recent\r\n", b"a2"))
        time.sleep(1.1)  # the index counts time in whole seconds
        write(os.path.join(self.alice, "recent.mbx"), message("r3"), "ab")
        replies = first.command(b"a3 SELECT recent\r\n", b"a3")
        self.assertIn(b"* 3 EXISTS\r\n", replies)
        self.assertIn(b"* 1 RECENT\r\n", replies)
        second = self.login()
        replies = second.command(b"a1 SELECT recent\r\n", b"a1")
        self.assertIn(b"* 3 EXISTS\r\n", replies)
        self.assertIn(b"* 0 RECENT\r\n", replies)

    def test_hostile_names_touch_nothing(self):
        conn = self.login()
        names = [b"../bob/main", b"..\\bob\\main", b"//../bob/main", b"a/../../bob/main",
                 b"ORVEXPUB.../bob/main", b"orvexpub.../../users/bob/main", b"C:\\x", b"ma\x01in",
                 b"#news./etc", b"#news.comp/../../../users/bob/main",
                 b"{14}\r\nmain\x00/../bob/x", b'"../bob/main"', b"/", b"ORVEXPUB."]
        before = tree(self.server.root)
        for name in names:
            for word, text in [(b"SELECT", b"select"), (b"EXAMINE", b"examine")]:
                with self.subTest(name=name, word=word):
                    replies = self.run_command(conn, b"a1 " + word + b" " + name + b"\r\n")
                    self.assertEqual(replies, [b"a1 NO " + text + b" failure, no such mailbox\r\n"])
                    self.assert_selected(conn, False)
        self.assertEqual(tree(self.server.root), before)

    def test_user_removed_after_login_gets_a_tagged_reply(self):
        self.server.orvexctl("user", "add", "erin", "--host", HOST_NAME, stdin="erin-secret-1\n")
        conn = self.server.connect()
        self.addCleanup(conn.close)
        self.assertEqual(conn.command(b"l1 LOGIN erin erin-secret-1\r\n", b"l1"),
                         [b"l1 OK LOGIN completed\r\n"])
        self.server.orvexctl("user", "delete", "erin", "--host", HOST_NAME)
        self.assertEqual(conn.command(b"a1 SELECT INBOX\r\n", b"a1"),
                         [b"* NO Internal Server Error erin-INBOX\r\n",
                          b"a1 NO SELECT failure; user record not found\r\n"])
        self.assert_selected(conn, False)

    def test_subscriptions_not_required(self):
        conn = self.login("dave")
        self.assertEqual(conn.command(b"a1 SUBSCRIBE work\r\n", b"a1"), [b"a1 OK Subscribe Completed\r\n"])
        self.assertEqual(conn.command(b"a2 UNSUBSCRIBE work\r\n", b"a2"),
                         [b"a2 OK UNSUBSCRIBE completed\r\n"])
        self.assertFalse(os.path.exists(os.path.join(self.dave, "orvnews.rc")))
        for command in [b"a3 UNSUBSCRIBE INBOX\r\n", b"a3 UNSUBSCRIBE mainstuff\r\n"]:
            self.assertEqual(conn.command(command, b"a3"),
                             [b"a3 NO can't unsubscribe from a mailbox with that name\r\n"])

    def test_news_group(self):
        write(os.path.join(self.news, "active"), b"comp.lang.c 9 3 y\r\nalt.unsub 5 1 y\r\n")
        conn = self.login()
        group = os.path.join(self.news, "comp", "lang", "c")
        # Not subscribed yet.
        self.assertEqual(conn.command(b"a1 SELECT #news.comp.lang.c\r\n", b"a1"),
                         [b"a1 NO SELECT failure; Not Subscribed to #news.comp.lang.c\r\n"])
        self.assertEqual(conn.command(b"a1 SUBSCRIBE #news.no.such\r\n", b"a1"),
                         [b"a1 NO no mailbox by that name\r\n"])
        for reply in [b"a1 OK SUBSCRIBE completed\r\n", b"a1 OK Subscribe Completed\r\n"]:
            self.assertEqual(conn.command(b"a1 SUBSCRIBE #news.comp.lang.c\r\n", b"a1"), [reply])
        self.assertEqual(subscription_records(self.alice), [(b"comp.lang.c", 3, 0, 1)])

        # Articles 3 to 8 may exist; 3, 4, 5 and 7 do (20 lies outside the range).
        self.assertEqual(conn.command(b"a2 SELECT #news.comp.lang.c\r\n", b"a2"),
                         [b"* FLAGS (\\Seen)\r\n", b"* 4 EXISTS\r\n", b"* 4 RECENT\r\n",
                          b"* OK [UNSEEN 1] Message 1 is first unseen\r\n",
                          b"* OK [UIDVALIDITY 3] UIDs valid\r\n", b"a2 OK [READ-ONLY] SELECT completed\r\n"])
        self.assert_selected(conn, True)
        self.assertEqual(subscription_records(self.alice), [(b"comp.lang.c", 3, 9, 1)])
        self.assertIn(b"* 0 RECENT\r\n", conn.command(b"a3 EXAMINE #news.comp.lang.c\r\n", b"a3"))

        # New articles are recent at the next selection.
        write(os.path.join(group, "9"), message("n9"))
        write(os.path.join(self.news, "active"), b"comp.lang.c 10 3 y\nalt.unsub 5 1 y\n")
        replies = conn.command(b"a4 EXAMINE #news.comp.lang.c\r\n", b"a4")
        self.assertEqual(replies[1:3], [b"* 5 EXISTS\r\n", b"* 1 RECENT\r\n"])
        self.assertEqual(replies[-1], b"a4 OK [READ-ONLY] EXAMINE completed\r\n")

    def test_news_group_not_subscribed_or_gone(self):
        write(os.path.join(self.news, "active"), b"comp.lang.c 9 3 y\nalt.unsub 5 1 y\nalt.gone 4 1 y")
        conn = self.login("bob")
        self.assertEqual(conn.command(b"a1 SUBSCRIBE #news.alt.gone\r\n", b"a1"),
                         [b"a1 OK SUBSCRIBE completed\r\n"])
        # The group is left out of the active file from now on.
        write(os.path.join(self.news, "active"), b"comp.lang.c 10 3 y\nalt.unsub 5 1 y\n")
        for command, reply in [
                (b"a2 SELECT #news.alt.unsub\r\n",
                 b"a2 NO SELECT failure; Not Subscribed to #news.alt.unsub\r\n"),
                (b"a2 EXAMINE #news.alt.gone\r\n",
                 b"a2 NO EXAMINE failure;  None-Existent Mailbox or Active File Corrupt\r\n")]:
            with self.subTest(command=command):
                self.run_command(conn, b"a1 SELECT INBOX\r\n")
                self.assertEqual(conn.command(command, b"a2"), [reply])
                self.assert_selected(conn, False)
        self.assertEqual(conn.command(b"a3 UNSUBSCRIBE #news.never\r\n", b"a3"),
                         [b"a3 OK UNSUBSCRIBE completed\r\n"])
        self.assertEqual(conn.command(b"a4 UNSUBSCRIBE #news.alt.gone\r\n", b"a4"),
                         [b"a4 OK UNSUBSCRIBE completed\r\n"])
        self.assertEqual(subscription_records(self.bob), [])
        self.assertFalse(os.path.exists(os.path.join(self.bob, "orvnews.new")))


class RequiredSubscriptionTest(MailServerTest):
    settings = {"IMAP4Flags": ("REG_DWORD", "3")}

    def test_personal_mailboxes_need_a_subscription(self):
        conn = self.login()
        self.assertEqual(conn.command(b"a1 SELECT work\r\n", b"a1"),
                         [b"a1 NO SELECT failure; Not Subscribed to work\r\n"])
        self.assert_selected(conn, False)
        self.assertEqual(conn.command(b"a1 EXAMINE projects/plan\r\n", b"a1"),
                         [b"a1 NO EXAMINE failure; Not Subscribed to projects/plan\r\n"])
        for command in [b"a2 SELECT INBOX\r\n", b"a2 EXAMINE main\r\n"]:
            self.assertEqual(conn.command(command, b"a2")[-1][:6], b"a2 OK ")
        steps = [(b"a3 SUBSCRIBE {4}\r\nwork\r\n", b"a3 OK SUBSCRIBE completed\r\n"),
                 (b"a3 SUBSCRIBE work\r\n", b"a3 NO already subscribed to that mailbox\r\n"),
                 (b"a3 SELECT work\r\n", b"a3 OK [READ-WRITE] SELECT completed\r\n"),
                 (b"a3 UNSUBSCRIBE {4}\r\nWORK\r\n", b"a3 OK UNSUBSCRIBE completed\r\n"),
                 (b"a3 UNSUBSCRIBE work\r\n", b"a3 NO not subscribed to that mailbox\r\n"),
                 (b"a3 SELECT work\r\n", b"a3 NO SELECT failure; Not Subscribed to work\r\n")]
        for command, reply in steps:
            with self.subTest(command=command):
                self.assertEqual(self.run_command(conn, command, b"a3")[-1], reply)
        self.assertFalse(os.path.exists(os.path.join(self.alice, "orvnews.new")))

    def test_public_folders_need_a_subscription(self):
        conn = self.login("bob")
        self.assertEqual(conn.command(b"a1 SELECT ORVEXPUB.staff\r\n", b"a1"),
                         [b"a1 NO SELECT failure; Not Subscribed to ORVEXPUB.staff\r\n"])
        self.assertEqual(conn.command(b"a2 SUBSCRIBE orvexpub.staff\r\n", b"a2"),
                         [b"a2 OK SUBSCRIBE completed\r\n"])
        self.assertEqual(subscription_records(self.bob), [(b"orvexpub.staff", 0, 0, 0)])
        replies = conn.command(b"a3 SELECT ORVEXPUB.staff\r\n", b"a3")
        self.assertEqual(replies[-2:], [READ_ONLY, b"a3 OK [READ-ONLY] SELECT completed\r\n"])
        # A quoted name is the name without its quotes, as for SELECT.
        self.assertEqual(conn.command(b'a4 SUBSCRIBE "work"\r\n', b"a4"), [b"a4 OK SUBSCRIBE completed\r\n"])
        self.assertEqual(subscription_records(self.bob)[1], (b"work", 0, 0, 0))

    def test_examine_of_a_missing_inbox_is_read_only(self):
        conn = self.login("dave")
        self.assertEqual(conn.command(b"a1 EXAMINE INBOX\r\n", b"a1"),
                         [FLAGS, b"* 0 EXISTS\r\n", b"* 0 RECENT\r\n", READ_ONLY,
                          b"a1 OK [READ-ONLY] EXAMINE completed\r\n"])
        self.assertTrue(os.path.exists(os.path.join(self.dave, "main.uid")))

    def test_hostile_subscriptions_touch_nothing(self):
        conn = self.login()
        before = tree(self.server.root)
        for command, reply in [(b"a1 SUBSCRIBE ../bob/work", b"a1 NO no mailbox by that name\r\n"),
                               (b"a1 SUBSCRIBE ORVEXPUB.../bob/x", b"a1 NO no mailbox by that name\r\n"),
                               (b"a1 SUBSCRIBE {5}\r\nab\x00cd", b"a1 NO no mailbox by that name\r\n"),
                               (b"a1 UNSUBSCRIBE a\\..\\..\\x",
                                b"a1 NO can't unsubscribe from a mailbox with that name\r\n")]:
            with self.subTest(command=command):
                self.assertEqual(self.run_command(conn, command + b"\r\n"), [reply])
        self.assertEqual(tree(self.server.root), before)


class PublicSubscriptionTest(MailServerTest):
    """Each namespace has its own bit: 0x02 alone leaves personal mailboxes free."""
    settings = {"IMAP4Flags": ("REG_DWORD", "2")}

    def test_only_public_folders_need_a_subscription(self):
        conn = self.login()
        self.assertEqual(conn.command(b"a1 SELECT work\r\n", b"a1")[-1],
                         b"a1 OK [READ-WRITE] SELECT completed\r\n")
        self.assertEqual(conn.command(b"a2 EXAMINE ORVEXPUB.staff\r\n", b"a2"),
                         [b"a2 NO EXAMINE failure; Not Subscribed to ORVEXPUB.staff\r\n"])
        self.assertEqual(conn.command(b"a3 SUBSCRIBE work\r\n", b"a3"), [b"a3 OK Subscribe Completed\r\n"])
        self.assertFalse(os.path.exists(os.path.join(self.alice, "orvnews.rc")))
        self.assertEqual(conn.command(b"a4 UNSUBSCRIBE ORVEXPUB.staff\r\n", b"a4"),
                         [b"a4 NO not subscribed to that mailbox\r\n"])


if __name__ == "__main__":
    unittest.main()
