"""The opt-in extensions (the service value Extensions = 1): CAPABILITY names
them, and ID, NAMESPACE, ENABLE, UNSELECT, LITERAL+, CHILDREN, SEARCH CHARSET
UTF-8 and AUTHENTICATE PLAIN (with the response on the command line) work;
without the value every one of them is answered as before."""

import base64
import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import ClientTest, message  # noqa: E402
from orvex_fixture import USERS, OrvexServer  # noqa: E402
import test_clients_imapflow  # noqa: E402

ON = {"Extensions": ("REG_DWORD", "1")}
ALICE = USERS["alice"][0].encode()
READY = b"+ Ready for additional command text\r\n"
REJECTED = b"a1 NO login failure: user name or password rejected\r\n"
CAPABILITIES = (b"* CAPABILITY IMAP4 IMAP4rev1 IDLE UIDPLUS MOVE LITERAL+ ID NAMESPACE UNSELECT CHILDREN"
                b" ENABLE SASL-IR AUTH=PLAIN\r\n")


def plain(user, password, authorization=b""):
    return base64.b64encode(authorization + b"\0" + user + b"\0" + password)


def utf8_message(subject, encoding, body):
    """A text/plain UTF-8 message whose body is sent quoted-printable or base64."""
    if encoding == "base64":
        sent = base64.encodebytes(body.encode()).decode().replace("\n", "\r\n")
    else:
        sent = "".join(ch if ord(ch) < 128 else "".join("=%02X" % b for b in ch.encode()) for ch in body)
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nFrom: joe@example.com\r\nSubject: %s\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: %s\r\n\r\n%s\r\n\r\n" % (subject, encoding, sent)).encode()


class Session:
    """A raw connection that checks each exchange's reply lines."""

    def __init__(self, test, server, login=True):
        self.test = test
        self.conn = server.connect()
        test.addCleanup(self.conn.close)
        if login:
            self.check(b"a0 LOGIN alice " + ALICE + b"\r\n", [b"a0 OK LOGIN completed\r\n"])

    def check(self, data, replies):
        self.conn.send(data)
        got = [self.conn.read_line() for _ in replies]
        self.test.assertEqual(got, replies, data)


class ExtensionsOnTest(ClientTest):
    settings = ON
    mailboxes = {"INBOX": [message("one")], "work": [message("w1")], "work/sub": [message("s1")],
                 "empty/deep": [],
                 "utf": [utf8_message("qp", "quoted-printable", "Viele Grüße aus Köln"),
                         utf8_message("b64", "base64", "Schöne GRÜSSE, Ärger"),
                         utf8_message("plain", "7bit", "Viele Gruesse")]}

    def session(self, login=True):
        return Session(self, self.server, login)

    def test_capability_and_the_simple_commands(self):
        s = self.session(login=False)
        s.check(b"c CAPABILITY\r\n", [CAPABILITIES, b"c OK CAPABILITY completed\r\n"])
        s.check(b"i ID (\"name\" \"raw\")\r\n",
                [b'* ID ("name" "Orvex" "version" "4.0")\r\n', b"i OK ID completed\r\n"])
        s.check(b"a0 LOGIN alice " + ALICE + b"\r\n", [b"a0 OK LOGIN completed\r\n"])
        cases = [
            (b"i ID NIL\r\n", [b'* ID ("name" "Orvex" "version" "4.0")\r\n', b"i OK ID completed\r\n"]),
            (b"i ID (\"name\")\r\n", [b"i BAD ID arguments invalid\r\n"]),
            (b"n NAMESPACE\r\n", [b'* NAMESPACE (("" "/")) NIL (("ORVEXPUB." "."))\r\n',
                                  b"n OK NAMESPACE completed\r\n"]),
            (b"e ENABLE CONDSTORE UTF8=ACCEPT\r\n", [b"* ENABLED\r\n", b"e OK ENABLE completed\r\n"]),
            (b"e ENABLE\r\n", [b"e BAD ENABLE arguments invalid\r\n"]),
            (b"u UNSELECT\r\n", [b"u BAD unknown command\r\n"]),
        ]
        for data, replies in cases:
            with self.subTest(data=data):
                s.check(data, replies)
        s.conn.command(b"s SELECT INBOX\r\n", b"s")
        # Leaves without removing the \Deleted message, where CLOSE removes it.
        s.conn.command(b"f STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", b"f")
        s.check(b"u UNSELECT\r\n", [b"u OK Unselect completed, now in authenticated state\r\n"])
        s.check(b"x FETCH 1 FLAGS\r\n", [b"x BAD unknown command\r\n"])
        s.check(b"t STATUS INBOX (MESSAGES)\r\n", [b"* STATUS INBOX (MESSAGES 1)\r\n", b"t OK STATUS completed\r\n"])

    def test_literals_announced_with_a_plus_are_not_asked_for(self):
        s = self.session(login=False)
        # LOGIN's own reader: no request for the name's literal nor the password's.
        s.check(b"a1 LOGIN {5+}\r\nalice {%d+}\r\n" % len(ALICE) + ALICE + b"\r\n",
                [b"a1 OK LOGIN completed\r\n"])
        s.check(b"t STATUS {4+}\r\nwork (MESSAGES)\r\n",
                [b'* STATUS "work" (MESSAGES 1)\r\n', b"t OK STATUS completed\r\n"])
        mail = b"Subject: plus\r\n\r\nbody\r\n"
        s.conn.send(b"p APPEND work {%d+}\r\n" % len(mail) + mail + b"\r\n")
        self.assertRegex(s.conn.read_line(), rb"^p OK \[APPENDUID \d+ \d+\] APPEND completed\r\n$")
        # A refused APPEND reads past the literal it was sent, and answers after it.
        s.check(b"q APPEND nowhere {%d+}\r\n" % len(mail) + mail + b"\r\n",
                [b"q NO [TRYCREATE] Mailbox does not exist\r\n"])
        s.check(b"r APPEND ORVEXPUB.x {%d+}\r\n" % len(mail) + mail + b"\r\n",
                [b"r NO Can't append Read-Only Mailboxes\r\n"])
        # So does a command whose literal is beyond the reader's bound.
        s.check(b"c CREATE {2000+}\r\n" + b"x" * 2000 + b"\r\n", [b"c NO create failure: can't create mailbox with that name\r\n"])
        s.check(b"n NOOP\r\n", [b"n OK NOOP completed\r\n"])
        s.check(b"t STATUS work (MESSAGES)\r\n", [b"* STATUS work (MESSAGES 2)\r\n", b"t OK STATUS completed\r\n"])

    def test_a_login_literal_refused_unasked_ends_the_connection(self):
        # The name's literal is longer than any user name: its bytes are on
        # their way, and none of them may run as a command.
        s = self.session(login=False)
        s.check(b"a1 LOGIN {400+}\r\n" + (b"x1 DELETE work\r\n" * 25) + b"\r\n",
                [b"a1 BAD invalid syntax LOGIN Aborted\r\n", b"* BYE literal refused\r\n"])
        self.assertEqual(s.conn.read_line(), b"")
        self.assertTrue(os.path.exists(os.path.join(self.alice, "work.mbx")))

    def test_list_says_which_mailboxes_have_children(self):
        s = self.session()
        s.conn.send(b"l LIST \"\" \"*\"\r\n")
        lines = set()
        while True:
            line = s.conn.read_line()
            if line.startswith(b"l "):
                break
            lines.add(line)
        self.assertEqual(lines, {
            b'* LIST (\\Marked \\HasNoChildren) "/" INBOX\r\n',
            b'* LIST (\\Marked \\HasChildren) "/" work\r\n',
            b'* LIST (\\Marked \\HasNoChildren) "/" work/sub\r\n',
            b'* LIST (\\Marked \\HasNoChildren) "/" utf\r\n',
            b'* LIST (\\Marked \\HasNoChildren) "/" empty/deep\r\n',
        })
        lines = s.conn.command(b"l LIST \"\" \"%\"\r\n", b"l")
        self.assertIn(b'* LIST (\\Noselect \\HasChildren) "/" empty\r\n', lines)

    def test_authenticate_plain_in_each_form(self):
        cases = [
            ("initial response", [(b"a1 AUTHENTICATE PLAIN " + plain(b"alice", ALICE) + b"\r\n",
                                   [b"a1 OK AUTHENTICATE completed\r\n"])], True),
            ("own authorization", [(b"a1 AUTHENTICATE plain " + plain(b"alice", ALICE, b"alice") + b"\r\n",
                                    [b"a1 OK AUTHENTICATE completed\r\n"])], True),
            ("response asked for", [(b"a1 AUTHENTICATE PLAIN\r\n", [b"+ \r\n"]),
                                    (plain(b"alice", ALICE) + b"\r\n", [b"a1 OK AUTHENTICATE completed\r\n"])], True),
            ("cancelled", [(b"a1 AUTHENTICATE PLAIN\r\n", [b"+ \r\n"]),
                           (b"*\r\n", [b"a1 BAD AUTHENTICATE cancelled\r\n"])], False),
            ("wrong password", [(b"a1 AUTHENTICATE PLAIN " + plain(b"alice", b"nope") + b"\r\n", [REJECTED])],
             False),
            ("unknown user", [(b"a1 AUTHENTICATE PLAIN " + plain(b"nobody", ALICE) + b"\r\n", [REJECTED])],
             False),
            ("another's authorization",
             [(b"a1 AUTHENTICATE PLAIN " + plain(b"alice", ALICE, b"bob") + b"\r\n",
               [b"a1 NO authenticate failure: user name or password rejected\r\n"])], False),
            ("not base64", [(b"a1 AUTHENTICATE PLAIN AG!!\r\n", [b"a1 BAD AUTHENTICATE response invalid\r\n"])],
             False),
            ("other mechanism", [(b"a1 AUTHENTICATE CRAM-MD5\r\n",
                                  [b"a1 NO authenticate failure:  usupported authentication mechanism, "
                                   b"credentials rejected\r\n"])], False),
        ]
        for name, steps, logged_in in cases:
            with self.subTest(case=name):
                s = self.session(login=False)
                for data, replies in steps:
                    s.check(data, replies)
                s.check(b"a9 NOOP\r\n", [b"a9 OK NOOP completed\r\n"])
                s.check(b"a8 NAMESPACE\r\n", [b'* NAMESPACE (("" "/")) NIL (("ORVEXPUB." "."))\r\n']
                        if logged_in else [b"a8 BAD illegal command\r\n"])

    def test_imaplib_authenticates_with_plain(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port)
        try:
            self.assertEqual(client.authenticate("PLAIN", lambda _: b"\0alice\0" + ALICE)[0], "OK")
            self.assertEqual(client.select("INBOX")[0], "OK")
        finally:
            client.logout()

    def test_search_charset_utf8_finds_decoded_text(self):
        s = self.session()
        s.conn.command(b"s SELECT utf\r\n", b"s")
        cases = [
            ("Grüße".encode(), b"* SEARCH 1\r\n"),
            # Letters beyond ASCII match in their own case only, ASCII ones in either.
            ("gRüße".encode(), b"* SEARCH 1\r\n"),
            ("GRÜSSE".encode(), b"* SEARCH 2\r\n"),
            ("Ärger".encode(), b"* SEARCH 2\r\n"),
            ("ö".encode(), b"* SEARCH 1 2\r\n"),
            (b"Gruesse", b"* SEARCH 3\r\n"),
        ]
        for key, reply in cases:
            with self.subTest(key=key):
                s.check(b"k SEARCH CHARSET UTF-8 BODY {%d}\r\n" % len(key), [READY])
                s.check(key + b"\r\n", [reply, b"k OK SEARCH completed\r\n"])
        s.check(b"k SEARCH CHARSET utf-8 TEXT \"" + "Köln".encode() + b"\"\r\n",
                [b"* SEARCH 1\r\n", b"k OK SEARCH completed\r\n"])
        s.check(b"k SEARCH CHARSET ISO-8859-1 TEXT x\r\n",
                [b"k NO [BADCHARSET (US-ASCII UTF-8)] can't search that character set\r\n"])


class ExtensionsOffTest(unittest.TestCase):
    """Without the value the same commands get the replies they always had."""

    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def test_every_extension_is_answered_as_before(self):
        s = Session(self, self.server, login=False)
        s.check(b"c CAPABILITY\r\n", [b"* CAPABILITY IMAP4 IMAP4rev1\r\n", b"c OK CAPABILITY completed\r\n"])
        s.check(b"i ID NIL\r\n", [b"i BAD illegal command\r\n"])
        s.check(b"a1 AUTHENTICATE PLAIN " + plain(b"alice", ALICE) + b"\r\n",
                [b"a1 NO authenticate failure:  usupported authentication mechanism, credentials rejected\r\n"])
        # "{n+}" is asked for as any literal.
        s.check(b"a2 LOGIN {5+}\r\n", [READY])
        s.check(b"alice " + ALICE + b"\r\n", [b"a2 OK LOGIN completed\r\n"])
        for word in (b"ID NIL", b"NAMESPACE", b"ENABLE X", b"UNSELECT"):
            with self.subTest(word=word):
                s.check(b"w " + word + b"\r\n", [b"w BAD unknown command\r\n"])
        s.check(b"t STATUS {5+}\r\n", [READY])
        s.check(b"INBOX (MESSAGES)\r\n", [b'* STATUS "INBOX" (MESSAGES 0)\r\n', b"t OK STATUS completed\r\n"])
        s.check(b"l LIST \"\" INBOX\r\n", [b'* LIST (\\Unmarked) "/" INBOX\r\n', b"l OK LIST completed\r\n"])
        s.conn.command(b"s SELECT INBOX\r\n", b"s")
        s.check(b"k SEARCH CHARSET UTF-8 ALL\r\n",
                [b"k NO [BADCHARSET (US-ASCII)] can't search that character set\r\n"])


class AuthenticateDelayTest(unittest.TestCase):
    def test_refused_authentications_wait_as_refused_logins_do(self):
        settings = dict(ON, LoginFreeFailures=("REG_DWORD", "1"), LoginDelayFirst=("REG_DWORD", "300"),
                        LoginDelayMost=("REG_DWORD", "1200"))
        with OrvexServer(settings=settings) as server:
            def attempt(data):
                conn = server.connect()
                try:
                    started = time.monotonic()
                    reply = conn.command(data, b"a1")
                    return reply, time.monotonic() - started
                finally:
                    conn.close()

            wrong = b"a1 AUTHENTICATE PLAIN " + plain(b"alice", b"nope") + b"\r\n"
            waits = []
            for data in (wrong, b"a1 LOGIN alice nope\r\n", wrong, wrong):
                reply, seconds = attempt(data)
                self.assertEqual(reply, [REJECTED])
                waits.append(seconds)
            # Free, then 300, 600 and 1200 ms: LOGIN's refusal counts toward AUTHENTICATE's.
            for seconds, least in zip(waits, (0, 0.3, 0.6, 1.2)):
                self.assertGreaterEqual(seconds, least * 0.95, waits)
            self.assertLess(waits[0], 0.25, waits)
            self.assertLess(waits[1], 0.55, waits)
            reply, _ = attempt(b"a1 AUTHENTICATE PLAIN " + plain(b"alice", ALICE) + b"\r\n")
            self.assertEqual(reply, [b"a1 OK AUTHENTICATE completed\r\n"])
            _, seconds = attempt(wrong)
            self.assertLess(seconds, 0.25)


class ImapflowExtensionsTest(test_clients_imapflow.ImapflowTest):
    """The whole imapflow run again with the extensions on: the library then
    sends ID, NAMESPACE and AUTHENTICATE PLAIN on its own, and literals with a plus."""
    settings = ON

    def test_every_command_through_the_library(self):
        super().test_every_command_through_the_library()
        sent = [line.decode("latin-1") for line in self.proxy.client_lines()]
        words = {line.split(" ")[1].upper() for line in sent if " " in line}
        self.assertTrue({"ID", "NAMESPACE", "AUTHENTICATE"} <= words, self.proxy.transcript())
        self.assertNotIn("LOGIN", words)
        self.assertTrue(any(line.endswith("+}") for line in sent), self.proxy.transcript())


if __name__ == "__main__":
    unittest.main()
