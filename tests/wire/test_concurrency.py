"""Several clients at once append, store, copy and expunge on the same
mailboxes while another program delivers to the mailbox file under its lock:
afterwards no message is lost or doubled and every index describes its file."""

import imaplib
import os
import random
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

RUN_SECONDS = 5


def message(token):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: %s\r\n\r\ntoken %s\r\n\r\n"
            % (token, token)).encode()


def tokens_in(data):
    return re.findall(rb"\r\ntoken (\S+)\r\n", data)


class ConcurrencyTest(unittest.TestCase):
    def setUp(self):
        self.server = OrvexServer().start()
        self.addCleanup(self.server.stop)
        self.alice = os.path.join(self.server.top_directory, "users", "alice")
        os.makedirs(self.alice)
        self.initial = [b"init%d" % n for n in range(20)]
        with open(os.path.join(self.alice, "main.mbx"), "wb") as f:
            f.write(b"".join(message(t.decode()) for t in self.initial))
        with open(os.path.join(self.alice, "work.mbx"), "wb"):
            pass
        self.stop = threading.Event()
        self.errors = []
        self.kept = []      # appended or delivered, to stay
        self.removed = []   # appended \Deleted, for the expunger
        self.lock = threading.Lock()

    def expect_ok(self, command, typ, data=None):
        if typ != "OK":
            self.errors.append("%s: %s %r" % (command, typ, data))

    def client(self):
        imap = imaplib.IMAP4("127.0.0.1", self.server.port)
        imap.login("alice", USERS["alice"][0])
        return imap

    def worker(self, body):
        def run():
            try:
                imap = self.client()
                n = 0
                while not self.stop.is_set():
                    body(imap, n)
                    n += 1
                imap.logout()
            except Exception as error:  # reported by the test thread
                self.errors.append(repr(error))
        return threading.Thread(target=run)

    def appender(self, name, mailbox):
        def body(imap, n):
            token = "%s-%d" % (name, n)
            deleted = n % 3 == 0
            typ, data = imap.append(mailbox, "(\\Deleted)" if deleted else None, None,
                                    message(token)[message(token).index(b"\r\n") + 2:-2])
            self.expect_ok("APPEND", typ, data)
            if typ == "OK" and mailbox == "INBOX":
                with self.lock:
                    (self.removed if deleted else self.kept).append(token.encode())
        return body

    def storer(self, imap, n):
        if n == 0:
            imap.select("INBOX")
        self.expect_ok("STORE", imap.store("1:5", "+FLAGS" if n % 2 else "-FLAGS", "(\\Flagged)")[0])

    def copier(self, imap, n):
        if n == 0:
            imap.select("INBOX")
        self.expect_ok("COPY", imap.copy("1:4", "work")[0])
        time.sleep(0.05)

    def expunger(self, imap, n):
        if n == 0:
            imap.select("INBOX")
        self.expect_ok("EXPUNGE", imap.expunge()[0])
        imap.noop()
        time.sleep(0.1)

    def deliverer(self):
        path = os.path.join(self.alice, "main.mbx")
        lock = os.path.join(self.alice, "main.~bx")
        n = 0
        while not self.stop.is_set():
            try:
                fd = os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                time.sleep(0.01)
                continue
            try:
                token = "dlv-%d" % n
                with open(path, "ab") as f:
                    f.write(message(token))
                self.kept.append(token.encode())
            finally:
                os.close(fd)
                os.remove(lock)
            n += 1
            time.sleep(0.03)

    def test_mixed_load_loses_and_doubles_nothing(self):
        threads = [
            self.worker(self.appender("a", "INBOX")),
            self.worker(self.appender("b", "INBOX")),
            self.worker(self.appender("w", "work")),
            self.worker(self.storer),
            self.worker(self.copier),
            self.worker(self.expunger),
            threading.Thread(target=self.deliverer),
        ]
        for t in threads:
            t.start()
        time.sleep(RUN_SECONDS)
        self.stop.set()
        for t in threads:
            t.join(timeout=120)
        self.assertEqual(self.errors, [])

        imap = self.client()
        self.addCleanup(imap.logout)
        typ, data = imap.select("INBOX")
        self.assertEqual(imap.expunge()[0], "OK")
        typ, data = imap.select("INBOX")
        count = int(data[0])
        with open(os.path.join(self.alice, "main.mbx"), "rb") as f:
            stored = tokens_in(f.read())
        self.assertEqual(sorted(stored), sorted(self.initial + self.kept))
        self.assertGreater(len(self.kept), 10)
        self.assertEqual(count, len(stored))
        typ, data = imap.fetch("1:*", "(UID BODY[TEXT])")
        uids = [int(re.search(rb"UID (\d+)", item[0]).group(1)) for item in data if isinstance(item, tuple)]
        bodies = [tokens_in(b"\r\n" + item[1])[0] for item in data if isinstance(item, tuple)]
        self.assertEqual(uids, sorted(set(uids)))
        self.assertEqual(bodies, stored)

        # Every copy in the other mailbox is whole and counted by its index.
        typ, data = imap.select("work")
        with open(os.path.join(self.alice, "work.mbx"), "rb") as f:
            work = f.read()
        self.assertEqual(int(data[0]), work.count(b"\r\nFrom ") + work.startswith(b"From "))
        self.assertEqual(int(data[0]), len(tokens_in(work)))


if __name__ == "__main__":
    unittest.main()
