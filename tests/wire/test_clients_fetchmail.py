"""fetchmail retrieves alice's INBOX over IMAP into a local program, once
keeping the messages on the server and once removing them."""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, message  # noqa: E402

END_MARK = "<<end of message>>"


class FetchmailTest(ClientTest):
    program = "fetchmail"
    mailboxes = {"INBOX": [message("one"), message("two", body="Line\r\n\r\nAfter a gap"),
                           message("old", status="R")],
                 "work": [message("elsewhere")]}

    def fetch(self, options):
        delivered = os.path.join(self.home, "delivered")
        config = os.path.join(self.home, "fetchmailrc")
        # Each message is appended with a mark after it, so the test can tell them apart.
        deliver = os.path.join(self.home, "deliver.sh")
        with open(deliver, "w") as f:
            f.write("cat >> %s && printf '%s' >> %s\n" % (delivered, END_MARK, delivered))
        mda = "sh %s" % deliver
        with open(config, "w") as f:
            f.write('set no bouncemail\npoll 127.0.0.1 service %d protocol IMAP auth password\n'
                    '  user "alice" password "%s" is "alice" here\n  sslproto "" %s mda "%s"\n'
                    % (self.proxy.port, PASSWORD, options, mda))
        os.chmod(config, stat.S_IRUSR | stat.S_IWUSR)
        result = self.run_client(["fetchmail", "-f", config, "--nodetach", "--nosyslog", "-N",
                                  "--pidfile", os.path.join(self.home, "pid")])
        # 1 is fetchmail's "no new mail".
        self.assert_client_ok(result, allowed=(0, 1))
        texts = []
        if os.path.exists(delivered):
            with open(delivered, "rb") as f:
                texts = f.read().split(END_MARK.encode())[:-1]
            os.remove(delivered)
        return result.returncode, texts

    def subjects(self, texts):
        return [[line for line in text.split(b"\n") if line.startswith(b"Subject: ")][0][9:].strip()
                for text in texts]

    def test_keep_retrieves_the_unseen_messages_and_marks_them_seen(self):
        code, texts = self.fetch("keep")
        self.assertEqual(code, 0)
        self.assertEqual(self.subjects(texts), [b"one", b"two"])
        # The body arrives whole, the empty line inside it too (fetchmail ends lines with LF);
        # the stored separator line comes as the header field X-F.
        self.assertIn(b"\n\nLine\n\nAfter a gap\n", texts[1])
        self.assertIn(b"\nX-F: joe@example.com Mon Dec 21 09:00:00 2026\n", texts[1])
        self.assertEqual(self.server_state("INBOX"),
                         [("one", ["\\seen"]), ("two", ["\\seen"]), ("old", ["\\seen"])])
        # Kept and seen: the next poll finds nothing new, and fetchall takes all three again.
        self.assertEqual(self.fetch("keep"), (1, []))
        code, texts = self.fetch("keep fetchall")
        self.assertEqual(self.subjects(texts), [b"one", b"two", b"old"])

    def test_no_keep_removes_what_it_retrieved(self):
        code, texts = self.fetch("nokeep fetchall")
        self.assertEqual(code, 0)
        self.assertEqual(self.subjects(texts), [b"one", b"two", b"old"])
        self.assertEqual(self.server_state("INBOX"), [])
        self.assertEqual(os.path.getsize(os.path.join(self.alice, "main.mbx")), 0)
        self.assertEqual(self.server_state("work"), [("elsewhere", [])])
        self.assertEqual(self.fetch("nokeep fetchall"), (1, []))
