#!/usr/bin/env python3
"""APPEND, STORE, COPY and EXPUNGE against a large INBOX on loopback: 200
APPENDs of 4 KB into a mailbox of 10,000 messages (and, to show the cost does
not follow the mailbox's size, into one of 100), STORE 1:* +FLAGS (\\Seen),
COPY 1:1000, and EXPUNGE of every tenth message.

    ORVEX_BIN=build/bin python3 bench/store_commands_bench.py [--messages 10000]
"""

import argparse
import imaplib
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "wire"))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


def message(number):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: m%d\r\n\r\n%s"
            % (number, "line %d of the body\r\n" % number * 10) + "\r\n").encode()


def timed(label, action):
    started = time.monotonic()
    result = action()
    print("%-46s %8.3f s" % (label, time.monotonic() - started))
    return result


def appends(imap, mailbox, count, body):
    for _ in range(count):
        if imap.append(mailbox, None, None, body)[0] != "OK":
            raise RuntimeError("APPEND failed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=10000)
    args = parser.parse_args()
    with OrvexServer() as server:
        alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(alice)
        with open(os.path.join(alice, "main.mbx"), "wb") as f:
            f.write(b"".join(message(n) for n in range(args.messages)))
        with open(os.path.join(alice, "small.mbx"), "wb") as f:
            f.write(b"".join(message(n) for n in range(100)))
        with open(os.path.join(alice, "work.mbx"), "wb") as f:
            f.write(message(0))
        imap = imaplib.IMAP4("127.0.0.1", server.port)
        # The client library writes a literal and its line end apart; without
        # this, each APPEND would wait on the peer's delayed acknowledgement.
        imap.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        imap.login("alice", USERS["alice"][0])
        for name in ("small", "work", "INBOX"):
            imap.select(name)
        body = b"Subject: bench\r\n\r\n" + (b"x" * 62 + b"\r\n") * 64
        # Into mailboxes that are not selected: the APPEND alone.
        imap.select("work")
        timed("APPEND 200 x 4 KB into 100 messages", lambda: appends(imap, "small", 200, body))
        timed("APPEND 200 x 4 KB into %d messages" % args.messages, lambda: appends(imap, "INBOX", 200, body))
        # Into the selected mailbox: each APPEND is followed by its change report.
        imap.select("INBOX")
        timed("APPEND 200 x 4 KB into the selected INBOX", lambda: appends(imap, "INBOX", 200, body))
        imap.noop()
        timed("STORE 1:* +FLAGS (\\Seen)", lambda: imap.store("1:*", "+FLAGS", "(\\Seen)"))
        timed("COPY 1:1000", lambda: imap.copy("1:1000", "work"))
        for first in range(10, args.messages + 1, 500):
            imap.store(",".join(str(n) for n in range(first, min(first + 500, args.messages + 1), 10)),
                       "+FLAGS.SILENT", "(\\Deleted)")
        timed("EXPUNGE of every tenth message", lambda: imap.expunge())
        imap.logout()


if __name__ == "__main__":
    main()
