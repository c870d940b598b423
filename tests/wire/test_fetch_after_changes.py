"""UID FETCH of BODY[] after other sessions changed the mailbox: the UIDs a
set names are found among records moved by an EXPUNGE, an APPEND and mail
delivered from outside, and a text sent once from the file is sent as the
file holds it now, not as it held it when it was last read."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orvex_fixture import USERS, OrvexServer, deliver_under_lock  # noqa: E402


def message(number, size=300, odd=b""):
    body = b"".join(b"line %d of message %d\r\n" % (n, number) for n in range(size // 20 + 1))
    return (b"From m%d@example.com Mon Dec 21 09:00:00 2026\r\n" % number +
            b"From: m%d@example.com\r\nSubject: message %05d\r\n\r\n" % (number, number) +
            odd + body[:size] + b"\r\n")


def shown(stored):
    return (b"X-F:" + stored[4:]).replace(b"\0", b" ")


class FetchAfterChangesTest(unittest.TestCase):
    def setUp(self):
        self.server = OrvexServer().start()
        self.addCleanup(self.stop_server)
        self.folder = os.path.join(self.server.top_directory, "users", "alice")
        os.makedirs(self.folder, exist_ok=True)

    def stop_server(self):
        code, errors = self.server.stop()
        if code != 0:
            raise AssertionError("server exit %s: %s" % (code, errors))

    def place(self, messages):
        with open(os.path.join(self.folder, "main.mbx"), "wb") as f:
            f.write(b"".join(messages))
        # A file written a moment ago may change again under the same times.
        time.sleep(0.3)

    def session(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        password = USERS["alice"][0].encode()
        conn.command(b"l1 LOGIN alice \"%s\"\r\n" % password, b"l1")
        self.assertTrue(conn.command(b"s1 SELECT INBOX\r\n", b"s1")[-1].startswith(b"s1 OK"))
        return conn

    def bodies(self, conn, uid_set):
        """UID FETCH of BODY.PEEK[]: {uid: text} of every response, and the tagged line."""
        reply = conn.command_bytes(b"a1 UID FETCH %s BODY.PEEK[]\r\n" % uid_set)
        found = {}
        for match in re.finditer(rb"\* \d+ FETCH \(BODY\[\] \{(\d+)\}\r\n", reply):
            text = reply[match.end():match.end() + int(match.group(1))]
            uid = re.match(rb" UID (\d+)\)\r\n", reply[match.end() + len(text):])
            self.assertIsNotNone(uid, reply[-200:])
            found[int(uid.group(1))] = text
        return found, reply[reply.rindex(b"a1 "):]

    def uids(self, conn):
        """The UIDs of the messages in order."""
        return [int(u) for u in re.findall(rb"\* \d+ FETCH \(UID (\d+)\)", conn.command_bytes(b"a1 FETCH 1:* UID\r\n"))]

    def test_uids_found_after_expunge_append_and_delivery(self):
        stored = {n: message(n) for n in range(1, 43)}
        self.place(stored[n] for n in range(1, 41))
        reader = self.session()
        writer = self.session()
        gone = [1, 2, 7, 20, 21, 33]
        uid = dict(zip(range(1, 41), self.uids(writer)))
        writer.command(b"w1 UID STORE %s +FLAGS.SILENT (\\Deleted)\r\n" % b",".join(b"%d" % uid[n] for n in gone),
                       b"w1")
        self.assertTrue(writer.command(b"w2 EXPUNGE\r\n", b"w2")[-1].startswith(b"w2 OK"))
        writer.send(b"w3 APPEND INBOX {%d}\r\n" % len(stored[41]))
        self.assertTrue(writer.read_line().startswith(b"+"))
        self.assertTrue(writer.command(stored[41] + b"\r\n", b"w3")[-1].startswith(b"w3 OK"))
        stored[41] += b"\r\n"  # APPEND stores an empty line behind the message
        deliver_under_lock(os.path.join(self.folder, "main.mbx"), stored[42])
        reader.command_bytes(b"a1 NOOP\r\n")
        present = [n for n in range(1, 43) if n not in gone]
        uid.update(zip(present, self.uids(reader)))
        # Sets of message numbers; the command names their UIDs.
        for numbers, wanted in [
            ([5], [5]),
            ([(1, 3)], [3]),
            ([1, 7, (19, 22), 39], [19, 22, 39]),
            ([8, 10, 12, (34, 36)], [8, 10, 12, 34, 35, 36]),
            ([(40, "*")], [40, 41, 42]),
            ([(1, "*")], present),
            ([2, 100], []),
        ]:
            def name(n):
                return b"*" if n == "*" else b"%d" % uid.get(n, uid[42] + n)
            uid_set = b",".join(b"%s:%s" % (name(m[0]), name(m[1])) if isinstance(m, tuple) else name(m)
                                for m in numbers)
            with self.subTest(uid_set=uid_set):
                found, done = self.bodies(reader, uid_set)
                self.assertEqual(done, b"a1 OK UID command completed\r\n")
                self.assertEqual(sorted(found), [uid[n] for n in wanted])
                for n in wanted:
                    self.assertEqual(found[uid[n]], shown(stored[n]), n)

    def test_text_sent_again_after_the_file_was_rewritten(self):
        # Three messages of one length: once the first is expunged, the third
        # lies where the second did, and it holds a NUL (shown as a blank).
        first, second = message(1, 40000), message(2, 40000)
        third = message(3, 40000 - 5, odd=b"a\0b\r\n")
        self.assertEqual({len(first), len(second)}, {len(third)})
        self.place([first, second, third])
        reader = self.session()
        uid = dict(zip(range(1, 4), self.uids(reader)))
        for _ in range(2):
            self.assertEqual(self.bodies(reader, b"%d" % uid[2])[0], {uid[2]: shown(second)})
        writer = self.session()
        writer.command(b"w1 STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", b"w1")
        self.assertTrue(writer.command(b"w2 EXPUNGE\r\n", b"w2")[-1].startswith(b"w2 OK"))
        reader.command_bytes(b"a1 NOOP\r\n")
        self.assertEqual(self.bodies(reader, b"%d" % uid[3])[0], {uid[3]: shown(third)})
        self.assertEqual(self.bodies(reader, b"%d" % uid[2])[0], {uid[2]: shown(second)})


if __name__ == "__main__":
    unittest.main()
