"""The command line and its arguments over the wire: a line is one command
however long it is, a line longer than the server takes is refused whole,
and arguments that break the protocol's grammar (sequence sets, literal
counts, numbers) are refused and change nothing on disk, while the valid
forms near them work."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402
from test_select import READY, message, tree  # noqa: E402

PASSWORD = USERS["alice"][0].encode()
MESSAGES = 8


class CommandGrammarTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(log_file=True).start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(cls.alice)
        for name, count in (("main", MESSAGES), ("Victim", 1), ("Archive", 1)):
            with open(os.path.join(cls.alice, name + ".mbx"), "wb") as f:
                f.write(b"".join(message("%s %d" % (name, n)) for n in range(count)))

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def selected(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        self.assertEqual(conn.command(b"l1 LOGIN alice %s\r\n" % PASSWORD, b"l1"),
                         [b"l1 OK LOGIN completed\r\n"])
        replies = conn.command(b"s1 SELECT INBOX\r\n", b"s1")
        self.assertEqual(replies[-1], b"s1 OK [READ-WRITE] SELECT completed\r\n")
        return conn

    def assert_alive(self, conn):
        self.assertEqual(conn.command(b"n1 NOOP\r\n", b"n1"), [b"n1 OK NOOP completed\r\n"])

    def test_a_long_line_is_one_command(self):
        conn = self.selected()
        before = tree(self.server.root)
        # Cut at a fixed length, the tail of each of these lines used to run
        # as a command of its own.
        subject = b"t9 SEARCH SUBJECT \"" + b"A" * 1001
        cases = [
            (subject + b" x1 DELETE Victim\r\n", [b"t9 BAD search arguments invalid\r\n"]),
            (subject + b"\" x1 DELETE Victim\r\n", [b"t9 BAD search arguments invalid\r\n"]),
            (b"t9 SEARCH SUBJECT \"" + b"A" * 70000 + b"\" x1 DELETE Victim\r\n",
             [b"t9 BAD command line too long\r\n"]),
        ]
        for line, replies in cases:
            with self.subTest(length=len(line)):
                self.assertEqual(conn.command(line, b"t9"), replies)
                self.assert_alive(conn)
        self.assertEqual(tree(self.server.root), before)

    def test_a_megabyte_line_gets_one_reply(self):
        conn = self.selected()
        junk = b"m1 " + bytes(range(33, 127)) * (1024 * 1024 // 94)
        sender = threading.Thread(target=conn.send, args=(junk + b"\r\nj1 NOOP\r\n",))
        sender.start()
        replies = conn.command(b"", b"j1")
        sender.join()
        self.assertEqual(replies, [b"m1 BAD command line too long\r\n", b"j1 OK NOOP completed\r\n"])

    def test_the_tail_of_a_long_login_never_runs_or_shows(self):
        for line, reply in [
                (b"l2 LOGIN alice " + b"p" * 1010 + b"TAILSECRET x2 NOOP\r\n",
                 b"l2 NO login failure: user name or password rejected\r\n"),
                # Longer than the room a session keeps between commands: still one line.
                (b"l2 LOGIN alice " + b"p" * 40000 + b"TAILSECRET x2 NOOP\r\n",
                 b"l2 NO login failure: user name or password rejected\r\n"),
                (b"l2 LOGIN alice " + b"p" * 70000 + b"TAILSECRET x2 NOOP\r\n",
                 b"l2 BAD command line too long\r\n")]:
            with self.subTest(length=len(line)):
                conn = self.server.connect()
                self.addCleanup(conn.close)
                self.assertEqual(conn.command(line, b"l2"), [reply])
                self.assert_alive(conn)
        self.assertNotIn(b"TAILSECRET", self.server.log_text())

    def test_malformed_arguments_are_refused_and_change_nothing(self):
        conn = self.selected()
        fetch = b"BAD invalid FETCH syntax"
        store = b"BAD invalid STORE syntax"
        search = b"BAD search arguments invalid"
        append = b"BAD Invalid APPEND syntax"
        cases = [
            (b"FETCH 0 FLAGS", [fetch]),
            (b"FETCH 1:0 FLAGS", [fetch]),
            (b"FETCH 1: FLAGS", [fetch]),
            (b"FETCH 1:-1 FLAGS", [fetch]),
            (b"FETCH 2:8:2 FLAGS", [fetch]),
            (b"FETCH 1,,2 FLAGS", [fetch]),
            (b"FETCH 4294967296 FLAGS", [fetch]),
            (b"STORE 0 +FLAGS (\\Deleted)", [store]),
            (b"STORE 2:8:2 +FLAGS (\\Deleted)", [store]),
            (b"STORE 1: +FLAGS (\\Deleted)", [store]),
            (b"UID STORE 2:6000:2 +FLAGS (\\Deleted)", [b"* " + store, b"NO UID Command Error"]),
            (b"COPY 0 Archive", [b"BAD Invalid COPY syntax"]),
            (b"COPY 1:-1 Archive", [b"BAD Invalid COPY syntax"]),
            (b"SEARCH 0", [search]),
            (b"SEARCH 2:8:2", [search]),
            (b"SEARCH UID 1:", [search]),
            (b"SEARCH LARGER -1", [search]),
            (b"SEARCH SMALLER 4294967296", [search]),
            (b"PARTIAL 0 RFC822 0 10", [b"BAD invalid PARTIAL syntax"]),
            (b"PARTIAL 1x RFC822 0 10", [b"BAD invalid PARTIAL syntax"]),
            (b"PARTIAL 1 RFC822 0 10x", [b"BAD invalid PARTIAL syntax no length"]),
            (b"PARTIAL 1 RFC822 0 4294967296", [b"BAD invalid PARTIAL syntax no length"]),
            # An item list that cannot be read gets the reply of any such list.
            (b"FETCH 1 BODY.PEEK[]<0.4294967296>", [b"NO error Fetching message"]),
            (b"APPEND Archive {-1}", [append]),
            (b"APPEND Archive {}", [append]),
            (b"APPEND Archive {1e9}", [append]),
            (b"APPEND Archive {4294967296}", [append]),
            # A count the server cannot take is refused before it is asked for.
            (b"APPEND Archive {4294967295}", [b"NO APPEND message too large"]),
        ]
        before = tree(self.server.root)
        for command, replies in cases:
            with self.subTest(command=command):
                got = conn.command(b"c1 " + command + b"\r\n", b"c1")
                wanted = [r + b"\r\n" if r.startswith(b"* ") else b"c1 " + r + b"\r\n" for r in replies]
                self.assertEqual(got, wanted)
                self.assert_alive(conn)
        self.assertEqual(tree(self.server.root), before)

    def fetch_numbers(self, conn, command):
        replies = conn.command(command, b"f1")
        self.assertEqual(replies[-1], b"f1 OK FETCH completed\r\n")
        return [int(line.split()[1]) for line in replies[:-1]]

    def test_valid_forms_work(self):
        conn = self.selected()
        self.assertEqual(self.fetch_numbers(conn, b"f1 FETCH *:* FLAGS\r\n"), [MESSAGES])
        self.assertEqual(self.fetch_numbers(conn, b"f1 FETCH *:1 FLAGS\r\n"), list(range(1, MESSAGES + 1)))
        self.assertEqual(self.fetch_numbers(conn, b"f1 FETCH 3:2 FLAGS\r\n"), [2, 3])
        # 299 numbers listed, and a set of some 60 KB: each is read whole.
        listed = b",".join(b"%d" % n for n in range(1, 300))
        self.assertEqual(self.fetch_numbers(conn, b"f1 FETCH " + listed + b" FLAGS\r\n"),
                         list(range(1, MESSAGES + 1)))
        big = b",".join([b"2,4,7"] * 10000)
        self.assertGreater(len(big), 59000)
        self.assertEqual(self.fetch_numbers(conn, b"f1 FETCH " + big + b" FLAGS\r\n"), [2, 4, 7])
        self.assertEqual(conn.command(b"s2 STORE " + big + b" +FLAGS.SILENT (\\Flagged)\r\n", b"s2"),
                         [b"s2 OK STORE Completed\r\n"])
        for keys, found in [(b"NOT ALL", b""), (b"OR ALL ALL", b" 1 2 3 4 5 6 7 8"),
                            (b"FLAGGED", b" 2 4 7"), (b"ALL FLAGGED", b" 2 4 7"),
                            (b"*:7 FLAGGED", b" 7"), (b"*:* UNFLAGGED", b" 8"), (b"SMALLER 4294967295 FLAGGED", b" 2 4 7")]:
            with self.subTest(keys=keys):
                self.assertEqual(conn.command(b"q1 SEARCH " + keys + b"\r\n", b"q1"),
                                 [b"* SEARCH" + found + b"\r\n", b"q1 OK SEARCH completed\r\n"])

    def test_login_with_a_literal_name_and_a_quoted_password(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        self.assertEqual(conn.command(b"l1 LOGIN {5}\r\n", b"l1"), [READY])
        self.assertEqual(conn.command(b"alice \"%s\"\r\n" % PASSWORD, b"l1"), [b"l1 OK LOGIN completed\r\n"])
        # Counts that are none, or a name longer than any, are refused unasked.
        for count in (b"{-1}", b"{}", b"{1e9}", b"{4294967296}", b"{4294967295}"):
            with self.subTest(count=count):
                conn = self.server.connect()
                self.addCleanup(conn.close)
                self.assertEqual(conn.command(b"l1 LOGIN %s\r\n" % count, b"l1"),
                                 [b"l1 BAD invalid syntax LOGIN Aborted\r\n"])
                self.assert_alive(conn)


if __name__ == "__main__":
    unittest.main()
