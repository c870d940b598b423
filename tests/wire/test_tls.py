"""TLS: STARTTLS on the IMAP port and implicit TLS on the IMAPS port, with a
self-signed certificate made for the test; real clients (openssl s_client,
imaplib, mbsync, imapflow), hostile ones, and a server without a
certificate that answers as it always did."""

import glob
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import imaplib

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import OrvexServer, USERS, free_port  # noqa: E402
from clients_support import node_modules  # noqa: E402

PASSWORD = USERS["alice"][0]


def make_certificate(directory, key_mode=0o600):
    """A self-signed certificate for 127.0.0.1 and its key; returns their paths."""
    certificate = os.path.join(directory, "server.crt")
    key = os.path.join(directory, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    os.chmod(key, key_mode)
    return certificate, key


def client_context(certificate):
    context = ssl.create_default_context(cafile=certificate)
    return context


def read_line(stream):
    line = b""
    while not line.endswith(b"\r\n"):
        chunk = stream.recv(1)
        if not chunk:
            return line
        line += chunk
    return line


def command(stream, data, tag):
    stream.sendall(data)
    lines = []
    while True:
        line = read_line(stream)
        if not line:
            raise EOFError("closed after %r" % lines)
        lines.append(line)
        if line.startswith(tag + b" "):
            return lines


class TlsServerTest(unittest.TestCase):
    """A server with a certificate, STARTTLS and an IMAPS port."""
    extra = {}
    time_scale = None
    trace = False
    key_mode = 0o600

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="orvex-tls-")
        cls.certificate, cls.key = make_certificate(cls.directory, cls.key_mode)
        cls.imaps_port = free_port()
        settings = {"TLSCertificateFile": ("REG_SZ", cls.certificate),
                    "TLSKeyFile": ("REG_SZ", cls.key),
                    "IMAPSPort": ("REG_DWORD", str(cls.imaps_port))}
        settings.update(cls.extra)
        cls.server = OrvexServer(settings=settings, time_scale=cls.time_scale, trace=cls.trace,
                                 log_file=True).start()
        cls.wait_for_imaps()

    @classmethod
    def wait_for_imaps(cls):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.imaps_port), timeout=2).close()
                return
            except OSError:
                time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        code, errors = cls.server.stop()
        shutil.rmtree(cls.directory, ignore_errors=True)
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def imaps(self):
        raw = socket.create_connection(("127.0.0.1", self.imaps_port), timeout=10)
        stream = client_context(self.certificate).wrap_socket(raw, server_hostname="127.0.0.1")
        self.addCleanup(stream.close)
        self.assertTrue(read_line(stream).startswith(b"* OK"))
        return stream

    def starttls(self):
        """A plain connection upgraded with STARTTLS; returns the TLS stream."""
        raw = self.server.connect()
        self.assertEqual(raw.command(b"s STARTTLS\r\n", b"s")[-1], b"s OK Begin TLS negotiation now\r\n")
        stream = client_context(self.certificate).wrap_socket(raw.sock, server_hostname="127.0.0.1")
        self.addCleanup(stream.close)
        return stream

    def assert_serving(self):
        """The server still answers a new client at once."""
        conn = self.server.connect(timeout=5)
        self.assertEqual(conn.command(b"n NOOP\r\n", b"n")[-1], b"n OK NOOP completed\r\n")
        conn.close()


class TlsTest(TlsServerTest):
    trace = True

    def test_capability_before_and_after_starttls(self):
        conn = self.server.connect()
        self.assertEqual(conn.command(b"c CAPABILITY\r\n", b"c")[0],
                         b"* CAPABILITY IMAP4 IMAP4rev1 STARTTLS\r\n")
        conn.close()
        stream = self.starttls()
        self.assertEqual(command(stream, b"c CAPABILITY\r\n", b"c")[0], b"* CAPABILITY IMAP4 IMAP4rev1\r\n")
        self.assertEqual(command(stream, b"d STARTTLS\r\n", b"d"), [b"d BAD TLS is active already\r\n"])
        # The session goes on as any other.
        self.assertEqual(command(stream, b"e LOGIN alice %s\r\n" % PASSWORD.encode(), b"e")[-1][:4], b"e OK")

    def test_commands_pipelined_behind_starttls_are_dropped(self):
        raw = self.server.connect()
        raw.send(b"s STARTTLS\r\nx LOGIN alice %s\r\ny CAPABILITY\r\n" % PASSWORD.encode())
        self.assertEqual(raw.read_line(), b"s OK Begin TLS negotiation now\r\n")
        self.assertEqual(raw.pending, b"")
        stream = client_context(self.certificate).wrap_socket(raw.sock, server_hostname="127.0.0.1")
        self.addCleanup(stream.close)
        # Neither x nor y ran: nothing answers them, and the session is not logged in.
        self.assertEqual(command(stream, b"t SELECT INBOX\r\n", b"t"), [b"t BAD illegal command\r\n"])

    def test_commands_in_one_record_larger_than_a_read(self):
        # One record holds more than the server reads at once: the rest waits
        # decrypted in the session, not on the socket.
        stream = self.imaps()
        stream.sendall(b"".join(b"n%03d NOOP\r\n" % i for i in range(300)))
        replies = [read_line(stream) for _ in range(300)]
        self.assertEqual(replies[-1], b"n299 OK NOOP completed\r\n")

    def test_starttls_after_login_is_refused(self):
        conn = self.server.connect()
        conn.command(b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a")
        self.assertEqual(conn.command(b"b STARTTLS\r\n", b"b"), [b"b BAD STARTTLS only before login\r\n"])
        conn.close()

    def test_imaplib_starttls_and_imaps(self):
        client = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=20)
        self.assertIn("STARTTLS", client.capabilities)
        client.starttls(ssl_context=client_context(self.certificate))
        self.assertNotIn("STARTTLS", client.capabilities)
        self.assertEqual(client.login("alice", PASSWORD)[0], "OK")
        self.assertEqual(client.select("INBOX")[0], "OK")
        client.logout()

        client = imaplib.IMAP4_SSL("127.0.0.1", self.imaps_port, ssl_context=client_context(self.certificate),
                                   timeout=20)
        self.assertEqual(client.login("alice", PASSWORD)[0], "OK")
        message = b"Subject: over tls\r\n\r\n" + b"x" * 200000 + b"\r\n"
        self.assertEqual(client.append("INBOX", None, None, message)[0], "OK")
        client.select("INBOX")
        status, data = client.fetch(b"*", "(BODY.PEEK[])")
        self.assertEqual(status, "OK")
        # The whole message came back through TLS (after the line the mailbox file adds).
        self.assertIn(message, data[0][1])
        client.logout()

    def test_tls_versions(self):
        for version, accepted in ((ssl.TLSVersion.TLSv1_1, False), (ssl.TLSVersion.TLSv1_2, True),
                                  (ssl.TLSVersion.TLSv1_3, True)):
            with self.subTest(version=version):
                context = client_context(self.certificate)
                context.minimum_version = context.maximum_version = version
                if version == ssl.TLSVersion.TLSv1_1:
                    context.set_ciphers("ALL:@SECLEVEL=0")
                raw = socket.create_connection(("127.0.0.1", self.imaps_port), timeout=10)
                try:
                    stream = context.wrap_socket(raw, server_hostname="127.0.0.1")
                    self.assertTrue(accepted)
                    self.assertEqual(stream.version(), version.name.replace("v1_", "v1."))
                    stream.close()
                except ssl.SSLError:
                    self.assertFalse(accepted)
                    raw.close()

    def test_openssl_s_client(self):
        if not shutil.which("openssl"):
            self.skipTest("openssl is not installed")
        script = b"a LOGIN alice %s\r\nb SELECT INBOX\r\nc LOGOUT\r\n" % PASSWORD.encode()
        for extra in (["-starttls", "imap", "-connect", "127.0.0.1:%d" % self.server.port],
                      ["-connect", "127.0.0.1:%d" % self.imaps_port]):
            with self.subTest(extra=extra[0]):
                result = subprocess.run(["openssl", "s_client", "-quiet", "-verify_return_error",
                                         "-CAfile", self.certificate, "-crlf", "-ign_eof"] + extra,
                                        input=script.replace(b"\r\n", b"\n"), capture_output=True, timeout=30)
                self.assertIn(b"a OK LOGIN completed", result.stdout, result.stderr)
                self.assertIn(b"b OK [READ-WRITE]", result.stdout)
                self.assertIn(b"c OK LOGOUT", result.stdout)

    def test_trace_shows_decrypted_commands_with_password_masked(self):
        stream = self.imaps()
        command(stream, b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a")
        command(stream, b"b SELECT INBOX\r\n", b"b")
        command(stream, b"c LOGOUT\r\n", b"c")
        deadline = time.monotonic() + 5
        while b"b SELECT INBOX" not in self.server.log_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        log = self.server.log_text()
        self.assertIn(b"b SELECT INBOX", log)
        self.assertIn(b"LOGIN xxxxxxxx", log)
        self.assertNotIn(PASSWORD.encode(), log)


class TlsHostileTest(TlsServerTest):
    # The handshake's 30 seconds last one.
    time_scale = 30

    def test_garbage_instead_of_client_hello(self):
        raw = socket.create_connection(("127.0.0.1", self.imaps_port), timeout=10)
        raw.sendall(b"a LOGIN alice secret\r\n" + bytes(range(256)) * 4)
        try:
            answer = raw.recv(4096)
        except ConnectionResetError:
            answer = b""
        # At most the library's alert; never the greeting.
        self.assertNotIn(b"* OK", answer)
        raw.close()
        self.assert_serving()

    def test_stalled_handshake_is_ended(self):
        for port, starts in ((self.imaps_port, b""), (self.server.port, b"s STARTTLS\r\n")):
            with self.subTest(port=port):
                raw = socket.create_connection(("127.0.0.1", port), timeout=10)
                if starts:
                    read_line(raw)
                    raw.sendall(starts)
                    self.assertEqual(read_line(raw), b"s OK Begin TLS negotiation now\r\n")
                began = time.monotonic()
                # A ClientHello that never ends.
                raw.sendall(b"\x16\x03\x01\x02\x00")
                self.assertEqual(raw.recv(100), b"")
                self.assertLess(time.monotonic() - began, 8)
                raw.close()
        self.assert_serving()

    def test_client_closing_inside_a_record(self):
        stream = self.imaps()
        command(stream, b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a")
        # Half of one encrypted record, then the connection ends.
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        raw = socket.create_connection(("127.0.0.1", self.imaps_port), timeout=10)
        engine = client_context(self.certificate).wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
        while True:
            try:
                engine.do_handshake()
                break
            except ssl.SSLWantReadError:
                raw.sendall(outgoing.read())
                incoming.write(raw.recv(65536))
        raw.sendall(outgoing.read())
        engine.write(b"b SELECT INBOX\r\n")
        record = outgoing.read()
        raw.sendall(record[:len(record) // 2])
        raw.close()
        # The first session and a new client are served on.
        self.assertEqual(command(stream, b"c NOOP\r\n", b"c")[-1], b"c OK NOOP completed\r\n")
        self.assert_serving()


class LoginRequiresTlsTest(TlsServerTest):
    extra = {"LoginRequiresTLS": ("REG_DWORD", "1")}

    def test_login_waits_for_tls(self):
        conn = self.server.connect()
        self.assertEqual(conn.command(b"c CAPABILITY\r\n", b"c")[0],
                         b"* CAPABILITY IMAP4 IMAP4rev1 STARTTLS LOGINDISABLED\r\n")
        self.assertEqual(conn.command(b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a"),
                         [b"a NO [PRIVACYREQUIRED] LOGIN only after STARTTLS\r\n"])
        self.assertEqual(conn.command(b"b AUTHENTICATE PLAIN\r\n", b"b")[-1][:4], b"b NO")
        conn.close()
        stream = self.starttls()
        self.assertEqual(command(stream, b"c CAPABILITY\r\n", b"c")[0], b"* CAPABILITY IMAP4 IMAP4rev1\r\n")
        self.assertEqual(command(stream, b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a")[-1][:4], b"a OK")


class IdleOverTlsTest(TlsServerTest):
    extra = {"Extensions": ("REG_DWORD", "1")}

    def test_an_idling_tls_client_hears_of_new_mail(self):
        stream = self.starttls()
        self.assertEqual(command(stream, b"a LOGIN alice %s\r\n" % PASSWORD.encode(), b"a")[-1][:4], b"a OK")
        self.assertEqual(command(stream, b"b SELECT INBOX\r\n", b"b")[-1][:4], b"b OK")
        exists = [line for line in command(stream, b"n NOOP\r\n", b"n") if line.endswith(b" EXISTS\r\n")]
        count = int(exists[-1].split()[1]) if exists else None
        stream.sendall(b"i IDLE\r\n")
        self.assertEqual(read_line(stream), b"+ idling\r\n")
        other = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=10)
        other.login("alice", PASSWORD)
        other.append("INBOX", None, None, b"Subject: pushed\r\n\r\nover tls\r\n")
        other.logout()
        stream.settimeout(5)
        line = read_line(stream)
        self.assertRegex(line, rb"^\* \d+ EXISTS\r\n$")
        if count is not None:
            self.assertEqual(int(line.split()[1]), count + 1)
        # DONE and a command in one record: the command is read from what TLS decrypted already.
        lines = command(stream, b"DONE\r\nz NOOP\r\n", b"z")
        self.assertIn(b"i OK IDLE terminated\r\n", lines)
        self.assertEqual(lines[-1], b"z OK NOOP completed\r\n")


class ExposedKeyTest(TlsServerTest):
    key_mode = 0o644

    def test_key_readable_by_others_is_refused(self):
        log = self.server.log_text()
        self.assertEqual(log.count(b"TLS is off: %s: key readable by others than its owner" % self.key.encode()), 1,
                         log[-2000:])
        with open(os.path.join(self.server.root, "eventlog", "Application.log"), "rb") as f:
            self.assertIn(b"key readable by others than its owner", f.read())
        conn = self.server.connect()
        self.assertEqual(conn.command(b"c CAPABILITY\r\n", b"c")[0], b"* CAPABILITY IMAP4 IMAP4rev1\r\n")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.imaps_port), timeout=2).close()


class NoCertificateTest(unittest.TestCase):
    def test_capability_and_starttls_as_before(self):
        with OrvexServer() as server:
            conn = server.connect()
            self.assertEqual(conn.command(b"c CAPABILITY\r\n", b"c"),
                             [b"* CAPABILITY IMAP4 IMAP4rev1\r\n", b"c OK CAPABILITY completed\r\n"])
            for state, login in (("not authenticated", b""), ("logged in", b"a LOGIN alice %s\r\n")):
                with self.subTest(state=state):
                    if login:
                        conn.command(login % PASSWORD.encode(), b"a")
                    unknown = conn.command(b"u FROBNICATE\r\n", b"u")[0]
                    self.assertEqual(conn.command(b"u STARTTLS\r\n", b"u"), [unknown])
            conn.close()


class TlsClientsTest(TlsServerTest):
    def test_mbsync(self):
        if not shutil.which("mbsync"):
            self.skipTest("mbsync is not installed")
        for kind, port in (("IMAPS", self.imaps_port), ("STARTTLS", self.server.port)):
            with self.subTest(kind=kind):
                home = tempfile.mkdtemp(prefix="orvex-mbsync-")
                self.addCleanup(shutil.rmtree, home, ignore_errors=True)
                os.makedirs(os.path.join(home, "mail"))
                config = os.path.join(home, "mbsyncrc")
                with open(config, "w") as f:
                    f.write("IMAPAccount orvex\nHost 127.0.0.1\nPort %d\nUser alice\nPass %s\n"
                            "SSLType %s\nCertificateFile %s\nAuthMechs LOGIN\n\n"
                            "IMAPStore far\nAccount orvex\n\n"
                            "MaildirStore near\nPath %s/mail/\nInbox %s/inbox\n\n"
                            "Channel box\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSyncState *\n"
                            % (port, PASSWORD, kind, self.certificate, home, home))
                result = subprocess.run(["mbsync", "-c", config, "box"], capture_output=True, text=True,
                                        timeout=60, env=dict(os.environ, HOME=home))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertTrue(os.path.isdir(os.path.join(home, "inbox", "cur")))

    def test_imapflow(self):
        modules = node_modules()
        if modules is None or not shutil.which("node"):
            self.skipTest("imapflow is not installed")
        script = """
const { ImapFlow } = require('imapflow');
const fs = require('fs');
const [port, user, pass, ca] = process.argv.slice(1);
const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };
(async () => {
    const client = new ImapFlow({ host: '127.0.0.1', port: Number(port), secure: true,
        tls: { ca: [fs.readFileSync(ca)], servername: '127.0.0.1' }, auth: { user, pass }, logger: quiet });
    await client.connect();
    const box = await client.mailboxOpen('INBOX');
    console.log(JSON.stringify({ secure: client.secureConnection, path: box.path }));
    await client.logout();
})().catch(err => { console.error(err); process.exit(1); });
"""
        result = subprocess.run(["node", "-e", script, str(self.imaps_port), "alice", PASSWORD, self.certificate],
                                capture_output=True, text=True, timeout=60, env=dict(os.environ, NODE_PATH=modules))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), {"secure": True, "path": "INBOX"})


if __name__ == "__main__":
    unittest.main()
