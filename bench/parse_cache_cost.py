#!/usr/bin/env python3
"""What the parsed-message caches save as a mailbox grows: header fields,
ENVELOPE and BODYSTRUCTURE of every message, at 10,000 and 100,000 messages.

    python3 bench/parse_cache_cost.py [--sizes 10000,100000] [--reps N]

Uses bench/compare.py's corpus (generated once into build/bench-corpus; the
100,000-message one is about 1.9 GB) and its raw-bytes session, which times a
command from its send to the arrival of its tagged reply. Every answer is
checked with compare.py's checks. For each item the rows are:

  cold        the first session's FETCH after a fresh start (nothing parsed)
  new session another session's FETCH of the same, once the first has run
              (the median of --reps sessions)
  after STORE the next session's FETCH after another session's STORE of one
              message's flags
  after APPEND the next session's FETCH after mail was appended to the
              mailbox file by another session
  restarted   the first session's FETCH in a new server process on the same
              mail (what the cache file beside the index holds)
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402

ITEMS = [("header fields", b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)]", "fetch_headers"),
         ("ENVELOPE", b"FETCH 1:* ENVELOPE", "fetch_envelope"),
         ("BODYSTRUCTURE", b"FETCH 1:* BODYSTRUCTURE", "fetch_structure")]
STAGES = ["cold", "new session", "after STORE", "after APPEND", "restarted"]


class Checks(compare.Suite):
    """compare.Suite's answer checks, run on a reply we timed ourselves."""

    def __init__(self, target, meta, count):
        super().__init__(target, meta, 1)
        self.count = count

    def check(self, method, untagged, status):
        compare.require_ok(status, "FETCH")
        found = compare.fetch_responses(untagged)
        if sorted(found) != list(range(1, self.count + 1)):
            raise compare.CheckFailed("%d FETCH responses for %d messages" % (len(found), self.count))
        captured = {}

        def fake_fetch_all(row, command, check):
            captured["check"] = check
        self.fetch_all = fake_fetch_all
        getattr(self, method)(None)
        for number, response in found.items():
            problem = captured["check"](number, response)
            if problem:
                raise compare.CheckFailed("message %d: %s" % (number, problem))


def timed(session, command, checks, method, count):
    seconds, untagged, status = session.run(command)
    checks.check(method, untagged, status)
    return seconds


def new_session(target, count):
    session = compare.login(target)
    compare.select(session, count)
    return session


def run_size(bin_dir, count, reps):
    meta = compare.load_corpus(os.path.join(os.path.dirname(HERE), "build", "bench-corpus"), count)
    target = compare.OrvexTarget(bin_dir)
    target.start()
    results = {}
    try:
        target.place(meta)
        checks = Checks(target, meta, count)
        first = new_session(target, count)  # builds the index
        first.run(b"LOGOUT")
        first.close()
        time.sleep(0.3)  # a placed mailbox's file times have settled, as a user's have

        def stage(name, expected):
            for label, command, method in ITEMS:
                values = []
                for _ in range(reps if name == "new session" else 1):
                    session = new_session(target, expected)
                    values.append(timed(session, command, checks, method, expected))
                    session.run(b"LOGOUT")
                    session.close()
                results[(name, label)] = statistics.median(values)
                print("  %7d %-13s %-14s %8.1f ms" % (count, name, label, results[(name, label)] * 1000),
                      flush=True)

        stage("cold", count)
        stage("new session", count)
        writer = new_session(target, count)
        _, _, status = writer.run(b"STORE 1 +FLAGS (\\Flagged)")
        compare.require_ok(status, "STORE")
        stage("after STORE", count)
        status = writer.append(b"INBOX", compare.append_message(1))
        compare.require_ok(status, "APPEND")
        writer.run(b"LOGOUT")
        writer.close()
        checks.count = count + 1
        time.sleep(0.3)
        # The appended message is no corpus message: only the count is checked from here.
        def lenient(method, untagged, status):
            compare.require_ok(status, "FETCH")
            found = compare.fetch_responses(untagged)
            if len(found) != count + 1:
                raise compare.CheckFailed("%d FETCH responses for %d messages" % (len(found), count + 1))
        checks.check = lenient
        stage("after APPEND", count + 1)
        # A new process on the same mail: the in-memory caches are gone.
        mail = target.mail_dir
        keep = os.path.join(tempfile.mkdtemp(prefix="orvex-bench-kept-"), "mail")
        shutil.move(mail, keep)
        target.stop()
        target.start()
        shutil.rmtree(target.mail_dir, ignore_errors=True)
        shutil.move(keep, target.mail_dir)
        os.rmdir(os.path.dirname(keep))
        stage("restarted", count + 1)
    finally:
        target.stop()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--reps", type=int, default=3)
    args = parser.parse_args()
    bin_dir = os.environ.get("ORVEX_BIN", os.path.join(os.path.dirname(HERE), "build", "bin"))
    sizes = [int(s) for s in args.sizes.split(",")]
    all_results = {size: run_size(os.path.abspath(bin_dir), size, args.reps) for size in sizes}
    print("\n%-14s %-13s" % ("item", "stage") + "".join("%12d" % s for s in sizes) +
          ("   ratio" if len(sizes) == 2 else ""))
    for label, _, _ in ITEMS:
        for name in STAGES:
            values = [all_results[s][(name, label)] for s in sizes]
            line = "%-14s %-13s" % (label, name) + "".join("%9.1f ms" % (v * 1000) for v in values)
            if len(sizes) == 2 and values[0] > 0:
                line += "  %6.1fx" % (values[1] / values[0])
            print(line)


if __name__ == "__main__":
    main()
