"""SEARCH TEXT and BODY over a small corpus of the ways text is sent: each
character set, each transfer encoding, text in a multipart and a word that
only an attachment's base64 holds, through imaplib and imapflow."""

import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import ClientTest  # noqa: E402

SEPARATOR = b"From joe@example.com Mon Dec 21 09:00:00 2026\r\n"


def stored(subject, headers, body):
    return (SEPARATOR + b"From: Joe <joe@example.com>\r\nTo: alice@wire.example\r\nSubject: " + subject +
            b"\r\nMIME-Version: 1.0\r\n" + headers + b"\r\n" + body + b"\r\n")


def multipart(subject, parts):
    body = b"".join(b"--b9\r\n" + headers + b"\r\n" + content + b"\r\n" for headers, content in parts) + b"--b9--"
    return stored(subject, b'Content-Type: multipart/mixed; boundary="b9"\r\n', body)


def encoded(text):
    data = base64.b64encode(text)
    return b"\r\n".join(data[i:i + 76] for i in range(0, len(data), 76))


# The word "kumquat" on a line of its own, sent in each way; 5 to 7 do not say it as text.
CORPUS = [
    stored(b"ascii", b"Content-Type: text/plain; charset=us-ascii\r\n", b"first\r\nkumquat\r\nlast"),
    stored(b"utf-8 quoted-printable", b"Content-Type: text/plain; charset=utf-8\r\n"
           b"Content-Transfer-Encoding: quoted-printable\r\n", b"caf=C3=A9\r\nkum=\r\nquat\r\nend"),
    stored(b"latin-1 8bit", b"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n",
           b"Gr\xfc\xdfe\r\nkumquat\r\n"),
    multipart(b"base64 text part", [
        (b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n",
         encoded("Grüße\r\nkumquat\r\nvom Markt\r\n".encode()))]),
    multipart(b"attachment", [
        (b"Content-Type: text/plain\r\n", b"see the file"),
        (b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n",
         encoded(b"kumquat\r\n"))]),
    stored(b"image", b"Content-Type: image/png\r\n", b"PNG\r\nkumquat\r\n"),
    stored(b"nothing", b"Content-Type: text/plain\r\n", b"just words"),
]
SAYS = [1, 2, 3, 4]
SAYS_NOT = [5, 6, 7]

# Runs searches through imapflow: argv port, user, password, then JSON of
# [[query, options]]; prints what each search returned.
IMAPFLOW_SEARCH = r"""
'use strict';
const { ImapFlow } = require('imapflow');
const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };
(async () => {
    const [port, user, pass, searches] = process.argv.slice(1);
    const client = new ImapFlow({ host: '127.0.0.1', port: Number(port), secure: false, doSTARTTLS: false,
                                  auth: { user, pass }, logger: quiet, disableAutoIdle: true });
    await client.connect();
    await client.mailboxOpen('INBOX');
    const results = [];
    for (const [query, options] of JSON.parse(searches)) results.push(await client.search(query, options));
    await client.logout();
    console.log(JSON.stringify(results));
})().catch(err => { console.error(err); process.exit(1); });
"""


class SearchCorpusTest(ClientTest):
    mailboxes = {"INBOX": CORPUS}

    def test_text_keys_find_what_the_text_says(self):
        client = self.imap()
        self.assertEqual(client.select("INBOX")[0], "OK")

        def numbers(*criteria):
            status, data = client.search(None, *criteria)
            self.assertEqual(status, "OK", (criteria, data))
            self.assertEqual(len(data), 1, data)
            return [int(n) for n in data[0].split()]

        everything = list(range(1, len(CORPUS) + 1))
        for key in ("BODY", "TEXT"):
            with self.subTest(key=key):
                self.assertEqual(numbers(key, "kumquat"), SAYS)
                self.assertEqual(numbers("NOT", key, "kumquat"), SAYS_NOT)
                # NOT is the complement of every text key.
                for word in ("gr", "markt", "PNG", "subject", "file"):
                    found = numbers(key, word)
                    self.assertEqual(sorted(found + numbers("NOT", key, word)), everything, word)
        self.assertEqual(numbers("TEXT", "latin-1"), [3])
        self.assertEqual(numbers("CHARSET", "us-ascii", "BODY", "kumquat"), SAYS)
        status, data = client.uid("SEARCH", None, "BODY", "kumquat")
        self.assertEqual((status, len(data[0].split())), ("OK", len(SAYS)))
        # Nothing found is still a SEARCH line.
        self.assertEqual(client.search(None, "BODY", "durian"), ("OK", [b""]))
        self.assertEqual(client.uid("SEARCH", None, "BODY", "durian"), ("OK", [b""]))
        status, data = client.search("UTF-8", "BODY", "kumquat")
        self.assertEqual((status, data), ("NO", [b"[BADCHARSET (US-ASCII)] can't search that character set"]))

    def test_imapflow_search_results(self):
        """What a search gives through imapflow: every message that says the
        word, and an empty list when none does."""
        searches = [[{"body": "durian"}, {}], [{"body": "kumquat"}, {}], [{"body": "durian"}, {"uid": True}]]
        self.assertEqual(self.run_imapflow(["-e", IMAPFLOW_SEARCH], json.dumps(searches)), [[], SAYS, []])


if __name__ == "__main__":
    unittest.main()
