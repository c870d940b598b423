"""Several sessions work on shared mailboxes while mail is delivered behind
the server's back; no session is told anything the mailboxes do not hold.

The checker's own checks are tried first on canned replies, so that a fault
it is meant to find cannot slip past it unseen; then it runs against the
server for ORVEX_CHECKER_SECONDS (default 60) with seed ORVEX_CHECKER_SEED
(random unless given; the seed is printed)."""

import os
import socket
import unittest

from tests.wire import view_checker as vc


class _NoServer:
    port = 0
    pid = 0
    top_directory = "/nonexistent"


def text_of(marker):
    return b"token %s\r\nend %s\r\n" % (marker, marker)


def fetch_text(number, uid, text):
    return b"* %d FETCH (UID %d BODY[TEXT] {%d}\r\n%s)\r\n" % (number, uid, len(text), text)


class CannedReplies(unittest.TestCase):
    """One session over a socket pair whose other end plays the server."""

    def setUp(self):
        self.checker = vc.Checker(_NoServer(), 7, 0, out=lambda *_: None)
        for marker, mailbox in ((b"a", "INBOX"), (b"b", "INBOX"), (b"w", "work")):
            self.checker.model.add_marker(marker, mailbox, text_of(marker))

    def session(self, uids, mailbox="INBOX", name="t"):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        session = vc.Session(self.checker, name)
        session.conn = vc.Connection(ours)
        session.server_end = theirs
        session.mailbox, session.validity = mailbox, 5
        session.view = [[uid, None, None] for uid in uids]
        return session

    def reply(self, session, kind, line, data):
        """The check that failed on this reply, or None."""
        session.server_end.sendall(data.replace(b"TAG", b"%s.%d" % (session.name.encode(), session.tags + 1)))
        try:
            session.execute(kind, line)
        except vc.Failure as failure:
            return failure.check
        return None

    def test_sequence_numbers(self):
        cases = [
            # (what, UIDs the session holds, command kind, reply, the check that fails)
            ("EXPUNGE while answering FETCH", [5, 6], "FETCH", b"* 2 EXPUNGE\r\nTAG OK\r\n", "expunge-during-fetch"),
            ("EXPUNGE while answering STORE", [5, 6], "STORE", b"* 2 EXPUNGE\r\nTAG OK\r\n", "expunge-during-store"),
            ("EXPUNGE while answering SEARCH", [5, 6], "SEARCH", b"* 2 EXPUNGE\r\nTAG OK\r\n",
             "expunge-during-search"),
            ("EXPUNGE may come with UID FETCH", [5, 6], "UID FETCH", b"* 2 EXPUNGE\r\nTAG OK\r\n", None),
            ("EXISTS below the count", [5, 6, 7], "NOOP", b"* 2 EXISTS\r\nTAG OK\r\n", "exists-shrank"),
            ("EXPUNGE past the count", [5, 6, 7], "NOOP", b"* 4 EXPUNGE\r\nTAG OK\r\n", "expunge-out-of-range"),
            ("EXPUNGE of number 0", [5], "NOOP", b"* 0 EXPUNGE\r\nTAG OK\r\n", "expunge-out-of-range"),
            ("FETCH past the count", [5, 6, 7], "NOOP", b"* 4 FETCH (UID 9 FLAGS ())\r\nTAG OK\r\n",
             "fetch-beyond-count"),
            ("FETCH of a number EXISTS just gave", [5, 6, 7], "NOOP",
             b"* 4 EXISTS\r\n* 4 FETCH (UID 9 FLAGS ())\r\nTAG OK\r\n", None),
            ("another UID for a known number", [5, 6, 7], "FETCH", b"* 2 FETCH (UID 7 FLAGS ())\r\nTAG OK\r\n",
             "uid-mismatch"),
            ("numbers move down after EXPUNGE", [5, 6, 7], "NOOP",
             b"* 1 EXPUNGE\r\n* 2 FETCH (UID 7 FLAGS ())\r\nTAG OK\r\n", None),
            ("UID below the one before it", [5, None, 7], "FETCH", b"* 2 FETCH (UID 4 FLAGS ())\r\nTAG OK\r\n",
             "uid-order"),
            ("UID above the one after it", [5, None, 7], "FETCH", b"* 2 FETCH (UID 8 FLAGS ())\r\nTAG OK\r\n",
             "uid-order"),
            ("SEARCH past the count", [5, 6], "SEARCH", b"* SEARCH 1 3\r\nTAG OK\r\n", "search-out-of-range"),
            ("UID FETCH reply without UID", [5, 6], "UID FETCH", b"* 1 FETCH (FLAGS ())\r\nTAG OK\r\n",
             "uid-missing"),
            ("UID STORE reply without UID", [5, 6], "UID STORE", b"* 1 FETCH (FLAGS ())\r\nTAG OK\r\n",
             "uid-missing"),
            ("another UIDVALIDITY while selected", [5], "NOOP",
             b"* OK [UIDVALIDITY 6] UIDs valid\r\nTAG OK\r\n", "uidvalidity-changed"),
            ("BAD for a well-formed command", [5], "FETCH", b"TAG BAD unknown command\r\n", "bad-reply"),
            ("NO for a removed message", [5], "FETCH", b"TAG NO no such message\r\n", None),
        ]
        for what, uids, kind, data, check in cases:
            with self.subTest(what):
                self.assertEqual(self.reply(self.session(uids), kind, kind, data), check)

    def test_the_view_follows_the_replies(self):
        session = self.session([5, 6, 7])
        self.assertIsNone(self.reply(session, "NOOP", "NOOP",
                                     b"* 2 EXPUNGE\r\n* 3 EXISTS\r\n* 3 FETCH (UID 9 FLAGS (\\Seen \\Recent))\r\n"
                                     b"TAG OK\r\n"))
        self.assertEqual(session.view, [[5, None, None], [7, None, None],
                                        [9, frozenset({"\\SEEN"}), ("NOOP", session.last_raw[2])]])

    def test_a_literal_is_read_to_its_length(self):
        # What looks like responses, even the tagged one, inside a literal is message text.
        tricky = b"token a\r\n* 1 EXPUNGE\r\n)\r\nt.1 OK\r\n{5}\r\n"
        self.checker.model.add_marker(b"a", "INBOX", tricky)
        session = self.session([5, 6])
        data = fetch_text(1, 5, tricky) + b"* 2 FETCH (UID 6 BODY[TEXT] {0}\r\n)\r\nTAG OK\r\n"
        self.assertIsNone(self.reply(session, "UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])", data))
        self.assertEqual(len(session.view), 2)
        self.assertEqual(self.checker.model.seen[("INBOX", 5, 5)]["text"], tricky)

    def test_message_bytes(self):
        cases = [
            # (what, replies to one session in turn, the check that fails)
            ("the same text again", [fetch_text(1, 5, text_of(b"a")), fetch_text(1, 5, text_of(b"a"))], None),
            ("with the mailbox file's blank line", [fetch_text(1, 5, text_of(b"a") + b"\r\n")], None),
            ("another message's text", [fetch_text(1, 5, text_of(b"a")), fetch_text(1, 5, text_of(b"b"))],
             "bytes-changed"),
            ("blanks where text was", [fetch_text(1, 5, text_of(b"a")), fetch_text(1, 5, b" " * 20)],
             "bytes-changed"),
            ("blanks at first sight", [fetch_text(1, 5, b" " * 20)], "unknown-text"),
            ("text cut short", [fetch_text(1, 5, text_of(b"a")[:12])], "text-not-as-made"),
            ("one message under two UIDs", [fetch_text(1, 5, text_of(b"a")), fetch_text(2, 6, text_of(b"a"))],
             "marker-under-two-uids"),
            ("a header for another message", [fetch_text(1, 5, text_of(b"a")),
                                              b"* 1 FETCH (UID 5 BODY[HEADER.FIELDS (SUBJECT)] {20}\r\n"
                                              b"Subject: token b\r\n\r\n)\r\n"], "marker-changed"),
            ("a size that changes", [b"* 1 FETCH (UID 5 RFC822.SIZE 90)\r\n", b"* 1 FETCH (UID 5 RFC822.SIZE 91)\r\n"],
             "bytes-changed"),
            ("work's message in INBOX", [fetch_text(1, 5, text_of(b"w"))], "marker-in-wrong-mailbox"),
        ]
        for what, replies, check in cases:
            with self.subTest(what):
                self.setUp()
                session = self.session([5, 6])
                found = None
                for data in replies:
                    found = found or self.reply(session, "UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])",
                                                data + b"TAG OK\r\n")
                self.assertEqual(found, check)

    def test_copies_may_repeat_a_message_in_the_other_mailbox(self):
        session = self.session([8, 9], mailbox="work")
        for data in (fetch_text(1, 8, text_of(b"a")), fetch_text(2, 9, text_of(b"a"))):
            self.assertIsNone(self.reply(session, "UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])",
                                         data + b"TAG OK\r\n"))

    def test_empty_text_counts_against_a_message_still_there(self):
        session = self.session([5, 6])
        self.assertIsNone(self.reply(session, "UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])",
                                     fetch_text(1, 5, b"") + b"* 2 FETCH (UID 6 BODY[TEXT] NIL)\r\nTAG OK\r\n"))
        # Removed by the checkpoint: the NIL answers RFC 2180 allows for it.
        self.assertEqual(self.checker.model.settle("INBOX", 5, {7}), [])
        self.assertIsNone(self.reply(session, "UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])",
                                     fetch_text(1, 5, b"") + b"TAG OK\r\n"))
        failures = self.checker.model.settle("INBOX", 5, {5, 6})
        self.assertEqual([f.check for f in failures], ["empty-data-for-present-message"])
        self.assertIn("UID 5", failures[0].detail)

    def test_after_noop_the_view_is_a_fresh_sessions(self):
        all_uids = b"* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 6)\r\nTAG OK\r\n"
        seen, flagged = frozenset({"\\SEEN"}), frozenset({"\\FLAGGED"})
        cases = [
            # (what, flags the session was told, the fresh session's rows, the check that fails)
            ("the same", [seen, None], [(5, seen), (6, flagged)], None),
            ("a flag change not told", [seen, None], [(5, seen | flagged), (6, flagged)], "flags-stale-after-noop"),
            ("a removal not told", [None, None], [(6, flagged)], "view-differs-after-noop"),
            ("new mail not told", [None, None], [(5, seen), (6, seen), (7, seen)], "view-differs-after-noop"),
        ]
        for what, told, rows, check in cases:
            with self.subTest(what):
                session = self.session([None, None])
                snapshot = [[None, flags, ("FETCH", b"")] for flags in told]
                session.server_end.sendall(all_uids.replace(b"TAG", b"t.1"))
                try:
                    self.checker.compare(session, snapshot, b"", (5, rows))
                    found = None
                except vc.Failure as failure:
                    found = failure.check
                self.assertEqual(found, check)


class AgainstTheServer(unittest.TestCase):
    def test_no_session_is_told_what_the_mailboxes_do_not_hold(self):
        seconds = float(os.environ.get("ORVEX_CHECKER_SECONDS", "60"))
        seed = os.environ.get("ORVEX_CHECKER_SEED")
        result = vc.run_against_new_server(int(seed) if seed else None, seconds)
        # A run that never got to compare would pass without having checked anything.
        self.assertGreaterEqual(result.checkpoints, 2, result.report())
        self.assertGreater(result.counts["UID FETCH OK"], 0, result.report())
        # Each failure was printed in full as it came; the summary says which checks failed.
        self.assertEqual(dict(result.failed), {}, result.summary())


if __name__ == "__main__":
    unittest.main()
