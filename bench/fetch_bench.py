#!/usr/bin/env python3
"""FETCH over a 10,000-message INBOX on loopback: the seconds each listing of
the whole mailbox takes, and the rate of one 1 MB message's BODY.PEEK[].

    ORVEX_BIN=build/bin python3 bench/fetch_bench.py [--messages 10000]
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "wire"))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


def message(number, body_size=200):
    body = ("line %d of the body\r\n" % number) * max(1, body_size // 20)
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\n"
            "From: \"Joe\" <joe@example.com>\r\nTo: alice@wire.example\r\n"
            "Subject: message %d\r\nDate: Mon, 21 Dec 2026 09:00:00 +0000\r\n"
            "Message-ID: <m%d@example.com>\r\n\r\n%s\r\n" % (number, number, body)).encode()


def read_reply(conn, tag):
    """Reads to the tagged line, skipping literals. Returns the bytes read."""
    total = 0
    while True:
        line = conn.read_line()
        if not line:
            raise EOFError
        total += len(line)
        match = re.search(rb"\{(\d+)\}\r\n$", line)
        if match:
            count = int(match.group(1))
            while len(conn.pending) < count:
                conn.pending += conn.sock.recv(1 << 20)
            conn.pending = conn.pending[count:]
            total += count
        elif line.startswith(tag + b" "):
            if not line.startswith(tag + b" OK"):
                raise RuntimeError(line)
            return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=10000)
    args = parser.parse_args()
    with OrvexServer() as server:
        alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(alice, exist_ok=True)
        with open(os.path.join(alice, "main.mbx"), "wb") as f:
            for n in range(1, args.messages):
                f.write(message(n))
            f.write(message(args.messages, 1 << 20))
        conn = server.connect(timeout=600)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice \"%s\"\r\n" % password, b"l1")
        began = time.monotonic()
        conn.command(b"s1 SELECT INBOX\r\n", b"s1")
        print("SELECT (first index): %.2f s" % (time.monotonic() - began))
        for command in [b"FETCH 1:* (FLAGS UID RFC822.SIZE)",
                        b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)]",
                        b"FETCH 1:* ENVELOPE",
                        b"UID FETCH 1:* (FLAGS)"]:
            began = time.monotonic()
            conn.send(b"b1 " + command + b"\r\n")
            try:
                size = read_reply(conn, b"b1")
            except RuntimeError as error:
                print("%s: %s" % (command.decode(), error))
                continue
            print("%s: %.2f s, %d bytes" % (command.decode(), time.monotonic() - began, size))
        began = time.monotonic()
        conn.send(b"b2 FETCH %d BODY.PEEK[]\r\n" % args.messages)
        size = read_reply(conn, b"b2")
        seconds = time.monotonic() - began
        print("FETCH of one %d-byte message BODY.PEEK[]: %.3f s, %.1f MB/s"
              % (size, seconds, size / seconds / 1e6))
        conn.close()


if __name__ == "__main__":
    main()
