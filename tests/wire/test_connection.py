"""The greeting, framing and routing of commands, and the connection-level
commands, over real TCP."""

import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

GREETING = b"* OK IMAP4 Server (Orvex 4.0)\r\n"
AUTH_REFUSED = (b" NO authenticate failure:  usupported authentication mechanism, "
                b"credentials rejected\r\n")


class ConnectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def setUp(self):
        self.conn = self.server.connect()
        self.addCleanup(self.conn.close)

    def login(self, conn):
        self.assertEqual(conn.command(b"l1 LOGIN alice %s\r\n" % USERS["alice"][0].encode(), b"l1"),
                         [b"l1 OK LOGIN completed\r\n"])

    def test_greeting_and_capability_through_imaplib(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port)
        try:
            self.assertEqual(client.welcome, GREETING.rstrip())
            self.assertIn("IMAP4REV1", client.capabilities)
            self.assertEqual(client.noop()[0], "OK")
        finally:
            self.assertEqual(client.logout()[0], "BYE")

    def test_replies_before_and_after_login(self):
        before = [
            (b"a1 capability", [b"* CAPABILITY IMAP4 IMAP4rev1\r\n",
                                b"a1 OK CAPABILITY completed\r\n"]),
            (b"a1 nOoP", [b"a1 OK NOOP completed\r\n"]),
            (b"a1 AUTHENTICATEX PLAIN", [b"a1" + AUTH_REFUSED]),
            (b"abcdefghijklmnopqrstuvwxyz NOOP", [b"abcdefghijklmnopqrs OK NOOP completed\r\n"]),
            (b"a1 SELECT INBOX", [b"a1 BAD illegal command\r\n"]),
            (b"a1 FETCH 1 FLAGS", [b"a1 BAD illegal command\r\n"]),
            (b"a1 CHECK", [b"a1 BAD illegal command\r\n"]),
            (b"a1 NOOPNOOPNOOPX", [b"a1 BAD illegal command\r\n"]),
        ]
        after = [
            (b"a1 SELECT nosuchbox", [b"a1 NO select failure, no such mailbox\r\n"]),
            (b"a1 FETCH 1 FLAGS", [b"a1 BAD unknown command\r\n"]),
            (b"a1 CHECK", [b"a1 BAD unknown command\r\n"]),
            (b"a1 authenticate PLAIN", [b"a1 BAD invalid state\r\n"]),
            (b"a1 LOGIN alice x", [b"a1 BAD invalid state\r\n"]),
            (b"a1 NOOP", [b"a1 OK NOOP completed\r\n"]),
        ]
        for cases in (before, after):
            for line, replies in cases:
                with self.subTest(line=line, logged_in=cases is after):
                    self.assertEqual(self.conn.command(line + b"\r\n", replies[-1].split()[0]),
                                     replies)
            if cases is before:
                self.login(self.conn)

    def test_lines_without_a_tag(self):
        for line, reply in [(b"a1", b'* BAD No Tag "a1"\r\n'), (b"", b'* BAD No Tag ""\r\n')]:
            self.conn.send(line + b"\r\n")
            self.assertEqual(self.conn.read_line(), reply)
        # The echo is cut to fit, keeping its closing quote and line end.
        self.conn.send(b"y" * 600 + b"\r\n")
        reply = self.conn.read_line()
        self.assertTrue(reply.startswith(b'* BAD No Tag "yyy'), reply[:20])
        self.assertTrue(reply.endswith(b'y"\r\n'))
        self.assertLess(len(reply), 256)

    def test_two_commands_in_one_read_are_answered_in_order(self):
        self.conn.send(b"a1 NOOP\r\na2 CAPABILITY\r\na3 NOOP\n")
        self.assertEqual([self.conn.read_line() for _ in range(4)],
                         [b"a1 OK NOOP completed\r\n", b"* CAPABILITY IMAP4 IMAP4rev1\r\n",
                          b"a2 OK CAPABILITY completed\r\n", b"a3 OK NOOP completed\r\n"])

    def test_a_command_split_over_reads_runs_once_its_line_ends(self):
        self.conn.sock.settimeout(0.3)
        for piece in (b"a1 NO", b"OP", b"\r"):
            self.conn.send(piece)
            time.sleep(0.1)
            with self.assertRaises(TimeoutError):
                self.conn.sock.recv(100)
        self.conn.sock.settimeout(10)
        self.conn.send(b"\n")
        self.assertEqual(self.conn.read_line(), b"a1 OK NOOP completed\r\n")

    def test_overlong_lines_are_taken_whole_and_reading_goes_on(self):
        # Without a line feed in 1000 bytes the buffer is taken as one line; the
        # tail of the long line becomes a line of its own.
        self.conn.send(b"x" * 1500 + b"\r\na2 NOOP\r\n")
        replies = self.conn.command(b"", b"a2")
        self.assertEqual(replies[-1], b"a2 OK NOOP completed\r\n")
        self.assertTrue(1 <= len(replies) - 1 <= 2, replies)
        for reply in replies[:-1]:
            self.assertTrue(reply.startswith(b'* BAD No Tag "xxx') and len(reply) < 256, reply[:30])
        # A lone LF ending a line of more than 1000 bytes: what follows is kept.
        self.assertEqual(self.conn.command(b"x" * 1003 + b"\na3 NOOP\r\n", b"a3")[-1],
                         b"a3 OK NOOP completed\r\n")
        self.assertEqual(self.conn.command(b"a4 NOOP\r\n", b"a4"), [b"a4 OK NOOP completed\r\n"])

    def test_logout_answers_twice_and_closes(self):
        for logged_in in (False, True):
            with self.subTest(logged_in=logged_in):
                conn = self.server.connect()
                self.addCleanup(conn.close)
                if logged_in:
                    self.login(conn)
                # What follows LOGOUT in the same read is dropped.
                conn.send(b"a1 LOGOUT\r\na2 NOOP\r\n")
                self.assertEqual(conn.read_to_end(),
                                 b"* BYE IMAP4 Server logging out\r\na1 OK LOGOUT completed\r\n")

    def test_many_connections_at_once(self):
        conns = [self.server.connect() for _ in range(40)]
        try:
            for i, conn in enumerate(conns):
                conn.send(b"c%d NOOP\r\n" % i)
            for i, conn in enumerate(conns):
                self.assertEqual(conn.read_line(), b"c%d OK NOOP completed\r\n" % i)
        finally:
            for conn in conns:
                conn.close()


class IdleTimeoutTest(unittest.TestCase):
    def test_a_silent_client_is_disconnected_and_an_active_one_is_not(self):
        # 1800 seconds become half a second.
        with OrvexServer(log_file=True, time_scale=3600) as server:
            active = server.connect()
            silent = server.connect()
            for i in range(8):
                time.sleep(0.15)
                self.assertEqual(active.command(b"n%d NOOP\r\n" % i, b"n%d" % i),
                                 [b"n%d OK NOOP completed\r\n" % i])
            self.assertEqual(silent.read_to_end(), b"")
            active.close()
            silent.close()
            time.sleep(0.2)
            self.assertIn(b"127.0.0.1 connection timed out", server.log_text())

    def test_idle_time_sets_the_time_out_and_is_at_least_half_an_hour(self):
        # At 3600 times the speed: 7200 s become 2 s, and 60 s count as 1800, half a second.
        for idle, closed_after in ((7200, 2.0), (60, 0.5)):
            with self.subTest(idle=idle), OrvexServer(
                    time_scale=3600, settings={"IdleTime": ("REG_DWORD", str(idle))}) as server:
                silent = server.connect()
                started = time.monotonic()
                self.assertEqual(silent.read_to_end(), b"")
                waited = time.monotonic() - started
                silent.close()
                self.assertGreater(waited, closed_after * 0.8)
                self.assertLess(waited, closed_after + 1.0)


if __name__ == "__main__":
    unittest.main()
