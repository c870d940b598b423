"""offlineimap3 copies alice's folders into a local Maildir, then carries a
message written locally and flag changes back to the server."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, maildir, message, set_maildir_flags  # noqa: E402
from test_clients_mbsync import CHANGING  # noqa: E402


class OfflineimapTest(ClientTest):
    program = "offlineimap"
    # offlineimap compares flag names with their case: it needs the RFC spelling.
    settings = {"FlagSpelling": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("in1"), message("in2")],
                 "work": [message("w1", body="work body")]}

    def sync(self):
        config = os.path.join(self.home, "offlineimaprc")
        with open(config, "w") as f:
            f.write("[general]\naccounts = orvex\nmetadata = %s/meta\n\n"
                    "[Account orvex]\nlocalrepository = near\nremoterepository = far\n\n"
                    "[Repository near]\ntype = Maildir\nlocalfolders = %s/maildir\nsep = /\n\n"
                    "[Repository far]\ntype = IMAP\nremotehost = 127.0.0.1\nremoteport = %d\n"
                    "remoteuser = alice\nremotepass = %s\nssl = no\nstarttls = no\n"
                    "holdconnectionopen = no\nmaxconnections = 1\n"
                    % (self.home, self.home, self.proxy.port, PASSWORD))
        result = self.run_client(["offlineimap", "-c", config, "-o", "-u", "basic"], timeout=120)
        self.assert_client_ok(result)
        # offlineimap reports a folder it could not sync in its output but still ends with 0.
        self.assertNotIn("ERROR", result.stdout + result.stderr,
                         "%s\n--- conversation ---\n%s" % (result.stderr[-3000:], self.proxy.transcript()))

    def near(self, folder):
        return {subject: flags for subject, (_, flags) in
                maildir(os.path.join(self.home, "maildir", folder)).items()}

    def test_sync_into_a_maildir_and_back(self):
        self.sync()
        self.assertEqual(self.near("INBOX"), {"in1": "", "in2": ""})
        self.assertEqual(self.near("work"), {"w1": ""})

        # A message written into the local work folder goes up, whole.
        with open(os.path.join(self.home, "maildir", "work", "new", "1.local"), "wb") as f:
            f.write(b"From: me@example.com\r\nSubject: w2\r\n\r\nwritten offline\r\n")
        self.sync()
        self.assertEqual(self.server_state("work"), [("w1", []), ("w2", [])])
        client = self.imap()
        client.select("work", readonly=True)
        status, data = client.fetch("2", "(BODY.PEEK[TEXT])")
        self.assertEqual(data[0][1], b"written offline\r\n\r\n")
        # The local copy now carries the UID the server gave the message: a further sync
        # neither copies it down again nor uploads it twice.
        self.sync()
        self.assertEqual(self.near("work"), {"w1": "", "w2": ""})
        self.assertEqual(len(self.server_state("work")), 2)

    def test_deletions_both_ways_then_nothing_to_do(self):
        self.sync()
        os.remove(maildir(os.path.join(self.home, "maildir", "INBOX"))["in1"][0])
        client = self.imap()
        client.select("work")
        client.store("1", "+FLAGS", "(\\Deleted)")
        client.expunge()
        client.close()
        self.sync()
        self.assertEqual(self.near("INBOX"), {"in2": ""})
        self.assertEqual(self.near("work"), {})
        self.assertEqual(self.server_state("INBOX"), [("in2", [])])
        with self.proxy.lock:
            self.proxy.records.clear()
        self.sync()
        self.assertEqual([line for line in self.proxy.client_lines() if CHANGING.match(line)], [])
        self.assertEqual(self.near("INBOX"), {"in2": ""})
        self.assertEqual(self.server_state("INBOX"), [("in2", [])])

    def test_flags_both_ways(self):
        client = self.imap()
        client.select("INBOX")
        client.store("2", "+FLAGS", "(\\Seen)")
        client.close()
        self.sync()
        self.assertEqual(self.near("INBOX"), {"in1": "", "in2": "S"})
        set_maildir_flags(maildir(os.path.join(self.home, "maildir", "INBOX"))["in1"][0], "FS")
        self.sync()
        self.assertEqual(self.server_state("INBOX"),
                         [("in1", ["\\flagged", "\\seen"]), ("in2", ["\\seen"])])
        self.sync()
        self.assertEqual(self.near("INBOX"), {"in1": "FS", "in2": "S"})
