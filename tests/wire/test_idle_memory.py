"""A session that sits in its selected mailbox costs the server little
memory: its buffers for long lines, arguments and batched replies are held
only while a command needs them, and its thread's stack is what it uses. The
bound leaves room for the stack pages, the kernel's socket and the
allocator's own records; a session that kept its full-size buffers costs
well over it. Nor is the server held to the common soft limit of 1024
descriptors."""

import os
import resource
import time
import unittest

from tests.wire.orvex_fixture import HOST_NAME, OrvexServer
from tests.wire.test_idle import login, message

SESSIONS = 300
# KiB of the server's resident memory per idle session, at most.
BOUND_KIB = 64


def resident_kib(pid):
    """The server's resident memory in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def sanitized(pid):
    """True when the server runs under AddressSanitizer, whose shadow memory
    and quarantine make resident memory say nothing of the server's own."""
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


class IdleMemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Started under the common soft default, which the server raises.
        soft, cls.hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if cls.hard == resource.RLIM_INFINITY or cls.hard > 1024:
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, cls.hard))
        try:
            cls.server = OrvexServer().start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, cls.hard))
        show = cls.server.orvexctl("user", "show", "alice", "--host", HOST_NAME)
        maildir = [line.split(":", 1)[1].strip() for line in show.splitlines()
                   if line.startswith("maildir:")][0]
        os.makedirs(maildir, exist_ok=True)
        with open(os.path.join(maildir, "main.mbx"), "wb") as f:
            f.write(b"".join(message(b"%d" % n) for n in range(20)))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def selected(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        login(conn)
        reply = conn.command(b"S SELECT INBOX\r\n", b"S")
        self.assertIn(b"* 20 EXISTS\r\n", reply)
        self.assertTrue(reply[-1].startswith(b"S OK [READ-WRITE]"), reply[-1])
        return conn

    def test_the_server_raises_its_descriptor_limit_to_the_hard_one(self):
        with open("/proc/%d/limits" % self.server.pid) as f:
            line = [line for line in f if line.startswith("Max open files")][0]
        soft, hard = line.split()[3:5]
        self.assertEqual(soft, hard)
        if self.hard != resource.RLIM_INFINITY:
            self.assertEqual(int(soft), self.hard)

    def test_idle_selected_sessions_cost_little_memory(self):
        pid = self.server.pid
        # A first round of as many sessions builds the index and whatever the
        # server makes once, and gives the allocator the arenas the threads
        # share, which stay for the next sessions.
        warm = [self.selected() for _ in range(SESSIONS)]
        for conn in warm:
            conn.command(b"Z LOGOUT\r\n", b"Z")
            conn.close()
        time.sleep(0.5)
        before = resident_kib(pid)
        sessions = [self.selected() for _ in range(SESSIONS)]
        time.sleep(0.5)
        grown = resident_kib(pid) - before
        per_session = grown / SESSIONS
        # Every session is still served after the others.
        for conn in sessions:
            self.assertEqual(conn.command(b"N NOOP\r\n", b"N")[-1], b"N OK NOOP completed\r\n")
        if sanitized(pid):
            self.skipTest("resident memory of a sanitized server: %.1f KiB a session" % per_session)
        self.assertLess(per_session, BOUND_KIB, "%d KiB for %d idle sessions" % (grown, SESSIONS))


if __name__ == "__main__":
    unittest.main()
