"""A fresh machine root with one host and a few users, and the IMAP server
running on a free port of it. Standard library only."""

import glob
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time

BIN = os.environ.get("ORVEX_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin")
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\IMAPHOST\Parameters"
GLOBAL_KEY = r"HKLM\SOFTWARE\Tarnwell\Orvex\Global"
HOST_NAME = "wire.example"

# name -> (password, disabled)
USERS = {
    "alice": ("alice-secret-9", False),
    "bob": ("Bob pass 22", False),
    "carol": ("carol-secret-3", True),
    "dave": ("d" * 24 + "-32chars", False),
}


def wait_unlocked(folder, seconds=10):
    """Waits until no mailbox lock file is left in folder: the server may
    still finish a command's change report after its tagged reply, and a
    test that rewrites the files meanwhile would pull them from under it."""
    deadline = time.monotonic() + seconds
    while glob.glob(os.path.join(glob.escape(folder), "*.~bx")) and time.monotonic() < deadline:
        time.sleep(0.01)


def deliver_under_lock(mailbox_path, data):
    """Appends data to a mailbox file as a delivery program does: under the
    mailbox's lock file, made exclusively and removed when done."""
    lock = mailbox_path[:-len(".mbx")] + ".~bx"
    # The server may hold the lock for a moment (a change report after a
    # tagged reply): wait for it, as a delivery program does.
    deadline = time.monotonic() + 10
    while True:
        try:
            f = open(lock, "xb")
            break
        except FileExistsError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.005)
    with f:
        f.write(b"imapsd\n")
    try:
        with open(mailbox_path, "ab") as f:
            f.write(data)
    finally:
        os.remove(lock)


def free_port():
    """A port no one listens on now, drawn at random below the kernel's
    ephemeral range, so that tests running at once rarely draw the same one
    (the kernel hands out recently freed ephemeral ports again)."""
    for _ in range(200):
        port = random.randrange(10000, 32000)
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listener_owner_has(port, pid):
    """True when the socket listening on port belongs to pid, False when it
    belongs to another process, None while nothing listens there."""
    inode = None
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                    inode = fields[9]
    except OSError:
        return True
    if inode is None:
        return None
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return True
    for fd in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == "socket:[%s]" % inode:
                return True
        except OSError:
            continue  # closed meanwhile
    return False


class PortTaken(Exception):
    """Another program took the free port between its choice and our bind."""


def process_alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class OrvexServer:
    """Use as a context manager, or call start() and stop()."""

    def __init__(self, trace=False, log_file=False, time_scale=None, settings=None, top_directory=None):
        self.trace = trace
        self.log_file = log_file
        self.time_scale = time_scale
        # Further service parameters, name -> (type, value); they win over the defaults.
        self.settings = settings or {}
        # Another server's mail tree, for a second process on the same mail;
        # left in place at stop.
        self.shared_top_directory = top_directory
        self.pid = 0
        self.root = None

    def orvexctl(self, *args, stdin=None, check=True):
        result = subprocess.run([os.path.join(BIN, "orvexctl"), *args], input=stdin,
                                env=self.env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError("orvexctl %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout if check else result

    def start(self):
        self.root = tempfile.mkdtemp(prefix="orvex-wire-")
        self.env = dict(os.environ, ORVEX_ROOT=self.root)
        if self.time_scale:
            # Divides every wait and sleep of the server, the idle time-out too.
            self.env["ORVEX_TIME_SCALE"] = str(self.time_scale)
        self.top_directory = self.shared_top_directory or os.path.join(self.root, "mail")
        os.makedirs(os.path.join(self.top_directory, "spool"), exist_ok=True)
        self.port = free_port()
        self.orvexctl("reg", "set", SERVICE_KEY, "Port", "REG_DWORD", str(self.port))
        self.orvexctl("reg", "set", GLOBAL_KEY, "TopDir", "REG_SZ", self.top_directory)
        self.orvexctl("reg", "set", SERVICE_KEY, "LogLevel", "REG_DWORD",
                      "1" if self.log_file else "0")
        self.orvexctl("reg", "set", SERVICE_KEY, "IMAP4Flags", "REG_DWORD",
                      "0x10" if self.trace else "0")
        for name, (kind, value) in self.settings.items():
            self.orvexctl("reg", "set", SERVICE_KEY, name, kind, value)
        self.orvexctl("host", "add", HOST_NAME, "--address", "127.0.0.1",
                      "--topdir", self.top_directory)
        for name, (password, disabled) in USERS.items():
            self.orvexctl("user", "add", name, "--host", HOST_NAME, stdin=password + "\n")
            if disabled:
                self.orvexctl("user", "disable", name, "--host", HOST_NAME)
        # The real program, installed and started the way an administrator does.
        self.orvexctl("service", "create", "IMAPHOST", os.path.join(BIN, "IMAPHOST"))
        for attempt in range(5):
            started = self.orvexctl("service", "start", "IMAPHOST")
            for line in started.splitlines():
                if line.startswith("pid: "):
                    self.pid = int(line[5:])
            try:
                self.wait_for_port()
                return self
            except PortTaken:
                # Tests run in parallel: another test's server may have bound
                # the port first. Start again on another one.
                self.orvexctl("service", "stop", "IMAPHOST", check=False)
                self.port = free_port()
                self.orvexctl("reg", "set", SERVICE_KEY, "Port", "REG_DWORD", str(self.port))
        raise RuntimeError("no free port could be kept")

    def service_output(self):
        # The service manager keeps a service's files under its name in lower case.
        path = os.path.join(self.root, "services", "imaphost", "output.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_port(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.pid and not process_alive(self.pid):
                raise RuntimeError("server ended at start: %s" % self.service_output())
            owner = listener_owner_has(self.port, self.pid) if self.pid else True
            if owner is False:
                raise PortTaken()
            if owner is None:
                time.sleep(0.05)
                continue
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as probe:
                    probe.recv(100)
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not listen on port %d" % self.port)

    def stop(self):
        """Stops the server through the service manager; returns the stop
        command's exit code and what the server wrote to its output."""
        code, errors = None, ""
        if self.root is not None and self.pid:
            result = self.orvexctl("service", "stop", "IMAPHOST", check=False)
            code = result.returncode
            errors = result.stderr + self.service_output()
            deadline = time.monotonic() + 10
            while process_alive(self.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            if process_alive(self.pid):
                os.kill(self.pid, 9)
                code = code or -9
            self.pid = 0
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
        return code, errors

    def log_text(self):
        """Everything the server wrote to its daily log files."""
        text = b""
        for path in sorted(glob.glob(os.path.join(self.top_directory, "spool", "*.txt"))):
            with open(path, "rb") as f:
                text += f.read()
        return text

    def connect(self, timeout=10):
        """A raw connection whose greeting has been read."""
        conn = RawClient(self.port, timeout)
        greeting = conn.read_line()
        if not greeting.startswith(b"* OK"):
            raise RuntimeError("greeting %r" % greeting)
        return conn

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class RawClient:
    """A socket that reads the server's replies line by line."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_line(self):
        while b"\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                line, self.pending = self.pending, b""
                return line
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line + b"\r\n"

    def command(self, data, tag):
        """Sends data and returns every line up to the one that begins with tag."""
        self.send(data)
        lines = []
        while True:
            line = self.read_line()
            if not line:
                raise EOFError("closed after %r" % lines)
            lines.append(line)
            if line.startswith(tag + b" ") or line.startswith(b"+ "):
                return lines

    def command_bytes(self, data, tag=b"a1"):
        """Sends data; returns the raw bytes up to and with the line that
        begins with tag, every literal read by its length."""
        self.send(data)
        reply = b""
        while True:
            piece = self.read_line()
            if not piece:
                raise EOFError(reply[-200:])
            reply += piece
            match = re.search(rb"\{(\d+)\}\r\n$", piece)
            if match:
                count = int(match.group(1))
                while len(self.pending) < count:
                    got = self.sock.recv(1 << 20)
                    if not got:
                        raise EOFError(reply[-200:])
                    self.pending += got
                reply += self.pending[:count]
                self.pending = self.pending[count:]
                continue
            if piece.startswith(tag + b" "):
                return reply

    def read_to_end(self):
        data = self.pending
        self.pending = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return data
            data += chunk

    def close(self):
        self.sock.close()
