"""neomutt with imap_idle set, in tmux with the Extensions switch on: mail
delivered from outside appears in the index with no key pressed, well before
its own mail check would look."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import deliver_under_lock  # noqa: E402
from clients_support import PASSWORD, message  # noqa: E402
import test_clients_neomutt  # noqa: E402


class NeomuttIdleTest(test_clients_neomutt.NeomuttTest):
    settings = {"Extensions": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("first note")]}

    # The parent's test runs in its own module.
    test_read_flag_and_delete = None

    def deliver(self, data):
        deliver_under_lock(os.path.join(self.alice, "main.mbx"), data)

    def idled(self):
        return any(line.upper().endswith(b" IDLE") for line in self.proxy.client_lines())

    def test_delivery_shows_without_a_key(self):
        config = os.path.join(self.home, "muttrc")
        with open(config, "w") as f:
            # The mail check is minutes away: only IDLE can bring the new mail in
            # sooner. neomutt reads what came while idling at each key timeout.
            f.write('set folder="imap://alice@127.0.0.1:%d/"\nset spoolfile="+INBOX"\n'
                    'set imap_user="alice"\nset imap_pass="%s"\n'
                    'set ssl_starttls=no\nset ssl_force_tls=no\nset imap_check_subscribed=no\n'
                    'set imap_idle=yes\nset imap_keepalive=300\nset header_cache=""\n'
                    'set message_cachedir=""\nset sort=mailbox-order\nset use_threads=no\n'
                    'set help=no\nset beep=no\nset timeout=1\nset mail_check=300\n'
                    'set index_format="%%4C %%Z %%s"\n'
                    % (self.proxy.port, PASSWORD))
        self.socket = os.path.join(self.home, "tmux")
        started = self.tmux("new-session", "-d", "-x", "120", "-y", "30",
                            "env", "HOME=" + self.home, "TERM=screen",
                            "neomutt", "-n", "-F", config)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(self.tmux, "kill-server")
        self.wait_for("first note")
        # Wait until it idles before delivering.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not self.idled():
            time.sleep(0.1)
        self.assertTrue(self.idled(), self.proxy.transcript())

        delivered = time.monotonic()
        self.deliver(message("pushed note"))
        self.wait_for("pushed note", seconds=10)
        self.assertLess(time.monotonic() - delivered, 10)
        # It was told while idling, not by asking.
        self.assertEqual(self.asked_before_told(), b"IDLE", self.proxy.transcript())

    def asked_before_told(self):
        """The word of the last command sent before the server told of the
        second message."""
        last = b""
        with self.proxy.lock:
            for _, side, chunk in self.proxy.records:
                if side == "C":
                    lines = [line for line in chunk.split(b"\r\n") if line]
                    if lines:
                        words = lines[-1].split(b" ")
                        last = (words[1] if len(words) > 1 else words[0]).upper()
                elif b"* 2 EXISTS" in chunk:
                    return last
        return None


if __name__ == "__main__":
    unittest.main()
