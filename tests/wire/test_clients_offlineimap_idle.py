"""offlineimap3 idling in INBOX with the Extensions switch on: mail delivered
from outside reaches its local Maildir within seconds, with no refresh
interval waited out."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import deliver_under_lock  # noqa: E402
from clients_support import PASSWORD, ClientTest, maildir, message  # noqa: E402


class OfflineimapIdleTest(ClientTest):
    program = "offlineimap"
    settings = {"FlagSpelling": ("REG_DWORD", "1"), "Extensions": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("in1")]}

    def deliver(self, data):
        deliver_under_lock(os.path.join(self.alice, "main.mbx"), data)

    def near(self):
        try:
            return set(maildir(os.path.join(self.home, "maildir", "INBOX")))
        except FileNotFoundError:
            return set()

    def wait_near(self, subjects, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.near() != subjects:
            if self.client.poll() is not None:
                break
            time.sleep(0.1)
        return self.near()

    def test_idle_brings_a_delivery_down_at_once(self):
        config = os.path.join(self.home, "offlineimaprc")
        with open(config, "w") as f:
            # A refresh every 10 minutes: only IDLE can bring the mail sooner.
            f.write("[general]\naccounts = orvex\nmetadata = %s/meta\n\n"
                    "[Account orvex]\nlocalrepository = near\nremoterepository = far\n"
                    "autorefresh = 10\nquick = 0\n\n"
                    "[Repository near]\ntype = Maildir\nlocalfolders = %s/maildir\nsep = /\n\n"
                    "[Repository far]\ntype = IMAP\nremotehost = 127.0.0.1\nremoteport = %d\n"
                    "remoteuser = alice\nremotepass = %s\nssl = no\nstarttls = no\n"
                    "holdconnectionopen = yes\nkeepalive = 60\nidlefolders = ['INBOX']\n"
                    "folderfilter = lambda name: name == 'INBOX'\nmaxconnections = 2\n"
                    % (self.home, self.home, self.proxy.port, PASSWORD))
        self.client = subprocess.Popen(["offlineimap", "-c", config, "-u", "basic"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       env=dict(os.environ, HOME=self.home), start_new_session=True)
        self.addCleanup(self.stop)
        self.assertEqual(self.wait_near({"in1"}, 60), {"in1"}, self.output())
        # Wait until it idles before delivering.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(
                line.upper().endswith(b" IDLE") for line in self.proxy.client_lines()):
            time.sleep(0.1)
        time.sleep(0.5)

        delivered = time.monotonic()
        self.deliver(message("pushed"))
        self.assertEqual(self.wait_near({"in1", "pushed"}, 10), {"in1", "pushed"}, self.output())
        self.assertLess(time.monotonic() - delivered, 10)

    def stop(self):
        if self.client.poll() is None:
            # SIGTERM (like Ctrl-C) makes offlineimap end its syncs and log out.
            os.killpg(self.client.pid, signal.SIGTERM)
            try:
                self.client.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.client.pid, signal.SIGKILL)
                self.client.wait()
        self.client.stdout.close()

    def output(self):
        if self.client.poll() is None:
            return "offlineimap still running\n--- conversation ---\n" + self.proxy.transcript()
        return self.client.stdout.read().decode(errors="replace")[-3000:] + \
            "\n--- conversation ---\n" + self.proxy.transcript()


if __name__ == "__main__":
    unittest.main()
