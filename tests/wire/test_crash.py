"""The server killed in the middle of an expunge or an APPEND, at each of its
steps: after a restart every message that was there before is still there,
exactly once and with its bytes, and the mailbox works."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, process_alive  # noqa: E402


def message(number):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: m%d\r\n\r\nbody of %d\r\n"
            "second line %d\r\n\r\n" % (number, number, number)).encode()


MESSAGES = [message(n) for n in range(1, 7)]


class CrashTest(unittest.TestCase):
    def start(self, crash_at):
        os.environ["ORVEX_CRASH_AT"] = crash_at
        try:
            server = OrvexServer().start()
        finally:
            del os.environ["ORVEX_CRASH_AT"]
        self.addCleanup(server.stop)
        self.alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(self.alice)
        with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
            f.write(b"".join(MESSAGES))
        return server

    def restart(self, server):
        deadline = time.monotonic() + 30
        while process_alive(server.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(process_alive(server.pid))
        server.env = {k: v for k, v in server.env.items() if k != "ORVEX_CRASH_AT"}
        started = server.orvexctl("service", "start", "IMAPHOST")
        for line in started.splitlines():
            if line.startswith("pid: "):
                server.pid = int(line[5:])
        server.wait_for_port()

    def login(self, server):
        conn = server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        self.assertEqual(conn.command(b"s1 SELECT INBOX\r\n", b"s1")[-1], b"s1 OK [READ-WRITE] SELECT completed\r\n")
        return conn

    def uids(self, conn):
        """(uid, first body line) of every message."""
        replies = conn.command(b"f1 FETCH 1:* (UID BODY[TEXT])\r\n", b"f1")
        found = []
        for i, r in enumerate(replies):
            m = re.search(rb"UID (\d+) BODY\[TEXT\] \{\d+\}\r\n", r)
            if m:
                found.append((int(m.group(1)), replies[i + 1]))
        return found

    def check_after_restart(self, server, kept, removed_may_remain):
        conn = self.login(server)
        with open(os.path.join(self.alice, "main.mbx"), "rb") as f:
            stored = f.read()
        for number, data in enumerate(MESSAGES, 1):
            count = stored.count(data)
            if number in removed_may_remain:
                self.assertLessEqual(count, 1, number)
            else:
                self.assertEqual(count, 1, number)
        # The server sees what the file holds, and the mailbox takes new work.
        exists = conn.command(b"n1 NOOP\r\n", b"n1")
        self.assertTrue(conn.command(b"c1 CHECK\r\n", b"c1")[-1].startswith(b"c1 OK"))
        self.assertGreaterEqual(len(self.uids(conn)), kept)
        self.assertEqual(conn.command(b"a1 APPEND INBOX {8}\r\n", b"a1"),
                         [b"+ Ready for additional command text\r\n"])
        self.assertEqual(conn.command(b"after\r\n\r\n", b"a1")[-1], b"a1 OK APPEND completed\r\n")
        conn.command(b"t1 STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", b"t1")
        self.assertEqual(conn.command(b"e1 EXPUNGE\r\n", b"e1")[-1], b"e1 OK Expunge completed\r\n")
        return exists

    def test_expunge_killed_at_each_step(self):
        for step in ("expunge-writing", "expunge-before-swap", "expunge-between-moves", "expunge-after-swap"):
            with self.subTest(step=step):
                server = self.start(step)
                conn = self.login(server)
                before = self.uids(conn)
                conn.command(b"t1 STORE 2,5 +FLAGS.SILENT (\\Deleted)\r\n", b"t1")
                conn.send(b"e1 EXPUNGE\r\n")
                self.assertEqual(conn.read_to_end(), b"")  # killed before any reply
                self.restart(server)
                self.check_after_restart(server, 4, {2, 5})
                # Kept messages keep their UIDs whichever side of the swap the crash fell.
                after = self.login(server)
                uid_of = dict((body, uid) for uid, body in before)
                for uid, body in self.uids(after):
                    if body in uid_of:
                        self.assertEqual(uid, uid_of[body])
                server.stop()

    def test_append_killed_at_each_step(self):
        for step in ("append-data", "append-before-record"):
            with self.subTest(step=step):
                server = self.start(step)
                conn = self.login(server)
                conn.command(b"a1 APPEND INBOX {40}\r\n", b"a1")
                conn.send(b"Subject: new\r\n\r\nline one of the new\r\n\r\n\r\n")
                self.assertEqual(conn.read_to_end(), b"")
                self.restart(server)
                self.check_after_restart(server, 6, set())
                server.stop()


if __name__ == "__main__":
    unittest.main()
