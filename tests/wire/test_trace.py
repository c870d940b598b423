"""The protocol trace in the daily log file: replies and received data are
written while the trace is on, and no password ever is."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

READY = b"+ Ready for additional command text\r\n"


def pw(name):
    return USERS[name][0].encode()


# Each LOGIN form as the pieces a client sends, with a pause between pieces so
# that they arrive in separate reads.
LOGIN_FORMS = [
    [b"a1 LOGIN alice " + pw("alice") + b"\r\n"],
    [b'a1 LOGIN "alice" "' + pw("alice") + b'"\r\n'],
    [b"a1 LOGIN {5}\r\n", b"alice {%d}\r\n" % len(pw("alice")), pw("alice") + b"\r\n"],
    [b"a1 LOGIN bob {%d}\r\n" % len(pw("bob")), pw("bob") + b"\r\n"],
    [b"a1 LOGIN bob {%d}\r\n" % len(pw("bob")), pw("bob")[:4], pw("bob")[4:] + b"\r\n"],
    [b"a1 LOG", b"IN alice " + pw("alice")[:6], pw("alice")[6:] + b"\r\n"],
    [b"a1 login carol " + pw("carol") + b"\r\n"],
    [b"a1 LOGIN nobody " + pw("dave") + b"\r\n"],
    [b"a1 LOGIN alice {%d}\r\n" % len(pw("dave")), pw("dave") + b"\r\n"],
]


class TraceOnTest(unittest.TestCase):
    def test_no_password_reaches_the_log(self):
        with OrvexServer(trace=True, log_file=True) as server:
            for pieces in LOGIN_FORMS:
                conn = server.connect()
                for piece in pieces:
                    conn.send(piece)
                    time.sleep(0.05)
                    if piece.endswith(b"\r\n"):
                        reply = conn.read_line()
                        self.assertTrue(reply == READY or reply.startswith(b"a1 "), reply)
                conn.send(b"a2 NOOP\r\na3 LOGOUT\r\n")
                conn.read_to_end()
                conn.close()
            time.sleep(0.2)
            log = server.log_text()
        self.assertIn(b"OK NOOP completed", log)
        self.assertIn(b"OK LOGIN completed", log)
        self.assertIn(b"LOGIN xxxxxxxx", log)
        self.assertIn(b"DIR: ", log)
        self.assertIn(b"UNK: ", log)
        self.assertIn(b"nobody", log)
        for name, (password, _) in USERS.items():
            for secret in (password.encode(), password.encode()[4:], password.encode()[6:]):
                self.assertNotIn(secret, log, name)

    def test_a_password_sent_after_a_refused_login_is_not_logged(self):
        # The client sends its password though its LOGIN was refused before
        # the literal (or sends it twice): the line comes back echoed on the
        # wire, and must not reach the log; nor a password with blanks, which
        # reads as a tag and a command.
        firsts = [b"a1 LOGIN alice {%d\r\n" % len(pw("alice")), b"a1 LOGIN {abc\r\n",
                  b"a1 LOGIN alice {%d}\r\n" % len(pw("bob")) + pw("bob") + b"\r\n"]
        with OrvexServer(trace=True, log_file=True) as server:
            for first in firsts:
                with self.subTest(first=first[:20]):
                    conn = server.connect()
                    for piece in (first, pw("alice") + b"\r\n", pw("bob") + b"\r\n", b"a3 LOGOUT\r\n"):
                        conn.send(piece)
                        time.sleep(0.05)
                    wire = conn.read_to_end()
                    conn.close()
                    self.assertIn(b'* BAD No Tag "' + pw("alice") + b'"\r\n', wire)
                    self.assertIn(b"Bob BAD ", wire)
            time.sleep(0.2)
            log = server.log_text()
        self.assertIn(b"LOGOUT", log)
        for secret in (pw("alice"), pw("bob"), b"pass 22"):
            self.assertNotIn(secret, log)


class TraceOffTest(unittest.TestCase):
    def test_only_event_lines_are_written(self):
        with OrvexServer(trace=False, log_file=True) as server:
            conn = server.connect()
            self.assertEqual(conn.command(b"a1 LOGIN alice " + pw("alice") + b"\r\n", b"a1"),
                             [b"a1 OK LOGIN completed\r\n"])
            conn.send(b"a2 NOOP\r\n(a3 NOOP\r\na4 LOGOUT\r\n")
            conn.read_to_end()
            conn.close()
            time.sleep(0.2)
            log = server.log_text()
            port = server.port
        self.assertIn(b"TCP listener started on %d" % port, log)
        for trace_only in (b"NOOP", b"DIR:", b"LOGIN", b"(a3", pw("alice")):
            self.assertNotIn(trace_only, log)


if __name__ == "__main__":
    unittest.main()
