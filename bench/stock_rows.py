"""The stock-client table of bench/compare.py: the same operations through
Python's imaplib exactly as it ships (its own reading, line by line, and its
own parsing, inside the time; nothing patched or tuned), against the same
servers and the same corpus.

Each time runs from the imaplib call to its return, so it holds what a
program built on the standard library waits for. Every answer is checked as
the tuned client's are: the number of every FETCH response and the items
in it, EXISTS, the hit set of SEARCH, the bytes of the whole message.
"""

import imaplib
import os
import re
import time

import compare

FETCH_NUMBER = re.compile(rb"^(\d+) \(")


def fetch_map(data):
    """imaplib's FETCH data (bytes, or (head, literal) pairs and the rest of
    the response after a literal) -> message number: its response."""
    found = {}
    current = None
    for item in data:
        if item is None:
            continue
        text = item[0] + item[1] if isinstance(item, tuple) else item
        match = FETCH_NUMBER.match(text)
        if match:
            current = int(match.group(1))
            found[current] = found.get(current, b"") + text
        elif current is not None:
            found[current] += text
    return found


def stock_ok(typ, data, what):
    if typ != "OK":
        raise compare.Unsupported("%s: %s %r" % (what, typ, data[:1]))


class StockSuite(compare.Suite):
    """compare.Suite's table, asked through imaplib."""

    def connect(self):
        session = imaplib.IMAP4("127.0.0.1", self.target.port, timeout=compare.COMMAND_TIMEOUT)
        typ, data = session.login(self.target.user, self.target.password)
        stock_ok(typ, data, "LOGIN")
        return session

    def timed_select(self, session):
        began = time.perf_counter()
        typ, data = session.select("INBOX")
        seconds = time.perf_counter() - began
        stock_ok(typ, data, "SELECT")
        if data[-1] is None or int(data[-1]) != self.count:
            raise compare.CheckFailed("SELECT said %r EXISTS, not %d" % (data[-1], self.count))
        return seconds

    def main_session(self):
        if self.session is None:
            self.session = self.connect()
            self.timed_select(self.session)
        return self.session

    def drop_session(self):
        if self.session is not None:
            close_quietly(self.session)
            self.session = None

    def run_all(self):
        infos = self.meta["messages"]
        reps = self.reps
        self.measure(self.row("first SELECT (no index)"),
                     lambda row: self.first_select(row, max(3, reps // 2 + 1)))
        self.measure(self.row("warm SELECT"), self.warm_select)
        self.measure(self.row("FETCH 1:* (FLAGS UID RFC822.SIZE), new session"),
                     lambda row: self.fetch_new(row, "(FLAGS UID RFC822.SIZE)", self.check_sizes()))
        self.measure(self.row("FETCH 1:* BODY.PEEK[HEADER.FIELDS (...)], new session"),
                     lambda row: self.fetch_new(row, "BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)]",
                                                compare.check_headers(self.meta)))
        self.measure(self.row("FETCH 1:* ENVELOPE, new session"),
                     lambda row: self.fetch_new(row, "ENVELOPE", compare.check_envelope(self.meta)))
        self.measure(self.row("FETCH 1:* BODYSTRUCTURE, new session"),
                     lambda row: self.fetch_new(row, "BODYSTRUCTURE", compare.check_structure(self.meta)))
        self.measure(self.row("UID FETCH 1 MB BODY.PEEK[]", "MB/s"), self.fetch_big)
        needles = {n + 1 for n, info in enumerate(infos) if info["needle"]}
        self.measure(self.row("SEARCH TEXT needle (%d hits), new session" % len(needles)),
                     lambda row: self.search_new(row, needles))
        self.measure(self.row("APPEND 200 x 4 KB"), self.append)
        self.measure(self.row("STORE 1:* +FLAGS.SILENT (\\Seen)"), self.store)
        self.measure(self.row(compare.FIRST_SYNC_ROW), self.first_sync)
        self.measure(self.row(compare.AFTER_STORE_ROW), self.after_store)
        self.measure(self.row(compare.NEW_MAIL_ROW % compare.NEW_MAIL), self.new_mail)
        self.drop_session()
        return self.rows

    def first_select(self, row, reps):
        self.drop_session()
        for _ in range(reps):
            self.target.drop_index(self.meta)
            session = self.connect()
            try:
                row.values.append(self.timed_select(session))
                session.logout()
            finally:
                close_quietly(session)

    def warm_select(self, row):
        session = self.main_session()
        time.sleep(0.2)
        for _ in range(max(15, self.reps * 3)):
            row.values.append(self.timed_select(session))

    def timed_fetch(self, session, numbers, items, check, uid=False, expected=None):
        """Times one FETCH (UID FETCH with uid) whose answer must hold a
        response that check passes for every message of numbers (or of
        expected, the sequence numbers a UID FETCH answers with)."""
        began = time.perf_counter()
        if not uid:
            typ, data = session.fetch(numbers, items)
        else:
            typ, data = session.uid("FETCH", numbers, items)
        seconds = time.perf_counter() - began
        stock_ok(typ, data, "FETCH")
        found = fetch_map(data)
        expected = expected or self.expected_numbers(numbers)
        missing = [n for n in expected if n not in found]
        if missing:
            raise compare.CheckFailed("%d FETCH responses for %d messages (first missing: %d)"
                                      % (len(found), len(expected), missing[0]))
        for number in expected:
            problem = check(number, found[number])
            if problem:
                raise compare.CheckFailed("message %d: %s" % (number, problem))
        return seconds

    def expected_numbers(self, numbers):
        if ":" not in numbers:
            return [int(numbers)]
        first, last = numbers.split(":")
        return range(int(first), (self.count if last == "*" else int(last)) + 1)

    def fetch_new(self, row, items, check):
        """Each repetition a new session: nothing the last one read is kept."""
        self.drop_session()
        for _ in range(self.reps):
            session = self.connect()
            try:
                self.timed_select(session)
                row.values.append(self.timed_fetch(session, "1:*", items, check))
                session.logout()
            finally:
                close_quietly(session)

    def check_sizes(self):
        return compare.size_check(self.meta, self.target, self.uids)

    def fetch_big(self, row):
        session = self.main_session()
        big = self.meta["big"]
        typ, data = session.fetch(str(big + 1), "(UID)")
        stock_ok(typ, data, "FETCH UID")
        uid = re.search(rb"UID (\d+)", fetch_map(data).get(big + 1, b""))
        if not uid:
            raise compare.CheckFailed("no UID of message %d" % (big + 1))
        separator, message = compare.message_bytes(self.meta, big)
        expected = self.target.whole(separator, message)

        def check(number, response):
            # imaplib hands the literal apart from its announcing line, whose
            # CR LF it has cut; fetch_map put the two together again.
            literal = re.search(rb"BODY\[\] \{(\d+)\}", response)
            if not literal:
                return "no BODY[] literal"
            data = response[literal.end():literal.end() + int(literal.group(1))]
            if data != expected:
                return "%d bytes differ from the %d stored" % (len(data), len(expected))
            return None

        for _ in range(self.reps):
            row.values.append(self.timed_fetch(session, uid.group(1).decode(), "BODY.PEEK[]", check,
                                               uid=True, expected=[big + 1]))
            row.size = len(expected)

    def search_new(self, row, expected):
        self.drop_session()
        for _ in range(self.reps):
            session = self.connect()
            try:
                self.timed_select(session)
                began = time.perf_counter()
                typ, data = session.search(None, "TEXT", compare.NEEDLE)
                seconds = time.perf_counter() - began
                stock_ok(typ, data, "SEARCH")
                hits = {int(word) for word in b" ".join(d for d in data if d).split()}
                if hits != expected:
                    raise compare.CheckFailed("%d hits, %d of them wrong, %d missed" % (
                        len(hits), len(hits - expected), len(expected - hits)))
                row.values.append(seconds)
                session.logout()
            finally:
                close_quietly(session)

    def append(self, row):
        session = self.main_session()
        before = self.current_count()
        number = 0
        for _ in range(max(3, self.reps // 2 + 1)):
            messages = []
            for _ in range(200):
                number += 1
                messages.append(compare.append_message(number))
            began = time.perf_counter()
            for message in messages:
                typ, data = session.append("INBOX", None, None, message)
                stock_ok(typ, data, "APPEND")
            row.values.append(time.perf_counter() - began)
            after = self.current_count()
            if after != before + 200:
                raise compare.CheckFailed("%s messages after APPEND, not %d" % (after, before + 200))
            before = after
        session.noop()
        self.count = before

    def store(self, row):
        session = self.main_session()
        for _ in range(max(9, self.reps * 2 + 1)):
            typ, data = session.store("1:*", "-FLAGS.SILENT", "(\\Seen)")
            stock_ok(typ, data, "STORE")
            began = time.perf_counter()
            typ, data = session.store("1:*", "+FLAGS.SILENT", "(\\Seen)")
            seconds = time.perf_counter() - began
            stock_ok(typ, data, "STORE")
            typ, data = session.fetch("1:*", "(FLAGS)")
            found = fetch_map(data)
            if len(found) < self.count:
                raise compare.CheckFailed("%d FETCH responses for %d messages" % (len(found), self.count))
            unseen = [n for n, r in found.items() if b"\\seen" not in r.lower()]
            if unseen:
                raise compare.CheckFailed("%d messages not \\Seen after STORE" % len(unseen))
            row.values.append(seconds)

    def first_sync(self, row):
        self.drop_session()
        check = compare.check_sync(self.meta)
        for _ in range(max(3, self.reps // 2 + 1)):
            self.target.place(self.meta)
            self.count = self.meta["count"]
            os.sync()
            time.sleep(0.2)
            session = self.connect()
            try:
                seconds = self.timed_select(session)
                seconds += self.timed_fetch(session, "1:*", "(UID FLAGS ENVELOPE BODYSTRUCTURE)", check)
                row.values.append(seconds)
                session.logout()
            finally:
                close_quietly(session)

    def other_session(self):
        other = self.connect()
        self.timed_select(other)
        return other

    def after_store(self, row):
        session = self.main_session()
        other = self.other_session()
        check = compare.check_structure(self.meta)
        try:
            for rep in range(self.reps):
                number = 1 + (rep * 7919) % self.count
                typ, data = other.store(str(number), "+FLAGS.SILENT", "(\\Flagged)")
                stock_ok(typ, data, "STORE")
                row.values.append(self.timed_fetch(session, "1:*", "BODYSTRUCTURE", check))
        finally:
            close_quietly(other)

    def new_mail(self, row):
        session = self.main_session()
        other = self.other_session()
        try:
            for _ in range(self.reps):
                before = self.count
                for number in range(1, compare.NEW_MAIL + 1):
                    typ, data = other.append("INBOX", None, None, compare.append_message(number))
                    stock_ok(typ, data, "APPEND")
                session.response("EXISTS")   # what earlier commands left
                began = time.perf_counter()
                typ, data = session.noop()
                seconds = time.perf_counter() - began
                stock_ok(typ, data, "NOOP")
                _, exists = session.response("EXISTS")
                told = int(exists[-1]) if exists and exists[-1] is not None else None
                if told != before + compare.NEW_MAIL:
                    raise compare.CheckFailed("NOOP told %s EXISTS, not %d"
                                              % (told, before + compare.NEW_MAIL))
                self.count = before + compare.NEW_MAIL
                seconds += self.timed_fetch(session, "%d:*" % (before + 1),
                                            "(UID FLAGS ENVELOPE BODYSTRUCTURE)",
                                            compare.check_appended(before + 1))
                row.values.append(seconds)
        finally:
            close_quietly(other)


def close_quietly(session):
    """Drops the connection without a command: after a failure there may be
    no answer to wait for."""
    try:
        session.shutdown()
    except (OSError, imaplib.IMAP4.error):
        pass
