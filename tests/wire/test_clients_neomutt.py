"""neomutt, driven in tmux as a person would (keys typed with send-keys, the
screen read with capture-pane), opens alice's INBOX, reads a message, flags one
and deletes one; the server keeps what was done."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, message  # noqa: E402


class NeomuttScreen:
    """neomutt in a tmux session of its own: keys in, the screen out."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("tmux"):
            raise unittest.SkipTest("tmux is not installed")
        super().setUpClass()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              timeout=20, env=dict(os.environ, HOME=self.home))

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def wait_for(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.1)
        self.fail("%r never appeared; the screen:\n%s\n--- conversation ---\n%s"
                  % (text, self.screen(), self.proxy.transcript()))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def start_neomutt(self, config, name="tmux"):
        """Starts neomutt on a config file in a fresh tmux server, killed at cleanup."""
        self.socket = os.path.join(self.home, name)
        started = self.tmux("new-session", "-d", "-x", "120", "-y", "30",
                            "env", "HOME=" + self.home, "TERM=screen",
                            "neomutt", "-n", "-F", config)
        self.assertEqual(started.returncode, 0, started.stderr)
        socket = self.socket
        self.addCleanup(lambda: subprocess.run(["tmux", "-S", socket, "kill-server"],
                                               capture_output=True, timeout=20))


class NeomuttTest(NeomuttScreen, ClientTest):
    program = "neomutt"
    mailboxes = {"INBOX": [message("first note", body="The body of the first note"),
                           message("second note"), message("third note"),
                           message("fourth note", status="R")]}

    def test_read_flag_and_delete(self):
        config = os.path.join(self.home, "muttrc")
        with open(config, "w") as f:
            f.write('set folder="imap://alice@127.0.0.1:%d/"\nset spoolfile="+INBOX"\n'
                    'set imap_user="alice"\nset imap_pass="%s"\n'
                    'set ssl_starttls=no\nset ssl_force_tls=no\nset imap_check_subscribed=no\n'
                    'set imap_idle=no\nset header_cache=""\nset message_cachedir=""\n'
                    'set sort=mailbox-order\nset use_threads=no\nset mark_old=no\n'
                    'set delete=yes\nset quit=yes\nset move=no\nset wait_key=no\n'
                    'set record=""\nset help=no\nset beep=no\nset timeout=30\nset mail_check=30\n'
                    'set index_format="%%4C %%Z %%s"\n'
                    % (self.proxy.port, PASSWORD))
        self.start_neomutt(config)

        screen = self.wait_for("fourth note")
        for subject in ("first note", "second note", "third note"):
            self.assertIn(subject, screen)
        # Read the first message in the pager, then back to the index.
        self.keys("Enter")
        self.wait_for("The body of the first note")
        self.keys("i")
        self.wait_for("fourth note")
        # Flag the second, delete the third (each moves the cursor on), write the
        # changes to the server.
        self.keys("j", "F")
        self.wait_for("! second note")
        self.keys("d")
        self.wait_for("D  third note")
        self.keys("$")
        deadline = time.monotonic() + 20
        while "third note" in self.screen() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertNotIn("third note", self.screen(), self.proxy.transcript())
        self.keys("q")
        deadline = time.monotonic() + 20
        while self.tmux("has-session").returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.1)

        self.assertEqual(self.server_state("INBOX"),
                         [("first note", ["\\seen"]), ("second note", ["\\flagged"]),
                          ("fourth note", ["\\seen"])])
