"""FETCH and PARTIAL over the wire, on a mailbox of common message shapes.
Every ENVELOPE and BODYSTRUCTURE is also parsed by a real client library
(imapflow under Node.js) when NODE_PATH names a folder that holds it."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

SEPARATOR = "From joe@example.com Mon Dec 21 09:00:00 2026\n"
LONG_BOUNDARY = "----=_NextPart_000_0012_01DA2B3C.4D5E6F70_with_more_text"

CORPUS = [
    # 1: plain text, display name and quotes in the subject
    "From: \"Joe Sender\" <joe@example.com>\n"
    "To: alice@wire.example, Bob <bob@example.com>\n"
    "Subject: The \"quoted\" word\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "Message-ID: <plain-1@example.com>\n"
    "\n"
    "Hello Alice,\n"
    "from the plain message.\n",
    # 2: multipart/alternative, 8-bit subject, folded header
    "From: joe@example.com\n"
    "Subject: Gr\u00fc\u00dfe aus K\u00f6ln\n"
    "X-Long: first part\n"
    "  second part\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative;\n"
    "\tboundary=\"alt-1\"\n"
    "\n"
    "--alt-1\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "plain body\n"
    "--alt-1\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>html body</p>\n"
    "--alt-1--\n",
    # 3: multipart/mixed with attachments and a long boundary
    "From: joe@example.com\n"
    "To: alice\n"
    "Subject: report\n"
    "Content-Type: multipart/mixed; boundary=\"" + LONG_BOUNDARY + "\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--" + LONG_BOUNDARY + "\n"
    "Content-Type: text/plain\n"
    "\n"
    "see attached\n"
    "--" + LONG_BOUNDARY + "\n"
    "Content-Type: application/pdf; name=\"report 2026.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment; filename=\"report 2026.pdf\"\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--" + LONG_BOUNDARY + "\n"
    "Content-Type: image/png\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: inline\n"
    "Content-Language: en, de\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--" + LONG_BOUNDARY + "--\n",
    # 4: multipart/related whose boundary is not the first parameter
    "From: joe@example.com\n"
    "Subject: related\n"
    "Content-Type: multipart/related; type=\"text/html\"; boundary=rel-42\n"
    "\n"
    "--rel-42\n"
    "Content-Type: text/html\n"
    "\n"
    "<img src=\"cid:logo\">\n"
    "--rel-42\n"
    "Content-Type: image/gif\n"
    "Content-ID: <logo>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "R0lGODlh\n"
    "--rel-42--\n",
    # 5: message/rfc822 nested twice
    "From: joe@example.com\n"
    "Subject: forwarded twice\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: \"Middle Man\" <middle@example.com>\n"
    "Subject: forwarded once\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: inner@example.com\n"
    "Subject: original\n"
    "\n"
    "the original text\n",
]


MIME_HEADER = (b"Content-Type: application/pdf; name=\"report 2026.pdf\"\r\n"
               b"Content-Transfer-Encoding: base64\r\n"
               b"Content-Disposition: attachment; filename=\"report 2026.pdf\"\r\n\r\n")


def stored(message):
    return (SEPARATOR + message).replace("\n", "\r\n").encode("utf-8")


def split_responses(data):
    """Splits raw reply bytes into responses, each with its literals."""
    responses = []
    at = 0
    while at < len(data):
        start = at
        while True:
            end = data.index(b"\r\n", at) + 2
            match = re.search(rb"\{(\d+)\}\r\n$", data[at:end])
            at = end
            if not match:
                break
            at += int(match.group(1))
        responses.append(data[start:at])
    return responses


def node_modules():
    path = os.environ.get("NODE_PATH") or os.path.join(
        os.environ.get("ORVEX_BIN", ""), "..", "node", "node_modules")
    if shutil.which("node") and os.path.isdir(os.path.join(path, "imapflow")):
        return path
    return None


class FetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = OrvexServer().start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        os.makedirs(cls.alice, exist_ok=True)
        cls.messages = [stored(m) for m in CORPUS]
        with open(os.path.join(cls.alice, "main.mbx"), "wb") as f:
            f.write(b"".join(cls.messages))

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def open(self, command=b"SELECT"):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        self.assertEqual(conn.command(b"l1 LOGIN alice \"%s\"\r\n" % password, b"l1")[-1],
                         b"l1 OK LOGIN completed\r\n")
        reply = conn.command(b"s1 %s INBOX\r\n" % command, b"s1")
        self.assertTrue(reply[-1].startswith(b"s1 OK"), reply)
        return conn

    def raw(self, conn, line, tag=b"a1"):
        """Sends one command; returns the raw bytes up to and with its tagged reply."""
        conn.send(line)
        data = b""
        while True:
            chunk_line = conn.read_line()
            if not chunk_line:
                raise EOFError(data)
            data += chunk_line
            match = re.search(rb"\{(\d+)\}\r\n$", chunk_line)
            if match:
                count = int(match.group(1))
                while len(conn.pending) < count:
                    conn.pending += conn.sock.recv(65536)
                data += conn.pending[:count]
                conn.pending = conn.pending[count:]
                continue
            if chunk_line.startswith(tag + b" "):
                return data

    def test_flags_and_text_in_both_orders(self):
        conn = self.open()
        first = self.messages[0]
        shown = b"X-F:" + first[4:]
        reply = self.raw(conn, b"a1 FETCH 1 (FLAGS BODY[])\r\n")
        flags = re.match(rb"\* 1 FETCH \(FLAGS \(([^)]*)\) ", reply).group(1)
        if b"\\SEEN" in flags:
            self.skipTest("message 1 was already seen by another test")
        self.assertEqual(reply, b"* 1 FETCH (FLAGS (%s) BODY[] {%d}\r\n%s)\r\n"
                         b"* 1 FETCH (FLAGS (\\SEEN))\r\na1 OK FETCH completed\r\n"
                         % (flags, len(first), shown))
        reply = self.raw(conn, b"a1 FETCH 2 (BODY[HEADER] FLAGS)\r\n")
        self.assertRegex(reply, rb"^\* 2 FETCH \(BODY\[HEADER\] \{\d+\}\r\nX-F: joe")
        self.assertIn(b" FLAGS (\\SEEN))\r\na1 OK FETCH completed\r\n", reply)
        self.assertEqual(reply.count(b"FETCH ("), 1)

    def test_read_only_and_structure_leave_seen_alone(self):
        conn = self.open(b"EXAMINE")
        self.raw(conn, b"a1 FETCH 3 (BODY[] RFC822)\r\n")
        conn = self.open()
        self.raw(conn, b"a1 FETCH 4 BODYSTRUCTURE\r\n")
        reply = self.raw(conn, b"a1 FETCH 3:4 FLAGS\r\n")
        self.assertEqual(reply, b"* 3 FETCH (FLAGS ())\r\n* 4 FETCH (FLAGS ())\r\na1 OK FETCH completed\r\n")

    def test_size_sets_and_refusals(self):
        conn = self.open()
        reply = self.raw(conn, b"a1 FETCH 1:* (RFC822.SIZE RFC822.PEEK)\r\n")
        responses = split_responses(reply)
        self.assertEqual(len(responses), len(self.messages) + 1)
        for number, (response, message) in enumerate(zip(responses, self.messages), 1):
            self.assertEqual(response, b"* %d FETCH (RFC822.SIZE %d RFC822 {%d}\r\nX-F:%s)\r\n"
                             % (number, len(message), len(message), message[4:]))
        self.assertEqual(self.raw(conn, b"a1 FETCH 9 FLAGS\r\n"), b"a1 OK FETCH completed\r\n")
        self.assertEqual(self.raw(conn, b"a1 FETCH 1 (FLAGS\r\n"),
                         b"a1 BAD invalid FETCH syntax; \"(\" without matching \")\"\r\n")
        self.assertEqual(self.raw(conn, b"a1 FETCH 1 (FLAGS NONSENSE)\r\n"),
                         b"a1 NO error Fetching message\r\n")
        self.assertEqual(self.raw(conn, b"a1 FETCH * FLAGS\r\n"), b"* 5 FETCH (FLAGS ())\r\na1 OK FETCH completed\r\n")
        self.assertEqual(self.raw(conn, b"a1 FETCH x FLAGS\r\n"), b"a1 BAD invalid FETCH syntax\r\n")

    def test_sections_of_the_corpus(self):
        conn = self.open()
        cases = [
            (b"3 BODY.PEEK[2.MIME]", b"BODY[2.MIME] {%d}\r\n%s" % (len(MIME_HEADER), MIME_HEADER)),
            (b"3 BODY.PEEK[2]", b"BODY[2] {14}\r\nJVBERi0xLjQK\r\n"),
            (b"4 BODY.PEEK[2]", b"BODY[2] {10}\r\nR0lGODlh\r\n"),
            (b"2 BODY.PEEK[1]<6.4>", b"BODY[1]<6> {4}\r\nbody"),
            (b"5 BODY.PEEK[1.1.1]", b"BODY[1.1.1] {19}\r\nthe original text\r\n"),
            (b"5 BODY.PEEK[1.HEADER.FIELDS (SUBJECT)]", b"BODY[1.HEADER.FIELDS (SUBJECT)] {27}\r\n"
                                                       b"Subject: forwarded once\r\n\r\n"),
            (b"2 BODY.PEEK[HEADER.FIELDS (X-Long)]", b"BODY[HEADER.FIELDS (X-Long)] {37}\r\n"
                                                     b"X-Long: first part\r\n  second part\r\n\r\n"),
            (b"1 BODY.PEEK[2]", b"BODY[2] NIL"),
        ]
        for arguments, expected in cases:
            number = arguments.split(b" ")[0]
            reply = self.raw(conn, b"a1 FETCH %s\r\n" % arguments)
            self.assertEqual(reply, b"* %s FETCH (%s)\r\na1 OK FETCH completed\r\n" % (number, expected))

    def test_partial(self):
        conn = self.open(b"EXAMINE")
        first = self.messages[0]
        self.assertEqual(self.raw(conn, b"a1 PARTIAL 1 RFC822 0 100000\r\n"),
                         b"* 1 FETCH (RFC822 {%d}\r\nX-F:%s)\r\na1 OK PARTIAL completed\r\n"
                         % (len(first), first[4:]))
        self.assertEqual(self.raw(conn, b"a1 PARTIAL 1 RFC822 100000 10\r\n"),
                         b"* 1 FETCH (RFC822 {0}\r\n)\r\na1 OK PARTIAL completed\r\n")
        self.assertEqual(self.raw(conn, b"a1 PARTIAL 3 BODY[2] 2 4\r\n"),
                         b"* 3 FETCH (BODY[2] {4}\r\nBERi)\r\na1 OK PARTIAL completed\r\n")
        header = first[:first.index(b"\r\n\r\n") + 4]
        body = first[len(header):]
        cases = [
            (b"1 RFC822.HEADER 4 10", b"* 1 FETCH (RFC822.HEADER {10}\r\n%s)\r\n" % header[4:14]),
            (b"1 RFC822.TEXT 6 5", b"* 1 FETCH (RFC822.TEXT {5}\r\n%s)\r\n" % body[6:11]),
            (b"1 BODY[0] 0 4", b"* 1 FETCH (BODY[0] {4}\r\nX-F:)\r\n"),
            (b"1 BODY[1] 0 5", b"* 1 FETCH (BODY[1] {5}\r\n%s)\r\n" % body[:5]),
        ]
        for arguments, response in cases:
            self.assertEqual(self.raw(conn, b"a1 PARTIAL %s\r\n" % arguments),
                             response + b"a1 OK PARTIAL completed\r\n", arguments)
        for arguments, reply in [(b"9 RFC822 0 10", b"NO Partial error:  Message index out of range"),
                                 (b"1 RFC822 0", b"BAD invalid PARTIAL syntax no length"),
                                 (b"1 RFC822", b"BAD invalid PARTIAL syntax no start position"),
                                 (b"(1) RFC822 0 10", b"BAD invalid PARTIAL syntax"),
                                 (b"1 RFC822 (0) 10", b"BAD invalid PARTIAL syntax no length"),
                                 (b"1 RFC822 0 ()", b"BAD invalid PARTIAL syntax no length"),
                                 (b"1 BODY[TEXT] 0 10", b"BAD invalid section identifier")]:
            self.assertEqual(self.raw(conn, b"a1 PARTIAL %s\r\n" % arguments), b"a1 %s\r\n" % reply)

    def test_envelopes_and_structures_parse_for_a_client(self):
        conn = self.open(b"EXAMINE")
        reply = self.raw(conn, b"a1 FETCH 1:* (UID ENVELOPE BODYSTRUCTURE BODY)\r\n")
        reply += self.raw(conn, b"a1 FETCH 1:* ALL\r\n") + self.raw(conn, b"a1 FETCH 1:* FULL\r\n")
        # The exact texts of the shapes that matter most.
        self.assertIn(b"ENVELOPE (\"Mon, 21 Dec 2026 09:00:00 +0000\" \"The \\\"quoted\\\" word\" "
                      b"((\"Joe Sender\" NIL \"joe\" \"example.com\"))", reply)
        self.assertIn(b"((NIL NIL \"alice\" \"wire.example\") (\"Bob\" NIL \"bob\" \"example.com\"))", reply)
        subject = "Gr\u00fc\u00dfe aus K\u00f6ln".encode("utf-8")
        self.assertIn(b" {%d}\r\n%s " % (len(subject), subject), reply)
        self.assertIn(b"(\"boundary\" \"%s\")" % LONG_BOUNDARY.encode(), reply)
        self.assertIn(b"\"related\" (\"type\" \"text/html\" \"boundary\" \"rel-42\") NIL NIL)", reply)
        modules = node_modules()
        if modules is None:
            self.skipTest("imapflow is not installed (npm install imapflow; NODE_PATH)")
        with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
            f.write(reply)
        self.addCleanup(os.unlink, f.name)
        script = os.path.join(os.path.dirname(__file__), "imapflow_check.js")
        result = subprocess.run(["node", script, f.name], capture_output=True, timeout=60,
                                env=dict(os.environ, NODE_PATH=modules))
        self.assertEqual(result.returncode, 0, result.stderr)
        parsed = [json.loads(line) for line in result.stdout.splitlines()]
        fetches = [p for p in parsed if "seq" in p]
        self.assertEqual([p for p in parsed if "error" in p], [])
        self.assertEqual(len(fetches), 3 * len(CORPUS))
        by_seq = {p["seq"]: p for p in fetches[:len(CORPUS)]}
        self.assertEqual(by_seq[1]["envelope"]["subject"], "The \"quoted\" word")
        self.assertEqual(by_seq[1]["envelope"]["from"], [{"name": "Joe Sender", "address": "joe@example.com"}])
        self.assertEqual(by_seq[2]["envelope"]["subject"], "Gr\u00fc\u00dfe aus K\u00f6ln")
        self.assertEqual([c["type"] for c in by_seq[2]["bodyStructure"]["childNodes"]], ["text/plain", "text/html"])
        mixed = by_seq[3]["bodyStructure"]
        self.assertEqual(mixed["parameters"]["boundary"], LONG_BOUNDARY)
        self.assertEqual(mixed["childNodes"][1]["dispositionParameters"]["filename"], "report 2026.pdf")
        self.assertEqual(mixed["childNodes"][2]["language"], ["en", " de"])
        self.assertEqual(by_seq[4]["bodyStructure"]["childNodes"][1]["id"], "<logo>")
        nested = by_seq[5]["bodyStructure"]
        self.assertEqual(nested["type"], "message/rfc822")
        self.assertEqual(nested["childNodes"][0]["type"], "message/rfc822")
        self.assertEqual(nested["childNodes"][0]["envelope"]["subject"], "original")
        for p in fetches:
            self.assertIsNotNone(p.get("envelope") or p.get("bodyStructure"), p)


if __name__ == "__main__":
    unittest.main()
