"""isync's mbsync keeps a local Maildir tree and alice's account with several
folders in step: the first sync copies everything down, the next carries new
messages, flag changes and a deletion, and a further one finds nothing to do."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, maildir, message, set_maildir_flags  # noqa: E402

FOLDERS = {"INBOX": "inbox", "work": "mail/work", "lists/dev": "mail/lists/dev"}
# The commands that change a mailbox on the server.
CHANGING = re.compile(rb"^\S+ (UID STORE|STORE|APPEND|EXPUNGE|CREATE|DELETE|RENAME|COPY|UID COPY|UID EXPUNGE|MOVE|UID MOVE)\b",
                      re.IGNORECASE)


def mbsync_finds_uploads():
    try:
        version = subprocess.run(["mbsync", "--version"], capture_output=True, text=True).stdout
    except OSError:
        return False
    found = re.search(r"(\d+)\.(\d+)", version)
    return bool(found) and (int(found.group(1)), int(found.group(2))) >= (1, 5)


class MbsyncTest(ClientTest):
    program = "mbsync"
    # mbsync compares flag names with their case: it needs the RFC spelling.
    settings = {"FlagSpelling": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("in1"), message("in2"), message("in3")],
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

    def first_sync(self):
        self.sync()
        self.assertEqual({folder: self.near(folder) for folder in FOLDERS},
                         {"INBOX": {"in1": "", "in2": "", "in3": ""}, "work": {"w1": ""},
                          "lists/dev": {"d1": "", "d2": ""}})

    def assert_both(self, expected):
        self.assertEqual({folder: self.far(folder) for folder in FOLDERS}, expected)
        self.assertEqual({folder: self.near(folder) for folder in FOLDERS}, expected)

    def test_new_mail_and_deletions_both_ways_then_nothing_to_do(self):
        self.first_sync()
        client = self.imap()
        client.append("work", None, None, b"Subject: w2\r\n\r\nfar side\r\n")
        # A deletion on each side.
        client.select("INBOX")
        client.store("2", "+FLAGS", "(\\Deleted)")
        client.expunge()
        client.close()
        os.remove(self.near_file("lists/dev", "d1"))
        self.sync()
        expected = {"INBOX": {"in1": "", "in3": ""}, "work": {"w1": "", "w2": ""},
                    "lists/dev": {"d2": ""}}
        self.assert_both(expected)
        # The deletion was expunged, not only flagged.
        with open(os.path.join(self.alice, "lists", "dev.mbx"), "rb") as f:
            self.assertNotIn(b"Subject: d1\r\n", f.read())
        self.assertEqual([line for line in self.sync() if CHANGING.match(line)], [])
        self.assert_both(expected)

    # Without UIDPLUS, mbsync finds an uploaded message by its X-TUID header. isync 1.4
    # reads that FETCH reply for "extraneous data" and gives up, whatever the server;
    # later versions read it. The server lists UIDPLUS only with the extensions on.
    uidplus = False

    def test_new_local_message_goes_up(self):
        if not self.uidplus and not mbsync_finds_uploads():
            self.skipTest("this mbsync cannot find uploads without UIDPLUS")
        self.first_sync()
        with open(os.path.join(self.home, FOLDERS["lists/dev"], "new", "1.local"), "wb") as f:
            f.write(b"From: me@example.com\nSubject: d3\n\nnear side\n")
        self.sync()
        self.assertEqual(self.far("lists/dev"), {"d1": "", "d2": "", "d3": ""})

    def test_flag_changes_both_ways_then_nothing_to_do(self):
        self.first_sync()
        client = self.imap()
        client.select("INBOX")
        client.store("1", "+FLAGS", "(\\Flagged)")
        client.close()
        set_maildir_flags(self.near_file("INBOX", "in3"), "RS")
        self.sync()
        self.assertEqual(self.near("INBOX"), {"in1": "F", "in2": "", "in3": "RS"})
        self.assertEqual(self.far("INBOX"), {"in1": "F", "in2": "", "in3": "AS"})
        self.assertEqual([line for line in self.sync() if CHANGING.match(line)], [])
        self.assertEqual(self.near("INBOX"), {"in1": "F", "in2": "", "in3": "RS"})


class MbsyncExtensionsTest(MbsyncTest):
    # With UIDPLUS the upload's APPENDUID names it: no header search, whatever the version.
    settings = {"FlagSpelling": ("REG_DWORD", "1"), "Extensions": ("REG_DWORD", "1")}
    uidplus = True
