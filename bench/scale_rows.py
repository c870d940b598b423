"""The scale table of bench/compare.py: the same rows on 10,000 and on
100,000 messages of the one corpus generator (about 1.8 GB, cached in
build/bench-corpus like the others), for each server, with the ratio
100k/10k beside each pair and Orvex's ratios to both Dovecots at 100k.

Every FETCH row is asked either in a session of its own (nothing the last
repetition read is held by the session) or right after another session's
STORE of one message. A row that has not finished on a server within the
row limit gives up there and says so; the server goes on with the next row.
The tuned client of compare.py does the asking, its answers checked as in
the other tables.
"""

import os
import re
import socket
import sys
import time

import compare


class GaveUp(Exception):
    pass


def read_through(path):
    """Reads a file, or every file under a directory, into the page cache."""
    paths = [path]
    if os.path.isdir(path):
        paths = [os.path.join(top, name) for top, _, names in os.walk(path) for name in names]
    for one in paths:
        with open(one, "rb") as f:
            while f.read(1 << 22):
                pass


class ScaleSuite(compare.Suite):
    def __init__(self, target, meta, reps, limit, ops=None):
        super().__init__(target, meta, reps, ops)
        self.limit = limit
        self.row_began = time.monotonic()

    def main_session(self):
        if self.session is None:
            self.session = compare.login(self.target, timeout=self.limit)
            compare.select(self.session, self.count)
        return self.session

    def measure(self, row, body):
        def limited(row):
            self.row_began = time.monotonic()
            try:
                body(row)
            except (socket.timeout, TimeoutError, GaveUp):
                row.values = []
                row.error = "gave up after %g s" % self.limit
                self.drop_session()
        super().measure(row, limited)

    def repetitions(self, count):
        """Up to count repetitions; none more once the row's time is spent
        (at least one was made)."""
        for rep in range(count):
            if rep and time.monotonic() - self.row_began > self.limit:
                return
            yield rep

    def run_all(self):
        infos = self.meta["messages"]
        first = self.row("first SELECT (index build from page cache)")
        self.measure(first, self.first_select_cached)
        rate = self.row("index build rate, first SELECT (GB/s)", "GB/s")
        if self.wanted(rate):
            rate.values, rate.size, rate.error = list(first.values), self.meta["size"], first.error
            sys.stdout.write("  %-8s %-46s %s\n" % (self.target.name, rate.name, compare.describe(rate)))
        self.measure(self.row("warm SELECT"), self.warm_select)
        self.measure(self.row("FETCH 1:* (FLAGS), new session"),
                     lambda row: self.fetch_new(row, b"FETCH 1:* (FLAGS)", self.check_flags))
        for label, command, check in (
                ("BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)]", compare.HEADERS_FETCH,
                 compare.check_headers(self.meta)),
                ("ENVELOPE", b"FETCH 1:* ENVELOPE", compare.check_envelope(self.meta)),
                ("BODYSTRUCTURE", b"FETCH 1:* BODYSTRUCTURE", compare.check_structure(self.meta))):
            self.measure(self.row("FETCH 1:* %s, new session" % label),
                         lambda row, c=command, k=check: self.fetch_new(row, c, k))
            self.measure(self.row("FETCH 1:* %s, after another's STORE" % label),
                         lambda row, c=command, k=check: self.fetch_after_store(row, c, k))
        self.measure(self.row("1 MB BODY[] rate, UID FETCH BODY.PEEK[] (GB/s)", "GB/s"), self.big_rate)
        needles = {n + 1 for n, info in enumerate(infos) if info["needle"]}
        self.measure(self.row("SEARCH TEXT needle, new session"),
                     lambda row: self.search_new(row, needles))
        self.measure(self.row("APPEND 200 x 4 KB"), self.append_scaled)
        self.measure(self.row("EXPUNGE of 1%"), lambda row: self.expunge(row, every=100, reps=1))
        self.drop_session()
        return self.rows

    def first_select_cached(self, row):
        self.drop_session()
        for _ in self.repetitions(self.reps):
            self.target.drop_index(self.meta)
            read_through(getattr(self.target, "maildir", None) or self.target.inbox)
            session = compare.login(self.target, timeout=self.limit)
            try:
                row.values.append(compare.select(session, self.count))
                session.run(b"LOGOUT")
            finally:
                session.close()

    def warm_select(self, row):
        session = self.main_session()
        time.sleep(0.2)
        for _ in self.repetitions(max(5, self.reps * 2)):
            row.values.append(compare.select(session, self.count))

    def check_flags(self, number, response):
        flags = re.search(rb"FLAGS \(([^)]*)\)", response)
        if not flags:
            return "no FLAGS: %r" % response[:100]
        if (b"\\seen" in flags.group(1).lower()) != self.meta["messages"][number - 1]["seen"]:
            return "FLAGS (%s)" % flags.group(1).decode()
        return None

    def fetch_new(self, row, command, check):
        self.drop_session()
        for _ in self.repetitions(self.reps):
            session = compare.login(self.target, timeout=self.limit)
            try:
                compare.select(session, self.count)
                row.values.append(self.checked_fetch(session, command, range(1, self.count + 1), check))
                session.run(b"LOGOUT")
            finally:
                session.close()

    def fetch_after_store(self, row, command, check):
        session = self.main_session()
        other = compare.login(self.target, timeout=self.limit)
        try:
            compare.select(other, self.count)
            for rep in self.repetitions(self.reps):
                number = 1 + (rep * 7919 + len(row.name)) % self.count
                _, _, status = other.run(b"STORE %d +FLAGS.SILENT (\\Flagged)" % number)
                compare.require_ok(status, "STORE")
                row.values.append(self.checked_fetch(session, command, range(1, self.count + 1), check))
        finally:
            other.close()

    def big_rate(self, row):
        session = self.main_session()
        big = self.meta["big"] + 1
        _, untagged, status = session.run(b"FETCH %d (UID)" % big)
        compare.require_ok(status, "FETCH")
        uid = re.search(rb"UID (\d+)", compare.fetch_responses(untagged).get(big, b""))
        if not uid:
            raise compare.CheckFailed("no UID of message %d" % big)
        self.uids[big] = int(uid.group(1))
        self.fetch_big(row)
        row.unit = "GB/s"

    def search_new(self, row, expected):
        self.drop_session()
        for _ in self.repetitions(self.reps):
            session = compare.login(self.target, timeout=self.limit)
            try:
                compare.select(session, self.count)
                seconds, untagged, status = session.run(b"SEARCH TEXT " + compare.NEEDLE.encode())
                compare.require_ok(status, "SEARCH")
                hits, _ = compare.search_hits(untagged)
                if hits != expected:
                    raise compare.CheckFailed("%d hits, %d of them wrong, %d missed" % (
                        len(hits), len(hits - expected), len(expected - hits)))
                row.values.append(seconds)
                session.run(b"LOGOUT")
            finally:
                session.close()

    def append_scaled(self, row):
        # Twice: each repetition grows the mailbox the later rows see.
        saved = self.reps
        self.reps = 2
        try:
            self.append(row)
        finally:
            self.reps = saved


def run_scale(targets, metas, reps, limit, ops=None):
    """Runs the scale rows on each target for each corpus; returns what
    print_scale and chart take."""
    for meta in metas:
        compare.load_maildir(meta)
    columns = []
    for key, make in targets:
        target = make()
        by_count = {}
        try:
            target.start()
            for meta in metas:
                print("%s, %d messages (%.1f MB), scale rows:" % (target.name, meta["count"],
                                                                   meta["size"] / 1e6), flush=True)
                compare.settle(target, meta)
                by_count[meta["count"]] = ScaleSuite(target, meta, reps, limit, ops).run_all()
        finally:
            target.stop()
        columns.append((target.name, by_count))
    return [meta["count"] for meta in metas], [meta["size"] for meta in metas], limit, columns


SHORT_NAMES = {"Orvex": "Orvex", "Dovecot mbox": "mbox", "Dovecot Maildir": "Maildir"}


def kilo(count):
    return "%dk" % (count // 1000)


def scale_ratios(table):
    """[(row name, {label: ratio})]: Orvex to each Dovecot at the larger
    count, lower being better."""
    counts, _, _, columns = table
    big = counts[-1]
    by_server = {name: {row.name: row for row in by_count.get(big, [])} for name, by_count in columns}
    names = []
    for _, by_count in columns:
        for row in by_count.get(big, []):
            if row.name not in names:
                names.append(row.name)
    out = []
    for name in names:
        values = {}
        for label, a, b in compare.RATIO_COLUMNS:
            if a in by_server and b in by_server:
                ours, theirs = compare.cost(by_server[a].get(name)), compare.cost(by_server[b].get(name))
                if ours and theirs:
                    values[label] = ours / theirs
        out.append((name, values))
    return out


def print_scale(table):
    counts, sizes, limit, columns = table
    small, big = counts
    labels = [label for label, a, b in compare.RATIO_COLUMNS
              if a in dict(columns) and b in dict(columns)]
    print()
    print("scale: %s messages (%.0f MB) against %s (%.0f MB); medians; x = %s/%s time (per byte"
          " for GB/s rows); %s = Orvex time / Dovecot's at %s; a row gives up after %g s"
          % (kilo(small), sizes[0] / 1e6, kilo(big), sizes[1] / 1e6, kilo(big), kilo(small),
             " and ".join(labels), kilo(big), limit))
    ratios = scale_ratios(table)
    width = max([40] + [len(name) for name, _ in ratios])
    head = "%-*s" % (width, "operation")
    for name, _ in columns:
        short = SHORT_NAMES.get(name, name)
        head += "%12s%12s%6s" % ("%s %s" % (short, kilo(small)), "%s %s" % (short, kilo(big)), "x")
    head += "".join("%14s" % label for label in labels)
    print(head)
    print("-" * len(head))
    rows_of = [({row.name: row for row in by_count.get(small, [])},
                {row.name: row for row in by_count.get(big, [])}) for _, by_count in columns]
    for name, values in ratios:
        line = "%-*s" % (width, name)
        for at_small, at_big in rows_of:
            a, b = at_small.get(name), at_big.get(name)
            line += "%12s%12s%6s" % (compare.short(a), compare.short(b), compare.ratio_text(b, a))
        line += "".join("%14s" % ("%.2f" % values[label] if label in values else "-") for label in labels)
        print(line)
    for name, by_count in columns:
        for count in counts:
            for row in by_count.get(count, []):
                if row.error:
                    print("  %s, %s at %s: %s" % (name, row.name, kilo(count), row.error))
    sys.stdout.flush()


def chart(table):
    counts = table[0]
    return ("scale, %s messages" % kilo(counts[-1]), scale_ratios(table))
