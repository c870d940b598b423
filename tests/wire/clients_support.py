"""What the real-client tests share: a server with alice's mailboxes filled, a
recording proxy in front of it (so a failing client's conversation can be
shown), and a plain imaplib view of the server's state to check results.
Standard library only."""

import imaplib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer  # noqa: E402

PASSWORD = USERS["alice"][0]


def node_modules():
    """Where Node.js finds imapflow, or None when it cannot."""
    path = os.environ.get("NODE_PATH") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build-node", "node_modules")
    if shutil.which("node") and os.path.isdir(os.path.join(path, "imapflow")):
        return path
    return None


def message(subject, body="Hello", sender="joe@example.com", status=""):
    """One stored message with its separator line; status "R" makes it seen."""
    key = re.sub(r"[^A-Za-z0-9]", ".", subject)
    status_line = "Status: %s\r\n" % status if status else ""
    return ("From %s Mon Dec 21 09:00:00 2026\r\nFrom: Joe <%s>\r\nTo: alice@wire.example\r\n"
            "Subject: %s\r\nDate: Mon, 21 Dec 2026 09:00:00 +0000\r\nMessage-ID: <%s@example.com>\r\n"
            "%s\r\n%s\r\n\r\n" % (sender, sender, subject, key, status_line, body)).encode()


def mailbox_file(directory, name):
    """The file of a mailbox named as a client names it (INBOX is main.mbx)."""
    if name.upper() == "INBOX":
        name = "main"
    return os.path.join(directory, *name.split("/")) + ".mbx"


def maildir(path):
    """subject -> (file, flags) of each message of a local Maildir folder."""
    messages = {}
    for sub in ("cur", "new"):
        for name in os.listdir(os.path.join(path, sub)):
            with open(os.path.join(path, sub, name), "rb") as f:
                subject = re.search(rb"^Subject: (.*?)\r?$", f.read(), re.M).group(1).decode()
            messages[subject] = (os.path.join(path, sub, name),
                                 name.split(":2,", 1)[1] if ":2," in name else "")
    return messages


def set_maildir_flags(path, flags):
    """Gives a local message new flags the Maildir way: a new name in cur."""
    folder = os.path.dirname(os.path.dirname(path))
    os.rename(path, os.path.join(folder, "cur", os.path.basename(path).split(":2,")[0] + ":2," + flags))


class RecordingProxy:
    """Forwards each connection to the server and keeps what both sides said,
    so that a client's failure can be told from the conversation."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.records = []  # (connection number, "C" or "S", bytes)
        self.connections = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
            try:
                server = socket.create_connection(("127.0.0.1", self.target), timeout=30)
            except OSError:
                client.close()
                continue
            # The time-out is the connect's alone: a client may stay silent
            # (idling, or waiting on a slow server) longer than that.
            server.settimeout(None)
            for source, sink, side in ((client, server, "C"), (server, client, "S")):
                threading.Thread(target=self.pump, args=(source, sink, number, side),
                                 daemon=True).start()

    def pump(self, source, sink, number, side):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.records.append((number, side, data))
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        source.close()

    def client_lines(self):
        """Every line the clients sent, in order."""
        with self.lock:
            data = {}
            for number, side, chunk in self.records:
                if side == "C":
                    data[number] = data.get(number, b"") + chunk
        return [line for number in sorted(data) for line in data[number].split(b"\r\n") if line]

    def transcript(self, limit=6000):
        """The last part of the conversation, each line marked C: or S:."""
        with self.lock:
            lines = []
            for number, side, chunk in self.records:
                for line in chunk.split(b"\r\n"):
                    if line:
                        lines.append("%d %s: %s" % (number, side, line[:300].decode("latin-1")))
        text = "\n".join(lines)
        return text[-limit:]

    def close(self):
        self.listener.close()


class ClientTest(unittest.TestCase):
    """One server per class, alice's mail directory refilled before each test
    from `mailboxes` (name -> list of messages), and a scratch home for the
    client."""
    program = None
    mailboxes = {}
    # Service parameters of the server, name -> (type, value), as OrvexServer takes them.
    settings = {}

    @classmethod
    def setUpClass(cls):
        if cls.program and not shutil.which(cls.program):
            raise unittest.SkipTest("%s is not installed" % cls.program)
        cls.server = OrvexServer(settings=cls.settings).start()
        cls.alice = os.path.join(cls.server.top_directory, "users", "alice")
        cls.proxy = RecordingProxy(cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        code, errors = cls.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def setUp(self):
        shutil.rmtree(self.alice, ignore_errors=True)
        os.makedirs(self.alice)
        for name, messages in self.mailboxes.items():
            path = mailbox_file(self.alice, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"".join(messages))
        self.home = tempfile.mkdtemp(prefix="orvex-client-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        with self.proxy.lock:
            self.proxy.records.clear()

    def run_client(self, args, timeout=60, stdin=None, env=None):
        """Runs the client with the scratch home; a failure shows its output and
        the conversation."""
        result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, input=stdin,
                                env=dict(os.environ, HOME=self.home, **(env or {})))
        return result

    def assert_client_ok(self, result, allowed=(0,)):
        self.assertIn(result.returncode, allowed,
                      "%s\n%s\n--- conversation ---\n%s"
                      % (result.stdout[-3000:], result.stderr[-3000:], self.proxy.transcript()))

    def run_imapflow(self, script, *arguments):
        """Runs a Node.js script that drives imapflow (script: the path of a
        file, or ["-e", code]) through the proxy as alice, and returns the JSON
        it prints. Skips the test when imapflow cannot be had."""
        modules = node_modules()
        if modules is None:
            self.skipTest("imapflow is not installed (npm install imapflow; NODE_PATH)")
        program = list(script) if isinstance(script, (list, tuple)) else [script]
        result = subprocess.run(["node"] + program + [str(self.proxy.port), "alice", PASSWORD] + list(arguments),
                                capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, NODE_PATH=modules))
        self.assertEqual(result.returncode, 0, result.stderr + "\n--- conversation ---\n" + self.proxy.transcript())
        return json.loads(result.stdout)

    def imap(self):
        """A logged-in imaplib connection straight to the server."""
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=30)
        client.login("alice", PASSWORD)
        self.addCleanup(client.logout)
        return client

    def server_state(self, name):
        """(subject, flags) of each message of a mailbox, read over IMAP."""
        client = self.imap()
        status, data = client.select('"%s"' % name, readonly=True)
        self.assertEqual(status, "OK", data)
        if data[0] == b"0":
            return []
        status, data = client.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(status, "OK", data)
        state = []
        for item in data:
            if isinstance(item, tuple):
                flags = re.search(rb"FLAGS \(([^)]*)\)", item[0]).group(1).decode()
                subject = item[1].decode().split(":", 1)[1].strip()
                state.append((subject, sorted(f.lower() for f in flags.split())))
        client.close()
        return state
