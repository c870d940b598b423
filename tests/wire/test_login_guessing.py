"""LOGIN tells nothing by its time, and guessing gets slower: a name that
does not exist takes as long to refuse as a wrong password, and refusals in
a row wait longer and longer, shared by the connections of the server."""

import os
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

REJECTED = b"a1 NO login failure: user name or password rejected\r\n"
OK = b"a1 OK LOGIN completed\r\n"
ALICE = USERS["alice"][0].encode()


def timed_login(conn, user, password):
    started = time.monotonic()
    reply = conn.command(b"a1 LOGIN %s %s\r\n" % (user, password), b"a1")
    return reply, time.monotonic() - started


class LoginTimingTest(unittest.TestCase):
    def test_unknown_disabled_and_known_names_take_the_same_time(self):
        # Without the growing delay, which would swamp what is measured.
        settings = {"LoginDelayFirst": ("REG_DWORD", "0")}
        with OrvexServer(settings=settings) as server:
            conn = server.connect()
            times = {b"alice": [], b"nobody": [], b"carol": []}
            for _ in range(120):
                for user in times:
                    reply, seconds = timed_login(conn, user, b"not-the-password")
                    self.assertEqual(reply, [REJECTED])
                    times[user].append(seconds)
            conn.close()
        known = statistics.median(times[b"alice"])
        for user in (b"nobody", b"carol"):
            with self.subTest(user=user):
                self.assertLess(abs(statistics.median(times[user]) - known), known * 0.2,
                                (user, statistics.median(times[user]), known))


class LoginDelayTest(unittest.TestCase):
    def test_refusals_in_a_row_wait_longer_up_to_a_bound_until_a_success(self):
        settings = {"LoginFreeFailures": ("REG_DWORD", "2"),
                    "LoginDelayFirst": ("REG_DWORD", "300"),
                    "LoginDelayMost": ("REG_DWORD", "1200")}
        with OrvexServer(settings=settings) as server:
            def attempt(user, password):
                # A connection each: the counts are the server's, not a connection's.
                conn = server.connect()
                try:
                    return timed_login(conn, user, password)
                finally:
                    conn.close()

            waits = []
            for _ in range(6):
                reply, seconds = attempt(b"alice", b"wrong")
                self.assertEqual(reply, [REJECTED])
                waits.append(seconds)
            # The address counts too: another name from it waits as long.
            reply, other_name = attempt(b"nobody", b"wrong")
            self.assertEqual(reply, [REJECTED])
            reply, success = attempt(b"alice", ALICE)
            self.assertEqual(reply, [OK])
            reply, after_success = attempt(b"alice", b"wrong")
            self.assertEqual(reply, [REJECTED])
        expected = [0, 0, 0.3, 0.6, 1.2, 1.2]
        for number, (seconds, wait) in enumerate(zip(waits, expected), 1):
            with self.subTest(failure=number):
                self.assertGreaterEqual(seconds, wait * 0.95)
                self.assertLess(seconds, wait + 0.25)
        self.assertGreaterEqual(other_name, 1.2 * 0.95)
        self.assertLess(success, 0.25)
        self.assertLess(after_success, 0.25)


if __name__ == "__main__":
    unittest.main()
