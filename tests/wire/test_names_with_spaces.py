"""Mailbox names with blanks and quotes, sent as quoted strings and as
literals, in every command that takes a mailbox name."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_select import READY, MailServerTest, message, read  # noqa: E402


def quoted(name):
    return b'"' + name.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def literal(name):
    return b"{%d}\r\n" % len(name) + name


class NamesTest(MailServerTest):
    """Sending commands with literals, and removing mailboxes a test left."""

    def send(self, conn, data, tag=b"a1"):
        """Sends data, waiting for the continuation request after each literal's announcement."""
        pieces = re.split(rb"(?<=\})\r\n", data)
        for piece in pieces[:-1]:
            replies = conn.command(piece + b"\r\n", tag)
            # What changed in the selected mailbox may be told before it.
            self.assertEqual(replies[-1], READY, piece)
            self.assertTrue(all(line.startswith(b"* ") for line in replies[:-1]), replies)
        return conn.command(pieces[-1], tag)

    def remove(self, *names):
        for name in names:
            for extension in (b".mbx", b".uid", b".POP"):
                path = os.path.join(os.fsencode(self.alice), name + extension)
                if os.path.exists(path):
                    os.remove(path)


class NamesWithSpacesTest(NamesTest):
    def test_each_command_takes_the_name_in_either_form(self):
        body = message("spaced")
        for form in (quoted, literal):
            for old, new in ((b"Sent Items", b"My Folder"), (b'say "hi"', b"Old Items")):
                with self.subTest(form=form.__name__, name=old):
                    self.remove(old, new)
                    conn = self.login()
                    shown_old, shown_new = quoted(old), quoted(new)
                    cases = [
                        (b"a1 CREATE %s\r\n" % form(old), b"a1 OK CREATE completed\r\n", None),
                        (b"a1 SELECT %s\r\n" % form(old), b"a1 OK [READ-WRITE] SELECT completed\r\n",
                         b"* 0 EXISTS\r\n"),
                        (b"a1 APPEND %s (\\Seen) {%d}\r\n%s\r\n" % (form(old), len(body), body),
                         b"a1 OK APPEND completed\r\n", None),
                        (b"a1 STATUS %s (MESSAGES UNSEEN)\r\n" % form(old), b"a1 OK STATUS completed\r\n",
                         b"* STATUS %s (MESSAGES 1 UNSEEN 0)\r\n" % shown_old),
                        (b"a1 RENAME %s %s\r\n" % (form(old), form(new)), b"a1 OK RENAME completed\r\n", None),
                        # Marked when the APPEND fell in a later second than the SELECT.
                        (b'a1 LIST "" %s\r\n' % form(new.split(b" ")[0] + b" *"), b"a1 OK LIST completed\r\n",
                         (b'* LIST (\\Unmarked) "/" %s\r\n' % shown_new, b'* LIST (\\Marked) "/" %s\r\n' % shown_new)),
                        (b"a1 EXAMINE %s\r\n" % form(new), b"a1 OK [READ-ONLY] EXAMINE completed\r\n",
                         b"* 1 EXISTS\r\n"),
                        (b"a1 SUBSCRIBE %s\r\n" % form(new), b"a1 OK Subscribe Completed\r\n", None),
                        (b"a1 UNSUBSCRIBE %s\r\n" % form(new), b"a1 OK UNSUBSCRIBE completed\r\n", None),
                        (b"a1 DELETE %s\r\n" % form(new), b"a1 OK DELETE completed\r\n", None),
                    ]
                    for data, last, among in cases:
                        replies = self.send(conn, data)
                        self.assertEqual(replies[-1], last, data)
                        if among is not None:
                            alternatives = among if isinstance(among, tuple) else (among,)
                            self.assertTrue(any(line in replies for line in alternatives), (data, replies))
                        if data.startswith(b"a1 RENAME"):
                            self.assertTrue(read(os.path.join(self.alice, new.decode() + ".mbx"))
                                            .endswith(body + b"\r\n"))
                            self.assertFalse(os.path.exists(os.path.join(self.alice, old.decode() + ".mbx")))
                    for name in (old, new):
                        self.assertFalse(os.path.exists(os.path.join(self.alice, name.decode() + ".mbx")))

    def test_status_answers_with_a_literal_only_when_the_name_needs_one(self):
        name = "caf\xe9".encode("latin-1")
        self.remove(name)
        conn = self.login()
        self.assertEqual(self.send(conn, b"a1 CREATE %s\r\n" % literal(name))[-1], b"a1 OK CREATE completed\r\n")
        cases = [(b"a1 STATUS %s (MESSAGES)\r\n" % literal(name), [b"* STATUS {4}\r\n", name + b" (MESSAGES 0)\r\n"]),
                 (b"a1 STATUS %s (MESSAGES)\r\n" % quoted(name), [b'* STATUS "%s" (MESSAGES 0)\r\n' % name])]
        for data, lines in cases:
            with self.subTest(data=data):
                replies = self.send(conn, data)
                self.assertEqual(replies[:len(lines)], lines)
        self.remove(name)


class RequiredSubscriptionNamesTest(NamesTest):
    settings = {"IMAP4Flags": ("REG_DWORD", "1")}

    def test_a_line_end_in_a_name_is_not_echoed(self):
        conn = self.login()
        # Not subscribed either; the reply that would say so echoes the name.
        self.assertEqual(self.send(conn, b"a1 STATUS {5}\r\nx\r\ny (MESSAGES)\r\n"),
                         [b"a1 NO internal naming error\r\n"])
        self.assertEqual(self.send(conn, b"a2 NOOP\r\n", b"a2"), [b"a2 OK NOOP completed\r\n"])


class ArgumentsAsLiteralsTest(NamesTest):
    """The message commands read any argument as a quoted string or literal as well."""

    def test_copy_takes_the_name_in_either_form(self):
        name = b"Sent Items"
        for form in (quoted, literal):
            with self.subTest(form=form.__name__):
                self.remove(name)
                conn = self.login()
                self.assertEqual(self.send(conn, b"a1 CREATE %s\r\n" % form(name))[-1], b"a1 OK CREATE completed\r\n")
                self.assertEqual(self.send(conn, b"a1 SELECT INBOX\r\n")[-1], b"a1 OK [READ-WRITE] SELECT completed\r\n")
                self.assertEqual(self.send(conn, b"a1 COPY 1:2 %s\r\n" % form(name)), [b"a1 OK Copy completed\r\n"])
                self.assertEqual(self.send(conn, b"a1 UID COPY 1:* %s\r\n" % form(name)),
                                 [b"a1 OK UID command completed\r\n"])
                self.assertEqual(self.send(conn, b"a1 STATUS %s (MESSAGES)\r\n" % quoted(name)),
                                 [b'* STATUS "Sent Items" (MESSAGES 4)\r\n', b"a1 OK STATUS completed\r\n"])
                self.remove(name)

    def test_message_commands_read_literal_arguments(self):
        conn = self.login()
        self.assertEqual(self.send(conn, b"a1 SELECT INBOX\r\n")[-1], b"a1 OK [READ-WRITE] SELECT completed\r\n")
        by_uid = self.send(conn, b"a1 UID FETCH 1:* FLAGS\r\n")
        self.assertEqual(len(by_uid), 3, by_uid)
        cases = [
            (b"a1 FETCH {1}\r\n2 (FLAGS)\r\n", [b"* 2 FETCH (FLAGS ())\r\n", b"a1 OK FETCH completed\r\n"]),
            (b"a1 FETCH 1 ({5}\r\nFLAGS)\r\n", [b"* 1 FETCH (FLAGS ())\r\n", b"a1 OK FETCH completed\r\n"]),
            (b"a1 UID FETCH {3}\r\n1:* {5}\r\nFLAGS\r\n", by_uid),
            (b"a1 STORE {1}\r\n2 +FLAGS ({8}\r\n\\Flagged)\r\n",
             [b"* 2 FETCH (FLAGS (\\FLAGGED))\r\n", b"a1 OK STORE Completed\r\n"]),
            (b"a1 SEARCH SUBJECT {3}\r\none\r\n", [b"* SEARCH 1\r\n", b"a1 OK SEARCH completed\r\n"]),
            (b"a1 SEARCH CHARSET {8}\r\nUS-ASCII OR FLAGGED SUBJECT {3}\r\none\r\n",
             [b"* SEARCH 1 2\r\n", b"a1 OK SEARCH completed\r\n"]),
            (b"a1 SEARCH HEADER {7}\r\nSubject {3}\r\ntwo\r\n", [b"* SEARCH 2\r\n", b"a1 OK SEARCH completed\r\n"]),
            # A string with a blank is searched for whole, in the field's value alone.
            (b"a1 SEARCH HEADER {7}\r\nSubject {5}\r\n: two\r\n", [b"* SEARCH\r\n", b"a1 OK SEARCH completed\r\n"]),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(self.send(conn, data), expected)


if __name__ == "__main__":
    unittest.main()
