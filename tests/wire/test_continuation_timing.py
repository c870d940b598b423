"""Commands that wait on a "+" cost a round trip, not a delayed-ACK time,
with stock imaplib over real TCP. imaplib writes a literal and the line end
after it in two sends and holds a small write while an earlier one is not
yet acknowledged; a read the server answers with nothing (the line end after
APPEND's literal, the first part of an AUTHENTICATE response) must not leave
its acknowledgement waiting, or every such command costs some 40 ms."""

import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, deliver_under_lock  # noqa: E402

ROUNDS = 20
# Far below the 40 ms of a delayed acknowledgement, far above a loopback
# round trip, also for the sanitized build on a loaded machine.
BOUND_MS = 15.0
BODY = b"Subject: timing\r\n\r\nA short body.\r\n"
DELIVERED = b"From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: delivered\r\n\r\nHi\r\n\r\n"


def fastest_ms(run):
    """The fastest round but the first. A new connection acknowledges at once
    for its first few segments, so its first round never waits; after it, a
    delayed acknowledgement costs every round its 40 ms, while the disk's
    sync on a busy machine, or a report that meets the delivery's lock,
    delays only some of them."""
    times = []
    for _ in range(ROUNDS + 1):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000)
    return min(times[1:])


class ContinuationTimingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer(settings={"Extensions": ("REG_DWORD", "1")}).start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(cls.alice, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def client(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login("alice", USERS["alice"][0])
        return imap

    def test_append_in_every_state(self):
        for name in ("timing.mbx", "other.mbx"):
            open(os.path.join(self.alice, name), "wb").close()
        other = os.path.join(self.alice, "other.mbx")

        def append(imap):
            typ, _ = imap.append("timing", None, None, BODY)
            self.assertEqual(typ, "OK")

        def append_after_delivery(imap):
            # The selected mailbox grew meanwhile: a change report follows the reply.
            deliver_under_lock(other, DELIVERED)
            append(imap)

        cases = [
            # (state, mailbox selected first, one APPEND)
            ("authenticated", None, append),
            ("another mailbox selected", "other", append),
            ("another mailbox selected, report following", "other", append_after_delivery),
            ("the same mailbox selected, report following", "timing", append),
        ]
        for state, selected, run in cases:
            with self.subTest(state=state):
                imap = self.client()
                if selected is not None:
                    self.assertEqual(imap.select(selected)[0], "OK")
                cost = fastest_ms(lambda: run(imap))
                self.assertLess(cost, BOUND_MS, "fastest APPEND %.1f ms" % cost)

    def test_authenticate_and_literal_login(self):
        def authenticate():
            imap = imaplib.IMAP4("127.0.0.1", self.server.port)
            try:
                typ, _ = imap.authenticate(
                    "PLAIN", lambda _: b"\0alice\0" + USERS["alice"][0].encode())
                self.assertEqual(typ, "OK")
            finally:
                imap.shutdown()

        def literal_login():
            imap = imaplib.IMAP4("127.0.0.1", self.server.port)
            try:
                # imaplib's own literal path: the password in a literal, its line end sent apart.
                imap.literal = USERS["alice"][0].encode()
                typ, _ = imap._simple_command("LOGIN", "alice")
                self.assertEqual(typ, "OK")
            finally:
                imap.shutdown()

        for name, run in (("AUTHENTICATE PLAIN", authenticate), ("LOGIN with a literal", literal_login)):
            with self.subTest(command=name):
                cost = fastest_ms(run)
                self.assertLess(cost, BOUND_MS, "fastest %s %.1f ms" % (name, cost))


if __name__ == "__main__":
    unittest.main()
