"""The lock file a killed writer leaves, and what it was writing. The real
server is killed (SIGKILL) at each step of APPEND, COPY and EXPUNGE; a new
server on the same tree lets the next writer in within a second, no part of an
unfinished message stays, and `orvexctl mailbox check --all` first names the
left lock and then finds nothing wrong. And a client that stops inside its
APPEND literal keeps no other writer of the mailbox out."""

import glob
import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, process_alive  # noqa: E402


def message(number):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: m%d\r\n\r\nbody of %d\r\n\r\n"
            % (number, number)).encode()


INBOX = b"".join(message(n) for n in range(1, 5))
OTHER = message(9)


class LeftLockTest(unittest.TestCase):
    def start(self, crash_at=None):
        if crash_at:
            os.environ["ORVEX_CRASH_AT"] = crash_at
        try:
            server = OrvexServer().start()
        finally:
            os.environ.pop("ORVEX_CRASH_AT", None)
        self.addCleanup(server.stop)
        self.alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(self.alice)
        for name, data in (("main.mbx", INBOX), ("other.mbx", OTHER)):
            with open(os.path.join(self.alice, name), "wb") as f:
                f.write(data)
        return server

    def restart(self, server):
        deadline = time.monotonic() + 30
        while process_alive(server.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(process_alive(server.pid))
        server.env = {k: v for k, v in server.env.items() if k != "ORVEX_CRASH_AT"}
        for line in server.orvexctl("service", "start", "IMAPHOST").splitlines():
            if line.startswith("pid: "):
                server.pid = int(line[5:])
        server.wait_for_port()

    def login(self, server, select=b"INBOX"):
        conn = server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        if select:
            self.assertTrue(conn.command(b"s1 SELECT " + select + b"\r\n", b"s1")[-1].startswith(b"s1 OK"))
        return conn

    def append(self, conn, tag, mailbox, data):
        self.assertEqual(conn.command(b"%s APPEND %s {%d}\r\n" % (tag, mailbox, len(data)), tag),
                         [b"+ Ready for additional command text\r\n"])
        return conn.command(data + b"\r\n", tag)[-1]

    def check(self, server):
        result = server.orvexctl("mailbox", "check", "--all", check=False)
        return result.returncode, result.stdout

    def read(self, name):
        with open(os.path.join(self.alice, name), "rb") as f:
            return f.read()

    def killed_and_recovered(self, step, command, mailbox):
        """Kills the server at step of command, lets the next writer in and
        returns what the killed command left after the mailbox's old bytes."""
        server = self.start(step)
        conn = self.login(server)
        before = self.read(mailbox)
        command(conn)
        self.assertEqual(conn.read_to_end(), b"")  # killed before any reply
        self.assertTrue(os.path.exists(os.path.join(self.alice, mailbox[:-4] + ".~bx")))
        code, said = self.check(server)
        self.assertEqual(code, 1, said)
        self.assertIn("left by a writer that ended", said)

        self.restart(server)
        conn = self.login(server, select=None)
        started = time.monotonic()
        name = b"INBOX" if mailbox == "main.mbx" else mailbox[:-4].encode()
        self.assertTrue(conn.command(b"e1 EXAMINE " + name + b"\r\n", b"e1")[-1].startswith(b"e1 OK"))
        self.assertEqual(self.append(conn, b"a2", name, b"Subject: next\r\n\r\nafter\r\n"),
                         b"a2 OK APPEND completed\r\n")
        self.assertLess(time.monotonic() - started, 1.0)
        after = self.read(mailbox)
        self.assertTrue(after.startswith(before))
        recovered = after[len(before):after.rindex(b"From alice@")]
        code, said = self.check(server)
        self.assertEqual(code, 0, said)
        server.stop()
        return recovered

    def test_append_killed_at_each_step_leaves_no_part_of_its_message(self):
        data = b"Subject: new\r\n\r\n" + b"a line of the new message\r\n" * 40
        def command(conn):
            conn.command(b"a1 APPEND INBOX {%d}\r\n" % len(data), b"a1")
            conn.send(data + b"\r\n")
        self.assertEqual(self.killed_and_recovered("append-writing", command, "main.mbx"), b"")
        # Once the index counts it the message is whole, and stays.
        kept = self.killed_and_recovered("append-after-record", command, "main.mbx")
        self.assertTrue(kept.startswith(b"From alice@"))
        self.assertTrue(kept.endswith(data + b"\r\n"))

    def test_a_large_append_killed_while_written_leaves_nothing(self):
        # Past the bound kept in memory: the literal goes through a file of its own.
        data = b"Subject: big\r\n\r\n" + (b"x" * 98 + b"\r\n") * 30000
        def command(conn):
            conn.command(b"a1 APPEND INBOX {%d}\r\n" % len(data), b"a1")
            conn.send(data + b"\r\n")
        self.assertEqual(self.killed_and_recovered("append-writing", command, "main.mbx"), b"")

    def test_copy_killed_at_each_step_leaves_no_part_of_its_copies(self):
        def command(conn):
            conn.send(b"c1 COPY 1:4 other\r\n")
        self.assertEqual(self.killed_and_recovered("copy-writing", command, "other.mbx"), b"")
        kept = self.killed_and_recovered("copy-after-record", command, "other.mbx")
        self.assertEqual(re.findall(rb"Subject: (m\d)", kept), [b"m1", b"m2", b"m3", b"m4"])

    def test_expunge_killed_at_each_step_is_put_right(self):
        for step in ("expunge-writing", "expunge-before-swap", "expunge-between-moves", "expunge-after-swap"):
            with self.subTest(step=step):
                server = self.start(step)
                conn = self.login(server)
                conn.command(b"t1 STORE 2 +FLAGS.SILENT (\\Deleted)\r\n", b"t1")
                conn.send(b"x1 EXPUNGE\r\n")
                self.assertEqual(conn.read_to_end(), b"")
                self.assertTrue(os.path.exists(os.path.join(self.alice, "main.~bx")))
                self.restart(server)
                conn = self.login(server, select=None)
                started = time.monotonic()
                self.assertTrue(conn.command(b"s2 SELECT INBOX\r\n", b"s2")[-1].startswith(b"s2 OK"))
                self.assertEqual(self.append(conn, b"a2", b"INBOX", b"Subject: next\r\n\r\n"),
                                 b"a2 OK APPEND completed\r\n")
                self.assertLess(time.monotonic() - started, 1.0)
                stored = self.read("main.mbx")
                for number in (1, 3, 4):
                    self.assertEqual(stored.count(message(number)), 1, (step, number))
                self.assertLessEqual(stored.count(message(2)), 1)
                code, said = self.check(server)
                self.assertEqual(code, 0, said)
                server.stop()

    def test_a_kill_inside_a_slow_literal_leaves_nothing(self):
        server = self.start()
        conn = self.login(server)
        conn.command(b"a1 APPEND INBOX {3000000}\r\n", b"a1")
        for _ in range(20):
            conn.send((b"y" * 98 + b"\r\n") * 1000)  # 2 MB of the 3 announced
        time.sleep(0.3)
        os.kill(server.pid, signal.SIGKILL)
        self.assertEqual(conn.read_to_end(), b"")
        self.assertEqual(self.read("main.mbx"), INBOX)
        self.assertEqual(sorted(os.listdir(self.alice)), ["main.mbx", "main.uid", "other.mbx"])
        self.restart(server)
        code, said = self.check(server)
        self.assertEqual(code, 0, said)


class SlowLiteralTest(unittest.TestCase):
    def test_a_client_inside_its_literal_keeps_no_writer_out(self):
        with OrvexServer() as server:
            alice = os.path.join(server.top_directory, "users", "alice")
            os.makedirs(alice)
            with open(os.path.join(alice, "main.mbx"), "wb") as f:
                f.write(INBOX)
            conns = []
            for _ in range(2):
                conn = server.connect()
                conns.append(conn)
                password = USERS["alice"][0].encode()
                conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
                conn.command(password + b"\r\n", b"l1")
                self.assertTrue(conn.command(b"s1 SELECT INBOX\r\n", b"s1")[-1].startswith(b"s1 OK"))
            slow, other = conns
            first = b"Subject: slow\r\n\r\n" + b"z" * 200 + b"\r\n"
            self.assertEqual(slow.command(b"a1 APPEND INBOX {%d}\r\n" % len(first), b"a1"),
                             [b"+ Ready for additional command text\r\n"])
            slow.send(first[:50])
            time.sleep(0.2)
            self.assertEqual(glob.glob(os.path.join(alice, "*.~bx")), [])
            # Every other writer of the mailbox goes on meanwhile.
            started = time.monotonic()
            second = b"Subject: quick\r\n\r\nin at once\r\n"
            self.assertEqual(other.command(b"a2 APPEND INBOX {%d}\r\n" % len(second), b"a2"),
                             [b"+ Ready for additional command text\r\n"])
            self.assertEqual(other.command(second + b"\r\n", b"a2")[-1], b"a2 OK APPEND completed\r\n")
            other.command(b"t2 STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", b"t2")
            self.assertEqual(other.command(b"x2 EXPUNGE\r\n", b"x2")[-1], b"x2 OK Expunge completed\r\n")
            self.assertLess(time.monotonic() - started, 1.0)
            slow.send(first[50:])
            self.assertEqual(slow.command(b"\r\n", b"a1")[-1], b"a1 OK APPEND completed\r\n")
            fetched = b"".join(slow.command(b"f1 FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n", b"f1"))
            self.assertEqual(re.findall(rb"Subject: (\w+)", fetched), [b"m2", b"m3", b"m4", b"quick", b"slow"])
            for conn in conns:
                conn.close()


if __name__ == "__main__":
    unittest.main()
