#!/usr/bin/env python3
"""Push latency: from an outside delivery's end to an idling client's
"* n EXISTS", median and p99 over a few hundred deliveries, for Orvex (with
its Extensions switch on) and for Dovecot on its own mbox and on Maildir.

    python3 bench/push_latency.py [--deliveries N] [--only orvex|dovecot]

Runs on its own, or as the last table of compare.py. Each delivery is made as
a delivery agent makes it: Orvex's mailbox file appended under its lock file,
timed from the lock file's removal; Dovecot's mbox appended under an fcntl
lock, timed from the unlock; Dovecot's Maildir a file written into tmp/ and
renamed into new/, timed from the rename. Every answer is checked: each
delivery must raise the EXISTS count by exactly one.
"""

import argparse
import fcntl
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402

EXTENSIONS_ON = {"Extensions": ("REG_DWORD", "1")}
NOBODY = 65534
# Between deliveries: each is told alone, not merged with the next.
GAP_SECONDS = 0.02
PUSH_TIMEOUT = 30.0


def mbox_message(number, newline):
    text = ("From bench@example.org Mon Dec 21 10:00:00 2026\nFrom: bench@example.org\n"
            "Subject: push %d\nMessage-ID: <push%d@example.org>\n\nbody %d\n\n" % (number, number, number))
    return text.replace("\n", newline).encode()


class OrvexPushTarget(compare.OrvexTarget):
    """Orvex with IDLE switched on, an empty INBOX, delivery under the lock file."""

    def start(self):
        self.server = self.fixture.OrvexServer(settings=EXTENSIONS_ON)
        self.server.start()
        self.port = self.server.port
        self.user = "alice"
        self.password = self.fixture.USERS["alice"][0]
        shown = self.server.orvexctl("user", "show", "alice", "--host", self.fixture.HOST_NAME)
        self.mail_dir = compare.re.search(r"^maildir: (.*)$", shown, compare.re.M).group(1).strip()
        os.makedirs(self.mail_dir, exist_ok=True)
        self.inbox = os.path.join(self.mail_dir, "main.mbx")
        try:
            os.unlink(os.path.join(self.mail_dir, "main.uid"))
        except FileNotFoundError:
            pass
        open(self.inbox, "wb").close()

    def deliver(self, number):
        lock = os.path.join(self.mail_dir, "main.~bx")
        with open(lock, "xb") as f:
            f.write(b"imapsd\n")
        try:
            with open(self.inbox, "ab") as f:
                f.write(mbox_message(number, "\r\n"))
        finally:
            os.remove(lock)
        return time.perf_counter()


class DovecotMboxPushTarget(compare.DovecotTarget):
    name = "Dovecot mbox"

    def start(self):
        super().start()
        open(self.inbox, "wb").close()
        os.chown(self.inbox, NOBODY, NOBODY)

    def deliver(self, number):
        with open(self.inbox, "ab") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            f.write(mbox_message(number, "\n"))
            f.flush()
            fcntl.lockf(f, fcntl.LOCK_UN)
            unlocked = time.perf_counter()
        return unlocked


class DovecotMaildirPushTarget(compare.DovecotTarget):
    """compare.py's Dovecot set up the same way, its mail kept in a Maildir."""
    name = "Dovecot Maildir"

    def start(self):
        mbox_conf = compare.DOVECOT_CONF
        compare.DOVECOT_CONF = mbox_conf.replace(
            "mail_location = mbox:~/folders:INBOX=~/inbox:INDEX=~/index",
            "mail_location = maildir:~/Maildir:INDEX=~/index")
        try:
            super().start()
        finally:
            compare.DOVECOT_CONF = mbox_conf
        self.maildir = os.path.join(self.home, "Maildir")
        for sub in ("", "cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
            os.chown(os.path.join(self.maildir, sub), NOBODY, NOBODY)

    def deliver(self, number):
        name = "%d.M%dP%d.bench" % (time.time(), number, os.getpid())
        temporary = os.path.join(self.maildir, "tmp", name)
        with open(temporary, "wb") as f:
            f.write(mbox_message(number, "\n").split(b"\n", 1)[1])
        os.chown(temporary, NOBODY, NOBODY)
        os.rename(temporary, os.path.join(self.maildir, "new", name))
        return time.perf_counter()


def wait_exists(session):
    """Reads until an EXISTS line; returns its count and when it arrived."""
    while True:
        line = session.read_line()
        words = line.split()
        if len(words) == 3 and words[0] == b"*" and words[2].upper() == b"EXISTS":
            return int(words[1]), time.perf_counter()
        if not line.startswith(b"* "):
            raise compare.CheckFailed("while idling: %r" % line[:80])


def measure(target, deliveries):
    """Latencies in seconds, one for each delivery, each answer checked."""
    session = compare.login(target)
    try:
        session.sock.settimeout(PUSH_TIMEOUT)
        compare.select(session, 0)
        session.sock.sendall(b"p IDLE\r\n")
        reply = session.read_line()
        if not reply.startswith(b"+"):
            raise compare.Unsupported("IDLE: %r" % reply[:60])
        latencies = []
        for number in range(1, deliveries + 1):
            done = target.deliver(number)
            count, arrived = wait_exists(session)
            if count != number:
                raise compare.CheckFailed("delivery %d told as %d EXISTS" % (number, count))
            latencies.append(arrived - done)
            time.sleep(GAP_SECONDS)
        session.sock.sendall(b"DONE\r\n")
        _, status = compare.parse_reply(session.wait_tagged(b"p"), b"p")
        compare.require_ok(status, "IDLE")
        return latencies
    finally:
        session.close()


def run_push_rows(bin_dir, dovecot, only, deliveries):
    """One column per server: (name, p50 row, p99 row)."""
    makers = []
    if only != "dovecot":
        makers.append(lambda: OrvexPushTarget(bin_dir))
    if only != "orvex":
        makers.append(lambda: DovecotMboxPushTarget(dovecot))
        makers.append(lambda: DovecotMaildirPushTarget(dovecot))
    columns = []
    for make in makers:
        target = make()
        p50 = compare.Row("push latency p50 (%d deliveries)" % deliveries)
        p99 = compare.Row("push latency p99 (%d deliveries)" % deliveries)
        try:
            target.start()
            latencies = sorted(measure(target, deliveries))
            p50.values = [statistics.median(latencies)]
            p99.values = [compare.percentile(latencies, 99)]
        except compare.Unsupported as error:
            p50.error = p99.error = "unsupported (%s)" % error
        except Exception as error:  # one server's fault must not hide the others
            p50.error = p99.error = "FAIL (%s)" % (str(error)[:200] or type(error).__name__)
        finally:
            target.stop()
        for row in (p50, p99):
            print("  %-16s %-40s %s" % (target.name, row.name, compare.describe(row)), flush=True)
        columns.append((target.name, p50, p99))
    return columns


def print_push_table(columns):
    if not columns:
        return
    print()
    print("push latency: outside delivery to the idling client's EXISTS")
    print("%-40s" % "operation" + "".join("%17s" % name for name, _, _ in columns))
    print("-" * (40 + 17 * len(columns)))
    for which in (1, 2):
        name = columns[0][which].name
        print("%-40s" % name + "".join("%17s" % compare.short(column[which]) for column in columns))
    for name, p50, _ in columns:
        if p50.error:
            print("  %s: %s" % (name, p50.error))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deliveries", type=int, default=300)
    parser.add_argument("--only", choices=["orvex", "dovecot"], help="run against one server")
    parser.add_argument("--dovecot", default=shutil.which("dovecot") or "/usr/sbin/dovecot")
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.environ.get("ORVEX_BIN") or os.path.join(compare.REPO, "build", "bin"))
    print(compare.machine_note(bin_dir, args.dovecot))
    print_push_table(run_push_rows(bin_dir, args.dovecot, args.only, args.deliveries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
