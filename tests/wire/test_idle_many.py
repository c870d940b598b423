"""A thousand clients idling in one mailbox hold their connections and cost
the server no processor time between deliveries, and each hears of the next
delivery: one change-notice instance serves them all, so the system's
per-user limit of instances leaves none of them without notices."""

import os
import resource
import selectors
import time
import unittest

from tests.wire.test_idle import MailboxServer, cpu_ticks, message

SESSIONS = 1000


class ManyIdleTest(MailboxServer, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Our end of every session is a descriptor of this process, and the
        # server inherits the limit.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        needed = SESSIONS * 3 + 200
        if soft != resource.RLIM_INFINITY and soft < needed:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard != resource.RLIM_INFINITY
                                                        else needed, hard))
        super().setUpClass()

    def test_a_thousand_idling_sessions_cost_no_cpu_and_all_hear(self):
        sessions = [self.idling() for _ in range(SESSIONS)]
        time.sleep(0.5)
        before = cpu_ticks(self.server.pid)
        time.sleep(5)
        used = cpu_ticks(self.server.pid) - before
        # Clock ticks are hundredths of a second: waiting costs none of them.
        self.assertLessEqual(used, 2, "%d ticks in 5 s" % used)

        self.deliver(message(b"three"))
        told = set()
        # Every watching session wakes and looks; the looks queue for the
        # mailbox lock, so the last is told some seconds after the first.
        deadline = time.monotonic() + 60
        # select() stops at descriptor 1024: epoll does not.
        waiting = selectors.DefaultSelector()
        self.addCleanup(waiting.close)
        for conn in sessions:
            waiting.register(conn.sock, selectors.EVENT_READ, conn)
        while len(told) < SESSIONS and time.monotonic() < deadline:
            for key, _ in waiting.select(0.2):
                waiting.unregister(key.fileobj)
                self.assertEqual(key.data.read_line(), b"* 3 EXISTS\r\n")
                told.add(key.data)
        self.assertEqual(len(told), SESSIONS)
        for conn in sessions:
            conn.sock.settimeout(60)
            # The rest of the report (RECENT, UNSEEN, UIDVALIDITY) comes before the reply.
            self.assertEqual(conn.command(b"DONE\r\n", b"a")[-1], b"a OK IDLE terminated\r\n")

if __name__ == "__main__":
    unittest.main()
