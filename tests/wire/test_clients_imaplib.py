"""Python's imaplib runs every command of the server once against alice's
account and checks what the library makes of each answer."""

import imaplib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, message  # noqa: E402


def uid_of(fetch_item):
    return int(re.search(rb"UID (\d+)", fetch_item).group(1))


class ImaplibTest(ClientTest):
    mailboxes = {"INBOX": [message("one"), message("two", status="R"), message("three"),
                           message("four", body="needle in the body")],
                 "work": [message("w1")]}

    def connect(self):
        client = imaplib.IMAP4("127.0.0.1", self.proxy.port, timeout=30)
        self.addCleanup(lambda: client.state == "LOGOUT" or client.shutdown())
        return client

    def test_connection_and_mailbox_commands(self):
        client = self.connect()
        self.assertIn("IMAP4REV1", client.capabilities)
        self.assertEqual(client.capability(), ("OK", [b"IMAP4 IMAP4rev1"]))
        self.assertEqual(client.noop()[0], "OK")
        with self.assertRaisesRegex(imaplib.IMAP4.error, "authenticate failure"):
            client.authenticate("PLAIN", lambda challenge: b"\0alice\0" + PASSWORD.encode())
        with self.assertRaisesRegex(imaplib.IMAP4.error, "login failure"):
            client.login("alice", "wrong")
        self.assertEqual(client.login("alice", PASSWORD)[0], "OK")
        self.assertEqual(client.create("drafts")[0], "OK")
        self.assertEqual(client.rename("drafts", "sent")[0], "OK")
        self.assertEqual(client.create("archive/2026")[0], "OK")
        status, data = client.list()
        self.assertEqual(status, "OK")
        # INBOX and work were delivered to and never selected: listed, and marked.
        self.assertEqual(sorted(data), sorted([b'(\\Marked) "/" INBOX',
                                               b'(\\Marked) "/" work',
                                               b'(\\Unmarked) "/" sent',
                                               b'(\\Unmarked) "/" archive/2026']))
        self.assertEqual(client.delete("sent")[0], "OK")
        self.assertEqual(client.list('""', "s*"), ("OK", [None]))

        # Without required subscriptions a personal mailbox's subscription is accepted but not
        # kept, so LSUB shows none.
        self.assertEqual(client.subscribe("work"), ("OK", [b"Subscribe Completed"]))
        self.assertEqual(client.lsub(), ("OK", [None]))
        self.assertEqual(client.unsubscribe("work")[0], "OK")
        self.assertEqual(client.unsubscribe("INBOX"),
                         ("NO", [b"can't unsubscribe from a mailbox with that name"]))

        status, data = client.status("work", "(UIDNEXT)")
        uid_next = int(re.search(rb"UIDNEXT (\d+)", data[0]).group(1))
        status, data = client.append("work", "(\\Seen \\Flagged)", None,
                                     b"Subject: appended\r\n\r\nFirst line\r\nFrom here on\r\n")
        self.assertEqual(status, "OK", data)
        self.assertEqual(client.status("work", "(MESSAGES UNSEEN UIDNEXT)"),
                         ("OK", [b"work (MESSAGES 2 UNSEEN 1 UIDNEXT %d)" % (uid_next + 1)]))
        self.assertEqual(client.select("work")[1][-1], b"2")
        status, data = client.fetch("2", "(UID FLAGS BODY.PEEK[TEXT])")
        item = [part for part in data if isinstance(part, tuple)][0]
        # Stored the mailbox file's way: a body line that begins "From " is quoted, and an
        # empty line ends the message.
        self.assertEqual(item[1], b"First line\r\n>From here on\r\n\r\n")
        self.assertEqual(uid_of(item[0]), uid_next)
        self.assertRegex(item[0], rb"FLAGS \(\\FLAGGED \\SEEN\)")
        self.assertEqual(client.logout()[0], "BYE")

    def test_message_commands(self):
        client = self.connect()
        client.login("alice", PASSWORD)
        self.assertEqual(client.select("INBOX"), ("OK", [b"4"]))
        status, data = client.fetch("1:*", "(UID FLAGS RFC822.SIZE ENVELOPE)")
        self.assertEqual(status, "OK")
        self.assertEqual(len(data), 4)
        uids = [uid_of(item) for item in data]
        self.assertEqual(uids, sorted(uids))
        self.assertIn(b'"two"', data[1])
        self.assertIn(b"FLAGS (\\SEEN)", data[1])

        status, data = client.partial("1", "RFC822", "0", "11")
        self.assertEqual(data[0][1], b"X-F: joe@ex")
        status, data = client.fetch("1", "(BODY[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(data[0][1], b"Subject: one\r\n\r\n")

        status, data = client.store("3", "+FLAGS", "(\\Flagged)")
        self.assertEqual((status, data), ("OK", [b"3 (FLAGS (\\FLAGGED))"]))
        for criteria, found in [("UNSEEN", b"3 4"), ("SEEN", b"1 2"), ("FLAGGED", b"3"),
                                ('SUBJECT "three"', b"3"), ("BODY needle", b"4"),
                                ("OR FLAGGED SEEN", b"1 2 3"), ("NOT SUBJECT o", b"3"),
                                # The field's name is no part of its value.
                                ("SUBJECT subj", b"")]:
            with self.subTest(criteria=criteria):
                self.assertEqual(client.search(None, criteria), ("OK", [found]))

        status, data = client.uid("SEARCH", None, "FLAGGED")
        self.assertEqual(data, [str(uids[2]).encode()])
        status, data = client.uid("FETCH", "%d:%d" % (uids[1], uids[2]), "(FLAGS)")
        self.assertEqual([uid_of(item) for item in data], uids[1:3])
        status, data = client.uid("STORE", str(uids[3]), "+FLAGS", "(\\Answered)")
        self.assertEqual((status, data), ("OK", [b"4 (FLAGS (\\ANSWERED) UID %d)" % uids[3]]))
        self.assertEqual(client.uid("COPY", str(uids[3]), "work")[0], "OK")
        self.assertEqual(client.copy("1:2", "work")[0], "OK")
        self.assertEqual(client.check()[0], "OK")
        self.assertEqual(client.status("work", "(MESSAGES)"), ("OK", [b"work (MESSAGES 4)"]))

        client.store("2", "+FLAGS", "(\\Deleted)")
        status, data = client.expunge()
        self.assertEqual((status, data), ("OK", [b"2"]))
        client.store("1", "+FLAGS", "(\\Deleted)")
        self.assertEqual(client.close()[0], "OK")
        self.assertEqual(client.select("INBOX", readonly=True), ("OK", [b"2"]))
        status, data = client.fetch("1:*", "(UID FLAGS)")
        self.assertEqual([uid_of(item) for item in data], uids[2:])
        self.assertIn(b"\\ANSWERED", data[1])
        self.assertEqual(client.store("1", "+FLAGS", "(\\Seen)")[0], "NO")
        self.assertEqual(client.logout()[0], "BYE")

    def test_only_the_text_marks_a_message_seen(self):
        client = self.connect()
        client.login("alice", PASSWORD)
        client.select("INBOX")
        # Message 1 is unseen: its structure, envelope, header and size leave it so.
        for items in ["(BODY)", "(BODYSTRUCTURE)", "(ENVELOPE)", "(RFC822.HEADER)", "(RFC822.SIZE)",
                      "(BODY.PEEK[TEXT])", "FULL"]:
            with self.subTest(items=items):
                self.assertEqual(client.fetch("1", items)[0], "OK")
                self.assertEqual(client.fetch("1", "(FLAGS)"), ("OK", [b"1 (FLAGS ())"]))
        for number, items in [("1", "(BODY[TEXT])"), ("3", "(RFC822.TEXT)"), ("4", "(RFC822)")]:
            with self.subTest(items=items):
                self.assertEqual(client.fetch(number, items)[0], "OK")
                self.assertEqual(client.fetch(number, "(FLAGS)"), ("OK", [number.encode() + b" (FLAGS (\\SEEN))"]))
        self.assertEqual(self.server_state("INBOX"), [("one", ["\\seen"]), ("two", ["\\seen"]),
                                                      ("three", ["\\seen"]), ("four", ["\\seen"])])

    def test_star_names_the_last_message(self):
        # mbsync asks for the highest UID with UID FETCH * when SELECT gives no UIDNEXT.
        client = self.connect()
        client.login("alice", PASSWORD)
        client.select("INBOX")
        status, data = client.fetch("1:*", "(UID)")
        uids = [uid_of(item) for item in data]
        self.assertEqual(client.fetch("*", "(UID)"), ("OK", [b"4 (UID %d)" % uids[3]]))
        self.assertEqual(client.uid("FETCH", "*", "(UID)"), ("OK", [b"4 (UID %d)" % uids[3]]))
        self.assertEqual(client.uid("FETCH", "%d,*" % uids[0], "(UID)"),
                         ("OK", [b"1 (UID %d)" % uids[0], b"4 (UID %d)" % uids[3]]))
        self.assertEqual(client.store("*", "+FLAGS", "(\\Flagged)"), ("OK", [b"4 (FLAGS (\\FLAGGED))"]))
        self.assertEqual(client.uid("STORE", "*", "-FLAGS", "(\\Flagged)"),
                         ("OK", [b"4 (FLAGS () UID %d)" % uids[3]]))
        self.assertEqual(client.copy("*", "work")[0], "OK")
        self.assertEqual(client.uid("COPY", "%d,*" % uids[1], "work")[0], "OK")
        self.assertEqual(self.server_state("work"), [("w1", []), ("four", []), ("two", ["\\seen"]),
                                                     ("four", [])])
        # An empty mailbox has no last message.
        client.select("work")
        client.store("1:*", "+FLAGS", "(\\Deleted)")
        client.expunge()
        self.assertEqual(client.fetch("*", "(UID)"), ("OK", [None]))
        self.assertEqual(client.uid("FETCH", "*", "(UID)"), ("OK", [None]))

    def test_results_after_appends_hold_only_what_was_asked(self):
        # imaplib hands a command every FETCH line it got since the last one:
        # a message the client was told of already must not come again.
        client = self.connect()
        client.login("alice", PASSWORD)
        self.assertEqual(client.select("INBOX"), ("OK", [b"4"]))
        for count in (5, 6, 7):
            with self.subTest(count=count):
                upload = b"Subject: new %d\r\n\r\nbody\r\n" % count
                self.assertEqual(client.append("INBOX", None, None, upload)[0], "OK")
                status, data = client.fetch("1", "(FLAGS)")
                self.assertEqual((status, data), ("OK", [b"1 (FLAGS ())"]))
                status, data = client.store("3", "+FLAGS", "(\\Flagged)")
                self.assertEqual((status, data), ("OK", [b"3 (FLAGS (\\FLAGGED))"]))
                self.assertEqual(client.noop(), ("OK", [b"NOOP completed"]))
                status, data = client.fetch("%d" % count, "(UID)")
                self.assertEqual(len(data), 1)
                self.assertRegex(data[0], rb"^%d \(UID \d+\)$" % count)
