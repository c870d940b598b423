#!/usr/bin/env python3
"""SEARCH over a 10,000-message INBOX on loopback: the median seconds of each
search, with every answer checked against what the corpus holds.

    ORVEX_BIN=build/bin python3 bench/search_bench.py [--messages 10000]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "wire"))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


def message(number):
    # Every 50th body holds the needle, every 20th subject the word, every
    # 7th message is read, every 100th carries the X-TUID header.
    subject = "report %d%s" % (number, " quarterly" if number % 20 == 0 else "")
    status = "Status: RO\r\n" if number % 7 == 0 else ""
    tuid = "X-TUID: tag%dz\r\n" % number if number % 100 == 0 else ""
    needle = "the zanzibar figure\r\n" if number % 50 == 0 else ""
    body = ("line %d of the body, nothing to see\r\n" % number) * 40 + needle
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\n"
            "From: \"Joe\" <joe@example.com>\r\nTo: alice@wire.example\r\n"
            "Subject: %s\r\nDate: Mon, 21 Dec 2026 09:00:00 +0000\r\n%s%s\r\n%s\r\n"
            % (subject, status, tuid, body)).encode()


def search(conn, command):
    lines = conn.command(b"s " + command + b"\r\n", b"s")
    if not lines[-1].startswith(b"s OK"):
        raise RuntimeError(lines[-1])
    hits = []
    for line in lines[:-1]:
        if line.startswith(b"* SEARCH"):
            hits += [int(n) for n in line.split()[2:]]
    return hits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    total = args.messages
    with OrvexServer() as server:
        alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(alice, exist_ok=True)
        with open(os.path.join(alice, "main.mbx"), "wb") as f:
            for n in range(1, total + 1):
                f.write(message(n))
        conn = server.connect(timeout=600)
        conn.command(b"l LOGIN alice \"%s\"\r\n" % USERS["alice"][0].encode(), b"l")
        conn.command(b"x SELECT INBOX\r\n", b"x")
        numbers = range(1, total + 1)
        uid_of = {n: n + 1 for n in numbers}  # a fresh index gives UIDs above 1
        cases = [
            (b"SEARCH ALL", list(numbers)),
            (b"SEARCH UNSEEN", [n for n in numbers if n % 7]),
            (b"SEARCH SUBJECT quarterly", [n for n in numbers if n % 20 == 0]),
            (b"SEARCH TEXT zanzibar", [n for n in numbers if n % 50 == 0]),
            (b"UID SEARCH HEADER X-TUID tag500z", [uid_of[500]] if total >= 500 else []),
        ]
        print("%-34s %10s %8s" % ("search (%d messages)" % total, "median s", "hits"))
        for command, expected in cases:
            times = []
            for _ in range(args.runs):
                began = time.monotonic()
                hits = search(conn, command)
                times.append(time.monotonic() - began)
                if hits != expected:
                    print("%-34s FAIL: %d hits, %d expected" % (command.decode(), len(hits), len(expected)))
                    break
            else:
                print("%-34s %10.3f %8d" % (command.decode(), statistics.median(times), len(expected)))


if __name__ == "__main__":
    main()
