"""IDLE, on with the setting Extensions 1: a client idling in its mailbox is
told of changes as they happen, with no poll; DONE (or any other line) ends
it. With the setting absent the server answers as it did without IDLE."""

import os
import re
import socket
import time
import unittest

from tests.wire.orvex_fixture import HOST_NAME, USERS, OrvexServer, deliver_under_lock

EXTENSIONS_ON = {"Extensions": ("REG_DWORD", "1")}
SEPARATOR = b"From sender@example.org Mon Dec 21 10:00:00 2026\r\n"


def message(subject):
    return SEPARATOR + b"Subject: " + subject + b"\r\n\r\nbody\r\n\r\n"


def login(conn, tag=b"L"):
    conn.command(tag + b" LOGIN alice %s\r\n" % USERS["alice"][0].encode(), tag)


def cpu_ticks(pid):
    """User and system clock ticks the process has used, all threads together."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class MailboxServer:
    """What the classes below share: a server, alice's INBOX file and a delivery."""

    settings = EXTENSIONS_ON
    time_scale = None

    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(settings=cls.settings, time_scale=cls.time_scale).start()
        show = cls.server.orvexctl("user", "show", "alice", "--host", HOST_NAME)
        cls.maildir = re.search(r"^maildir: (.*)$", show, re.M).group(1)
        os.makedirs(cls.maildir, exist_ok=True)
        cls.mailbox = os.path.join(cls.maildir, "main.mbx")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        for name in os.listdir(self.maildir):
            os.remove(os.path.join(self.maildir, name))
        with open(self.mailbox, "wb") as f:
            f.write(message(b"one") + message(b"two"))

    def deliver(self, data):
        deliver_under_lock(self.mailbox, data)

    def selected(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        login(conn)
        conn.command(b"S SELECT INBOX\r\n", b"S")
        return conn

    def idling(self):
        conn = self.selected()
        self.assertEqual(conn.command(b"a IDLE\r\n", b"a"), [b"+ idling\r\n"])
        return conn

    def assert_silent(self, conn, seconds=0.3):
        conn.sock.settimeout(seconds)
        try:
            self.assertEqual(conn.read_line(), b"", "nothing is to come")
        except socket.timeout:
            pass
        finally:
            conn.sock.settimeout(10)


class IdleTest(MailboxServer, unittest.TestCase):
    def test_capability_lists_idle(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        lines = conn.command(b"a CAPABILITY\r\n", b"a")
        self.assertEqual(lines[1:], [b"a OK CAPABILITY completed\r\n"])
        # The switch turns on the other extensions too: IDLE is among them.
        self.assertTrue(lines[0].startswith(b"* CAPABILITY IMAP4 IMAP4rev1 "), lines[0])
        self.assertIn(b"IDLE", lines[0].split())

    def test_delivery_is_told_at_once_and_done_ends_idle(self):
        conn = self.idling()
        self.assert_silent(conn)
        started = time.monotonic()
        self.deliver(message(b"three"))
        self.assertEqual(conn.read_line(), b"* 3 EXISTS\r\n")
        self.assertLess(time.monotonic() - started, 1.0)
        lines = conn.command(b"DONE\r\n", b"a")
        self.assertEqual(lines[-1], b"a OK IDLE terminated\r\n")
        # The rest of the report came before DONE's answer, and a NOOP finds nothing left.
        self.assertTrue(all(line.startswith(b"* ") for line in lines[:-1]), lines)
        self.assertEqual(conn.command(b"b NOOP\r\n", b"b"), [b"b OK NOOP completed\r\n"])

    def test_changes_by_another_session_are_told(self):
        conn = self.idling()
        other = self.selected()
        other.command(b"f STORE 2 +FLAGS (\\Flagged)\r\n", b"f")
        self.assertRegex(conn.read_line(), rb"^\* 2 FETCH \(UID \d+ FLAGS \(\\FLAGGED\)\)\r\n$")
        other.command(b"g STORE 1 +FLAGS (\\Deleted)\r\n", b"g")
        self.assertRegex(conn.read_line(), rb"^\* 1 FETCH \(UID \d+ FLAGS \(\\DELETED\)\)\r\n$")
        other.command(b"h EXPUNGE\r\n", b"h")
        self.assertEqual(conn.read_line(), b"* 1 EXPUNGE\r\n")
        self.assertEqual(conn.command(b"DONE\r\n", b"a")[-1], b"a OK IDLE terminated\r\n")

    def test_what_follows_idle(self):
        # (bytes after "+ idling", the lines up to the last tag, the last tag)
        cases = [
            (b"DONE\r\nb NOOP\r\n", [b"a OK IDLE terminated\r\n", b"b OK NOOP completed\r\n"], b"b"),
            (b"done\r\n", [b"a OK IDLE terminated\r\n"], b"a"),
            (b"b NOOP\r\n", [b"a BAD IDLE ends with DONE\r\n"], b"a"),
            (b"DONE extra\r\n", [b"a BAD IDLE ends with DONE\r\n"], b"a"),
            # A line past the longest ends IDLE whole: nothing of its tail runs as a command.
            (b"A" * 70000 + b" y DELETE INBOX\r\n", [b"a BAD IDLE ends with DONE\r\n"], b"a"),
        ]
        for sent, expected, last in cases:
            with self.subTest(sent=sent):
                conn = self.idling()
                self.assertEqual(conn.command(sent, last), expected)
                # IDLE is over: the next line is a command.
                self.assertEqual(conn.command(b"z NOOP\r\n", b"z"), [b"z OK NOOP completed\r\n"])

    def test_idle_done_and_a_command_in_one_send(self):
        conn = self.selected()
        conn.send(b"a IDLE\r\nDONE\r\nb NOOP\r\n")
        self.assertEqual([conn.read_line() for _ in range(3)],
                         [b"+ idling\r\n", b"a OK IDLE terminated\r\n", b"b OK NOOP completed\r\n"])
        self.assert_silent(conn)

    def test_idle_without_a_selection(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        # Not logged in, IDLE is refused as every command of a later state is.
        self.assertEqual(conn.command(b"a IDLE\r\n", b"a"), [b"a BAD illegal command\r\n"])
        login(conn)
        # Logged in, there is nothing to tell, but the client may idle.
        self.assertEqual(conn.command(b"b IDLE\r\n", b"b"), [b"+ idling\r\n"])
        self.deliver(message(b"three"))
        self.assert_silent(conn)
        self.assertEqual(conn.command(b"DONE\r\n", b"b"), [b"b OK IDLE terminated\r\n"])
        self.assertEqual(conn.command(b"c IDLE now\r\n", b"c"), [b"c BAD Invalid IDLE syntax\r\n"])

    def test_idle_sessions_cost_no_cpu(self):
        sessions = [self.idling() for _ in range(200)]
        self.assertEqual(len(sessions), 200)
        time.sleep(0.5)
        before = cpu_ticks(self.server.pid)
        time.sleep(5)
        used = cpu_ticks(self.server.pid) - before
        # Clock ticks are hundredths of a second: waiting costs none of them.
        self.assertLessEqual(used, 2, "%d ticks in 5 s" % used)
        # Still awake: a delivery reaches every one of them.
        self.deliver(message(b"three"))
        for conn in sessions:
            self.assertEqual(conn.read_line(), b"* 3 EXISTS\r\n")


class IdleTimeOutTest(MailboxServer, unittest.TestCase):
    # The server's waits run a thousand times faster: its 30 minutes are 1.8 s.
    time_scale = 1000

    def test_an_idle_client_is_logged_out_after_the_idle_time(self):
        conn = self.idling()
        started = time.monotonic()
        self.assertEqual(conn.read_to_end(), b"")
        self.assertGreater(time.monotonic() - started, 1.5)


class IdleSwitchedOffTest(MailboxServer, unittest.TestCase):
    settings = {}

    def test_capability_and_idle_answer_as_without_idle(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        self.assertEqual(conn.command(b"a CAPABILITY\r\n", b"a"),
                         [b"* CAPABILITY IMAP4 IMAP4rev1\r\n", b"a OK CAPABILITY completed\r\n"])
        self.assertEqual(conn.command(b"b IDLE\r\n", b"b"), [b"b BAD illegal command\r\n"])
        login(conn)
        for state in (b"", b"S SELECT INBOX\r\n"):
            if state:
                conn.command(state, b"S")
            self.assertEqual(conn.command(b"c IDLE\r\n", b"c"), [b"c BAD unknown command\r\n"])
            self.assertEqual(conn.command(b"d DONE\r\n", b"d"), [b"d BAD unknown command\r\n"])
            self.deliver(message(b"more"))
            self.assert_silent(conn)
