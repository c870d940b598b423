"""Message texts large enough to go from the file to the socket in large
runs: every byte of BODY[], its windows, RFC822, BODY[TEXT] and PARTIAL must
be what the mailbox holds (the separator shown as "X-F:", NULs as blanks),
wherever the message lies in the file and however its lines fall."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, process_alive  # noqa: E402


def lines(number, size, every=None, odd=b""):
    """Body lines of about size bytes; every so many bytes a line of odd."""
    out = []
    total = 0
    count = 0
    while total < size:
        line = b"line %d of message %d, some text to fill it out\r\n" % (count, number)
        if every and count % every == every - 1:
            line = odd
        out.append(line)
        total += len(line)
        count += 1
    return b"".join(out)[:size]


def message(number, separator_name, body):
    return (b"From %s Mon Dec 21 09:00:00 2026\r\n" % separator_name +
            b"From: sender@example.com\r\nSubject: large %d\r\n\r\n" % number + body)


# Sizes about the thresholds of the text path (16 KB pieces, 128 KB blocks,
# 4 MB runs) and lines that look like, but are not, the next message's start.
MESSAGES = [
    message(1, b"a@b", lines(1, 20000) + b"\r\n"),
    message(2, b"someone.with.a.much.longer.address@example.org", lines(2, 16384 - 70) + b"\r\n"),
    message(3, b"q@x", lines(3, 300000, every=97, odd=b">From quoted\r\n") + b"From\r\nFro\r\n\r\n"),
    message(4, b"n@x", lines(4, 150000) + b"\0 after a NUL\r\n" + lines(4, 60000) + b"\r\n"),
    message(5, b"big@x", lines(5, (4 << 20) + 300000) + b"\r\n"),
    message(6, b"last@x", lines(6, 131072 * 2 + 5)),  # the file ends without a line feed
]


def shown(stored):
    return (b"X-F:" + stored[4:]).replace(b"\0", b" ")


class LargeTextTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()
        alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(alice, exist_ok=True)
        with open(os.path.join(alice, "main.mbx"), "wb") as f:
            f.write(b"".join(MESSAGES))

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def setUp(self):
        self.conn = self.server.connect()
        self.addCleanup(self.conn.close)
        password = USERS["alice"][0].encode()
        self.assertEqual(self.conn.command(b"l1 LOGIN alice \"%s\"\r\n" % password, b"l1")[-1],
                         b"l1 OK LOGIN completed\r\n")
        reply = self.conn.command(b"s1 EXAMINE INBOX\r\n", b"s1")
        self.assertTrue(reply[-1].startswith(b"s1 OK"), reply)

    def check(self, command, expected, done=b"a1 OK FETCH completed\r\n"):
        reply = self.conn.command_bytes(b"a1 %s\r\n" % command)
        if reply != expected + done:
            # Say where it went wrong rather than print megabytes.
            at = next((i for i, (a, b) in enumerate(zip(reply, expected + done)) if a != b),
                      min(len(reply), len(expected + done)))
            self.fail("%s: %d bytes, %d expected; first difference at %d: %r / %r" % (
                command, len(reply), len(expected + done), at, reply[max(0, at - 20):at + 20],
                (expected + done)[max(0, at - 20):at + 20]))

    def test_whole_texts_and_windows(self):
        for number, stored in enumerate(MESSAGES, 1):
            whole = shown(stored)
            size = len(whole)
            with self.subTest(message=number):
                self.check(b"FETCH %d BODY.PEEK[]" % number,
                           b"* %d FETCH (BODY[] {%d}\r\n%s)\r\n" % (number, size, whole))
                self.check(b"FETCH %d RFC822.PEEK" % number,
                           b"* %d FETCH (RFC822 {%d}\r\n%s)\r\n" % (number, size, whole))
                header_end = stored.index(b"\r\n\r\n") + 4
                text = whole[header_end:]
                self.check(b"FETCH %d BODY.PEEK[TEXT]" % number,
                           b"* %d FETCH (BODY[TEXT] {%d}\r\n%s)\r\n" % (number, len(text), text))
                # Windows across the "X-F:" bytes, the piece and block sizes and the end.
                for start, count in [(2, 20000), (3, 16384), (16383, 2), (100, 131072),
                                     (131070, 200000), (max(0, size - 20000), 30000), (size - 1, 5)]:
                    part = whole[start:start + count]
                    self.check(b"FETCH %d BODY.PEEK[]<%d.%d>" % (number, start, count),
                               b"* %d FETCH (BODY[]<%d> {%d}\r\n%s)\r\n" % (number, start, len(part), part))
                self.check(b"PARTIAL %d RFC822 1 65536" % number,
                           b"* %d FETCH (RFC822 {%d}\r\n%s)\r\n" % (number, len(whole[1:65537]), whole[1:65537]),
                           b"a1 OK PARTIAL completed\r\n")

    def test_several_messages_in_one_reply(self):
        # Texts of neighbours back to back with small items between them.
        uids = re.findall(rb"\* \d+ FETCH \(UID (\d+)\)", self.conn.command_bytes(b"a1 FETCH 1:* UID\r\n"))
        self.assertEqual(len(uids), len(MESSAGES))
        expected = b"".join(b"* %d FETCH (UID %s BODY[] {%d}\r\n%s)\r\n" % (n, uid, len(shown(m)), shown(m))
                            for n, (uid, m) in enumerate(zip(uids, MESSAGES), 1))
        self.check(b"FETCH 1:* (UID BODY.PEEK[])", expected)

    def test_a_client_gone_before_its_text_is_sent_leaves_the_server_up(self):
        # The client asks for a large text and closes at once, leaving nothing
        # unread: its side answers the first bytes with a reset, and the text
        # that follows must fail quietly rather than end the server.
        for attempt in range(3):
            quitter = self.server.connect()
            password = USERS["alice"][0].encode()
            quitter.command(b"l1 LOGIN alice \"%s\"\r\n" % password, b"l1")
            quitter.command(b"s1 EXAMINE INBOX\r\n", b"s1")
            quitter.send(b"a1 FETCH 5 BODY.PEEK[]\r\n")
            quitter.close()
        time.sleep(0.5)
        self.assertTrue(process_alive(self.server.pid))
        fresh = self.server.connect()
        self.addCleanup(fresh.close)
        self.assertEqual(fresh.command(b"n1 NOOP\r\n", b"n1")[-1], b"n1 OK NOOP completed\r\n")


if __name__ == "__main__":
    unittest.main()
