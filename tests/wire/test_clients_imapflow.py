"""The npm client library imapflow (under Node.js) runs every command of the
server once against alice's account (imapflow_client.js) and the test checks
what the library reported and what the server kept."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import ClientTest, message, node_modules  # noqa: E402


class ImapflowTest(ClientTest):
    mailboxes = {"INBOX": [message("one", status="R"), message("two"), message("three"),
                           message("four")],
                 "work": [message("w1")]}
    rfc = False  # the server spells flag names as RFC 3501 does

    def flag(self, name):
        return "\\" + (name if self.rfc else name.upper())

    @classmethod
    def setUpClass(cls):
        if node_modules() is None:
            raise unittest.SkipTest("imapflow is not installed (npm install imapflow; NODE_PATH)")
        super().setUpClass()

    def test_every_command_through_the_library(self):
        out = self.run_imapflow(os.path.join(os.path.dirname(__file__), "imapflow_client.js"))
        self.assertNotIn("failed", out, "%s\n--- conversation ---\n%s"
                         % (out.get("error"), self.proxy.transcript()))

        self.assertEqual(out["list"], [{"path": "INBOX", "delimiter": "/"},
                                       {"path": "work", "delimiter": "/"}])
        self.assertEqual((out["create"], out["rename"], out["delete"]), (True, "sent", "sent"))
        self.assertEqual(out["status"]["messages"], 2)
        self.assertEqual(out["status"]["unseen"], 1)
        self.assertEqual(out["select"]["exists"], 4)
        self.assertFalse(out["select"]["readOnly"])
        fetched = out["fetch"]
        self.assertEqual([m["subject"] for m in fetched], ["one", "two", "three", "four"])
        self.assertEqual([m["flags"] for m in fetched], [[self.flag("Seen")], [], [], []])
        uids = [m["uid"] for m in fetched]
        self.assertTrue(out["source"].startswith("X-F: joe@example.com "))
        self.assertIn("\r\nSubject: one\r\n", out["source"])
        self.assertTrue(out["source"].endswith("\r\n\r\nHello\r\n\r\n"))
        self.assertEqual(out["search"], {"unseen": [2, 3, 4], "subject": [3], "uids": uids})
        self.assertEqual(out["store"], [True, True])
        # The library's flag events: by number after STORE, by UID too after UID STORE.
        self.assertEqual(out["storeFlags"], [{"seq": 3, "flags": [self.flag("Flagged")]},
                                             {"seq": 1, "flags": []}])
        self.assertEqual(out["uidStoreFlags"], [{"seq": 4, "uid": uids[3], "flags": [self.flag("Answered")]}])
        self.assertTrue(out["uidStore"] and out["copy"] and out["uidCopy"])
        self.assertTrue(out["deleteMessage"])
        self.assertTrue(out["examine"]["readOnly"])
        self.assertEqual(out["examine"]["exists"], 3)
        self.assertEqual(out["after"], [{"uid": uids[0], "flags": []},
                                        {"uid": uids[2], "flags": [self.flag("Flagged")]},
                                        {"uid": uids[3], "flags": [self.flag("Answered")]}])
        self.assertEqual(out["work"]["messages"], 5)
        self.assertTrue(out["logout"])
        # What the server kept, seen by another client.
        self.assertEqual(self.server_state("INBOX"),
                         [("one", []), ("three", ["\\flagged"]), ("four", ["\\answered"])])
        self.assertEqual([s for s, _ in self.server_state("work")],
                         ["w1", "from imapflow", "one", "two", "four"])


class ImapflowRfcSpellingTest(ImapflowTest):
    """The same run with FlagSpelling 1: the library reports the names as it sends them."""
    settings = {"FlagSpelling": ("REG_DWORD", "1")}
    rfc = True


class ImapflowUidplusTest(ClientTest):
    """With the extensions on, the library reads the UIDs of its append, copy
    and move from APPENDUID and COPYUID, and moves with MOVE."""
    settings = {"Extensions": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("one"), message("two"), message("three")], "work": [message("w1")]}

    @classmethod
    def setUpClass(cls):
        if node_modules() is None:
            raise unittest.SkipTest("imapflow is not installed (npm install imapflow; NODE_PATH)")
        super().setUpClass()

    def test_append_copy_and_move_report_uids(self):
        out = self.run_imapflow(os.path.join(os.path.dirname(__file__), "imapflow_uidplus.js"))
        transcript = self.proxy.transcript()
        self.assertNotIn("failed", out, "%s\n--- conversation ---\n%s" % (out.get("error"), transcript))
        self.assertIn("UIDPLUS", out["capabilities"])
        self.assertIn("MOVE", out["capabilities"])
        # UIDs begin at 2: w1 holds 2, the upload 3, the copies 4 and 5, the moved one 6.
        self.assertEqual(out["append"]["uid"], 3)
        self.assertEqual(out["uidNext"], 5)
        self.assertEqual(out["copy"]["uidValidity"], out["append"]["uidValidity"])
        self.assertEqual(out["copy"]["uidMap"], [[2, 4], [3, 5]])
        self.assertEqual(out["move"]["uidMap"], [[4, 6]])
        self.assertIn(" MOVE 3 work", transcript)
        self.assertEqual(out["inbox"], 2)
        self.assertEqual([(m["uid"], m["subject"]) for m in out["work"]],
                         [(2, "w1"), (3, "up"), (4, "one"), (5, "two"), (6, "three")])
        self.assertEqual(out["work"][1]["internalDate"], "2021-03-05T13:07:09.000Z")
