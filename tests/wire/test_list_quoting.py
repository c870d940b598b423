"""LIST and LSUB lines parse for a client whatever the mailbox names hold."""

import os
import re
import unittest

from tests.wire.orvex_fixture import HOST_NAME, USERS, OrvexServer


class ListQuotingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Subscriptions are kept only where they restrict the personal namespace.
        cls.server = OrvexServer(settings={"IMAP4Flags": ("REG_DWORD", "1")}).start()
        show = cls.server.orvexctl("user", "show", "alice", "--host", HOST_NAME)
        cls.maildir = re.search(r"^maildir: (.*)$", show, re.M).group(1)
        os.makedirs(cls.maildir, exist_ok=True)
        # A name with 8-bit bytes, as another program may leave on disk.
        for base in ("plain", "caf\xe9".encode("latin-1").decode("latin-1")):
            raw = base.encode("latin-1")
            for extension in (b".mbx", b".uid"):
                open(os.path.join(cls.maildir.encode(), raw + extension), "wb").close()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_names_are_atoms_quoted_strings_or_literals(self):
        conn = self.server.connect()
        self.addCleanup(conn.close)
        conn.command(b"a LOGIN alice %s\r\n" % USERS["alice"][0].encode(), b"a")
        self.assertEqual(conn.command(b'b CREATE "my folder"\r\n', b"b")[-1], b"b OK CREATE completed\r\n")
        for name in (b"plain", b'"my folder"', b"{4}"):
            reply = conn.command(b"c SUBSCRIBE %s\r\n" % name, b"c")
            if name == b"{4}":
                reply = conn.command(b"caf\xe9\r\n", b"c")
            self.assertIn(b"c OK ", reply[-1])
        lines = conn.command(b'd LIST "" *\r\n', b"d")
        text = b"".join(lines)
        self.assertIn(b' "/" plain\r\n', text)
        self.assertIn(b' "/" "my folder"\r\n', text)
        self.assertIn(b' "/" {4}\r\ncaf\xe9\r\n', text)
        lsub = b"".join(conn.command(b'e LSUB "" *\r\n', b"e"))
        self.assertIn(b' "/" plain\r\n', lsub)
        self.assertIn(b' "/" "my folder"\r\n', lsub)
        self.assertIn(b' "/" {4}\r\ncaf\xe9\r\n', lsub)


if __name__ == "__main__":
    unittest.main()
