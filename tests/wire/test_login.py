"""LOGIN in each of its argument forms, its refusals, and the states around it."""

import imaplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

READY = b"+ Ready for additional command text\r\n"
OK = b"a1 OK LOGIN completed\r\n"
REJECTED = b"a1 NO login failure: user name or password rejected\r\n"
ALICE = USERS["alice"][0].encode()
BOB = USERS["bob"][0].encode()
LONG = USERS["dave"][0].encode()


class LoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def exchange(self, steps):
        """Sends each step and checks its reply lines; returns the connection."""
        conn = self.server.connect()
        self.addCleanup(conn.close)
        for data, replies in steps:
            conn.send(data)
            self.assertEqual([conn.read_line() for _ in replies], replies, data)
        return conn

    def assert_logged_in(self, conn, logged_in):
        reply = b"a9 OK NOOP completed\r\n" if logged_in else b"a9 BAD illegal command\r\n"
        self.assertEqual(conn.command(b"a9 CHECK\r\n" if not logged_in else b"a9 NOOP\r\n", b"a9"),
                         [reply])
        if logged_in:
            self.assertEqual(conn.command(b"a8 CHECK\r\n", b"a8"), [b"a8 BAD unknown command\r\n"])

    def test_every_argument_form_logs_in(self):
        forms = {
            "atoms": [(b"a1 LOGIN alice " + ALICE + b"\r\n", [OK])],
            "quoted": [(b'a1 LOGIN "alice" "' + ALICE + b'"\r\n', [OK])],
            "both literals": [(b"a1 LOGIN {5}\r\n", [READY]),
                              (b"alice {%d}\r\n" % len(ALICE), [READY]),
                              (ALICE + b"\r\n", [OK])],
            "atom and password literal": [(b"a1 LOGIN bob {%d}\r\n" % len(BOB), [READY]),
                                          (BOB + b"\r\n", [OK])],
            # Only the first 32 characters of a password count.
            "password cut to 32": [(b"a1 LOGIN dave " + LONG + b"tail\r\n", [OK])],
            # A new user-name literal while the password literal is awaited.
            "literal restarted": [(b"a1 LOGIN bob {3}\r\n", [READY]),
                                  (b"{5}\r\n", [READY]),
                                  (b"alice {%d}\r\n" % len(ALICE), [READY]),
                                  (ALICE + b"\r\n", [OK])],
        }
        for name, steps in forms.items():
            with self.subTest(form=name):
                self.assert_logged_in(self.exchange(steps), True)

    def test_imaplib_quotes_a_password_with_blanks(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port)
        try:
            self.assertEqual(client.login("bob", USERS["bob"][0])[0], "OK")
            with self.assertRaises(imaplib.IMAP4.error):
                client.authenticate("PLAIN", lambda _: b"\0bob\0x")
        finally:
            client.logout()

    def test_refusals_share_one_reply_and_leave_the_connection_usable(self):
        cases = {
            "wrong password": b"a1 LOGIN alice wrong-password\r\n",
            "unknown user": b"a1 LOGIN nobody " + ALICE + b"\r\n",
            "disabled user": b"a1 LOGIN carol " + USERS["carol"][0].encode() + b"\r\n",
            "password literal wrong": None,
        }
        for name, line in cases.items():
            with self.subTest(case=name):
                if line is None:
                    conn = self.exchange([(b"a1 LOGIN alice {5}\r\n", [READY]),
                                          (b"wrong\r\n", [REJECTED])])
                else:
                    conn = self.exchange([(line, [REJECTED])])
                self.assert_logged_in(conn, False)
                self.assertEqual(conn.command(b"a2 LOGIN alice " + ALICE + b"\r\n", b"a2"),
                                 [b"a2 OK LOGIN completed\r\n"])

    def test_malformed_logins(self):
        long_argument = b"y" * 990
        cases = [
            ([(b"a1 LOGIN\r\n", [b"a1 BAD arguments invalid 3: LOGIN (a1 LOGIN)\r\n"])]),
            ([(b"a1 LOGIN alice\r\n", [b"a1 BAD invalid syntax LOGIN Aborted (alice)\r\n"])]),
            ([(b"a1 LOGIN {abc\r\n", [b"a1 BAD arguments invalid 4: abc\r\n"])]),
            ([(b"a1 LOGIN alice {5\r\n", [b"a1 BAD invalid syntax LOGIN Aborted\r\n"])]),
            # A user-name literal longer than 311 characters is refused before it is sent.
            ([(b"a1 LOGIN {312}\r\n", [b"a1 BAD invalid syntax LOGIN Aborted\r\n"])]),
            # The user-name line must hold the password after the name.
            ([(b"a1 LOGIN {5}\r\n", [READY]),
              (b"alice\r\n", [b"a1 BAD invalid syntax LOGIN Aborted\r\n"])]),
        ]
        for steps in cases:
            with self.subTest(first=steps[0][0][:30]):
                self.assert_logged_in(self.exchange(steps), False)
        # A long single argument is echoed cut to fit, keeping the line end.
        conn = self.exchange([])
        reply = conn.command(b"a1 LOGIN " + long_argument + b"\r\n", b"a1")[0]
        self.assertTrue(reply.startswith(b"a1 BAD invalid syntax LOGIN Aborted (yyy"))
        self.assertTrue(reply.endswith(b"y)\r\n"))
        self.assertLess(len(reply), 512)

    def test_login_looks_up_the_mail_directory(self):
        mail_directory = os.path.join(self.server.top_directory, "users", "alice")
        self.exchange([(b"a1 LOGIN alice " + ALICE + b"\r\n", [OK])])
        self.assertTrue(os.path.isdir(mail_directory), os.listdir(self.server.top_directory))

    def test_authenticated_state_refuses_login_and_authenticate(self):
        conn = self.exchange([(b"a0 AUTHENTICATE PLAIN\r\n",
                               [b"a0 NO authenticate failure:  usupported authentication "
                                b"mechanism, credentials rejected\r\n"]),
                              (b"a1 LOGIN alice " + ALICE + b"\r\n", [OK]),
                              (b"a2 LOGIN alice " + ALICE + b"\r\n", [b"a2 BAD invalid state\r\n"]),
                              (b"a3 AUTHENTICATE PLAIN\r\n", [b"a3 BAD invalid state\r\n"]),
                              (b"a4 LOGOUT\r\n", [b"* BYE IMAP4 Server logging out\r\n",
                                                  b"a4 OK LOGOUT completed\r\n"])])
        self.assertEqual(conn.read_to_end(), b"")


if __name__ == "__main__":
    unittest.main()
