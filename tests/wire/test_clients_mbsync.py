"""isync's mbsync keeps a local Maildir tree and alice's account with several
folders in step: the first sync copies everything down, the second carries new
messages, flag changes and a deletion both ways, the third finds nothing to do."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, maildir, message, set_maildir_flags  # noqa: E402

FOLDERS = {"INBOX": "inbox", "work": "mail/work", "lists/dev": "mail/lists/dev"}
# The commands that change a mailbox on the server.
CHANGING = re.compile(rb"^\S+ (UID STORE|STORE|APPEND|EXPUNGE|CREATE|DELETE|RENAME|COPY|UID COPY)\b",
                      re.IGNORECASE)


class MbsyncTest(ClientTest):
    program = "mbsync"
    mailboxes = {"INBOX": [message("in1"), message("in2", status="R"), message("in3")],
                 "work": [message("w1")],
                 "lists/dev": [message("d1"), message("d2")]}

    def sync(self):
        config = os.path.join(self.home, "mbsyncrc")
        os.makedirs(os.path.join(self.home, "mail"), exist_ok=True)
        with open(config, "w") as f:
            f.write("IMAPAccount orvex\nHost 127.0.0.1\nPort %d\nUser alice\nPass %s\n"
                    "SSLType None\nAuthMechs LOGIN\n\n"
                    "IMAPStore far\nAccount orvex\n\n"
                    "MaildirStore near\nPath %s/mail/\nInbox %s/inbox\nSubFolders Verbatim\n\n"
                    "Channel box\nFar :far:\nNear :near:\nPatterns *\nCreate Both\n"
                    "Expunge Both\nSyncState *\n"
                    % (self.proxy.port, PASSWORD, self.home, self.home))
        with self.proxy.lock:
            self.proxy.records.clear()
        result = self.run_client(["mbsync", "-c", config, "box"])
        self.assert_client_ok(result)
        return self.proxy.client_lines()

    def near(self, folder):
        return {subject: flags for subject, (_, flags) in
                maildir(os.path.join(self.home, FOLDERS[folder])).items()}

    def near_file(self, folder, subject):
        return maildir(os.path.join(self.home, FOLDERS[folder]))[subject][0]

    def far(self, folder):
        return {subject: "".join(sorted(f[1].upper() for f in flags))
                for subject, flags in self.server_state(folder)}

    def test_two_way_sync_then_nothing_to_do(self):
        # The server lists indexed mailboxes only; index them as delivery would have.
        for folder in FOLDERS:
            self.far(folder)
        self.sync()
        self.assertEqual({folder: self.near(folder) for folder in FOLDERS},
                         {"INBOX": {"in1": "", "in2": "S", "in3": ""}, "work": {"w1": ""},
                          "lists/dev": {"d1": "", "d2": ""}})

        # On the server: new mail in work, in1 flagged, in2 marked unread.
        client = self.imap()
        client.append("work", None, None, b"Subject: w2\r\n\r\nfar side\r\n")
        client.select("INBOX")
        client.store("1", "+FLAGS", "(\\Flagged)")
        client.store("2", "-FLAGS", "(\\Seen)")
        client.close()
        # Locally: a new message in lists/dev, in3 read and answered, d1 deleted.
        with open(os.path.join(self.home, FOLDERS["lists/dev"], "new", "1.local"), "wb") as f:
            f.write(b"From: me@example.com\nSubject: d3\n\nnear side\n")
        set_maildir_flags(self.near_file("INBOX", "in3"), "RS")
        os.remove(self.near_file("lists/dev", "d1"))

        self.sync()
        expected_far = {"INBOX": {"in1": "F", "in2": "", "in3": "AS"},
                        "work": {"w1": "", "w2": ""},
                        "lists/dev": {"d2": "", "d3": ""}}
        expected_near = {"INBOX": {"in1": "F", "in2": "", "in3": "RS"},
                         "work": {"w1": "", "w2": ""},
                         "lists/dev": {"d2": "", "d3": ""}}
        self.assertEqual({folder: self.far(folder) for folder in FOLDERS}, expected_far)
        self.assertEqual({folder: self.near(folder) for folder in FOLDERS}, expected_near)
        # The deletion was expunged, not only flagged.
        with open(os.path.join(self.alice, "lists", "dev.mbx"), "rb") as f:
            self.assertNotIn(b"Subject: d1\r\n", f.read())

        sent = self.sync()
        self.assertEqual([line for line in sent if CHANGING.match(line)], [])
        self.assertEqual({folder: self.far(folder) for folder in FOLDERS}, expected_far)
        self.assertEqual({folder: self.near(folder) for folder in FOLDERS}, expected_near)
