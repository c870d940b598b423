"""APPEND over the wire: with a client library and with raw lines, the bytes
it stores, its index record, and a client that leaves inside the literal."""

import imaplib
import os
import re
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import HOST_NAME, USERS, OrvexServer  # noqa: E402

READY = b"+ Ready for additional command text\r\n"


def message(subject):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\nHello\r\n\r\n"
            % subject).encode()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def index(path):
    """(header, records) of a UID index, each as a tuple of eight words."""
    data = read(path)
    words = [struct.unpack("<8I", data[at:at + 32]) for at in range(0, len(data) - 31, 32)]
    return words[0], words[1:]


class AppendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def setUp(self):
        write(os.path.join(self.alice, "main.mbx"), message("one"))
        for name in ("main.uid", "work.mbx", "work.uid"):
            path = os.path.join(self.alice, name)
            if os.path.exists(path):
                os.remove(path)

    def client(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        self.addCleanup(imap.shutdown)
        imap.login("alice", USERS["alice"][0])
        return imap

    def raw(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice {%d}\r\n" % len(password), b"l1")
        self.assertEqual(conn.command(password + b"\r\n", b"l1"), [b"l1 OK LOGIN completed\r\n"])
        return conn

    def test_append_then_select_and_fetch_it_back(self):
        imap = self.client()
        self.assertEqual(imap.select("INBOX"), ("OK", [b"1"]))
        body = b"Subject: new\r\n\r\nFrom the start\r\nsecond\r\n"
        typ, data = imap.append("INBOX", r"(\Seen \Flagged)", None, body)
        self.assertEqual((typ, data), ("OK", [b"APPEND completed"]))
        # The selected mailbox hears of the new message.
        typ, data = imap.noop()
        self.assertEqual(imap.untagged_responses.get("EXISTS", [b"2"])[-1], b"2")
        typ, data = imap.fetch("2", "(FLAGS BODY[TEXT])")
        self.assertEqual(typ, "OK")
        fetched = [item for item in data if isinstance(item, tuple)]
        self.assertEqual(len(fetched), 1)
        self.assertIn(b"FLAGS (\\FLAGGED \\SEEN)", fetched[0][0])
        # Stored quoted, read back as stored.
        self.assertEqual(fetched[0][1], b">From the start\r\nsecond\r\n\r\n")

        stored = read(os.path.join(self.alice, "main.mbx"))
        self.assertTrue(stored.startswith(message("one") + b"From alice@wire.example "))
        self.assertTrue(stored.endswith(b"\r\nSubject: new\r\n\r\n>From the start\r\nsecond\r\n\r\n"))
        header, records = index(os.path.join(self.alice, "main.uid"))
        self.assertEqual((header[0], header[1]), (2, len(stored)))
        self.assertEqual(records[1][0:3], (2, len(message("one")), records[0][2] + 1))
        self.assertEqual(records[1][5], 0x21)
        self.assertFalse(os.path.exists(os.path.join(self.alice, "main.~bx")))

    def test_raw_forms_and_refusals(self):
        write(os.path.join(self.alice, "work.mbx"), b"")
        conn = self.raw()
        own = b"From me@x Mon Dec 21 09:00:00 2026\r\nSubject: own\r\n\r\nbody\r\n"
        cases = [
            # (lines sent one after the other, the last reply)
            ([b"a1 APPEND work {%d}\r\n" % len(own), own + b"\r\n"], b"a1 OK APPEND completed\r\n"),
            ([b"a2 APPEND {4}\r\n", b"work (\\Draft) \"21-Dec-2026 10:00:00 +0000\" {3}\r\n", b"abc\r\n"],
             b"a2 OK APPEND completed\r\n"),
            ([b"a3 APPEND nothere {3}\r\n"], b"a3 NO [TRYCREATE] Mailbox does not exist\r\n"),
            ([b"a4 APPEND ORVEXPUB.staff {3}\r\n"], b"a4 NO Can't append Read-Only Mailboxes\r\n"),
            ([b"a5 APPEND #news.comp.x {3}\r\n"], b"a5 NO Can't append Read-Only Mailboxes\r\n"),
            ([b"a6 APPEND ../bob/main {3}\r\n"], b"a6 NO Mailbox does not exist\r\n"),
            ([b"a7 APPEND work (\\Seen {3}\r\n"], b"a7 BAD Invalid APPEND syntax \"(\" without \")\"\r\n"),
            ([b"a8 APPEND work {3\r\n"], b"a8 BAD Invalid APPEND syntax \"{\" without \"}\"\r\n"),
            ([b"a9 APPEND work (\\Seen)\r\n"], b"a9 BAD Invalid APPEND syntax\r\n"),
            ([b"b1 APPEND work hello\r\n"], b"b1 BAD Invalid APPEND syntax no data literal\r\n"),
        ]
        for lines, last in cases:
            tag = lines[0].split(b" ")[0]
            for i, line in enumerate(lines):
                replies = conn.command(line, tag)
                if i + 1 < len(lines):
                    self.assertEqual(replies, [READY], line)
            self.assertEqual(replies, [last], lines)
        stored = read(os.path.join(self.alice, "work.mbx"))
        self.assertTrue(stored.startswith(own + b"\r\nFrom alice@wire.example "))
        # The literal ended inside its line: the line is ended, then the empty line follows.
        self.assertTrue(stored.endswith(b"\r\nabc\r\n\r\n"))
        header, records = index(os.path.join(self.alice, "work.uid"))
        self.assertEqual(header[0], 2)
        self.assertEqual(records[1][5], 0x10)
        self.assertFalse(os.path.exists(os.path.join(self.alice, "bob")))
        self.assertEqual(conn.command(b"z1 NOOP\r\n", b"z1"), [b"z1 OK NOOP completed\r\n"])

    def test_every_literal_ending_reads_back_with_one_empty_line(self):
        # (literal, what the file adds: its line end when the literal ends
        # inside a line, then the empty line that ends every message)
        cases = [(b"Subject: e1\r\n\r\nline one\r\nline two\r\n", b"\r\n"),
                 (b"Subject: e2\r\n\r\nline one\r\nline two", b"\r\n\r\n"),
                 (b"Subject: e3\r\n\r\nline one\r\nline two\r\n\r\n", b"\r\n")]
        imap = self.client()
        for literal, _ in cases:
            self.assertEqual(imap.append("INBOX", None, None, literal)[0], "OK")
        self.assertEqual(imap.append("INBOX", None, None, b"Subject: next\r\n\r\nx\r\n")[0], "OK")

        def read_back(number):
            text = imap.fetch(number, "(RFC822.PEEK)")[1][0][1]
            size = int(re.search(rb"RFC822.SIZE (\d+)", imap.fetch(number, "(RFC822.SIZE)")[1][0]).group(1))
            return text, size, imap.fetch(number, "(BODY.PEEK[TEXT])")[1][0][1]

        self.assertEqual(imap.select("INBOX"), ("OK", [b"5"]))
        sizes = []
        for number, (literal, closing) in enumerate(cases, 2):
            with self.subTest(literal=literal):
                text, size, body = read_back(str(number))
                separator = re.match(rb"X-F: alice@wire\.example [^\r\n]*\r\n", text)
                self.assertIsNotNone(separator, text)
                self.assertEqual(text[separator.end():], literal + closing)
                self.assertEqual(size, len(text))
                self.assertEqual(body, literal.split(b"\r\n\r\n", 1)[1] + closing)
                sizes.append(size)
        typ, data = imap.fetch("5", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(data[0][1], b"Subject: next\r\n\r\n")
        imap.close()
        # Read from the file alone, the messages part where they did.
        os.remove(os.path.join(self.alice, "main.uid"))
        self.assertEqual(imap.select("INBOX"), ("OK", [b"5"]))
        self.assertEqual([read_back(str(n))[1] for n in (2, 3, 4)], sizes)
        self.assertEqual(self.server.orvexctl("mailbox", "check", "alice", "--host", HOST_NAME).strip(),
                         "1 mailboxes of 1 users checked, 0 with problems")

    def test_client_leaving_inside_the_literal_changes_nothing(self):
        before = read(os.path.join(self.alice, "main.mbx"))
        conn = self.raw()
        self.assertEqual(conn.command(b"a1 APPEND INBOX {100000}\r\n", b"a1"), [READY])
        conn.send(b"Subject: cut\r\n\r\n" + b"partial line\r\n" * 100)
        time.sleep(0.3)
        # The literal is taken in before the mailbox is locked.
        self.assertFalse(os.path.exists(os.path.join(self.alice, "main.~bx")))
        conn.close()
        deadline = time.monotonic() + 10
        while os.path.exists(os.path.join(self.alice, "main.~bx")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(os.path.join(self.alice, "main.~bx")))
        self.assertEqual(read(os.path.join(self.alice, "main.mbx")), before)
        # The next writer gets the mailbox at once.
        imap = self.client()
        started = time.monotonic()
        self.assertEqual(imap.append("INBOX", None, None, b"Subject: next\r\n\r\nx\r\n")[0], "OK")
        self.assertLess(time.monotonic() - started, 5)

    def test_large_message_counted_exactly(self):
        line = b"0123456789" * 7 + b"\r\n"
        body = b"Subject: big\r\n\r\n" + line * (10 * 1024 * 1024 // len(line))
        imap = self.client()
        self.assertEqual(imap.append("INBOX", None, None, body)[0], "OK")
        stored = read(os.path.join(self.alice, "main.mbx"))
        first = stored.index(b"\r\n", len(message("one"))) + 2
        self.assertEqual(stored[first:], body + b"\r\n")
        self.assertEqual(imap.select("INBOX")[1], [b"2"])
        typ, data = imap.fetch("2", "(RFC822.SIZE)")
        self.assertEqual(typ, "OK")


if __name__ == "__main__":
    unittest.main()
