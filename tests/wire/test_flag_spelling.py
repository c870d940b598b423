"""Flag names over the wire with the service value FlagSpelling absent, 0 and
1: each reply that writes flags spells them one way, 1 as RFC 3501 does and
otherwise in capitals."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, wait_unlocked  # noqa: E402

NAMES = ("Answered", "Flagged", "Deleted", "Seen", "Draft")


def message(subject, headers=""):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n%s\r\nHello\r\n\r\n"
            % (subject, headers)).encode()


class FlagReplies:
    """A server started with `settings`; `rfc` says which spelling it must write."""
    settings = {}
    rfc = False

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
        wait_unlocked(self.alice)
        for name in os.listdir(self.alice):
            os.remove(os.path.join(self.alice, name))
        with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
            f.write(message("m1") + message("m2", "Status: R\r\n") + message("m3"))

    def spell(self, line):
        """The line with each {Name} written as this server must write it."""
        for name in NAMES:
            line = line.replace("{%s}" % name, "\\" + (name if self.rfc else name.upper()))
        return line.encode()

    def login(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        return conn

    def test_every_reply_that_writes_flags(self):
        conn = self.login()
        selected = conn.command(b"s SELECT INBOX\r\n", b"s")
        # SELECT's list of the flags is written as RFC 3501 spells them either way.
        self.assertEqual(selected[0], b"* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n")
        uids = [int(u) for u in re.findall(rb"UID (\d+)", b"".join(conn.command(b"u FETCH 1:* UID\r\n", b"u")))]
        self.assertEqual(len(uids), 3)
        cases = [
            ("FETCH 1:2 FLAGS", ["* 1 FETCH (FLAGS ())", "* 2 FETCH (FLAGS ({Seen}))"], "OK FETCH completed"),
            ("STORE 1 +FLAGS (\\Flagged \\deleted)", ["* 1 FETCH (FLAGS ({Flagged} {Deleted}))"],
             "OK STORE Completed"),
            ("UID STORE %d FLAGS (\\Draft \\ANSWERED)" % uids[2],
             ["* 3 FETCH (FLAGS ({Answered} {Draft}) UID %d)" % uids[2]], "OK UID command completed"),
            ("UID FETCH %d (FLAGS)" % uids[0], ["* 1 FETCH (FLAGS ({Flagged} {Deleted}) UID %d)" % uids[0]],
             "OK UID command completed"),
            ("STORE 1:2 FLAGS.SILENT ()", [], "OK STORE Completed"),
        ]
        for command, untagged, done in cases:
            with self.subTest(command=command):
                self.assertEqual(conn.command(b"t " + command.encode() + b"\r\n", b"t"),
                                 [self.spell(line + "\r\n") for line in untagged + ["t " + done]])
        # The \Seen the text sets, and the macros.
        read = conn.command(b"r FETCH 3 BODY[TEXT]\r\n", b"r")
        self.assertEqual(read[-2:], [self.spell("* 3 FETCH (FLAGS ({Answered} {Seen} {Draft}))\r\n"),
                                     b"r OK FETCH completed\r\n"])
        fast = conn.command(b"f FETCH 3 FAST\r\n", b"f")
        self.assertTrue(fast[0].startswith(self.spell("* 3 FETCH (FLAGS ({Answered} {Seen} {Draft}) INTERNALDATE")),
                        fast)
        # Another connection's change reaches this one in the same spelling.
        other = self.login()
        other.command(b"s SELECT INBOX\r\n", b"s")
        other.command(b"o STORE 2 +FLAGS.SILENT (\\Flagged)\r\n", b"o")
        self.assertEqual(conn.command(b"n NOOP\r\n", b"n")[:-1],
                         [self.spell("* 2 FETCH (UID %d FLAGS ({Flagged}))\r\n" % uids[1])])


class FlagSpellingAbsentTest(FlagReplies, unittest.TestCase):
    pass


class FlagSpellingZeroTest(FlagReplies, unittest.TestCase):
    settings = {"FlagSpelling": ("REG_DWORD", "0")}


class FlagSpellingOneTest(FlagReplies, unittest.TestCase):
    settings = {"FlagSpelling": ("REG_DWORD", "1")}
    rfc = True


if __name__ == "__main__":
    unittest.main()
