"""Checks of two IMAPHOST nodes on one replicated mail tree, for
scripts/run-cluster-test. Standard library only.

    node_checks.py idle PORT_A PORT_B USER PASSWORD SECONDS
        a session idling on node A is told of a message appended on node B
        within SECONDS
    node_checks.py login PORT USER PASSWORD yes|no
        LOGIN on that node is accepted (yes) or refused (no)
    node_checks.py drop-deliver DIR_A DIR_B COUNT SECONDS
        delivers COUNT messages into DIR/drop.mbx, alternating between the
        two mounts' views of the same folder, under the lock file, spread over SECONDS
    node_checks.py drop-count PORT USER PASSWORD COUNT
        the mailbox drop holds each of the COUNT messages exactly once
"""

import os
import re
import socket
import sys
import time

SEPARATOR = b"From drop@example.com Mon Dec 21 09:00:00 2026\r\n"


class Client:
    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""
        self.tags = 0
        greeting = self.line()
        if not greeting.startswith(b"* OK"):
            raise RuntimeError("greeting %r" % greeting)

    def line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line + b"\r\n"

    def command(self, text, literal=None):
        """Sends one command; returns (status, every line before the tagged one)."""
        self.tags += 1
        tag = b"c%d" % self.tags
        if literal is None:
            self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        else:
            self.sock.sendall(tag + b" " + text.encode() + b" {%d}\r\n" % len(literal))
            if not self.line().startswith(b"+"):
                raise RuntimeError("no continuation for %s" % text)
            self.sock.sendall(literal + b"\r\n")
        lines = []
        while True:
            line = self.line()
            if line.startswith(tag + b" "):
                return line.split()[1].decode(), lines
            lines.append(line)
            literal_size = re.search(rb"\{(\d+)\}\r\n$", line)
            if literal_size:
                need = int(literal_size.group(1))
                while len(self.pending) < need:
                    chunk = self.sock.recv(65536)
                    if not chunk:
                        raise EOFError("connection closed")
                    self.pending += chunk
                lines.append(self.pending[:need])
                self.pending = self.pending[need:]

    def close(self):
        self.sock.close()


def login(port, user, password):
    client = Client(port)
    status, _ = client.command('LOGIN %s "%s"' % (user, password))
    if status != "OK":
        client.close()
        raise RuntimeError("LOGIN %s on port %d: %s" % (user, port, status))
    return client


def check_idle(port_a, port_b, user, password, seconds):
    idler = login(port_a, user, password)
    status, lines = idler.command("SELECT INBOX")
    exists = [int(l.split()[1]) for l in lines if l.endswith(b" EXISTS\r\n")]
    count = exists[-1] if exists else 0
    idler.tags += 1
    idler.sock.sendall(b"i%d IDLE\r\n" % idler.tags)
    answer = idler.line()
    if not answer.startswith(b"+"):
        print("idle: IDLE was answered %r" % answer)
        return 1
    # Let the idle wait begin before the change, so that only a look or a notice can tell it.
    time.sleep(1.0)
    writer = login(port_b, user, password)
    status, _ = writer.command("APPEND INBOX", b"Subject: from the other node\r\n\r\nhello\r\n")
    writer.close()
    if status != "OK":
        print("idle: APPEND on the other node answered %s" % status)
        return 1
    appended = time.monotonic()
    idler.sock.settimeout(seconds + 1)
    try:
        while True:
            line = idler.line()
            if line.endswith(b" EXISTS\r\n") and int(line.split()[1]) > count:
                break
    except (socket.timeout, EOFError) as error:
        print("idle: the session idling on one node was not told of the other's APPEND within %.0f s (%s)"
              % (seconds, error))
        return 1
    took = time.monotonic() - appended
    idler.sock.sendall(b"DONE\r\n")
    idler.close()
    if took > seconds:
        print("idle: told after %.1f s, more than %.0f s" % (took, seconds))
        return 1
    print("idle: a session on one node was told of the other node's APPEND after %.1f s" % took)
    return 0


def check_login(port, user, password, expected):
    client = Client(port)
    status, _ = client.command('LOGIN %s "%s"' % (user, password))
    client.close()
    accepted = status == "OK"
    if accepted != (expected == "yes"):
        print("login: %s with that password on port %d was %s" % (user, port, "accepted" if accepted else "refused"))
        return 1
    return 0


def drop_deliver(dir_a, dir_b, count, seconds):
    """As a delivery program on two machines: each message under the lock
    file, made exclusively, the mailbox appended to, the lock removed."""
    for n in range(count):
        folder = (dir_a, dir_b)[n % 2]
        lock = os.path.join(folder, "drop.~bx")
        while True:
            try:
                fd = os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
                break
            except FileExistsError:
                time.sleep(0.005)
        try:
            os.write(fd, b"dropper\n")
            with open(os.path.join(folder, "drop.mbx"), "ab") as f:
                f.write(SEPARATOR + b"Subject: drop %d\r\n\r\ndrop %d text\r\n\r\n" % (n, n))
        finally:
            os.close(fd)
            os.remove(lock)
        time.sleep(seconds / count)
    return 0


def drop_count(port, user, password, count):
    client = login(port, user, password)
    status, _ = client.command("EXAMINE drop")
    if status != "OK":
        print("drop: EXAMINE drop answered %s on port %d" % (status, port))
        return 1
    status, lines = client.command("UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    client.close()
    found = [int(m.group(1)) for l in lines for m in [re.match(rb"Subject: drop (\d+)\r\n", l)] if m]
    missing = sorted(set(range(count)) - set(found))
    twice = sorted(n for n in set(found) if found.count(n) > 1)
    if status != "OK" or missing or twice or len(found) != count:
        print("drop: on port %d %d messages of %d; missing %s, twice %s" % (port, len(found), count, missing[:10], twice[:10]))
        return 1
    print("drop: port %d holds each of the %d delivered messages once" % (port, count))
    return 0


def main(argv):
    what = argv[1]
    if what == "idle":
        return check_idle(int(argv[2]), int(argv[3]), argv[4], argv[5], float(argv[6]))
    if what == "login":
        return check_login(int(argv[2]), argv[3], argv[4], argv[5])
    if what == "drop-deliver":
        return drop_deliver(argv[2], argv[3], int(argv[4]), float(argv[5]))
    if what == "drop-count":
        return drop_count(int(argv[2]), argv[3], argv[4], int(argv[5]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
