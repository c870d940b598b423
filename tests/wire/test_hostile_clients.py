"""Slow and hostile clients over real TCP: each costs only its own connection,
which ends by the idle time-out or a failed send, while a well-behaved client
working on the same mailbox is served on time meanwhile."""

import imaplib
import os
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, RawClient  # noqa: E402

PASSWORD = USERS["alice"][0].encode()
READY = b"+ Ready for additional command text\r\n"
IDLE_SECONDS = 1800  # the server's idle time-out before scaling
ON_TIME = 4.0        # seconds a well-behaved client's whole session may take


def message(subject, body=b"Hello\r\n"):
    return (b"From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\n" % subject
            + body + b"\r\n")


def proc_status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def settle(pid, seconds=0.3):
    """Threads and descriptors of the server once they stop changing."""
    last = None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        now = (proc_status(pid, "Threads"), open_descriptors(pid))
        if now == last:
            return now
        last = now
        time.sleep(seconds)
    return last


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class HostileBase(unittest.TestCase):
    time_scale = 900  # the idle time-out becomes 2 s

    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(log_file=True, time_scale=cls.time_scale).start()
        cls.idle = IDLE_SECONDS / cls.time_scale
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(cls.alice, exist_ok=True)
        with open(os.path.join(cls.alice, "main.mbx"), "wb") as f:
            f.write(cls.first_message())

    @classmethod
    def first_message(cls):
        return message(b"first")

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def serve_well_behaved(self, subject=b"meanwhile"):
        """One whole session on INBOX; fails the test unless every step
        succeeds and the session ends within ON_TIME."""
        started = time.monotonic()
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=ON_TIME * 2)
        try:
            self.assertEqual(client.login("alice", PASSWORD.decode())[0], "OK")
            typ, data = client.select("INBOX")
            self.assertEqual(typ, "OK", data)
            typ, data = client.fetch("1", "(FLAGS RFC822.SIZE)")
            self.assertEqual(typ, "OK", data)
            typ, data = client.append("INBOX", None, None, message(subject))
            self.assertEqual(typ, "OK", data)
        finally:
            self.assertEqual(client.logout()[0], "BYE")
        elapsed = time.monotonic() - started
        self.assertLess(elapsed, ON_TIME, "a well-behaved session took %.1f s" % elapsed)

    def serve_while(self, busy):
        """Serves well-behaved sessions until busy() turns false; returns how many."""
        rounds = 0
        while busy():
            self.serve_well_behaved(b"meanwhile %d" % rounds)
            rounds += 1
        return rounds

    def count_messages(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=ON_TIME * 2)
        try:
            client.login("alice", PASSWORD.decode())
            typ, data = client.select("INBOX")
            self.assertEqual(typ, "OK", data)
            return int(data[0])
        finally:
            client.logout()

    def login_and_select(self, conn):
        self.assertEqual(conn.command(b"h1 LOGIN alice %s\r\n" % PASSWORD, b"h1")[-1],
                         b"h1 OK LOGIN completed\r\n")
        self.assertEqual(conn.command(b"h2 SELECT INBOX\r\n", b"h2")[-1],
                         b"h2 OK [READ-WRITE] SELECT completed\r\n")


class SlowAndSilentClientsTest(HostileBase):
    def test_a_client_sending_a_byte_at_a_time_is_served_and_so_are_others(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        gap = self.idle / 10
        outcome = {}

        def dribble():
            try:
                started = time.monotonic()
                replies = []
                for line, tag in ((b"d1 LOGIN alice %s\r\n" % PASSWORD, b"d1"),
                                  (b"d2 SELECT INBOX\r\n", b"d2")):
                    for i in range(len(line)):
                        conn.send(line[i:i + 1])
                        time.sleep(gap)
                    replies.append(conn.command(b"", tag)[-1])
                replies.append(conn.command(b"d3 NOOP\r\n", b"d3")[-1])
                outcome["replies"] = replies
                outcome["seconds"] = time.monotonic() - started
            except Exception as error:  # reported by the main thread
                outcome["error"] = repr(error)

        worker = threading.Thread(target=dribble)
        worker.start()
        rounds = self.serve_while(worker.is_alive)
        worker.join()
        self.assertNotIn("error", outcome)
        self.assertEqual(outcome["replies"], [b"d1 OK LOGIN completed\r\n",
                                              b"d2 OK [READ-WRITE] SELECT completed\r\n",
                                              b"d3 OK NOOP completed\r\n"])
        # The two lines took several idle time-outs in all, so only the silence
        # between bytes counts, not the time a line takes.
        self.assertGreater(outcome["seconds"], 3 * self.idle)
        self.assertGreater(rounds, 2)

    def test_silent_connections_end_at_the_idle_time_out_and_leave_nothing_behind(self):
        threads, descriptors = settle(self.server.pid)
        count = 50
        opened_at = time.monotonic()
        silent = [socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
                  for _ in range(count)]
        for sock in silent:
            self.addCleanup(sock.close)
        # Each one is being served by a thread of its own.
        self.assertTrue(wait_until(
            lambda: proc_status(self.server.pid, "Threads") >= threads + count, 5))
        self.serve_well_behaved()

        received = {sock: b"" for sock in silent}
        ended = {}
        while len(ended) < count and time.monotonic() - opened_at < self.idle + 10:
            waiting = [sock for sock in silent if sock not in ended]
            readable, _, _ = select.select(waiting, [], [], 1)
            for sock in readable:
                chunk = sock.recv(4096)
                if chunk:
                    received[sock] += chunk
                else:
                    ended[sock] = time.monotonic() - opened_at
        self.assertEqual(len(ended), count)
        # The greeting, then the close at the time-out, with nothing in between.
        for sock in silent:
            self.assertEqual(received[sock], b"* OK IMAP4 Server (Orvex 4.0)\r\n")
        self.assertGreater(min(ended.values()), self.idle * 0.9)
        self.assertLess(max(ended.values()), self.idle + 5)
        self.assertTrue(wait_until(lambda: settle(self.server.pid) == (threads, descriptors), 10),
                        "threads/descriptors %s, were %s"
                        % (settle(self.server.pid), (threads, descriptors)))
        self.assertGreaterEqual(self.server.log_text().count(b"127.0.0.1 connection timed out"),
                                count)
        self.serve_well_behaved()


class HugeLiteralCountsTest(HostileBase):
    COUNTS = (b"4294967295", b"4294967296", b"4294967608", b"99999999999999999999")

    def memory(self):
        return proc_status(self.server.pid, "VmHWM"), proc_status(self.server.pid, "VmPeak")

    def assert_memory_kept(self, before):
        resident, virtual = self.memory()
        self.assertLess(resident - before[0], 64 * 1024, "resident peak grew by %d kB"
                        % (resident - before[0]))
        self.assertLess(virtual - before[1], 2 * 1024 * 1024, "virtual peak grew by %d kB"
                        % (virtual - before[1]))

    def test_login_literals(self):
        before = self.memory()
        for count in self.COUNTS:
            with self.subTest(count=count, literal="user name"):
                conn = self.server.connect()
                self.addCleanup(conn.close)
                # A name longer than the longest user name, or a count beyond
                # 32 bits, aborts the LOGIN before it is sent; a count that
                # wrapped to a small one would log in instead.
                self.assertEqual(conn.command(b"a LOGIN {%s}\r\n" % count, b"a"),
                                 [b"a BAD invalid syntax LOGIN Aborted\r\n"])
                self.assertEqual(conn.command(b"b NOOP\r\n", b"b"), [b"b OK NOOP completed\r\n"])
            with self.subTest(count=count, literal="password"):
                conn = self.server.connect()
                self.addCleanup(conn.close)
                if count != b"4294967295":
                    self.assertEqual(conn.command(b"a LOGIN alice {%s}\r\n" % count, b"a"),
                                     [b"a BAD invalid syntax LOGIN Aborted\r\n"])
                    continue
                # The password is the whole next line, whatever its count said.
                self.assertEqual(conn.command(b"a LOGIN alice {%s}\r\n" % count, b"a"), [READY])
                self.assertEqual(conn.command(PASSWORD + b"\r\n", b"a"),
                                 [b"a OK LOGIN completed\r\n"])
                self.assertEqual(conn.command(b"b NOOP\r\n", b"b"), [b"b OK NOOP completed\r\n"])
        self.assert_memory_kept(before)
        self.serve_well_behaved()

    def test_mailbox_name_literals(self):
        before = self.memory()
        conn = self.server.connect()
        self.addCleanup(conn.close)
        self.login_and_select(conn)
        refused = {b"SELECT": b"NO select failure, no such mailbox",
                   b"CREATE": b"NO create failure: can't create mailbox with that name"}
        for count in self.COUNTS:
            for word, reply in refused.items():
                with self.subTest(count=count, command=word):
                    # Refused before it is asked for: a count of 32 bits is
                    # too large a name, a longer one is no count at all.
                    if count != b"4294967295":
                        reply = b"BAD Invalid %s syntax" % word
                    self.assertEqual(conn.command(b"m %s {%s}\r\n" % (word, count), b"m"),
                                     [b"m " + reply + b"\r\n"])
                    self.assertEqual(conn.command(b"n NOOP\r\n", b"n"), [b"n OK NOOP completed\r\n"])
        self.assertFalse(os.path.exists(os.path.join(self.alice, "INBOX.mbx")))
        self.assert_memory_kept(before)
        self.serve_well_behaved()

    def test_append_literals(self):
        # The largest message a mailbox file can take, then counts it cannot.
        for count in (b"2147483646",) + self.COUNTS:
            with self.subTest(count=count):
                before = self.memory()
                messages = self.count_messages()
                size = os.path.getsize(os.path.join(self.alice, "main.mbx"))
                conn = self.server.connect()
                self.login_and_select(conn)
                if count != b"2147483646":
                    # Refused before it is asked for.
                    refusal = (b"p NO APPEND message too large\r\n" if count == b"4294967295"
                               else b"p BAD Invalid APPEND syntax\r\n")
                    self.assertEqual(conn.command(b"p APPEND INBOX {%s}\r\n" % count, b"p"), [refusal])
                    conn.close()
                    self.assertEqual(os.path.getsize(os.path.join(self.alice, "main.mbx")), size)
                    continue
                self.assertEqual(conn.command(b"p APPEND INBOX {%s}\r\n" % count, b"p"), [READY])
                # 256 KB of message and then a command: with a count this large
                # the command is still message text and gets no answer.
                line = b"x" * 62 + b"\r\n"
                conn.send(b"Subject: huge\r\n\r\n" + line * 4096 + b"q NOOP\r\n")
                conn.sock.settimeout(1)
                with self.assertRaises(TimeoutError):
                    conn.read_line()
                conn.close()
                # Cut off inside its literal, the APPEND leaves the mailbox as it was.
                self.assertTrue(wait_until(
                    lambda: os.path.getsize(os.path.join(self.alice, "main.mbx")) == size, 5))
                self.assertEqual(self.count_messages(), messages)
                self.assert_memory_kept(before)
                self.serve_well_behaved()

    def test_a_megabyte_without_a_line_end(self):
        before = self.memory()
        conn = self.server.connect()
        self.addCleanup(conn.close)
        junk = bytes(range(33, 127)) * (1024 * 1024 // 94)
        sender = threading.Thread(target=conn.send, args=(junk + b"\r\nj1 NOOP\r\n",))
        sender.start()
        replies = []
        while not replies or not replies[-1].startswith(b"j1 "):
            replies.append(conn.read_line())
            self.assertTrue(replies[-1], "closed after %r" % replies[-3:])
        sender.join()
        # One line, one refusal: its bytes are dropped as they come.
        self.assertEqual(replies, [b"* BAD command line too long\r\n", b"j1 OK NOOP completed\r\n"])
        self.assert_memory_kept(before)
        self.serve_well_behaved()


class NeverReadingClientTest(HostileBase):
    time_scale = 360  # the idle time-out becomes 5 s
    BIG = 4 * 1024 * 1024

    @classmethod
    def first_message(cls):
        line = b"y" * 78 + b"\r\n"
        return message(b"big", line * (cls.BIG // len(line)))

    def test_a_client_that_never_reads_loses_its_connection_alone(self):
        threads, descriptors = settle(self.server.pid)
        sock = socket.socket()
        # A small receive buffer: the server's sends block soon.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
        sock.settimeout(10)
        sock.connect(("127.0.0.1", self.server.port))
        self.addCleanup(sock.close)
        conn = RawClient.__new__(RawClient)
        conn.sock, conn.pending = sock, b""
        self.assertTrue(conn.read_line().startswith(b"* OK"))
        self.login_and_select(conn)
        fetches = 20
        conn.send(b"".join(b"f%d FETCH 1 BODY[]\r\n" % n for n in range(fetches)))
        blocked_at = time.monotonic()

        # Served meanwhile: reading, and writing to the mailbox the blocked
        # reader has open (appending, then flagging and expunging).
        before = self.count_messages()
        rounds = self.serve_while(lambda: time.monotonic() - blocked_at < self.idle * 0.5)
        self.assertGreater(rounds, 1)
        started = time.monotonic()
        writer = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=ON_TIME * 2)
        try:
            writer.login("alice", PASSWORD.decode())
            self.assertEqual(writer.select("INBOX"), ("OK", [b"%d" % (before + rounds)]))
            self.assertEqual(writer.store("2", "+FLAGS.SILENT", "\\Deleted")[0], "OK")
            self.assertEqual(writer.expunge(), ("OK", [b"2"]))
        finally:
            writer.logout()
        self.assertLess(time.monotonic() - started, ON_TIME)
        self.assertEqual(self.count_messages(), before + rounds - 1)
        # All of that while the reader's send was still blocked.
        self.assertNotIn(b"send to client", self.server.log_text())

        # The send that cannot go on fails once the idle time-out has passed,
        # and the connection ends with it.
        self.assertTrue(wait_until(
            lambda: b"send to client 127.0.0.1 10060" in self.server.log_text(), self.idle * 2),
            "the server still sends after %.1f s" % (time.monotonic() - blocked_at))
        ended_after = time.monotonic() - blocked_at
        self.assertGreater(ended_after, self.idle * 0.9)
        received = len(conn.pending)
        try:
            while True:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    break
                received += len(chunk)
        except ConnectionResetError:
            pass  # the server closed with our unread commands in its buffer
        self.assertLess(received, fetches * self.BIG)
        self.assertTrue(wait_until(lambda: settle(self.server.pid) == (threads, descriptors), 10))
        self.serve_well_behaved()


if __name__ == "__main__":
    unittest.main()
