"""imapflow idling in INBOX (Extensions 1) hears of mail delivered by an
outside program, mail appended by another session and a message expunged by
another IMAPHOST process on the same mail tree, each within a second."""

import imaplib
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients_support import PASSWORD, ClientTest, message, node_modules  # noqa: E402
from orvex_fixture import OrvexServer, deliver_under_lock  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "imapflow_idle.js")


class ImapflowIdleTest(ClientTest):
    settings = {"Extensions": ("REG_DWORD", "1")}
    mailboxes = {"INBOX": [message("one"), message("two"), message("three")]}

    @classmethod
    def setUpClass(cls):
        if node_modules() is None:
            raise unittest.SkipTest("imapflow is not installed (npm install imapflow; NODE_PATH)")
        super().setUpClass()
        # A second IMAPHOST process serving the same mail tree.
        cls.second = OrvexServer(top_directory=cls.server.top_directory).start()

    @classmethod
    def tearDownClass(cls):
        cls.second.stop()
        super().tearDownClass()

    def start_idling(self):
        """Starts the script and waits until the server has answered its IDLE;
        returns the process and the queue of what it prints."""
        client = subprocess.Popen(["node", SCRIPT, str(self.proxy.port), "alice", PASSWORD],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=dict(os.environ, NODE_PATH=node_modules()))
        self.addCleanup(self.end, client)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(json.loads(line)) for line in client.stdout],
                         daemon=True).start()
        ready = lines.get(timeout=30)
        self.assertEqual(ready, {"ready": 3, "idle": True})
        deadline = time.monotonic() + 10
        while b"+ idling" not in self.server_bytes():
            self.assertLess(time.monotonic(), deadline, self.proxy.transcript())
            time.sleep(0.01)
        return client, lines

    def server_bytes(self):
        with self.proxy.lock:
            return b"".join(data for _, side, data in self.proxy.records if side == "S")

    @staticmethod
    def end(client):
        if client.poll() is None:
            client.kill()
            client.wait()
        for pipe in (client.stdin, client.stdout, client.stderr):
            pipe.close()

    def first_event(self, lines, name, started):
        """The first event called name within a second of started."""
        while True:
            left = started + 1.0 - time.monotonic()
            self.assertGreater(left, 0, "no %s event within a second\n%s" % (name, self.proxy.transcript()))
            try:
                event = lines.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("event") == name:
                return event

    def stop(self, client):
        client.stdin.write(b"stop\n")
        client.stdin.flush()
        self.assertEqual(client.wait(timeout=30), 0, client.stderr.read().decode())
        self.assertIn(b"DONE", b"\r\n".join(self.proxy.client_lines()))

    def deliver(self):
        deliver_under_lock(os.path.join(self.alice, "main.mbx"), message("delivered"))

    def append_from_another_session(self):
        self.imap().append("INBOX", None, None, message("appended").split(b"\r\n", 1)[1])

    def expunge_in_another_process(self):
        other = imaplib.IMAP4("127.0.0.1", self.second.port, timeout=30)
        other.login("alice", PASSWORD)
        other.select("INBOX")
        other.store("2", "+FLAGS", "(\\Deleted)")
        other.expunge()
        other.logout()

    def test_changes_reach_the_idling_client_within_a_second(self):
        cases = [
            ("delivered by an outside program", self.deliver, "exists", {"event": "exists", "count": 4}),
            ("appended by another session", self.append_from_another_session, "exists",
             {"event": "exists", "count": 4}),
            ("expunged by another process", self.expunge_in_another_process, "expunge",
             {"event": "expunge", "seq": 2}),
        ]
        for name, change, event, expected in cases:
            with self.subTest(name):
                self.setUp()
                client, lines = self.start_idling()
                started = time.monotonic()
                change()
                self.assertEqual(self.first_event(lines, event, started), expected)
                self.stop(client)


if __name__ == "__main__":
    unittest.main()
