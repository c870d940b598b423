#!/usr/bin/env python3
"""Load and soak: many concurrent IMAP sessions against one IMAPHOST.

    python3 bench/load_soak.py [--connections 1000] [--seconds 120] [--runs 2]

Starts its own server (the wire tests' fixture: a fresh machine root, the
real IMAPHOST under the service manager), adds --users users with a seeded
INBOX each, and holds --connections connections open at once for --seconds.
Each connection loops one session after the other: LOGIN, SELECT, rounds of
FETCH (flags and UIDs, a header field, a body), SEARCH and NOOP, then APPEND,
NOOP, SEARCH for the appended message, STORE +FLAGS and -FLAGS on it, and
LOGOUT. Every answer is checked against what the seeding knows; a wrong
answer counts as an error of its command.

The connections are shared by --clients processes (one Python process cannot
keep hundreds of busy connections fed) and pause --think-ms on average before
each command, as real clients do, so that they are open at once rather than
queueing for LOGIN. Connecting goes through a ramp (--ramp connections at
most between connect and greeting) so that the listener's queue of 100 never
fills; the accept queue's depth and the kernel's listen-queue overflows are
reported. The descriptor limit is raised to the hard limit when the run needs
more; the server inherits it from here.

It reports sessions/s, commands/s, p50/p90/p99/max per command and the errors
by kind, and samples the server's VmRSS, descriptors and threads at idle,
during the run (peak) and after it. Afterwards it requires the descriptors
and threads back at their idle counts exactly, VmRSS not to grow by more than
--growth-mib from the first run's after-point to the last's (glibc keeps freed
arenas for reuse, so the idle point is no baseline: after 1000 connections it
keeps some 20-30 MiB, and that amount does not grow run after run), and
`orvexctl mailbox check --all` to pass. A server built with AddressSanitizer
is not judged by VmRSS (its quarantine holds freed memory); its leak report at
exit, like any sanitizer report in its output, fails the run. Exit status 1
on any failure.

With --connect PORT --root ROOT --pid PID it loads servers someone else
started instead (several nodes behind a proxy at PORT; ROOT is a machine root
whose user store they share, PID the process sampled): the users are added
there, under --host, and the idle counts are reported, not required.

Standard library only. Needs a build in build/ (or ORVEX_BIN).
"""

import argparse
import asyncio
import itertools
import multiprocessing
import os
import random
import re
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wire"))
sys.path.insert(0, HERE)
from compare import listen_overflows, percentile  # noqa: E402

SEARCH_WORDS = ["amberly", "basaltic", "cobaltine", "duneward"]
LITERAL_END = re.compile(rb"\{(\d+)\}\r\n$")
FETCH_NUMBER = re.compile(rb"^\* (\d+) FETCH ")
FETCH_UID = re.compile(rb"UID (\d+)")
FETCH_FLAGS = re.compile(rb"FLAGS \(([^)]*)\)")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
MIB = 1024 * 1024
# Tokens of appended messages; with the run and the worker they are unique
# across runs and client processes.
TOKENS = itertools.count(1)


class Wrong(Exception):
    """A command failed or answered wrongly; kind names it for the tally."""

    def __init__(self, kind, detail=""):
        super().__init__("%s %s" % (kind, detail))
        self.kind = kind
        self.detail = detail


# ---------------------------------------------------------------- seeding

def seed_message(user, number, rng):
    """One message of a seeded INBOX: its stored bytes, subject and body."""
    word = SEARCH_WORDS[number % len(SEARCH_WORDS)]
    subject = "Seed %d of %s %s" % (number, user, word)
    lines = ["seed-body %s %d" % (user, number)]
    for _ in range(rng.randint(10, 60)):
        lines.append(" ".join("w%x" % rng.randrange(1 << 20) for _ in range(rng.randint(4, 10))))
    body = ("\r\n".join(lines) + "\r\n").encode()
    header = ("From: Loader <loader@example.org>\r\nTo: %s@wire.example\r\nSubject: %s\r\n"
              "Date: Mon, 21 Dec 2026 09:%02d:00 +0000\r\nMessage-ID: <seed.%d.%s@example.org>\r\n"
              % (user, subject, number % 60, number, user)).encode()
    separator = b"From loader@example.org Mon Dec 21 09:00:00 2026\r\n"
    return separator + header + b"\r\n" + body + b"\r\n", subject.encode(), body


class UserPlan:
    """A user, the seeded messages (numbered from 1) and what each reply must hold."""

    def __init__(self, name, password, count, rng):
        self.name = name
        self.password = password
        self.subjects = {}
        self.bodies = {}
        self.stored = []
        self.hits = {word: [] for word in SEARCH_WORDS}
        for n in range(1, count + 1):
            data, subject, body = seed_message(name, n, rng)
            self.stored.append(data)
            self.subjects[n] = subject
            self.bodies[n] = body
            self.hits[SEARCH_WORDS[n % len(SEARCH_WORDS)]].append(n)
        self.count = count
        # Seen by the sessions: one UIDVALIDITY and one UID per message number
        # for the whole run, since nothing is expunged.
        self.validity = None
        self.uids = {}


def append_message(user, token):
    return ("From: Loader <loader@example.org>\r\nTo: %s@wire.example\r\nSubject: Load append %s\r\n"
            "Message-ID: <%s@example.org>\r\n\r\nappended by the load run, token %s\r\n"
            % (user, token, token, token)).encode()


# ---------------------------------------------------------------- server

def proc_sample(pid):
    """(VmRSS bytes, open descriptors, threads) of pid."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid)), threads


def accept_queue(port):
    """Connections waiting in the accept queue of the socket listening on
    port (its backlog holds 100), None where it cannot be read."""
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                    return int(fields[4].split(":")[1], 16)
    except OSError:
        return None
    return None


def sanitized(pid):
    """True when pid runs with AddressSanitizer: its allocator keeps freed
    memory in quarantine, so VmRSS says nothing about leaks there (its leak
    check at exit does)."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libasan" in f.read()
    except OSError:
        return False


def open_files_limit(pid):
    """The soft limit on descriptors of pid, None where it cannot be read."""
    try:
        with open("/proc/%d/limits" % pid) as f:
            for line in f:
                if line.startswith("Max open files"):
                    value = line.split()[3]
                    return None if value == "unlimited" else int(value)
    except OSError:
        return None
    return None


def raise_descriptor_limit(needed):
    """Raises this process's soft descriptor limit to the hard one when it is
    below needed; the server started from here inherits it. Returns (soft,
    hard) before and after."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    before = soft
    if soft != resource.RLIM_INFINITY and soft < needed:
        target = hard if hard != resource.RLIM_INFINITY else max(needed, 65536)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
        soft = target
    return before, soft, hard


# ---------------------------------------------------------------- client

class Stats:
    def __init__(self):
        self.latencies = {}
        self.errors = {}
        self.sessions = 0
        self.commands = 0
        self.open_now = 0
        self.open_peak = 0
        self.open_area = 0.0   # connection-seconds, for the mean
        self.open_since = time.monotonic()

    def opened(self, delta):
        now = time.monotonic()
        self.open_area += self.open_now * (now - self.open_since)
        self.open_since = now
        self.open_now += delta
        self.open_peak = max(self.open_peak, self.open_now)

    def record(self, name, seconds):
        self.latencies.setdefault(name, []).append(seconds)
        self.commands += 1

    def error(self, kind):
        self.errors[kind] = self.errors.get(kind, 0) + 1


class Session:
    def __init__(self, load, user, worker, reader, writer, rng):
        self.load = load
        self.rng = rng
        self.user = user
        self.worker = worker
        self.reader = reader
        self.writer = writer
        self.tags = 0
        self.exists = 0
        self.step = "LOGIN"

    async def read_response(self, tag, name):
        """The untagged lines (each with its literals) and the tagged line, or
        a continuation request."""
        untagged = []
        while True:
            line = await self.reader.readline()
            if not line.endswith(b"\n"):
                raise Wrong(name + ": closed", repr(line[:60]))
            literals = []
            whole = line
            match = LITERAL_END.search(line)
            while match:
                literals.append(await self.reader.readexactly(int(match.group(1))))
                line = await self.reader.readline()
                whole += b"<literal>" + line
                match = LITERAL_END.search(line)
            if whole.startswith(tag + b" ") or whole.startswith(b"+ "):
                return untagged, whole
            if whole.startswith(b"* ") and whole.endswith(b" EXISTS\r\n"):
                self.exists = int(whole.split()[1])
            untagged.append((whole, literals))

    async def command(self, name, text, literal=None):
        if self.load.think > 0:
            # A client pauses between commands, which is what keeps many
            # connections open at once without each one running flat out.
            await asyncio.sleep(self.rng.uniform(0, 2 * self.load.think))
        self.tags += 1
        tag = b"t%d" % self.tags
        self.step = name
        began = time.perf_counter()
        if literal is None:
            self.writer.write(tag + b" " + text + b"\r\n")
            untagged, tagged = await self.read_response(tag, name)
        else:
            self.writer.write(tag + b" " + text + b" {%d}\r\n" % len(literal))
            early, ready = await self.read_response(tag, name)
            if not ready.startswith(b"+ "):
                raise Wrong(name + ": refused", repr(ready[:80]))
            self.writer.write(literal + b"\r\n")
            untagged, tagged = await self.read_response(tag, name)
            untagged = early + untagged
        self.load.stats.record(name, time.perf_counter() - began)
        if not tagged.startswith(tag + b" OK"):
            raise Wrong(name + ": not OK", repr(tagged[:80]))
        return untagged

    def check(self, name, condition, detail):
        if not condition:
            raise Wrong(name + ": wrong answer", detail)

    async def run(self, rng):
        user = self.user
        await self.command("LOGIN", b'LOGIN %s "%s"' % (user.name.encode(), user.password.encode()))
        untagged = await self.command("SELECT", b"SELECT INBOX")
        validity = None
        for line, _ in untagged:
            match = re.match(rb"\* OK \[UIDVALIDITY (\d+)\]", line)
            if match:
                validity = int(match.group(1))
        self.check("SELECT", self.exists >= user.count, "EXISTS %d" % self.exists)
        if user.validity is None:
            user.validity = validity
        self.check("SELECT", validity == user.validity,
                   "UIDVALIDITY %s, earlier %s" % (validity, user.validity))

        for _ in range(self.load.rounds):
            first = rng.randint(1, max(1, user.count - 9))
            last = min(user.count, first + 9)
            untagged = await self.command("FETCH flags", b"FETCH %d:%d (UID FLAGS)" % (first, last))
            numbers = []
            for line, _ in untagged:
                match = FETCH_NUMBER.match(line)
                uid = FETCH_UID.search(line)
                if not match or not uid or not FETCH_FLAGS.search(line):
                    continue
                n, uid = int(match.group(1)), int(uid.group(1))
                known = user.uids.setdefault(n, uid)
                self.check("FETCH flags", known == uid, "message %d has UID %d, earlier %d" % (n, uid, known))
                # Flag changes of other messages may be reported on the way.
                if first <= n <= last:
                    numbers.append(n)
            # A report of new mail repeats the flags of messages whose flags are empty.
            self.check("FETCH flags", set(numbers) == set(range(first, last + 1)),
                       "numbers %r for %d:%d" % (numbers[:12], first, last))

            n = rng.randint(1, user.count)
            untagged = await self.command("FETCH header", b"FETCH %d BODY.PEEK[HEADER.FIELDS (SUBJECT)]" % n)
            literals = [lit for line, lits in untagged if FETCH_NUMBER.match(line) for lit in lits]
            self.check("FETCH header", literals == [b"Subject: " + user.subjects[n] + b"\r\n\r\n"],
                       "message %d: %r" % (n, literals[:1]))

            n = rng.randint(1, user.count)
            untagged = await self.command("FETCH body", b"FETCH %d BODY.PEEK[TEXT]" % n)
            literals = [lit for line, lits in untagged if FETCH_NUMBER.match(line) for lit in lits]
            self.check("FETCH body", literals == [user.bodies[n] + b"\r\n"],
                       "message %d: %d literals, %r" % (n, len(literals), [x[:40] for x in literals[:1]]))

            word = rng.choice(SEARCH_WORDS)
            untagged = await self.command("SEARCH", b"SEARCH SUBJECT %s" % word.encode())
            hits = [int(x) for line, _ in untagged if line.startswith(b"* SEARCH")
                    for x in line.split()[2:]]
            self.check("SEARCH", hits == user.hits[word], "%s: %d hits, expected %d"
                       % (word, len(hits), len(user.hits[word])))
            await self.command("NOOP", b"NOOP")

        token = "ldq%dr%dz%dq" % (self.load.run_number, self.worker, next(TOKENS))
        before = self.exists
        await self.command("APPEND", b"APPEND INBOX (\\Seen)", append_message(user.name, token))
        await self.command("NOOP", b"NOOP")
        self.check("NOOP", self.exists > before, "EXISTS %d after APPEND, %d before" % (self.exists, before))
        untagged = await self.command("SEARCH", b"SEARCH SUBJECT %s" % token.encode())
        hits = [int(x) for line, _ in untagged if line.startswith(b"* SEARCH") for x in line.split()[2:]]
        self.check("SEARCH", len(hits) == 1 and user.count < hits[0] <= self.exists,
                   "appended %s found at %r" % (token, hits))
        n = hits[0]
        for sign, wanted in ((b"+", {b"\\SEEN", b"\\FLAGGED"}), (b"-", {b"\\SEEN"})):
            untagged = await self.command("STORE", b"STORE %d %sFLAGS (\\Flagged)" % (n, sign))
            flags = [set(FETCH_FLAGS.search(line).group(1).upper().split()) for line, _ in untagged
                     if FETCH_NUMBER.match(line) and int(FETCH_NUMBER.match(line).group(1)) == n
                     and FETCH_FLAGS.search(line)]
            # STORE's own answer comes last; earlier ones are reports of the command before.
            self.check("STORE", flags and flags[-1] == wanted,
                       "message %d %sFLAGS gave %r" % (n, sign.decode(), flags))

        untagged = await self.command("LOGOUT", b"LOGOUT")
        self.check("LOGOUT", any(line.startswith(b"* BYE") for line, _ in untagged), "no BYE")
        rest = await self.reader.read(100)
        self.check("LOGOUT", rest == b"", "data after LOGOUT: %r" % rest[:40])


class Load:
    def __init__(self, port, users, connections, seconds, rounds, ramp, timeout, think=0.0):
        self.port = port
        self.think = think
        self.users = users
        self.connections = connections
        self.seconds = seconds
        self.rounds = rounds
        self.timeout = timeout
        self.ramp = asyncio.Semaphore(ramp)
        self.stats = Stats()
        self.deadline = 0.0
        self.run_number = 0

    async def connect(self):
        """A connection whose greeting has come; connecting and greeting go
        through the ramp, so that the listen queue never fills."""
        async with self.ramp:
            began = time.perf_counter()
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port, limit=1 << 22)
            self.stats.opened(1)
            try:
                greeting = await reader.readline()
            except BaseException:
                self.stats.opened(-1)
                writer.close()
                raise
            self.stats.record("connect+greeting", time.perf_counter() - began)
            if not greeting.startswith(b"* OK"):
                self.stats.opened(-1)
                writer.close()
                raise Wrong("greeting: wrong answer", repr(greeting[:60]))
            return reader, writer

    async def worker(self, number):
        rng = random.Random(number)
        user = self.users[number % len(self.users)]
        while time.monotonic() < self.deadline:
            session = None
            writer = None
            try:
                reader, writer = await asyncio.wait_for(self.connect(), self.timeout)
                session = Session(self, user, number, reader, writer, rng)
                await asyncio.wait_for(session.run(rng), self.timeout)
                self.stats.sessions += 1
            except Wrong as wrong:
                self.stats.error(wrong.kind)
                if len(self.stats.errors) <= 20 and self.stats.errors[wrong.kind] == 1:
                    print("  first %s: %s" % (wrong.kind, wrong.detail), flush=True)
            except (asyncio.TimeoutError, ConnectionResetError, asyncio.IncompleteReadError, OSError) as error:
                step = session.step if session else "connect"
                kind = {asyncio.TimeoutError: "timeout", ConnectionRefusedError: "refused",
                        ConnectionResetError: "reset", asyncio.IncompleteReadError: "closed"}
                self.stats.error("%s: %s" % (step, kind.get(type(error), type(error).__name__)))
            finally:
                if writer is not None:
                    self.stats.opened(-1)
                    writer.close()
                    try:
                        await writer.wait_closed()
                    except OSError:
                        pass
            if writer is None:
                await asyncio.sleep(0.2)  # no hot loop against a refusing listener

    async def run(self, workers):
        self.deadline = time.monotonic() + self.seconds
        await asyncio.gather(*(self.worker(n) for n in workers))
        self.stats.opened(0)


def client_process(load, workers, pipe):
    """One client process: its share of the connections, its tally sent back."""
    asyncio.run(load.run(workers))
    stats = load.stats
    pipe.send((stats.latencies, stats.errors, stats.sessions, stats.commands, stats.open_area))
    pipe.close()


def run_clients(load, clients, pid, samples):
    """Runs load's connections in clients processes (one Python process
    cannot keep up with hundreds of busy connections) while sampling the
    server; merges their tallies into load.stats. Returns the seconds taken."""
    context = multiprocessing.get_context("fork")
    began = time.monotonic()
    processes = []
    for k in range(clients):
        receive, send = context.Pipe(duplex=False)
        process = context.Process(target=client_process,
                                  args=(load, range(k, load.connections, clients), send))
        process.start()
        send.close()
        processes.append((process, receive))
    results = []
    pending = list(processes)
    load.queue_peak = 0
    while pending:
        samples.append(proc_sample(pid))
        load.queue_peak = max(load.queue_peak, accept_queue(load.port) or 0)
        for entry in list(pending):
            process, receive = entry
            if receive.poll(0):
                try:
                    results.append(receive.recv())
                except EOFError:
                    load.stats.error("client process ended without a tally")
                pending.remove(entry)
            elif not process.is_alive() and not receive.poll(0):
                load.stats.error("client process ended without a tally")
                pending.remove(entry)
        time.sleep(0.5)
    for process, _ in processes:
        process.join()
    elapsed = time.monotonic() - began
    stats = load.stats
    for latencies, errors, sessions, commands, area in results:
        for name, values in latencies.items():
            stats.latencies.setdefault(name, []).extend(values)
        for kind, count in errors.items():
            stats.errors[kind] = stats.errors.get(kind, 0) + count
        stats.sessions += sessions
        stats.commands += commands
        stats.open_area += area
    return elapsed


# ---------------------------------------------------------------- report

def describe_run(index, stats, elapsed, peak, idle, overflows, queue_peak, out):
    out("run %d: %.1f s, %d sessions (%.1f/s), %d commands (%.0f/s); connections open: mean %.0f,"
        " peak %d (server threads above idle)"
        % (index, elapsed, stats.sessions, stats.sessions / elapsed, stats.commands,
           stats.commands / elapsed, stats.open_area / elapsed, peak[2] - idle[2]))
    out("  %-18s %8s %9s %9s %9s %9s" % ("command", "count", "p50 ms", "p90 ms", "p99 ms", "max ms"))
    for name in sorted(stats.latencies):
        ordered = sorted(stats.latencies[name])
        out("  %-18s %8d %9.1f %9.1f %9.1f %9.1f" % (
            name, len(ordered), 1000 * percentile(ordered, 50), 1000 * percentile(ordered, 90),
            1000 * percentile(ordered, 99), 1000 * ordered[-1]))
    if stats.errors:
        out("  errors: " + ", ".join("%d %s" % (n, k) for k, n in sorted(stats.errors.items())))
    else:
        out("  errors: none")
    out("  server peak: VmRSS %.1f MiB (idle %.1f), %d descriptors (idle %d), %d threads (idle %d);"
        " %.1f KiB per connection at the peak"
        % (peak[0] / MIB, idle[0] / MIB, peak[1], idle[1], peak[2], idle[2],
           (peak[0] - idle[0]) / 1024 / max(1, peak[2] - idle[2])))
    out("  accept queue of the listener: at most %d waiting (of 100) when sampled" % queue_peak)
    if overflows is not None:
        out("  listen queue overflows meanwhile (machine-wide, other programs' too): %d" % overflows)


def wait_for_idle(pid, idle, seconds):
    """Samples until descriptors and threads are back at idle or seconds pass;
    returns the last sample."""
    deadline = time.monotonic() + seconds
    while True:
        now = proc_sample(pid)
        if (now[1], now[2]) == (idle[1], idle[2]) or time.monotonic() > deadline:
            return now
        time.sleep(0.2)


class RunningServer:
    """Servers someone else started and stops, reached at port: orvexctl
    runs on the machine root given."""

    def __init__(self, port, root, pid, host_name):
        self.port, self.root, self.pid, self.host_name = port, root, pid, host_name
        self.env = dict(os.environ, ORVEX_ROOT=root)

    def orvexctl(self, *args, stdin=None, check=True):
        import subprocess
        import orvex_fixture
        result = subprocess.run([os.path.join(orvex_fixture.BIN, "orvexctl"), *args], input=stdin,
                                env=self.env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError("orvexctl %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout if check else result


def run_load(connections=1000, seconds=120.0, runs=2, users=8, messages=100, rounds=2, ramp=50,
             timeout=120.0, growth_mib=8.0, clients=4, think=0.0, out=print, running=None, prefix="load"):
    """Runs the whole load and its checks; returns a dict whose "failures"
    lists every failed check (empty when all passed)."""
    failures = []
    needed = connections + 256
    before, soft, hard = raise_descriptor_limit(needed)
    out("descriptors: soft limit %s%s, hard %s (this process and the server it starts)"
        % (soft, "" if before == soft else " (raised from %s)" % before, hard))
    if soft != resource.RLIM_INFINITY and soft < needed:
        failures.append("descriptor limit %d below the %d this run needs" % (soft, needed))
        return {"failures": failures}

    import orvex_fixture
    server = running or orvex_fixture.OrvexServer()
    host_name = running.host_name if running else orvex_fixture.HOST_NAME
    if not running:
        server.start()
    result = {"failures": failures, "runs": []}
    try:
        pid = server.pid
        limit = open_files_limit(pid)
        out("server pid %d, port %d, descriptor limit %s" % (pid, server.port, limit))
        if limit is not None and limit < connections + 64:
            failures.append("the server's descriptor limit %d is below %d" % (limit, connections + 64))
            return result
        rng = random.Random(20261221)
        plans = []
        for n in range(users):
            name, password = "%s%02d" % (prefix, n), "load-secret-%02d" % n
            server.orvexctl("user", "add", name, "--host", host_name, stdin=password + "\n")
            shown = server.orvexctl("user", "show", name, "--host", host_name)
            directory = re.search(r"^maildir: (.*)$", shown, re.M).group(1).strip()
            os.makedirs(directory, exist_ok=True)
            plan = UserPlan(name, password, messages, rng)
            with open(os.path.join(directory, "main.mbx"), "wb") as f:
                f.write(b"".join(plan.stored))
            plans.append(plan)

        # One session per user first: the indexes are built and whatever the
        # server sets up once is set up before idle is measured.
        warm = Load(server.port, plans, users, 0.0, 1, ramp, timeout)
        warm.deadline = 0
        asyncio.run(warm_up(warm, users))
        if warm.stats.errors:
            failures.append("warm-up sessions failed: %r" % warm.stats.errors)
        time.sleep(1.0)
        idle = proc_sample(pid)
        out("idle: VmRSS %.1f MiB, %d descriptors, %d threads" % (idle[0] / MIB, idle[1], idle[2]))
        result["idle"] = idle

        for index in range(1, runs + 1):
            samples = []
            overflows = listen_overflows()
            load = Load(server.port, plans, connections, seconds, rounds, max(1, ramp // clients), timeout, think)
            load.run_number = index
            elapsed = run_clients(load, clients, pid, samples)
            later = listen_overflows()
            dropped = None if overflows is None or later is None else later - overflows
            peak = tuple(max(s[i] for s in samples) for i in range(3)) if samples else idle
            describe_run(index, load.stats, elapsed, peak, idle, dropped, load.queue_peak, out)
            after = wait_for_idle(pid, idle, 60)
            out("  after: VmRSS %.1f MiB (%+.1f from idle), %d descriptors, %d threads"
                % (after[0] / MIB, (after[0] - idle[0]) / MIB, after[1], after[2]))
            if load.stats.errors:
                failures.append("run %d: errors %r" % (index, load.stats.errors))
            if load.stats.sessions == 0:
                failures.append("run %d: no session completed" % index)
            if (after[1], after[2]) != (idle[1], idle[2]) and not running:
                failures.append("run %d: %d descriptors and %d threads after, %d and %d at idle"
                                % (index, after[1], after[2], idle[1], idle[2]))
            if not orvex_fixture.process_alive(pid):
                failures.append("run %d: the server ended" % index)
                break
            result["runs"].append({"sessions": load.stats.sessions, "commands": load.stats.commands,
                                   "errors": dict(load.stats.errors), "elapsed": elapsed,
                                   "peak": peak, "after": after, "open_peak": peak[2] - idle[2],
                                   "latencies": load.stats.latencies})
        afters = [r["after"][0] for r in result["runs"]]
        if sanitized(pid):
            out("memory: not compared, the server runs under AddressSanitizer (its leak check runs at exit)")
        elif len(afters) >= 2:
            growth = afters[-1] - afters[0]
            out("memory: VmRSS after run 1 %.1f MiB, after run %d %.1f MiB (%+.1f MiB; tolerance %.1f MiB)"
                % (afters[0] / MIB, len(afters), afters[-1] / MIB, growth / MIB, growth_mib))
            if growth > growth_mib * MIB:
                failures.append("VmRSS grew %.1f MiB from run 1 to run %d" % (growth / MIB, len(afters)))

        checked = server.orvexctl("mailbox", "check", "--all", "--host", host_name, check=False)
        out("mailbox check: " + (checked.stdout.strip().splitlines() or ["(no output)"])[-1])
        if checked.returncode != 0:
            failures.append("orvexctl mailbox check --all: %s%s" % (checked.stdout, checked.stderr))
    finally:
        if not running:
            # Stopped here rather than by server.stop(), which reads the output
            # before the process has ended: a sanitized server writes its leak
            # report on the way out.
            stopped = server.orvexctl("service", "stop", "IMAPHOST", check=False)
            code = stopped.returncode
            deadline = time.monotonic() + 30
            while orvex_fixture.process_alive(server.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            errors = stopped.stderr + server.service_output()
            if orvex_fixture.process_alive(server.pid):
                failures.append("the server did not end within 30 s of the stop")
            else:
                server.pid = 0
            server.stop()
            for mark in SANITIZER_MARKS:
                if mark in errors:
                    failures.append("the server's output holds %r: %s" % (mark, errors[-4000:]))
                    break
            if code not in (0, None):
                failures.append("server stop gave %s: %s" % (code, errors[-2000:]))
    for failure in failures:
        out("FAIL: " + failure[:2000])
    if not failures:
        out("all checks passed")
    return result


async def warm_up(load, users):
    load.deadline = time.monotonic() + 3600
    for n in range(users):
        rng = random.Random(n)
        reader, writer = await asyncio.wait_for(load.connect(), load.timeout)
        try:
            await asyncio.wait_for(Session(load, load.users[n], n, reader, writer, rng).run(rng), load.timeout)
        except Wrong as wrong:
            load.stats.error("%s %s" % (wrong.kind, wrong.detail))
        finally:
            load.stats.opened(-1)
            writer.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=120.0, help="length of each run")
    parser.add_argument("--runs", type=int, default=2,
                        help="runs one after the other; memory must not grow from the first's end")
    parser.add_argument("--users", type=int, default=8)
    parser.add_argument("--messages", type=int, default=100, help="seeded messages per INBOX")
    parser.add_argument("--rounds", type=int, default=2, help="FETCH/SEARCH/NOOP rounds per session")
    parser.add_argument("--ramp", type=int, default=50,
                        help="connections at most between connect and greeting (the listen queue holds 100)")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds one session may take")
    parser.add_argument("--clients", type=int, default=4, help="client processes the connections are shared by")
    parser.add_argument("--think-ms", type=float, default=400.0,
                        help="mean pause before each command (uniform from 0 to twice this)")
    parser.add_argument("--growth-mib", type=float, default=8.0,
                        help="VmRSS growth allowed from the first run's end to the last's")
    parser.add_argument("--connect", type=int, metavar="PORT", help="load servers already running at this port")
    parser.add_argument("--root", help="with --connect: a machine root of theirs, for orvexctl")
    parser.add_argument("--pid", type=int, help="with --connect: the server process to sample")
    parser.add_argument("--host", default="wire.example", help="with --connect: the mail host the users go on")
    parser.add_argument("--user-prefix", default="load", help="the users' names begin with this")
    args = parser.parse_args()
    if not os.environ.get("ORVEX_BIN"):
        os.environ["ORVEX_BIN"] = os.path.join(REPO, "build", "bin")
    running = None
    if args.connect:
        if not args.root or not args.pid:
            parser.error("--connect needs --root and --pid")
        running = RunningServer(args.connect, args.root, args.pid, args.host)
    result = run_load(args.connections, args.seconds, args.runs, args.users, args.messages, args.rounds,
                      args.ramp, args.timeout, args.growth_mib, args.clients,
                      args.think_ms / 1000.0, running=running, prefix=args.user_prefix)
    sys.exit(1 if result["failures"] else 0)


if __name__ == "__main__":
    main()
