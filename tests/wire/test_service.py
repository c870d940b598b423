"""IMAPHOST as a service: started from a prompt it ends at once; installed, it
runs under the service manager, answers its controls and serves IMAP."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import BIN, GLOBAL_KEY, SERVICE_KEY, free_port  # noqa: E402

GREETING = b"* OK IMAP4 Server (Orvex 4.0)\r\n"
CREATE_FAILED = "The service could not be created. It may be installed already."  # text 2:10215
IMAPHOST = os.path.join(BIN, "IMAPHOST")


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvex-service-")
        env = {k: v for k, v in os.environ.items()
               if k not in ("INVOCATION_ID", "NOTIFY_SOCKET", "ORVEX_SERVICE")}
        self.env = dict(env, ORVEX_ROOT=self.root)
        top = os.path.join(self.root, "mail")
        os.makedirs(os.path.join(top, "spool"))
        self.port = free_port()
        self.orvexctl("reg", "set", SERVICE_KEY, "Port", "REG_DWORD", str(self.port))
        self.orvexctl("reg", "set", GLOBAL_KEY, "TopDir", "REG_SZ", top)
        self.addCleanup(self.cleanup)

    def cleanup(self):
        # Whatever still runs under this root is ended before the root goes.
        status = self.orvexctl("service", "query", "IMAPHOST", check=False)
        pid = self.pid_of(status.stdout)
        if pid:
            self.orvexctl("service", "stop", "IMAPHOST", check=False)
            for _ in range(200):
                if not os.path.exists("/proc/%d" % pid):
                    break
                time.sleep(0.02)
            else:
                os.kill(pid, 9)
        shutil.rmtree(self.root, ignore_errors=True)

    def run_program(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(args), result.stderr))
        return result

    def orvexctl(self, *args, check=True):
        return self.run_program(os.path.join(BIN, "orvexctl"), *args, check=check)

    @staticmethod
    def pid_of(query_output):
        for line in query_output.splitlines():
            if line.startswith("pid: "):
                return int(line[5:])
        return 0

    def wait_for_state(self, state):
        for _ in range(500):
            out = self.orvexctl("service", "query", "IMAPHOST").stdout
            if "state: %s" % state in out.splitlines():
                return out
            time.sleep(0.02)
        self.fail("IMAPHOST never reached %s: %s" % (state, out))

    def greeting(self):
        deadline = time.monotonic() + 20
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as conn:
                    return conn.recv(100)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def test_started_from_a_prompt_it_ends_at_once(self):
        started = time.monotonic()
        result = self.run_program(IMAPHOST, check=False)
        self.assertLess(time.monotonic() - started, 5)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("1063", result.stderr)
        # Nothing was installed or started.
        query = self.orvexctl("service", "query", "IMAPHOST", check=False)
        self.assertNotEqual(query.returncode, 0)
        self.assertIn("no such service", query.stderr)

    def test_installed_service_runs_pauses_and_serves(self):
        quiet = self.run_program(IMAPHOST, "-installquiet")
        self.assertEqual(quiet.stderr, "")  # no confirmation box
        running = self.wait_for_state("RUNNING")
        pid = self.pid_of(running)
        self.assertGreater(pid, 0)
        self.assertEqual(self.greeting(), GREETING)

        again = self.run_program(IMAPHOST, "-install", check=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn(CREATE_FAILED, again.stderr)

        # Pausing freezes only the status window: connections are still served.
        self.assertIn("PAUSED", self.orvexctl("service", "pause", "IMAPHOST").stdout)
        self.assertEqual(self.greeting(), GREETING)
        self.assertIn("PAUSED", self.orvexctl("service", "pause", "IMAPHOST").stdout)
        self.assertIn("RUNNING", self.orvexctl("service", "continue", "IMAPHOST").stdout)
        self.assertIn("STOPPED", self.orvexctl("service", "stop", "IMAPHOST").stdout)
        for _ in range(200):
            if not os.path.exists("/proc/%d" % pid):
                break
            time.sleep(0.02)
        self.assertFalse(os.path.exists("/proc/%d" % pid), "IMAPHOST still runs after STOPPED")

    def test_remove_while_running_marks_it_and_it_goes_at_stop(self):
        self.run_program(IMAPHOST, "-installquiet")
        pid = self.pid_of(self.wait_for_state("RUNNING"))
        removed = self.run_program(IMAPHOST, "-remove")
        self.assertIn("The service was removed.", removed.stderr)  # text 2:11607
        # Marked, not stopped: it still serves, and the name is held until it ends.
        self.assertEqual(self.greeting(), GREETING)
        again = self.run_program(IMAPHOST, "-install", check=False)
        self.assertIn(CREATE_FAILED, again.stderr)
        # It can still be queried and stopped, and goes once stopped.
        query = self.orvexctl("service", "query", "IMAPHOST", check=False)
        self.assertEqual(query.returncode, 0, query.stderr)
        self.assertIn("state: RUNNING", query.stdout.splitlines())
        self.assertEqual(self.pid_of(query.stdout), pid)
        stop = self.orvexctl("service", "stop", "IMAPHOST", check=False)
        self.assertEqual(stop.returncode, 0, stop.stderr)
        self.assertIn("STOPPED", stop.stdout)
        for _ in range(250):
            if not os.path.exists("/proc/%d" % pid):
                break
            time.sleep(0.02)
        self.assertFalse(os.path.exists("/proc/%d" % pid), "IMAPHOST still runs after its stop")
        query = self.orvexctl("service", "query", "IMAPHOST", check=False)
        self.assertIn("no such service", query.stderr)
        reg = self.orvexctl("reg", "get", r"HKLM\SYSTEM\CurrentControlSet\Services\IMAPHOST",
                            "ImagePath", check=False)
        self.assertNotEqual(reg.returncode, 0)

    def test_run_in_the_foreground_until_interrupted(self):
        self.orvexctl("service", "create", "IMAPHOST", IMAPHOST, "Orvex IMAP4 Server")
        run = subprocess.Popen([os.path.join(BIN, "orvexctl"), "service", "run", "IMAPHOST"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.wait_for_state("RUNNING")
            self.assertEqual(self.greeting(), GREETING)
            self.assertIsNone(run.poll())
            run.send_signal(2)  # Ctrl-C is the stop control
            self.assertEqual(run.wait(timeout=20), 0, run.stderr.read())
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        self.assertIn("STOPPED", self.orvexctl("service", "query", "IMAPHOST").stdout)

    def test_under_systemd_it_notifies_and_stops_on_sigterm(self):
        notify_path = os.path.join(self.root, "notify")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(20)
        self.addCleanup(notify.close)
        env = dict(self.env, NOTIFY_SOCKET=notify_path, INVOCATION_ID="0123456789abcdef")
        server = subprocess.Popen([IMAPHOST], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            messages = []
            while not any(b"READY=1" in m for m in messages):
                messages.append(notify.recv(512))
            self.assertEqual(self.greeting(), GREETING)
            server.send_signal(15)
            while not any(b"STOPPING=1" in m for m in messages):
                messages.append(notify.recv(512))
            self.assertEqual(server.wait(timeout=20), 0, server.stderr.read())
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        self.assertIn(b"MAINPID=%d" % server.pid, b"\n".join(messages))


if __name__ == "__main__":
    unittest.main()
