"""A short run of the load program (bench/load_soak.py): concurrent mixed
sessions with every answer checked, the server back to its idle descriptors
and threads afterwards, no memory growth from one run to the next, and every
mailbox valid. Also the mailbox check on its own: a damaged index is named."""

import imaplib
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import load_soak  # noqa: E402
from orvex_fixture import HOST_NAME, USERS, OrvexServer  # noqa: E402


def message(n):
    return ("From joe@example.com Mon Dec 21 09:00:00 2026\r\nSubject: m%d\r\n\r\nbody %d\r\n\r\n"
            % (n, n)).encode()


class LoadSoakTest(unittest.TestCase):
    def test_short_load_run_passes_every_check(self):
        # Sized for two cores and the sanitizer build: about half a minute.
        lines = []
        result = load_soak.run_load(connections=48, seconds=10, runs=2, users=4, messages=40, rounds=2,
                                    ramp=16, timeout=90, growth_mib=8.0, clients=2, out=lines.append)
        report = "\n".join(lines)
        self.assertEqual(result["failures"], [], report)
        self.assertEqual(len(result["runs"]), 2, report)
        for run in result["runs"]:
            self.assertGreater(run["sessions"], 48, report)
            self.assertEqual(run["errors"], {}, report)
            for name in ("LOGIN", "SELECT", "FETCH body", "SEARCH", "STORE", "APPEND", "LOGOUT"):
                self.assertIn(name, run["latencies"], report)


class MailboxCheckTest(unittest.TestCase):
    def test_a_damaged_index_is_named_and_a_sound_one_passes(self):
        with OrvexServer() as server:
            alice = os.path.join(server.top_directory, "users", "alice")
            os.makedirs(alice)
            with open(os.path.join(alice, "main.mbx"), "wb") as f:
                f.write(message(1) + message(2))
            imap = imaplib.IMAP4("127.0.0.1", server.port)
            imap.login("alice", USERS["alice"][0])
            self.assertEqual(imap.select("INBOX"), ("OK", [b"2"]))
            imap.logout()

            sound = server.orvexctl("mailbox", "check", "--all", check=False)
            self.assertEqual((sound.returncode, sound.stdout), (0, "1 mailboxes of 4 users checked, 0 with problems\n"))
            index = os.path.join(alice, "main.uid")
            with open(index, "r+b") as f:
                f.seek(32 + 32 + 4)  # the offset word of record 2
                offset = struct.unpack("<I", f.read(4))[0]
                f.seek(-4, os.SEEK_CUR)
                f.write(struct.pack("<I", offset + 1))
            for args in (["alice"], ["alice", "--host", HOST_NAME], ["--all"]):
                damaged = server.orvexctl("mailbox", "check", *args, check=False)
                self.assertEqual(damaged.returncode, 1, args)
                first = damaged.stdout.splitlines()[0]
                self.assertTrue(first.startswith("alice@%s: record 2 of " % HOST_NAME), first)
                self.assertIn("main.uid", first)
            unknown = server.orvexctl("mailbox", "check", "nobody", check=False)
            self.assertEqual(unknown.returncode, 1)
            self.assertIn("unknown user", unknown.stderr)


if __name__ == "__main__":
    unittest.main()
