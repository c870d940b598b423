"""IMAPHOST's status window as an administrator sees it from a shell: its
counters and trace mark through orvexctl, its menu commands, PAUSE and
CONTINUE with clients connected, closing it, and STOP with idle clients."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import BIN, GLOBAL_KEY, SERVICE_KEY, RawClient, free_port  # noqa: E402

IMAPHOST = os.path.join(BIN, "IMAPHOST")
HOST = "status.example"
USER, PASSWORD = "erin", "erin-secret-5"
TOGGLE_TRACE, CLOSE_WINDOW = "10661", "10657"


class StatusWindowTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-status-")
        env = {k: v for k, v in os.environ.items()
               if k not in ("INVOCATION_ID", "NOTIFY_SOCKET", "ORVEX_SERVICE")}
        self.env = dict(env, ORVEX_ROOT=self.root)
        top = os.path.join(self.root, "mail")
        os.makedirs(os.path.join(top, "spool"))
        self.port = free_port()
        self.orvexctl("reg", "set", SERVICE_KEY, "Port", "REG_DWORD", str(self.port))
        self.orvexctl("reg", "set", GLOBAL_KEY, "TopDir", "REG_SZ", top)
        self.orvexctl("host", "add", HOST, "--address", "127.0.0.1", "--topdir", top)
        self.orvexctl("user", "add", USER, "--host", HOST, stdin=PASSWORD + "\n")
        self.clients = []
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for client in self.clients:
            client.close()
        pid = self.server_pid()
        if pid:
            self.orvexctl("service", "stop", "IMAPHOST", check=False)
            if not self.wait_until(lambda: not os.path.exists("/proc/%d" % pid), 5):
                os.kill(pid, 9)
        shutil.rmtree(self.root, ignore_errors=True)

    def orvexctl(self, *args, check=True, stdin=None):
        result = subprocess.run([os.path.join(BIN, "orvexctl"), *args], env=self.env,
                                input=stdin, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError("orvexctl %s: %s" % (" ".join(args), result.stderr))
        return result

    @staticmethod
    def facts(output):
        """orvexctl's "name: value" lines as a dict."""
        return dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)

    @staticmethod
    def wait_until(condition, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

    def query(self):
        return self.facts(self.orvexctl("service", "query", "IMAPHOST", check=False).stdout)

    def server_pid(self):
        return int(self.query().get("pid", "0"))

    def show(self):
        """The status window's facts, or None while no window answers."""
        result = self.orvexctl("window", "show", "IMAPHOST", check=False)
        return self.facts(result.stdout) if result.returncode == 0 else None

    def wait_for_show(self, **wanted):
        """Waits until the window shows every wanted fact; returns what it showed last."""
        seen = {}

        def matches():
            seen.update(self.show() or {})
            return all(seen.get(name) == value for name, value in wanted.items())
        self.assertTrue(self.wait_until(matches), "window shows %r, not %r" % (seen, wanted))
        return seen

    def install(self):
        """Installs and starts IMAPHOST; returns its pid once its window shows."""
        self.orvexctl("service", "create", "IMAPHOST", IMAPHOST, "Orvex IMAP4 Server")
        self.assertEqual(self.facts(self.orvexctl("service", "start", "IMAPHOST").stdout)["state"],
                         "RUNNING")
        self.wait_for_show(total="0", current="0")
        return self.server_pid()

    def client(self):
        # The listener thread may still be on its way to listening; a refused
        # attempt is no connection and counts nowhere.
        deadline = time.monotonic() + 10
        while True:
            try:
                client = RawClient(self.port)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.clients.append(client)
        self.assertTrue(client.read_line().startswith(b"* OK"))
        return client

    def login(self, client, tag):
        lines = client.command(b"%s LOGIN %s \"%s\"\r\n" % (tag, USER.encode(), PASSWORD.encode()),
                               tag)
        self.assertTrue(lines[-1].startswith(tag + b" OK"), lines)

    def noop(self, client, tag):
        self.assertTrue(client.command(tag + b" NOOP\r\n", tag)[-1].startswith(tag + b" OK"))

    def refuses_connections(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                return False
        except OSError:
            return True

    def test_pause_freezes_only_the_window(self):
        self.install()
        across = self.client()
        self.noop(across, b"a1")
        self.assertEqual(self.facts(self.orvexctl("service", "pause", "IMAPHOST").stdout)["state"],
                         "PAUSED")

        # The client connected before the pause and a new one are both served.
        self.login(across, b"a2")
        fresh = self.client()
        self.noop(fresh, b"b1")
        # The window's texts are still read while its thread is frozen, and
        # the connection threads keep its counters current.
        shown = self.wait_for_show(total="2", current="2", trace="off")
        self.assertEqual(self.query()["status"], "2 connections, 2 open")
        # A menu command waits for the window's thread.
        self.assertIn("posted", self.orvexctl("window", "command", "IMAPHOST", TOGGLE_TRACE).stdout)
        time.sleep(0.3)
        self.assertEqual(self.show()["trace"], "off")
        self.noop(across, b"a3")

        self.assertEqual(
            self.facts(self.orvexctl("service", "continue", "IMAPHOST").stdout)["state"], "RUNNING")
        self.wait_for_show(trace="on")
        self.noop(across, b"a4")
        self.assertTrue(across.command(b"a5 LOGOUT\r\n", b"a5")[-1].startswith(b"a5 OK"))
        self.assertEqual(shown["status"], os.path.realpath(IMAPHOST))

    def test_closing_the_window_stops_the_listener_but_not_the_service(self):
        self.install()
        open_client = self.client()
        self.login(open_client, b"a1")
        self.orvexctl("window", "command", "IMAPHOST", CLOSE_WINDOW)
        self.assertTrue(self.wait_until(self.refuses_connections), "still accepts connections")
        self.assertEqual(self.query()["state"], "RUNNING")
        # The window is gone; the open connection goes on until it ends.
        self.assertTrue(self.wait_until(lambda: self.show() is None), "the window still shows")
        gone = self.orvexctl("window", "show", "IMAPHOST", check=False)
        self.assertIn("no window", gone.stderr)
        self.noop(open_client, b"a2")
        self.assertTrue(open_client.command(b"a3 LOGOUT\r\n", b"a3")[-1].startswith(b"a3 OK"))
        # (The listener's own wake-up call counts among the connections made.)
        self.assertTrue(self.wait_until(lambda: self.query().get("status", "").endswith(" 0 open")))
        stopped = self.facts(self.orvexctl("service", "stop", "IMAPHOST").stdout)
        self.assertEqual(stopped["state"], "STOPPED")
        self.assertNotIn("status", stopped)  # a stopped service says nothing of its work

    def test_stop_ends_the_process_with_idle_connections_open(self):
        pid = self.install()
        idle = [self.client() for _ in range(3)]
        self.login(idle[0], b"a1")
        started = time.monotonic()
        self.assertEqual(self.facts(self.orvexctl("service", "stop", "IMAPHOST").stdout)["state"],
                         "STOPPED")
        self.assertTrue(self.wait_until(lambda: not os.path.exists("/proc/%d" % pid), 5),
                        "IMAPHOST still runs")
        self.assertLess(time.monotonic() - started, 5)
        for client in idle:
            try:
                self.assertEqual(client.read_to_end(), b"")
            except ConnectionResetError:
                pass

    def test_counters_match_the_connections_made_and_open(self):
        self.install()
        self.assertEqual(self.query()["status"], "0 connections, 0 open")
        first, second, third = self.client(), self.client(), self.client()
        self.wait_for_show(total="3", current="3")
        self.assertTrue(second.command(b"b1 LOGOUT\r\n", b"b1")[-1].startswith(b"b1 OK"))
        third.close()  # without a goodbye
        self.wait_for_show(total="3", current="1")
        fourth = self.client()
        self.wait_for_show(total="4", current="2")
        self.assertEqual(self.query()["status"], "4 connections, 2 open")
        # The refresh command shows the same values.
        self.orvexctl("window", "command", "IMAPHOST", "1010")
        self.wait_for_show(total="4", current="2")
        first.close()
        fourth.close()
        self.wait_for_show(total="4", current="0")

    def test_under_systemd_the_counters_are_the_units_status_line(self):
        notify_path = os.path.join(self.root, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(20)
        self.addCleanup(notify.close)
        env = dict(self.env, NOTIFY_SOCKET=notify_path, INVOCATION_ID="0123456789abcdef")
        server = subprocess.Popen([IMAPHOST], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        try:
            messages = []

            def until(text):
                while not any(text in m for m in messages):
                    messages.append(notify.recv(512))
            until(b"STATUS=Running: 0 connections, 0 open")
            self.client()
            until(b"STATUS=Running: 1 connections, 1 open")
            server.send_signal(15)
            self.assertEqual(server.wait(timeout=20), 0, server.stderr.read())
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()


if __name__ == "__main__":
    unittest.main()
