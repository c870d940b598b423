#!/usr/bin/env python3
"""Opens many connections at once against the test host on loopback; each
logs in, sends NOOP and logs out. Prints connections per second, the p50 and
p99 latency of a whole connection, and the server's peak resident memory.

    ORVEX_BIN=build/bin python3 bench/login_bench.py [--connections 500]
"""

import argparse
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "wire"))
from orvex_fixture import USERS, OrvexServer  # noqa: E402


async def read_until(reader, tag):
    while True:
        line = await reader.readline()
        if not line:
            raise EOFError("closed before %r" % tag)
        if line.startswith(tag + b" "):
            return line


async def one_session(port, user, password, start_gate, timeout):
    await start_gate.wait()
    began = time.monotonic()
    try:
        await asyncio.wait_for(session_steps(port, user, password), timeout)
    except (asyncio.TimeoutError, OSError, EOFError):
        # A connect that overflowed the listen queue is never answered.
        return None
    return time.monotonic() - began


async def session_steps(port, user, password):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    await reader.readline()
    writer.write(b"a1 LOGIN %s %s\r\n" % (user, password))
    if b" OK " not in await read_until(reader, b"a1"):
        raise RuntimeError("login refused")
    writer.write(b"a2 NOOP\r\n")
    await read_until(reader, b"a2")
    writer.write(b"a3 LOGOUT\r\n")
    await read_until(reader, b"a3")
    writer.close()
    await writer.wait_closed()


async def run(port, count, timeout):
    gate = asyncio.Event()
    user, password = b"alice", USERS["alice"][0].encode()
    tasks = [asyncio.create_task(one_session(port, user, password, gate, timeout)) for _ in range(count)]
    began = time.monotonic()
    gate.set()
    results = await asyncio.gather(*tasks)
    latencies = sorted(r for r in results if r is not None)
    finished = max(latencies) if latencies else time.monotonic() - began
    return finished, latencies, len(results) - len(latencies)


def peak_resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=500)
    parser.add_argument("--timeout", type=float, default=20.0,
                        help="seconds after which a session counts as lost")
    args = parser.parse_args()
    server = OrvexServer().start()
    try:
        elapsed, latencies, lost = asyncio.run(run(server.port, args.connections, args.timeout))
        peak = peak_resident_kb(server.pid)
    finally:
        server.stop()

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(len(latencies) * p))] * 1000

    print("sessions completed: %d of %d (%d lost after %.0f s)"
          % (len(latencies), len(latencies) + lost, lost, args.timeout))
    print("connections/second: %.0f" % (len(latencies) / elapsed))
    print("latency p50:        %.1f ms" % percentile(0.50))
    print("latency p99:        %.1f ms" % percentile(0.99))
    print("server VmHWM:       %d kB" % peak)


if __name__ == "__main__":
    main()
