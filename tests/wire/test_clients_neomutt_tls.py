"""neomutt over TLS, in tmux: imaps:// to the IMAPS port and imap:// with
STARTTLS, the server's self-signed certificate trusted through neomutt's
certificate_file; the index shows alice's INBOX. The server lets nobody log in
before TLS, so an index on the screen means the session was encrypted."""

import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, message  # noqa: E402
from orvex_fixture import free_port  # noqa: E402
from test_clients_neomutt import NeomuttScreen  # noqa: E402
from test_tls import make_certificate  # noqa: E402

SUBJECTS = ("first secret", "second secret", "third secret")


class NeomuttTlsTest(NeomuttScreen, ClientTest):
    program = "neomutt"
    mailboxes = {"INBOX": [message(subject) for subject in SUBJECTS]}

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="orvex-neomutt-tls-")
        cls.certificate, key = make_certificate(cls.directory)
        cls.imaps_port = free_port()
        cls.settings = {"TLSCertificateFile": ("REG_SZ", cls.certificate),
                        "TLSKeyFile": ("REG_SZ", key),
                        "IMAPSPort": ("REG_DWORD", str(cls.imaps_port)),
                        "LoginRequiresTLS": ("REG_DWORD", "1")}
        try:
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.directory, ignore_errors=True)
            raise
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.imaps_port), timeout=2).close()
                break
            except OSError:
                time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.directory, ignore_errors=True)

    def test_index_over_imaps_and_starttls(self):
        # The proxy stands in front of the plain port only: the STARTTLS
        # conversation shows up to the upgrade.
        for name, folder, starttls in (
                ("imaps", "imaps://alice@127.0.0.1:%d/" % self.imaps_port, "no"),
                ("starttls", "imap://alice@127.0.0.1:%d/" % self.proxy.port, "yes")):
            with self.subTest(name):
                with self.proxy.lock:
                    self.proxy.records.clear()
                trusted = os.path.join(self.home, name + "-certificates")
                shutil.copyfile(self.certificate, trusted)
                config = os.path.join(self.home, name + ".muttrc")
                with open(config, "w") as f:
                    f.write('set folder="%s"\nset spoolfile="+INBOX"\n'
                            'set imap_user="alice"\nset imap_pass="%s"\n'
                            'set certificate_file="%s"\nset ssl_force_tls=yes\n'
                            'set ssl_starttls=%s\nset imap_check_subscribed=no\n'
                            'set imap_idle=no\nset header_cache=""\nset message_cachedir=""\n'
                            'set sort=mailbox-order\nset use_threads=no\nset mark_old=no\n'
                            'set quit=yes\nset move=no\nset wait_key=no\nset record=""\n'
                            'set help=no\nset beep=no\nset timeout=30\nset mail_check=30\n'
                            'set index_format="%%4C %%Z %%s"\n'
                            % (folder, PASSWORD, trusted, starttls))
                self.start_neomutt(config, name + ".tmux")
                screen = self.wait_for(SUBJECTS[-1])
                for subject in SUBJECTS:
                    self.assertIn(subject, screen)
                self.keys("q")
                deadline = time.monotonic() + 20
                while self.tmux("has-session").returncode == 0 and time.monotonic() < deadline:
                    time.sleep(0.1)
                if starttls == "yes":
                    lines = self.proxy.client_lines()
                    self.assertTrue(any(line.endswith(b" STARTTLS") for line in lines),
                                    self.proxy.transcript())
                    self.assertFalse(any(b"LOGIN" in line or b"AUTHENTICATE" in line
                                         for line in lines), self.proxy.transcript())
