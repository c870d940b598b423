#!/usr/bin/env python3
"""Idle sessions: many sessions sitting in their selected mailbox while a few busy ones work.

    python3 bench/idle_sessions.py [--sessions 10000] [--idle-command 0] [--load 50] [--seconds 30]

Starts its own server as bench/load_soak.py does (the wire tests' fixture,
the real IMAPHOST under the service manager), seeds load_soak's users for the
busy sessions and users of their own for the idle ones, and then:

1. runs load_soak's checked load (--load sessions, every answer checked)
   against the otherwise idle server: the baseline p99 over all commands;
2. opens --sessions sessions from --clients processes, each LOGIN and SELECT
   INBOX with its answers checked, then sitting (the last --idle-command of
   them send IDLE, which needs the setting Extensions, turned on here then);
   the server's VmRSS and, from /proc/<pid>/smaps_rollup, Pss and Anonymous
   are read before and after, per session;
3. runs the same load again beside them, checks that every idle session is
   still there and answers NOOP (DONE, then NOOP, for those in IDLE).

It prints both p99 figures and the memory per session, and PASS or FAIL
against the targets: the loaded p99 at most --p99-ratio times the idle
server's, and at most --kib-per-session KiB of resident memory per idle
session. A failed check of any answer fails the run. Exit status 1 on any
failure. Standard library only; needs a build in build/ (or ORVEX_BIN).
"""

import argparse
import asyncio
import multiprocessing
import os
import random
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wire"))
sys.path.insert(0, HERE)
import load_soak  # noqa: E402
from compare import percentile  # noqa: E402

IDLE_USERS = 8
IDLE_MESSAGES = 20
SEPARATOR = b"From sender@example.org Mon Dec 21 10:00:00 2026\r\n"


def memory_sample(pid):
    """{"rss", "pss", "anonymous"} of pid in KiB."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            fields = line.split()
            if fields[0] in ("Rss:", "Pss:", "Anonymous:"):
                values[fields[0][:-1].lower()] = int(fields[1])
    return values


# ---------------------------------------------------------------- idle sessions

async def hold_session(port, user, password, idle, ready, problems):
    """One session: LOGIN, SELECT INBOX (and IDLE when idle), every answer
    checked. Returns (reader, writer) or None after recording the problem."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 120)
    except (OSError, asyncio.TimeoutError) as error:
        problems.append("connect: %s" % type(error).__name__)
        return None
    try:
        greeting = await asyncio.wait_for(reader.readline(), 120)
        if not greeting.startswith(b"* OK"):
            raise ValueError("greeting %r" % greeting[:60])
        writer.write(b"L LOGIN %s %s\r\n" % (user.encode(), password.encode()))
        lines = await read_to_tag(reader, b"L")
        if not lines[-1].startswith(b"L OK"):
            raise ValueError("LOGIN: %r" % lines[-1][:80])
        writer.write(b"S SELECT INBOX\r\n")
        lines = await read_to_tag(reader, b"S")
        if b"* %d EXISTS\r\n" % IDLE_MESSAGES not in lines or not lines[-1].startswith(b"S OK [READ-WRITE]"):
            raise ValueError("SELECT: %r" % lines[-3:])
        if idle:
            writer.write(b"I IDLE\r\n")
            line = await asyncio.wait_for(reader.readline(), 120)
            if line != b"+ idling\r\n":
                raise ValueError("IDLE: %r" % line[:80])
    except (ValueError, OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as error:
        problems.append("%s: %s" % (type(error).__name__, str(error)[:200]))
        writer.close()
        return None
    ready[0] += 1
    return reader, writer


async def read_to_tag(reader, tag):
    lines = []
    while True:
        line = await asyncio.wait_for(reader.readline(), 120)
        if not line:
            raise ValueError("closed after %r" % lines[-2:])
        lines.append(line)
        if line.startswith(tag + b" "):
            return lines


async def still_there(session, idle, problems):
    reader, writer = session
    try:
        if idle:
            writer.write(b"DONE\r\n")
            lines = await read_to_tag(reader, b"I")
            if lines[-1] != b"I OK IDLE terminated\r\n":
                raise ValueError("DONE: %r" % lines[-1][:80])
        writer.write(b"N NOOP\r\n")
        lines = await read_to_tag(reader, b"N")
        if lines[-1] != b"N OK NOOP completed\r\n":
            raise ValueError("NOOP: %r" % lines[-1][:80])
    except (ValueError, OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as error:
        problems.append("after the load: %s: %s" % (type(error).__name__, str(error)[:200]))
    finally:
        writer.close()


async def idle_client(port, users, numbers, idle_from, pipe):
    """Holds its share of the idle sessions until told to check and close them."""
    problems = []
    ready = [0]
    gate = asyncio.Semaphore(64)  # connects in flight: the listen queue never fills

    async def one(n):
        async with gate:
            user, password = users[n % len(users)]
            return n, await hold_session(port, user, password, n >= idle_from, ready, problems)

    held = [s for s in await asyncio.gather(*(one(n) for n in numbers)) if s[1] is not None]
    pipe.send(("ready", ready[0], problems[:20], len(problems)))
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, pipe.recv)  # "check"
    problems = []
    await asyncio.gather(*(still_there(s, n >= idle_from, problems) for n, s in held))
    pipe.send(("checked", len(held) - len(problems), problems[:20], len(problems)))


def idle_process(port, users, numbers, idle_from, pipe):
    asyncio.run(idle_client(port, users, numbers, idle_from, pipe))


# ---------------------------------------------------------------- the load

def run_checked_load(server, plans, connections, seconds, think, out, label, number):
    """load_soak's checked load, run number of this server; returns (p99
    seconds over every command, its tally)."""
    load = load_soak.Load(server.port, plans, connections, seconds, 2, 8, 120.0, think)
    load.run_number = number
    samples = []
    elapsed = load_soak.run_clients(load, 2, server.pid, samples)
    latencies = sorted(v for values in load.stats.latencies.values() for v in values)
    p99 = percentile(latencies, 99)
    out("%s: %d sessions, %d commands in %.1f s, p99 %.1f ms, errors %s"
        % (label, load.stats.sessions, load.stats.commands, elapsed, 1000 * p99,
           load.stats.errors or "none"))
    for name in sorted(load.stats.latencies):
        ordered = sorted(load.stats.latencies[name])
        out("  %-18s %6d  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms"
            % (name, len(ordered), 1000 * percentile(ordered, 50), 1000 * percentile(ordered, 99),
               1000 * ordered[-1]))
    return p99, load.stats


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sessions", type=int, default=10000, help="idle sessions held at once")
    parser.add_argument("--idle-command", type=int, default=0, help="of them, sessions that also send IDLE")
    parser.add_argument("--clients", type=int, default=4, help="processes the idle sessions are shared by")
    parser.add_argument("--load", type=int, default=50, help="busy sessions of load_soak's checked load")
    parser.add_argument("--seconds", type=float, default=30.0, help="length of each load")
    parser.add_argument("--think-ms", type=float, default=400.0)
    parser.add_argument("--p99-ratio", type=float, default=1.5)
    parser.add_argument("--kib-per-session", type=float, default=64.0)
    args = parser.parse_args()
    if not os.environ.get("ORVEX_BIN"):
        os.environ["ORVEX_BIN"] = os.path.join(REPO, "build", "bin")
    out = lambda text: print(text, flush=True)  # noqa: E731
    failures = []
    needed = args.sessions + args.load + 512
    before, soft, hard = load_soak.raise_descriptor_limit(needed)
    out("descriptors: soft limit %s (was %s), hard %s" % (soft, before, hard))

    import orvex_fixture
    settings = {"Extensions": ("REG_DWORD", "1")} if args.idle_command else None
    server = orvex_fixture.OrvexServer(settings=settings)
    server.start()
    try:
        pid = server.pid
        limit = load_soak.open_files_limit(pid)
        out("server pid %d, port %d, descriptor limit %s" % (pid, server.port, limit))
        rng = random.Random(20261221)
        plans = []
        for n in range(8):
            name, password = "load%02d" % n, "load-secret-%02d" % n
            directory = add_user(server, orvex_fixture, name, password)
            plan = load_soak.UserPlan(name, password, 100, rng)
            with open(os.path.join(directory, "main.mbx"), "wb") as f:
                f.write(b"".join(plan.stored))
            plans.append(plan)
        idle_users = []
        for n in range(IDLE_USERS):
            name, password = "idle%02d" % n, "idle-secret-%02d" % n
            directory = add_user(server, orvex_fixture, name, password)
            with open(os.path.join(directory, "main.mbx"), "wb") as f:
                f.write(b"".join(SEPARATOR + b"Subject: %d\r\n\r\nbody\r\n\r\n" % k
                                 for k in range(IDLE_MESSAGES)))
            idle_users.append((name, password))

        warm = load_soak.Load(server.port, plans, 8, 0.0, 1, 8, 120.0)
        asyncio.run(load_soak.warm_up(warm, 8))
        if warm.stats.errors:
            failures.append("warm-up: %r" % warm.stats.errors)
        baseline, stats = run_checked_load(server, plans, args.load, args.seconds, args.think_ms / 1000,
                                           out, "load on the idle server", 1)
        if stats.errors or stats.sessions == 0:
            failures.append("load on the idle server: %d sessions, errors %r" % (stats.sessions, stats.errors))

        time.sleep(1.0)
        memory_before = memory_sample(pid)
        threads_before = load_soak.proc_sample(pid)[2]
        context = multiprocessing.get_context("fork")
        holders = []
        idle_from = args.sessions - args.idle_command
        began = time.monotonic()
        for k in range(args.clients):
            receive, send = context.Pipe()
            process = context.Process(target=idle_process, args=(
                server.port, idle_users, range(k, args.sessions, args.clients), idle_from, send))
            process.start()
            holders.append((process, receive))
        held = 0
        for process, receive in holders:
            _, count, problems, problem_count = receive.recv()
            held += count
            for problem in problems:
                out("  idle session: " + problem)
            if problem_count:
                failures.append("%d idle sessions failed to open" % problem_count)
        out("idle sessions: %d of %d open and selected (%d in IDLE) in %.1f s"
            % (held, args.sessions, max(0, min(args.idle_command, args.sessions)), time.monotonic() - began))
        time.sleep(2.0)
        memory_after = memory_sample(pid)
        threads_after = load_soak.proc_sample(pid)[2]
        per_session = {k: (memory_after[k] - memory_before[k]) / max(1, held) for k in memory_after}
        out("server memory: before %s KiB, after %s KiB; threads %d -> %d"
            % (memory_before, memory_after, threads_before, threads_after))
        out("per idle session: Rss %.1f KiB, Pss %.1f KiB, Anonymous %.1f KiB"
            % (per_session["rss"], per_session["pss"], per_session["anonymous"]))

        loaded, stats = run_checked_load(server, plans, args.load, args.seconds, args.think_ms / 1000,
                                         out, "load beside %d idle sessions" % held, 2)
        if stats.errors or stats.sessions == 0:
            failures.append("load beside the idle sessions: %d sessions, errors %r" % (stats.sessions, stats.errors))
        for process, receive in holders:
            receive.send("check")
        for process, receive in holders:
            _, count, problems, problem_count = receive.recv()
            for problem in problems:
                out("  idle session: " + problem)
            if problem_count:
                failures.append("%d idle sessions failed after the load" % problem_count)
            process.join()

        ratio = loaded / baseline if baseline > 0 else float("inf")
        p99_pass = ratio <= args.p99_ratio
        memory_pass = per_session["rss"] <= args.kib_per_session
        out("p99: %.1f ms idle server, %.1f ms beside %d idle sessions (x%.2f, target x%.2f): %s"
            % (1000 * baseline, 1000 * loaded, held, ratio, args.p99_ratio, "PASS" if p99_pass else "FAIL"))
        out("memory: %.1f KiB Rss per idle session (target %.0f KiB): %s"
            % (per_session["rss"], args.kib_per_session, "PASS" if memory_pass else "FAIL"))
        if not p99_pass:
            failures.append("p99 ratio %.2f above %.2f" % (ratio, args.p99_ratio))
        if not memory_pass:
            failures.append("%.1f KiB per idle session" % per_session["rss"])
        if held < args.sessions:
            failures.append("only %d of %d idle sessions held" % (held, args.sessions))
    finally:
        server.stop()
    for failure in failures:
        out("FAIL: " + failure)
    out("PASS" if not failures else "FAIL")
    sys.exit(1 if failures else 0)


def add_user(server, orvex_fixture, name, password):
    """Adds the user; returns its mail directory, made."""
    server.orvexctl("user", "add", name, "--host", orvex_fixture.HOST_NAME, stdin=password + "\n")
    shown = server.orvexctl("user", "show", name, "--host", orvex_fixture.HOST_NAME)
    directory = re.search(r"^maildir: (.*)$", shown, re.M).group(1).strip()
    os.makedirs(directory, exist_ok=True)
    return directory


if __name__ == "__main__":
    main()
