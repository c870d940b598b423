#!/usr/bin/env python3
"""What the first command after new mail costs a session that has the mailbox
selected: mailboxes of 1,000, 10,000 and 100,000 small messages, each
selected, then 10 messages delivered into the file under its lock, or
appended by another session, and the next NOOP timed (the median of several
rounds), beside a NOOP with nothing new. The cost should follow the new mail, not the mailbox.

    ORVEX_BIN=build/bin python3 bench/sync_cost.py [--sizes 1000,10000,100000] [--rounds 15] [--pause 0.2]
"""

import argparse
import imaplib
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "wire"))
from orvex_fixture import USERS, OrvexServer, deliver_under_lock  # noqa: E402


def message(number):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: m%d\r\n\r\nbody %d\r\n\r\n"
            % (number, number)).encode()


def timed_noop(imap):
    started = time.perf_counter()
    if imap.noop()[0] != "OK":
        raise RuntimeError("NOOP failed")
    return (time.perf_counter() - started) * 1000


def measure(server, alice, size, rounds, pause):
    name = "m%d" % size
    path = os.path.join(alice, name + ".mbx")
    with open(path, "wb") as f:
        f.write(b"".join(message(n) for n in range(size)))
    # A mailbox is selected some time after it was written, as in use: the
    # server trusts what it checked of a file only once the file has settled.
    time.sleep(0.3)
    imap = imaplib.IMAP4("127.0.0.1", server.port)
    imap.login("alice", USERS["alice"][0])
    if imap.select(name) != ("OK", [str(size).encode()]):
        raise RuntimeError("SELECT %s failed" % name)
    other = imaplib.IMAP4("127.0.0.1", server.port)
    other.login("alice", USERS["alice"][0])
    quiet, grown, appended = [], [], []
    count = size
    for r in range(rounds):
        # A client looks again a while after the last report, and new mail
        # comes later still, as in use.
        time.sleep(pause)
        quiet.append(timed_noop(imap))
        deliver_under_lock(path, b"".join(message(size + 10 * r + n) for n in range(10)))
        imap.untagged_responses.pop("EXISTS", None)
        grown.append(timed_noop(imap))
        count += 10
        expect_exists(imap, count)
        # The same from another session's APPENDs, which index their messages themselves.
        time.sleep(pause)
        imap.noop()
        for n in range(10):
            other.append(name, None, None, message(n))
        imap.untagged_responses.pop("EXISTS", None)
        appended.append(timed_noop(imap))
        count += 10
        expect_exists(imap, count)
    other.logout()
    imap.logout()
    return statistics.median(quiet), statistics.median(grown), statistics.median(appended)


def expect_exists(imap, count):
    told = imap.untagged_responses.get("EXISTS", [b"?"])[-1]
    if told != str(count).encode():
        raise RuntimeError("after new mail EXISTS %r, expected %d" % (told, count))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--pause", type=float, default=0.2, help="seconds between a report of new mail and the next NOOP")
    args = parser.parse_args()
    with OrvexServer() as server:
        alice = os.path.join(server.top_directory, "users", "alice")
        os.makedirs(alice, exist_ok=True)
        print("%10s %14s %22s %22s" % ("messages", "quiet NOOP ms", "after 10 delivered ms", "after 10 APPENDs ms"))
        for size in (int(s) for s in args.sizes.split(",")):
            quiet, grown, appended = measure(server, alice, size, args.rounds, args.pause)
            print("%10d %14.2f %22.2f %22.2f" % (size, quiet, grown, appended), flush=True)


if __name__ == "__main__":
    main()
