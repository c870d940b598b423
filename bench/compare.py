#!/usr/bin/env python3
"""Orvex's IMAPHOST and a private Dovecot, on mbox and on Maildir, side by side on one seeded corpus.

    python3 bench/compare.py [--small] [--reps N] [--only SERVERS] [--ops WORDS] [--push N]
                             [--stock] [--scale] [--row-limit S] [--plot FILE.png]

Needs a build in build/ (or ORVEX_BIN pointing at its bin directory) and
Debian's dovecot-imapd (the dovecot binary in /usr/sbin). Runs as root:
Dovecot's master drops to the unprivileged users the package created.
--plot needs matplotlib (scripts/install-deps bench).

The corpora (1,000 and 10,000 messages; --small builds and runs only the
first; the scale table adds 100,000) are generated once from a fixed seed and
cached in build/bench-corpus, each also as a Maildir for the second Dovecot.
Each server gets its own copy as INBOX. Every operation runs several times and
the table gives the medians; every answer is checked against what the
generator knows, and a failed check prints FAIL in place of a time, so a fast
wrong answer never counts. The servers and every temporary directory are
removed on exit, on Ctrl-C too.

Tables: the tuned client's (this file), the same operations through Python's
imaplib as it ships (stock_rows.py, on the larger corpus of the run), the
scale table (scale_rows.py: 10,000 against 100,000 messages) and push
latency (push_latency.py). A full run makes them all; --stock or --scale
makes only that one; --small leaves the scale table out (--small --scale
runs it on 1,000 against 10,000).
"""

import argparse
import asyncio
import base64
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import tls_rows

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "wire"))

CORPUS_VERSION = 2
SEED = 20261221
NEEDLE = "plinthquasar"      # in 2% of the bodies
SUBJECT_WORD = "zorbaflux"   # in 5% of the subjects
BIG_SIZE = 1024 * 1024       # the message UID FETCH reads whole
COMMAND_TIMEOUT = 900.0
SESSION_TIMEOUT = 60.0      # one of the concurrent sessions, start to end


# ---------------------------------------------------------------- corpus

# Consonant-vowel words: no word can hold the needle or the subject word,
# which both have consonant clusters, and a space stands between words.
CONSONANTS = "bdfgklmnprstv"
VOWELS = "aeiou"
FIRST_NAMES = ["Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gus", "Hana", "Ivo", "Juno"]
LAST_NAMES = ["Marlo", "Tavi", "Doren", "Kestel", "Ruba", "Solen", "Pike", "Vand"]


def make_words(rng, count):
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(CONSONANTS) + rng.choice(VOWELS)
                          for _ in range(rng.randint(1, 4))))
    return sorted(words)


def make_lines(rng, words, count):
    lines = []
    for _ in range(count):
        line = []
        length = 0
        target = rng.randint(40, 74)
        while length < target:
            word = rng.choice(words)
            line.append(word)
            length += len(word) + 1
        lines.append(" ".join(line))
    return lines


def text_block(rng, lines, size, needle, quote_from):
    """Body text of about size bytes, CR LF ended. Lines that would begin
    "From " are stored quoted, as every mbox writer does."""
    out = []
    total = 0
    while total < size:
        line = rng.choice(lines)
        out.append(line)
        total += len(line) + 2
    if quote_from:
        out.insert(rng.randrange(len(out) + 1), ">From the desk of the editor, " + rng.choice(lines))
    if needle:
        at = rng.randrange(len(out))
        words = out[at].split(" ")
        words.insert(rng.randrange(len(words) + 1), NEEDLE)
        out[at] = " ".join(words)
    return "\r\n".join(out) + "\r\n"


def base64_block(rng, raw_size):
    data = base64.encodebytes(rng.randbytes(raw_size))
    return data.replace(b"\n", b"\r\n").decode("ascii")


def log_size(rng, low, high):
    return int(low * (high / low) ** rng.random())


def build_message(rng, lines, number, kind, needle, subject_word, seen, big=False):
    """One message as bytes, and what the checks need to know about it."""
    first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
    subject = " ".join(rng.choice(lines).split(" ")[:rng.randint(2, 6)])
    if subject_word:
        words = subject.split(" ")
        words.insert(rng.randrange(len(words) + 1), SUBJECT_WORD)
        subject = " ".join(words)
    subject = "%s %d" % (subject, number)
    message_id = "<bench.%d.%d@example.org>" % (number, SEED)
    when = 1766300000 + number * 97
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    quote_from = rng.random() < 0.1
    header = ('From: "%s %s" <%s.%s@example.org>\r\n'
              'To: "Alice" <alice@wire.example>\r\n'
              "Subject: %s\r\nDate: %s\r\nMessage-ID: %s\r\nMIME-Version: 1.0\r\n"
              % (first, last, first.lower(), last.lower(), subject, date, message_id))
    boundary = "=_bench_%d_%d" % (number, rng.randrange(1 << 30))
    attachments = 0
    if kind == "plain":
        header += "Content-Type: text/plain; charset=us-ascii\r\n"
        body = text_block(rng, lines, log_size(rng, 800, 14000), needle, quote_from)
    elif kind == "alternative":
        header += 'Content-Type: multipart/alternative; boundary="%s"\r\n' % boundary
        text = text_block(rng, lines, log_size(rng, 900, 16000), needle, quote_from)
        html = "<html><body>\r\n" + "".join(
            "<p>%s</p>\r\n" % line for line in text.split("\r\n") if line) + "</body></html>\r\n"
        body = ("This is a multi-part message in MIME format.\r\n\r\n"
                "--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
                "--%s\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n%s\r\n--%s--\r\n"
                % (boundary, text, boundary, html, boundary))
    else:
        header += 'Content-Type: multipart/mixed; boundary="%s"\r\n' % boundary
        text = text_block(rng, lines, log_size(rng, 300, 4000), needle, quote_from)
        attachments = 1 if big or rng.random() < 0.8 else 2

        def mixed(encoded):
            parts = ["--%s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
                     % (boundary, text)]
            for index, data in enumerate(encoded):
                parts.append("--%s\r\nContent-Type: application/octet-stream; name=\"part%d.bin\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"part%d.bin\"\r\n\r\n%s\r\n"
                             % (boundary, index, index, data))
            return "".join(parts) + "--%s--\r\n" % boundary

        if big:
            # One attachment that fills the message to just under 1 MB.
            room = BIG_SIZE - len(header) - 16 - len(mixed([""]))
            encoded = [base64_block(rng, room // 78 * 57)]
        else:
            encoded = [base64_block(rng, log_size(rng, 1500, 320000)) for _ in range(attachments)]
        body = mixed(encoded)
    status = "Status: RO\r\n" if seen else ""
    message = (header + status + "\r\n" + body).encode("ascii")
    sender = "%s.%s@example.org" % (first.lower(), last.lower())
    separator = ("From %s %s\r\n" % (sender, time.asctime(time.gmtime(when)))).encode("ascii")
    info = {"subject": subject, "msgid": message_id, "kind": kind, "attachments": attachments,
            "needle": needle, "sword": subject_word, "seen": seen,
            "seplen": len(separator), "len": len(message), "statuslen": len(status),
            "quoted": quote_from}
    return separator, message, info


def generate_corpus(count, path):
    rng = random.Random(SEED * 100003 + count)
    words = make_words(rng, 600)
    lines = make_lines(rng, words, 4000)
    numbers = list(range(count))
    needles = set(rng.sample(numbers, count * 2 // 100))
    subjects = set(rng.sample(numbers, count * 5 // 100))
    seens = set(rng.sample(numbers, count * 3 // 10))
    big = count // 2
    needles.add(big)          # the whole-message read also returns a hit
    seens.discard(big)        # no Status line: both servers send it unchanged
    infos = []
    offset = 0
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        for n in numbers:
            roll = rng.random()
            kind = "plain" if roll < 0.6 else "alternative" if roll < 0.88 else "mixed"
            if n == big:
                kind = "mixed"
            separator, message, info = build_message(
                rng, lines, n + 1, kind, n in needles, n in subjects, n in seens, big=n == big)
            info["offset"] = offset
            infos.append(info)
            f.write(separator)
            f.write(message)
            f.write(b"\r\n")   # the empty line before the next separator
            offset += len(separator) + len(message) + 2
    meta = {"count": count, "big": big, "size": offset, "messages": infos}
    with open(path + ".json", "w") as f:
        json.dump(meta, f)
    os.replace(tmp, path)
    return meta


def load_corpus(cache, count):
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "corpus-%d-v%d-%d.mbox" % (count, CORPUS_VERSION, SEED))
    if os.path.exists(path) and os.path.exists(path + ".json"):
        with open(path + ".json") as f:
            meta = json.load(f)
    else:
        began = time.monotonic()
        print("generating %d messages into %s ..." % (count, path), flush=True)
        meta = generate_corpus(count, path)
        print("  %.1f MB in %.1f s" % (meta["size"] / 1e6, time.monotonic() - began), flush=True)
    meta["path"] = path
    return meta


def message_bytes(meta, index):
    info = meta["messages"][index]
    with open(meta["path"], "rb") as f:
        f.seek(info["offset"])
        separator = f.read(info["seplen"])
        message = f.read(info["len"])
    return separator, message


def append_message(number):
    body = ("appended line %d of the four kilobyte benchmark message\r\n" % number) * 70
    text = ("From: bench@example.org\r\nTo: alice@wire.example\r\n"
            "Subject: appended %d\r\nDate: Mon, 21 Dec 2026 09:00:00 +0000\r\n"
            "Message-ID: <append.%d@example.org>\r\n\r\n" % (number, number)) + body
    return text.encode("ascii")[:4096].ljust(4094, b".") + b"\r\n"


# ---------------------------------------------------------------- servers

class Unsupported(Exception):
    pass


class CheckFailed(Exception):
    pass


def wait_for_port(port, alive, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not alive():
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as probe:
                if probe.recv(100).startswith(b"* OK"):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


class OrvexTarget:
    name = "Orvex"
    key = "orvex"

    def __init__(self, bin_dir, certificate=None):
        os.environ["ORVEX_BIN"] = bin_dir
        import orvex_fixture
        self.fixture = orvex_fixture
        self.server = None
        self.certificate = certificate

    def start(self):
        settings = tls_rows.orvex_settings(self)
        self.server = self.fixture.OrvexServer(settings=settings)
        self.server.start()
        self.port = self.server.port
        self.user = "alice"
        self.password = self.fixture.USERS["alice"][0]
        shown = self.server.orvexctl("user", "show", "alice", "--host", self.fixture.HOST_NAME)
        self.mail_dir = re.search(r"^maildir: (.*)$", shown, re.M).group(1).strip()
        os.makedirs(self.mail_dir, exist_ok=True)
        self.inbox = os.path.join(self.mail_dir, "main.mbx")

    def place(self, meta):
        for name in ("main.mbx", "main.uid", "benchcopy.mbx", "benchcopy.uid"):
            try:
                os.unlink(os.path.join(self.mail_dir, name))
            except FileNotFoundError:
                pass
        shutil.copyfile(meta["path"], self.inbox + ".part")
        os.replace(self.inbox + ".part", self.inbox)

    def drop_index(self, meta):
        try:
            os.unlink(os.path.join(self.mail_dir, "main.uid"))
        except FileNotFoundError:
            pass

    def stop(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    # The server counts and sends the stored bytes, separator line and the
    # empty line before the next message included; the separator goes out
    # as an "X-F:" header field of the same length.
    def size(self, info):
        return info["seplen"] + info["len"] + 2

    def whole(self, separator, message):
        return b"X-F:" + separator[4:] + message + b"\r\n"


DOVECOT_CONF = """\
base_dir = {tmp}/run
state_dir = {tmp}/state
instance_name = orvex-bench-{port}
protocols = imap
listen = 127.0.0.1
ssl = {ssl}
disable_plaintext_auth = no
auth_mechanisms = plain login
login_trusted_networks = 127.0.0.0/8
log_path = {tmp}/dovecot.log
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 1
mail_location = mbox:~/folders:INBOX=~/inbox:INDEX=~/index
mbox_write_locks = fcntl
default_process_limit = 1100
default_client_limit = 2200
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {tmp}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {tmp}/passwd
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = {imaps_port}
  }}
  service_count = 0
  process_min_avail = {workers}
  client_limit = 1100
}}
service imap {{
  process_limit = 1100
}}
service auth {{
  client_limit = 2200
}}
service anvil {{
  client_limit = 2200
}}
protocol imap {{
  mail_max_userip_connections = 1100
}}
"""


MBOX_LOCATION = "mail_location = mbox:~/folders:INBOX=~/inbox:INDEX=~/index"


class DovecotTarget:
    """A Dovecot of its own: config, run, state, mail and index directories
    all in one temporary directory, on a free loopback port."""
    name = "Dovecot mbox"
    key = "mbox"
    location = MBOX_LOCATION

    def __init__(self, binary, certificate=None):
        self.binary = binary
        self.process = None
        self.tmp = None
        self.certificate = certificate

    def start(self):
        import orvex_fixture
        self.tmp = tempfile.mkdtemp(prefix="orvex-bench-dovecot-")
        os.chmod(self.tmp, 0o755)
        self.port = orvex_fixture.free_port()
        self.user = "bench"
        self.password = "bench-pass-7"
        nobody = 65534
        self.home = os.path.join(self.tmp, "home")
        for sub in ("run", "state", "home", "home/folders", "home/index"):
            os.makedirs(os.path.join(self.tmp, sub), exist_ok=True)
        for sub in ("home", "home/folders", "home/index"):
            os.chown(os.path.join(self.tmp, sub), nobody, nobody)
        with open(os.path.join(self.tmp, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s::\n" % (self.user, self.password, nobody, nobody,
                                                    self.home))
        self.conf = os.path.join(self.tmp, "dovecot.conf")
        with open(self.conf, "w") as f:
            # push_latency.py may have put its own location in DOVECOT_CONF.
            f.write(DOVECOT_CONF.replace(MBOX_LOCATION, self.location).format(
                                        tmp=self.tmp, port=self.port,
                                        workers=max(1, min(os.cpu_count() or 1, 8)),
                                        **tls_rows.dovecot_settings(self)))
        self.inbox = os.path.join(self.home, "inbox")
        self.process = subprocess.Popen([self.binary, "-F", "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=True)
        if not wait_for_port(self.port, lambda: self.process.poll() is None):
            raise RuntimeError("dovecot did not start: %s %s" % (
                self.process.stderr.read().decode(errors="replace") if self.process.poll() is not None else "",
                self.log()))

    def log(self):
        try:
            with open(os.path.join(self.tmp, "dovecot.log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def place(self, meta):
        shutil.rmtree(os.path.join(self.home, "index"), ignore_errors=True)
        shutil.rmtree(os.path.join(self.home, "folders"), ignore_errors=True)
        for sub in ("folders", "index"):
            os.makedirs(os.path.join(self.home, sub))
            os.chown(os.path.join(self.home, sub), 65534, 65534)
        # Whole or not at all: a session of the last placing may still be
        # closing, and must not see a file half copied.
        shutil.copyfile(meta["path"], self.inbox + ".part")
        os.chown(self.inbox + ".part", 65534, 65534)
        os.replace(self.inbox + ".part", self.inbox)
        self.placed = os.stat(self.inbox)

    def drop_index(self, meta):
        index = os.path.join(self.home, "index")
        shutil.rmtree(index, ignore_errors=True)
        os.makedirs(index)
        os.chown(index, 65534, 65534)
        # A SELECT may have written its own headers into the mbox: start over.
        now = os.stat(self.inbox)
        if (now.st_size, now.st_mtime_ns) != (self.placed.st_size, self.placed.st_mtime_ns):
            self.place(meta)

    def stop(self):
        if self.tmp is not None:
            complaints = [line for line in self.log().splitlines()
                          if " Error: " in line or " Panic: " in line or " Fatal: " in line]
            for line in complaints[-5:]:
                print("  dovecot log: %s" % line[:200])
        if self.process is not None:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(15)
                except subprocess.TimeoutExpired:
                    pass
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.process = None
        if self.tmp is not None:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None

    # Dovecot leaves out the separator line, the empty line before the next
    # separator and its own mbox bookkeeping fields such as Status.
    def size(self, info):
        return info["len"] - info["statuslen"]

    def whole(self, separator, message):
        return message


def load_maildir(meta):
    """The corpus as a Maildir's cur/ directory, one file per message in the
    corpus's order, built once beside the mbox and cached. Returns the file
    names in message order. The Status line of a read message becomes the
    S of the name's flags, as a delivery agent and a reader would leave it;
    S= and W= give the size (CR LF ended, so both are the same)."""
    cache = meta["path"][:-len(".mbox")] + ".maildir"
    listing = cache + ".json"
    if os.path.exists(listing):
        with open(listing) as f:
            return json.load(f)
    began = time.monotonic()
    print("converting %d messages into %s ..." % (meta["count"], cache), flush=True)
    part = cache + ".part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(os.path.join(part, "cur"))
    names = []
    with open(meta["path"], "rb") as f:
        for number, info in enumerate(meta["messages"], 1):
            f.seek(info["offset"] + info["seplen"])
            message = f.read(info["len"])
            if info["statuslen"]:
                message = message.replace(b"Status: RO\r\n", b"", 1)
            # The delivery time orders the names: Dovecot numbers new files by it.
            name = "%d.M%dP4242Q%d.bench,S=%d,W=%d:2,%s" % (
                1766300000 + number * 97, number, number, len(message), len(message),
                "S" if info["seen"] else "")
            with open(os.path.join(part, "cur", name), "wb") as out:
                out.write(message)
            names.append(name)
    shutil.rmtree(cache, ignore_errors=True)
    os.replace(part, cache)
    with open(listing, "w") as f:
        json.dump(names, f)
    print("  done in %.1f s" % (time.monotonic() - began), flush=True)
    return names


class DovecotMaildirTarget(DovecotTarget):
    """The same private Dovecot with its mail in a Maildir. Each placing
    links the cached files into a new cur/ (Dovecot renames and unlinks
    messages but never writes into one), so it costs no copy."""
    name = "Dovecot Maildir"
    key = "maildir"
    location = "mail_location = maildir:~/Maildir:INDEX=~/index"

    def place(self, meta):
        names = load_maildir(meta)
        cache = meta["path"][:-len(".mbox")] + ".maildir"
        for sub in ("index", "Maildir"):
            shutil.rmtree(os.path.join(self.home, sub), ignore_errors=True)
        self.maildir = os.path.join(self.home, "Maildir")
        for sub in ("index", "Maildir", "Maildir/cur", "Maildir/new", "Maildir/tmp"):
            os.makedirs(os.path.join(self.home, sub))
            os.chown(os.path.join(self.home, sub), 65534, 65534)
        cur = os.path.join(self.maildir, "cur")
        for name in names:
            try:
                os.link(os.path.join(cache, "cur", name), os.path.join(cur, name))
            except OSError:
                shutil.copyfile(os.path.join(cache, "cur", name), os.path.join(cur, name))
        self.placed = sorted(names)

    def drop_index(self, meta):
        index = os.path.join(self.home, "index")
        shutil.rmtree(index, ignore_errors=True)
        os.makedirs(index)
        os.chown(index, 65534, 65534)
        for name in os.listdir(self.maildir):
            if name.startswith("dovecot"):
                os.unlink(os.path.join(self.maildir, name))
        # A renamed (flagged), removed or added message: start over.
        if sorted(os.listdir(os.path.join(self.maildir, "cur"))) != self.placed \
                or os.listdir(os.path.join(self.maildir, "new")):
            self.place(meta)

    def size(self, info):
        return info["len"] - info["statuslen"]

    def whole(self, separator, message):
        return message


def make_targets(only, bin_dir, dovecot, certificate=None):
    """Makers of the targets --only names, in the tables' column order."""
    makers = [("orvex", lambda: OrvexTarget(bin_dir, certificate)),
              ("mbox", lambda: DovecotTarget(dovecot, certificate)),
              ("maildir", lambda: DovecotMaildirTarget(dovecot, certificate))]
    return [(key, make) for key, make in makers if key in only]


SERVER_NAMES = {"orvex": "Orvex", "mbox": "Dovecot mbox", "maildir": "Dovecot Maildir"}


def parse_only(text):
    """--only: comma-separated orvex, dovecot-mbox (mbox), dovecot-maildir
    (maildir) or dovecot (both); None on a word it does not know."""
    if not text:
        return {"orvex", "mbox", "maildir"}
    keys = set()
    for word in text.lower().split(","):
        word = word.strip()
        if word == "orvex":
            keys.add("orvex")
        elif word == "dovecot":
            keys.update(("mbox", "maildir"))
        elif word in ("mbox", "dovecot-mbox"):
            keys.add("mbox")
        elif word in ("maildir", "dovecot-maildir"):
            keys.add("maildir")
        else:
            return None
    return keys


# ---------------------------------------------------------------- client

LITERAL = re.compile(rb"\{(\d+)\}\r\n$")
LITERAL_END = re.compile(rb"\{(\d+)\}\r\n")


class Session:
    """One IMAP connection. run() times a command from its send to the
    arrival of its tagged reply, reading raw bytes only; the reply is parsed
    afterwards, outside the time."""

    counter = 0

    def __init__(self, target, timeout=COMMAND_TIMEOUT, port=None, wrap=None):
        self.sock = socket.create_connection(("127.0.0.1", port or target.port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if wrap is not None:
            self.sock = wrap(self.sock)
        # Received bytes live in one buffer kept for the session, from start
        # to end: a reply is received into it in place and copied out once.
        self.data = bytearray(4 << 20)
        self.start = self.end = 0
        greeting = self.read_line()
        if not greeting.startswith(b"* OK"):
            raise CheckFailed("greeting %r" % greeting[:80])

    def receive(self):
        """Appends what the socket has to the buffer, making room first."""
        if self.end == len(self.data):
            held = self.end - self.start
            if held * 2 > len(self.data):
                grown = bytearray(len(self.data) * 2)
                grown[:held] = self.data[self.start:self.end]
                self.data = grown
            else:
                self.data[:held] = self.data[self.start:self.end]
            self.start, self.end = 0, held
        with memoryview(self.data) as view:
            count = self.sock.recv_into(view[self.end:])
        if not count:
            raise CheckFailed("connection closed")
        self.end += count

    def take(self, length):
        # One copy: a slice of the bytearray would be a second one.
        with memoryview(self.data) as view:
            piece = bytes(view[self.start:self.start + length])
        self.start += length
        if self.start == self.end:
            self.start = self.end = 0
        return piece

    def read_line(self):
        while True:
            end = self.data.find(b"\r\n", self.start, self.end)
            if end >= 0:
                return self.take(end + 2 - self.start)
            self.receive()

    def wait_line_start(self, starts):
        """Receives until a line that begins with one of starts has arrived
        whole; returns all bytes up to and including that line."""
        scan = self.start
        while True:
            found = -1
            if self.data.startswith(starts, self.start, self.end):
                found = self.start
            else:
                for start in starts:
                    at = self.data.find(b"\r\n" + start, max(self.start, scan - 2 - len(start)), self.end)
                    if at >= 0 and (found < 0 or at + 2 < found):
                        found = at + 2
            if found >= 0:
                end = self.data.find(b"\r\n", found, self.end)
                if end >= 0:
                    return self.take(end + 2 - self.start)
            scan_from = self.end - self.start
            self.receive()
            scan = self.start + scan_from

    def next_tag(self):
        Session.counter += 1
        return b"Zq%d" % Session.counter

    def skip_large_literal(self, at):
        """at: an offset from start where a line (or the rest of one after a
        literal) begins. When that line announces a literal of 16 KB or more,
        receives the literal whole and returns the offset just past it, as a
        client reading the length would, without searching its bytes for a
        tag; otherwise returns at."""
        while True:
            end = self.data.find(b"\r\n", self.start + at, self.end)
            if end >= 0:
                break
            if self.end - (self.start + at) > 4096:
                return at  # no literal announcement is that long
            self.receive()
        match = LITERAL_END.search(self.data, max(self.start + at, end - 24), end + 2)
        if not match or int(match.group(1)) < 16384:
            return at
        past = end + 2 - self.start + int(match.group(1))
        while self.end - self.start < past:
            self.receive()
        return past

    def wait_tagged(self, tag):
        """Receives until the line that begins with tag; returns all bytes up
        to and including it, and notes in arrived when the line was in. The
        tags are words that no message holds."""
        mark = b"\r\n" + tag + b" "
        found = -1
        # Large literals at the front (a body fetched whole) are stepped over.
        skipped = 0
        while True:
            past = self.skip_large_literal(skipped)
            if past == skipped:
                break
            skipped = past
        scan = self.start + skipped
        while True:
            if found < 0 and self.data.startswith(tag + b" ", self.start, self.end):
                found = self.start
            elif found < 0:
                found = self.data.find(mark, max(self.start, scan - len(mark)), self.end)
                if found >= 0:
                    found += 2
            if found >= 0:
                # The tagged line may still be arriving: keep where it starts.
                end = self.data.find(b"\r\n", found, self.end)
                if end >= 0:
                    self.arrived = time.perf_counter()
                    return self.take(end + 2 - self.start)
            # Where to look again, kept as an offset from start across a move.
            scan_from = self.end - self.start
            found_from = found - self.start if found >= 0 else -1
            self.receive()
            scan = self.start + scan_from
            found = self.start + found_from if found_from >= 0 else -1

    def run(self, command):
        """Returns (seconds, untagged responses, tagged status line)."""
        tag = self.next_tag()
        began = time.perf_counter()
        self.sock.sendall(tag + b" " + command + b"\r\n")
        data = self.wait_tagged(tag)
        # Until the reply was in: copying it out is the client's own work.
        seconds = self.arrived - began
        untagged, status = parse_reply(data, tag)
        return seconds, untagged, status

    def append(self, mailbox, message):
        tag = self.next_tag()
        self.sock.sendall(tag + b" APPEND " + mailbox + b" {%d}\r\n" % len(message))
        # Untagged lines may come first (a server reports mail that arrived
        # meanwhile); they are skipped in bulk, as a client program would.
        reply = self.wait_line_start((b"+", tag + b" "))
        if reply.startswith(tag + b" "):
            return reply[reply.rfind(b"\r\n", 0, len(reply) - 2) + 2:]
        self.sock.sendall(message + b"\r\n")
        _, status = parse_reply(self.wait_tagged(tag), tag)
        return status

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def parse_reply(data, tag):
    """Splits a reply into its untagged responses (literals put back in
    place) and its tagged line. Also proves that the tagged line found by
    the quick scan really stands outside every literal."""
    responses = []
    position = 0
    current = bytearray()
    while position < len(data):
        end = data.find(b"\r\n", position)
        if end < 0:
            raise CheckFailed("reply cut short")
        line = data[position:end + 2]
        position = end + 2
        current += line
        match = LITERAL.search(line)
        if match:
            count = int(match.group(1))
            current += data[position:position + count]
            position += count
            continue
        if not responses and not current.startswith(b"*") and not current.startswith(b"+") \
                and current.startswith(tag + b" "):
            return responses, bytes(current)
        if current.startswith(tag + b" "):
            if position != len(data):
                raise CheckFailed("data after the tagged reply")
            return responses, bytes(current)
        responses.append(bytes(current))
        current = bytearray()
    raise CheckFailed("no tagged reply")


def require_ok(status, what):
    words = status.split(b" ", 2)
    if len(words) < 2 or words[1] != b"OK":
        raise Unsupported("%s: %s" % (what, status.decode(errors="replace").strip()[:70]))


FETCH_LINE = re.compile(rb"^\* (\d+) FETCH ", re.S)


def size_check(meta, target, uids):
    """The check of a FETCH (FLAGS UID RFC822.SIZE) answer: each message's
    size and \\Seen as the generator made them; its UID goes into uids."""
    infos = meta["messages"]

    def check(number, response):
        info = infos[number - 1]
        size = re.search(rb"RFC822\.SIZE (\d+)", response)
        uid = re.search(rb"UID (\d+)", response)
        flags = re.search(rb"FLAGS \(([^)]*)\)", response)
        if not size or not uid or not flags:
            return "an item is missing: %r" % response[:100]
        if int(size.group(1)) != target.size(info):
            return "RFC822.SIZE %s, not %d" % (size.group(1).decode(), target.size(info))
        if (b"\\seen" in flags.group(1).lower()) != info["seen"]:
            return "FLAGS (%s)" % flags.group(1).decode()
        uids[number] = int(uid.group(1))
        return None
    return check


def fetch_responses(untagged):
    """Message number -> its FETCH response (several are joined)."""
    found = {}
    for response in untagged:
        match = FETCH_LINE.match(response)
        if match:
            number = int(match.group(1))
            found[number] = found.get(number, b"") + response
    return found


def search_hits(untagged):
    hits = set()
    seen_line = False
    for response in untagged:
        if response.startswith(b"* SEARCH"):
            seen_line = True
            hits.update(int(word) for word in response[8:].split())
    return hits, seen_line


def exists_count(untagged):
    count = None
    for response in untagged:
        match = re.match(rb"^\* (\d+) EXISTS", response)
        if match:
            count = int(match.group(1))
    return count


def expunge_count(untagged):
    return sum(1 for response in untagged if re.match(rb"^\* \d+ EXPUNGE", response))


def deleted_count(session):
    """How many messages the session sees flagged \\Deleted; None where
    SEARCH DELETED fails."""
    _, untagged, status = session.run(b"SEARCH DELETED")
    if status.split(b" ")[1:2] != [b"OK"]:
        return None
    return len(search_hits(untagged)[0])


def login(target, **connect):
    session = Session(target, **connect)
    _, _, status = session.run(b'LOGIN %s "%s"' % (target.user.encode(), target.password.encode()))
    require_ok(status, "LOGIN")
    return session


def select(session, expected):
    seconds, untagged, status = session.run(b"SELECT INBOX")
    require_ok(status, "SELECT")
    count = exists_count(untagged)
    if count != expected:
        raise CheckFailed("SELECT said %s EXISTS, not %d" % (count, expected))
    return seconds


HEADERS_FETCH = b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)]"


# Checks of one message's FETCH response (number counts from 1): each
# returns None, or what is wrong. Messages past the corpus are the appended
# ones (append_message's), numbered on from the corpus.
def check_headers(meta):
    infos = meta["messages"]

    def check(number, response):
        info = infos[number - 1]
        if ("Subject: %s\r\n" % info["subject"]).encode() not in response:
            return "no Subject field"
        if b"\r\nDate: " not in response or b"From: " not in response \
                or b"\r\nTo: " not in response or b"Message-ID" in response:
            return "the wrong fields: %r" % response[:200]
        return None
    return check


def check_envelope(meta):
    infos = meta["messages"]

    def check(number, response):
        info = infos[number - 1]
        if b"ENVELOPE (" not in response:
            return "no ENVELOPE"
        # The identifier with or without its angle brackets.
        if info["subject"].encode() not in response or info["msgid"][1:-1].encode() not in response:
            return "subject or message id missing: %r" % response[:200]
        return None
    return check


def check_structure(meta):
    infos = meta["messages"]

    def check(number, response):
        info = infos[number - 1]
        text = response.lower()
        if b"bodystructure (" not in text:
            return "no BODYSTRUCTURE"
        if info["kind"] == "plain":
            good = text.find(b'bodystructure ("text" "plain"') >= 0
        else:
            good = (b'"%s"' % info["kind"].encode()) in text and b'("text" "plain"' in text
        if not good:
            return "not %s: %r" % (info["kind"], response[:160])
        if text.count(b'"base64"') != info["attachments"]:
            return "%d base64 parts, not %d" % (text.count(b'"base64"'), info["attachments"])
        return None
    return check


def check_sync(meta):
    """UID FLAGS ENVELOPE BODYSTRUCTURE of one message, the first sync's."""
    infos = meta["messages"]
    envelope = check_envelope(meta)
    structure = check_structure(meta)

    def check(number, response):
        flags = re.search(rb"FLAGS \(([^)]*)\)", response)
        if not re.search(rb"UID \d+", response) or not flags:
            return "no UID or FLAGS: %r" % response[:100]
        if (b"\\seen" in flags.group(1).lower()) != infos[number - 1]["seen"]:
            return "FLAGS (%s)" % flags.group(1).decode()
        return envelope(number, response) or structure(number, response)
    return check


def check_appended(first_number):
    """The first sync's items of messages append_message wrote; message
    number first_number holds appended number 1."""
    def check(number, response):
        text = response.lower()
        if not re.search(rb"uid \d+", text) or b"flags (" not in text:
            return "no UID or FLAGS: %r" % response[:100]
        if b"appended %d\"" % (number - first_number + 1) not in text \
                and b"appended %d " % (number - first_number + 1) not in text:
            return "not appended message %d: %r" % (number - first_number + 1, response[:160])
        if b'bodystructure ("text" "plain"' not in text:
            return "BODYSTRUCTURE %r" % response[:160]
        return None
    return check


# ---------------------------------------------------------------- the operations

SYNC_FETCH = b"FETCH %s (UID FLAGS ENVELOPE BODYSTRUCTURE)"
NEW_MAIL = 5
FIRST_SYNC_ROW = "first sync: SELECT+FETCH 1:* (UID FLAGS ENVELOPE BODYSTRUCTURE), fresh copy"
AFTER_STORE_ROW = "FETCH 1:* BODYSTRUCTURE after another session's STORE"
NEW_MAIL_ROW = "new mail: NOOP+FETCH of the %d another session APPENDed"


class Row:
    def __init__(self, name, unit="s"):
        self.name = name
        self.unit = unit     # "s", or "MB/s" (then values hold seconds and bytes)
        self.values = []
        self.error = None
        self.size = 0

    def median(self):
        return statistics.median(self.values) if self.values else None


class Suite:
    def __init__(self, target, meta, reps, ops=None):
        self.ops = [op.lower() for op in ops or []]
        self.target = target
        self.meta = meta
        self.reps = reps
        self.count = meta["count"]
        self.rows = []
        self.session = None
        self.uids = {}

    def row(self, name, unit="s"):
        row = Row(name, unit)
        self.rows.append(row)
        return row

    def main_session(self):
        if self.session is None:
            self.session = login(self.target)
            select(self.session, self.count)
        return self.session

    def drop_session(self):
        if self.session is not None:
            self.session.close()
            self.session = None

    def wanted(self, row):
        """False for a row --ops left out: it is dropped from the table."""
        if not self.ops or any(op in row.name.lower() for op in self.ops):
            return True
        self.rows.remove(row)
        return False

    def measure(self, row, body):
        """Runs body(row) and turns an unsupported command or a failed check
        into the row's text; a broken connection is opened afresh."""
        if not self.wanted(row):
            return
        try:
            body(row)
        except Unsupported as error:
            row.error = "unsupported (%s)" % error
            row.values = []
        except (CheckFailed, OSError, socket.timeout, asyncio.TimeoutError, EOFError) as error:
            row.error = "FAIL (%s)" % (str(error)[:200] or type(error).__name__)
            row.values = []
            self.drop_session()
            # The server's own account of it, where it keeps a log.
            tail = getattr(self.target, "log", lambda: "")().strip().splitlines()[-4:]
            for line in tail:
                sys.stdout.write("           | %s\n" % line[:160])
        except Exception as error:  # a harness fault must not hide the other rows
            row.error = "FAIL (%s: %s)" % (type(error).__name__, str(error)[:80])
            row.values = []
            self.drop_session()
        sys.stdout.write("  %-8s %-46s %s\n" % (self.target.name, row.name, describe(row)))
        sys.stdout.flush()

    def run_all(self):
        infos = self.meta["messages"]
        reps = self.reps
        self.measure(self.row("first SELECT (no index)"), lambda row: self.first_select(row, max(3, reps // 2 + 1)))
        self.measure(self.row("warm SELECT"), self.warm_select)
        self.measure(self.row("FETCH 1:* (FLAGS UID RFC822.SIZE)"), self.fetch_sizes)
        self.measure(self.row("FETCH 1:* BODY.PEEK[HEADER.FIELDS (...)]"), self.fetch_headers)
        self.measure(self.row("FETCH 1:* ENVELOPE"), self.fetch_envelope)
        self.measure(self.row("FETCH 1:* BODYSTRUCTURE"), self.fetch_structure)
        self.measure(self.row("UID FETCH 1 MB BODY.PEEK[]", "MB/s"), self.fetch_big)
        needles = {n + 1 for n, info in enumerate(infos) if info["needle"]}
        words = {n + 1 for n, info in enumerate(infos) if info["sword"]}
        unseen = {n + 1 for n, info in enumerate(infos) if not info["seen"]}
        self.measure(self.row("SEARCH TEXT needle (%d hits)" % len(needles)),
                     lambda row: self.search(row, b"SEARCH TEXT " + NEEDLE.encode(), needles))
        self.measure(self.row("SEARCH SUBJECT word (%d hits)" % len(words)),
                     lambda row: self.search(row, b"SEARCH SUBJECT " + SUBJECT_WORD.encode(), words))
        self.measure(self.row("SEARCH UNSEEN (%d hits)" % len(unseen)),
                     lambda row: self.search(row, b"SEARCH UNSEEN", unseen))
        for sessions in (50, 500):
            rows = [self.row("%d sessions: wall" % sessions),
                    self.row("%d sessions: per-session p50" % sessions),
                    self.row("%d sessions: per-session p90" % sessions),
                    self.row("%d sessions: per-session p99" % sessions)]
            self.measure_many(rows, sessions)
        self.measure(self.row("APPEND 200 x 4 KB"), self.append)
        self.measure(self.row("STORE 1:* +FLAGS.SILENT (\\Seen)"), self.store)
        self.measure(self.row("COPY 1:1000"), self.copy)
        self.measure(self.row("EXPUNGE of 10%"), self.expunge)
        tls_rows.run_rows(self)
        self.run_honest()
        self.drop_session()
        return self.rows

    def run_honest(self):
        """Rows that no cache of an earlier repetition can answer: each one
        starts from a fresh copy, or follows another session's change. They
        come last: the first puts the corpus back in place."""
        self.measure(self.row(FIRST_SYNC_ROW), self.first_sync)
        self.measure(self.row(AFTER_STORE_ROW), self.after_store)
        self.measure(self.row(NEW_MAIL_ROW % NEW_MAIL), self.new_mail)

    def checked_fetch(self, session, command, numbers, check):
        """Times one FETCH whose answer must hold a response for each of
        numbers that check passes."""
        seconds, untagged, status = session.run(command)
        require_ok(status, "FETCH")
        found = fetch_responses(untagged)
        missing = [n for n in numbers if n not in found]
        if missing:
            raise CheckFailed("%d FETCH responses for %d messages (first missing: %d)"
                              % (len(found), len(numbers), missing[0]))
        for number in numbers:
            problem = check(number, found[number])
            if problem:
                raise CheckFailed("message %d: %s" % (number, problem))
        return seconds

    def first_sync(self, row):
        self.drop_session()
        check = check_sync(self.meta)
        for _ in range(max(3, self.reps // 2 + 1)):
            self.target.place(self.meta)
            self.count = self.meta["count"]
            # As the first placing: on the disk, its file times settled.
            os.sync()
            time.sleep(0.2)
            session = login(self.target)
            try:
                seconds = select(session, self.count)
                seconds += self.checked_fetch(session, SYNC_FETCH % b"1:*",
                                              range(1, self.count + 1), check)
                row.values.append(seconds)
                session.run(b"LOGOUT")
            finally:
                session.close()

    def other_session(self):
        other = login(self.target)
        select(other, self.count)
        return other

    def after_store(self, row):
        session = self.main_session()
        other = self.other_session()
        check = check_structure(self.meta)
        try:
            for rep in range(self.reps):
                number = 1 + (rep * 7919) % self.count
                _, _, status = other.run(b"STORE %d +FLAGS.SILENT (\\Flagged)" % number)
                require_ok(status, "STORE")
                row.values.append(self.checked_fetch(session, b"FETCH 1:* BODYSTRUCTURE",
                                                     range(1, self.count + 1), check))
        finally:
            other.close()

    def new_mail(self, row):
        session = self.main_session()
        other = self.other_session()
        try:
            for _ in range(self.reps):
                before = self.count
                for number in range(1, NEW_MAIL + 1):
                    require_ok(other.append(b"INBOX", append_message(number)), "APPEND")
                seconds, untagged, status = session.run(b"NOOP")
                require_ok(status, "NOOP")
                if exists_count(untagged) != before + NEW_MAIL:
                    raise CheckFailed("NOOP told %s EXISTS, not %d"
                                      % (exists_count(untagged), before + NEW_MAIL))
                seconds += self.checked_fetch(session, SYNC_FETCH % b"%d:*" % (before + 1),
                                              range(before + 1, before + NEW_MAIL + 1),
                                              check_appended(before + 1))
                row.values.append(seconds)
                self.count += NEW_MAIL
        finally:
            other.close()

    def first_select(self, row, reps):
        self.drop_session()
        for _ in range(reps):
            self.target.drop_index(self.meta)
            session = login(self.target)
            try:
                row.values.append(select(session, self.count))
                session.run(b"LOGOUT")
            finally:
                session.close()

    def warm_select(self, row):
        session = self.main_session()
        # The index the first SELECT built a moment ago is younger than any a
        # user goes back to: let its file times settle, as a placed mailbox's.
        time.sleep(0.2)
        # A fraction of a millisecond each: more runs for a steady median.
        for _ in range(max(15, self.reps * 3)):
            row.values.append(select(session, self.count))

    def fetch_all(self, row, command, check):
        session = self.main_session()
        for _ in range(self.reps):
            seconds, untagged, status = session.run(command)
            require_ok(status, command.split(b" ")[0].decode())
            found = fetch_responses(untagged)
            if sorted(found) != list(range(1, self.count + 1)):
                raise CheckFailed("%d FETCH responses for %d messages" % (len(found), self.count))
            for number, response in found.items():
                problem = check(number, response)
                if problem:
                    raise CheckFailed("message %d: %s" % (number, problem))
            row.values.append(seconds)

    def fetch_sizes(self, row):
        uids = {}
        self.fetch_all(row, b"FETCH 1:* (FLAGS UID RFC822.SIZE)", size_check(self.meta, self.target, uids))
        ordered = [uids[n] for n in range(1, self.count + 1)]
        if any(b <= a for a, b in zip(ordered, ordered[1:])):
            raise CheckFailed("UIDs do not ascend")
        self.uids = uids

    def fetch_headers(self, row):
        self.fetch_all(row, HEADERS_FETCH, check_headers(self.meta))

    def fetch_envelope(self, row):
        self.fetch_all(row, b"FETCH 1:* ENVELOPE", check_envelope(self.meta))

    def fetch_structure(self, row):
        self.fetch_all(row, b"FETCH 1:* BODYSTRUCTURE", check_structure(self.meta))

    def fetch_big(self, row):
        session = self.main_session()
        big = self.meta["big"]
        uid = self.uids.get(big + 1)
        if uid is None:
            raise CheckFailed("no UID known (the FLAGS UID FETCH failed)")
        separator, message = message_bytes(self.meta, big)
        expected = self.target.whole(separator, message)
        # One unmeasured round first, as a client reading its mail again would
        # be: the connection's buffers have grown to the size of the message.
        session.run(b"UID FETCH %d BODY.PEEK[]" % uid)
        for _ in range(self.reps):
            seconds, untagged, status = session.run(b"UID FETCH %d BODY.PEEK[]" % uid)
            require_ok(status, "UID FETCH")
            found = fetch_responses(untagged)
            if list(found) != [big + 1]:
                raise CheckFailed("responses for %s" % sorted(found))
            response = found[big + 1]
            literal = re.search(rb"BODY\[\] \{(\d+)\}\r\n", response)
            if not literal:
                raise CheckFailed("no BODY[] literal")
            data = response[literal.end():literal.end() + int(literal.group(1))]
            if data != expected:
                raise CheckFailed("%d bytes differ from the %d stored" % (len(data), len(expected)))
            row.values.append(seconds)
            row.size = len(data)

    def search(self, row, command, expected):
        infos = self.meta["messages"]
        session = self.main_session()
        for _ in range(self.reps):
            seconds, untagged, status = session.run(command)
            require_ok(status, "SEARCH")
            hits, _ = search_hits(untagged)
            if hits != expected:
                kinds = sorted({infos[n - 1]["kind"] for n in expected - hits if n <= len(infos)})
                raise CheckFailed("%d hits, %d of them wrong, %d missed%s" % (
                    len(hits), len(hits - expected), len(expected - hits),
                    " (%s)" % ", ".join(kinds) if kinds else ""))
            row.values.append(seconds)

    def measure_many(self, rows, sessions, run=None):
        wall, p50, p90, p99 = rows
        if not all([self.wanted(row) for row in rows]):
            return
        try:
            for _ in range(max(3, self.reps // 2 + 1)):
                if run is None:
                    total, times = asyncio.run(concurrent_sessions(self.target, sessions, self.count))
                else:
                    total, times = run()
                times.sort()
                wall.values.append(total)
                p50.values.append(percentile(times, 50))
                p90.values.append(percentile(times, 90))
                p99.values.append(percentile(times, 99))
        except Unsupported as error:
            for row in rows:
                row.error = "unsupported (%s)" % error
                row.values = []
        except Exception as error:
            for row in rows:
                row.error = "FAIL (%s)" % (str(error)[:200] or type(error).__name__)
                row.values = []
        for row in rows:
            sys.stdout.write("  %-8s %-46s %s\n" % (self.target.name, row.name, describe(row)))
        sys.stdout.flush()

    def current_count(self):
        """The message count a fresh session sees, outside every time."""
        session = login(self.target)
        try:
            _, untagged, status = session.run(b"SELECT INBOX")
            require_ok(status, "SELECT")
            session.run(b"LOGOUT")
            return exists_count(untagged)
        finally:
            session.close()

    def append(self, row):
        session = self.main_session()
        before = self.current_count()
        number = 0
        for _ in range(max(3, self.reps // 2 + 1)):
            messages = []
            for _ in range(200):
                number += 1
                messages.append(append_message(number))
            began = time.perf_counter()
            for message in messages:
                status = session.append(b"INBOX", message)
                require_ok(status, "APPEND")
            row.values.append(time.perf_counter() - began)
            after = self.current_count()
            if after != before + 200:
                raise CheckFailed("%s messages after APPEND, not %d" % (after, before + 200))
            before = after
        # Let the main session take in the new messages before its next command.
        _, untagged, status = session.run(b"NOOP")
        self.count = before

    def store(self, row):
        session = self.main_session()
        # A few milliseconds each: more runs for a steady median.
        for _ in range(max(9, self.reps * 2 + 1)):
            _, _, status = session.run(b"STORE 1:* -FLAGS.SILENT (\\Seen)")
            require_ok(status, "STORE")
            seconds, _, status = session.run(b"STORE 1:* +FLAGS.SILENT (\\Seen)")
            require_ok(status, "STORE")
            _, untagged, status = session.run(b"FETCH 1:* (FLAGS)")
            found = fetch_responses(untagged)
            if len(found) < self.count:
                raise CheckFailed("%d FETCH responses for %d messages" % (len(found), self.count))
            unseen = [n for n, r in found.items() if b"\\seen" not in r.lower()]
            if unseen:
                raise CheckFailed("%d messages not \\Seen after STORE" % len(unseen))
            row.values.append(seconds)

    def copy(self, row):
        session = self.main_session()
        _, _, status = session.run(b"CREATE benchcopy")
        last = min(1000, self.count)
        copied = 0
        for _ in range(max(3, self.reps // 2 + 1)):
            seconds, _, status = session.run(b"COPY 1:%d benchcopy" % last)
            require_ok(status, "COPY")
            copied += last
            row.values.append(seconds)
        side = login(self.target)
        try:
            _, untagged, status = side.run(b"SELECT benchcopy")
            require_ok(status, "SELECT benchcopy")
            if exists_count(untagged) != copied:
                raise CheckFailed("benchcopy holds %s, not %d" % (exists_count(untagged), copied))
            side.run(b"LOGOUT")
        finally:
            side.close()

    def expunge(self, row, every=10, reps=None):
        """EXPUNGE of every every-th message, reps times over."""
        session = self.main_session()
        for _ in range(reps or max(3, self.reps // 2 + 1)):
            count = self.current_count()
            doomed = list(range(every, count + 1, every))
            for start in range(0, len(doomed), 60):
                chunk = b",".join(b"%d" % n for n in doomed[start:start + 60])
                _, _, status = session.run(b"STORE " + chunk + b" +FLAGS.SILENT (\\Deleted)")
                require_ok(status, "STORE")
            # Outside the time: were the flags all set? Tells a lost STORE from a short EXPUNGE.
            marked = deleted_count(session)
            seconds, untagged, status = session.run(b"EXPUNGE")
            require_ok(status, "EXPUNGE")
            reported = expunge_count(untagged)
            after = self.current_count()
            if reported == len(doomed) and after == count - len(doomed):
                row.values.append(seconds)
                continue
            # Messages the session itself still holds as \Deleted after an
            # EXPUNGE answered OK, with nobody else in the mailbox, are the
            # server's fault, not a miscount here; a second EXPUNGE shows
            # whether it only put them off.
            left = deleted_count(session)
            if left:
                _, untagged, status = session.run(b"EXPUNGE")
                again = expunge_count(untagged) if status.split(b" ")[1:2] == [b"OK"] else None
                raise CheckFailed("server fault: EXPUNGE answered OK but left %d of %s \\Deleted"
                                  " messages in place (%d EXPUNGE responses, %s of %d messages left);"
                                  " a second EXPUNGE removed %s"
                                  % (left, marked, reported, after, count, again))
            if reported != len(doomed):
                raise CheckFailed("%d EXPUNGE responses for %d deleted (%s flagged \\Deleted before,"
                                  " %s of %d messages left after)"
                                  % (reported, len(doomed), marked, after, count))
            raise CheckFailed("%s messages left, not %d" % (after, count - len(doomed)))


def percentile(ordered, p):
    if not ordered:
        return 0.0
    rank = (len(ordered) - 1) * p / 100.0
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


async def one_session(target, expected, gate, stage, port=None, ssl=None):
    """One LOGIN, SELECT, FETCH 1:20 FLAGS, LOGOUT; stage[0] names the step
    under way, so that a session that hangs says where."""
    await gate.wait()
    began = time.perf_counter()
    stage[0] = "connect"
    # With ssl, the handshake is part of the connect step and of the time.
    reader, writer = await asyncio.open_connection("127.0.0.1", port or target.port, ssl=ssl,
                                                   server_hostname="127.0.0.1" if ssl else None)
    try:
        async def until(tag):
            lines = []
            while True:
                line = await reader.readline()
                if not line:
                    raise CheckFailed("closed by the server")
                lines.append(line)
                if line.startswith(tag + b" "):
                    return lines

        stage[0] = "greeting"
        greeting = await reader.readline()
        if not greeting.startswith(b"* OK"):
            raise CheckFailed("greeting %r" % greeting[:60])
        stage[0] = "LOGIN"
        writer.write(b'a1 LOGIN %s "%s"\r\n' % (target.user.encode(), target.password.encode()))
        lines = await until(b"a1")
        if not lines[-1].startswith(b"a1 OK"):
            raise Unsupported("LOGIN: %s" % lines[-1][:60])
        stage[0] = "SELECT"
        writer.write(b"a2 SELECT INBOX\r\n")
        lines = await until(b"a2")
        if not lines[-1].startswith(b"a2 OK") or exists_count(lines) != expected:
            raise CheckFailed("SELECT: %r" % lines[-1][:60])
        stage[0] = "FETCH"
        writer.write(b"a3 FETCH 1:20 FLAGS\r\n")
        lines = await until(b"a3")
        numbers = sorted(int(m.group(1)) for m in map(FETCH_LINE.match, lines) if m)
        if numbers != list(range(1, 21)):
            raise CheckFailed("FETCH 1:20 FLAGS gave %d responses" % len(numbers))
        stage[0] = "LOGOUT"
        writer.write(b"a4 LOGOUT\r\n")
        await until(b"a4")
        stage[0] = "done"
    finally:
        writer.close()
        try:
            await writer.wait_closed()
        except OSError:
            pass
    return time.perf_counter() - began


def listen_overflows():
    """The kernel's count of connections dropped at a full listen queue
    (machine-wide); None where it cannot be read."""
    try:
        with open("/proc/net/netstat") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            table = dict(zip(names.split()[1:], values.split()[1:]))
            if "ListenOverflows" in table:
                return int(table["ListenOverflows"])
    return None


async def concurrent_sessions(target, sessions, expected, port=None, ssl=None):
    overflows = listen_overflows()
    gate = asyncio.Event()
    stages = [["queued"] for _ in range(sessions)]
    tasks = [asyncio.ensure_future(asyncio.wait_for(one_session(target, expected, gate, stage,
                                                                port, ssl),
                                                    SESSION_TIMEOUT))
             for stage in stages]
    await asyncio.sleep(0)
    began = time.perf_counter()
    gate.set()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    total = time.perf_counter() - began
    failed = [(r, stage[0]) for r, stage in zip(results, stages) if isinstance(r, BaseException)]
    if failed:
        first = failed[0][0]
        if isinstance(first, Unsupported):
            raise first
        where = {}
        for error, step in failed:
            key = "%s in %s" % (type(error).__name__, step)
            where[key] = where.get(key, 0) + 1
        later = listen_overflows()
        dropped = "" if overflows is None or later is None else \
            "; listen queue overflows meanwhile: %d" % (later - overflows)
        raise CheckFailed("%d of %d sessions failed: %s%s" % (
            len(failed), sessions, ", ".join("%d %s" % (n, k) for k, n in sorted(where.items())),
            dropped))
    return total, list(results)


# ---------------------------------------------------------------- report

def describe(row, value=None):
    if row.error:
        return row.error
    value = row.median() if value is None else value
    if value is None:
        return "-"
    if row.unit == "MB/s":
        return "%.0f MB/s" % (row.size / value / 1e6)
    if row.unit == "GB/s":
        return "%.2f GB/s" % (row.size / value / 1e9)
    if value < 1:
        return "%.1f ms" % (value * 1000)
    return "%.2f s" % value


def short(row):
    """A row's table cell: the median, or just FAIL or unsupported (the
    reason follows below the table)."""
    if row is None:
        return "-"
    if row.error:
        return "gave up" if row.error.startswith("gave up") else row.error.split(" ", 1)[0]
    return describe(row)


def cost(row):
    """What a ratio compares, lower being better: the median time, or for a
    rate row the time per byte."""
    value = row.median() if row is not None and not row.error else None
    if not value:
        return None
    return value / row.size if row.unit in ("MB/s", "GB/s") and row.size else value


def ratio_text(ours, theirs):
    a, b = cost(ours), cost(theirs)
    return "%.2f" % (a / b) if a and b else "-"


RATIO_COLUMNS = (("Orvex/mbox", "Orvex", "Dovecot mbox"), ("Orvex/Maildir", "Orvex", "Dovecot Maildir"))


def table_ratios(columns):
    """[(row name, {ratio label: value})] for the ratio columns that both
    servers of which are in columns."""
    by_server = {name: {row.name: row for row in rows} for name, rows in columns}
    labels = [(label, a, b) for label, a, b in RATIO_COLUMNS if a in by_server and b in by_server]
    names = []
    for _, rows in columns:
        for row in rows:
            if row.name not in names:
                names.append(row.name)
    out = []
    for name in names:
        values = {}
        for label, a, b in labels:
            ours, theirs = cost(by_server[a].get(name)), cost(by_server[b].get(name))
            if ours and theirs:
                values[label] = ours / theirs
        out.append((name, values))
    return names, labels, out


def print_table(title, columns):
    """columns: [(server name, rows)], one column each, then Orvex's ratio
    to each Dovecot present."""
    names, labels, ratios = table_ratios(columns)
    width = max([48] + [len(name) for name in names])
    print()
    print(title)
    print("%-*s" % (width, "operation") + "".join("%16s" % name for name, _ in columns)
          + "".join("%14s" % label for label, _, _ in labels))
    print("-" * (width + 16 * len(columns) + 14 * len(labels)))
    by_server = [{row.name: row for row in rows} for _, rows in columns]
    for name, values in ratios:
        print("%-*s" % (width, name) + "".join("%16s" % short(rows.get(name)) for rows in by_server)
              + "".join("%14s" % ("%.2f" % values[label] if label in values else "-")
                        for label, _, _ in labels))
    noted = set()
    for server, rows in columns:
        for row in rows:
            if row.error and (server, row.error) not in noted:
                noted.add((server, row.error))
                print("  %s, %s: %s" % (server, row.name, row.error))
    sys.stdout.flush()


def machine_note(bin_dir, dovecot):
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    try:
        version = subprocess.run([dovecot, "--version"], capture_output=True, text=True,
                                 timeout=10).stdout.strip()
    except OSError:
        version = "?"
    return "machine: %d processors (%s); Dovecot %s; IMAPHOST from %s" % (
        os.cpu_count() or 0, cpu, version, bin_dir)


def settle(target, meta):
    target.place(meta)
    # The copy goes to the disk now, so that the first flush of either
    # server does not write out 190 MB of it.
    os.sync()
    # A mailbox copied in a moment ago is younger than any a user reads
    # between deliveries: let its file times settle.
    time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--small", action="store_true",
                        help="only the 1,000-message corpus (with --scale: 1,000 against 10,000)")
    parser.add_argument("--reps", type=int, default=5,
                        help="runs of each read-only operation (others run about half as often; warm SELECT and STORE, a few milliseconds each, run more often)")
    parser.add_argument("--only", help="comma-separated servers to run: orvex, dovecot-mbox (mbox),"
                        " dovecot-maildir (maildir), dovecot (both Dovecots)")
    parser.add_argument("--ops", help="only the rows whose names hold one of these"
                        " comma-separated words (e.g. --ops 'fetch,search text')")
    parser.add_argument("--push", type=int, default=300,
                        help="deliveries timed for the push latency table (bench/push_latency.py); 0 leaves it out")
    parser.add_argument("--stock", action="store_true",
                        help="only the stock-client table (Python's imaplib as it ships)")
    parser.add_argument("--scale", action="store_true",
                        help="only the scale table: 10,000 against 100,000 messages")
    parser.add_argument("--row-limit", type=float, default=300.0,
                        help="seconds a scale row may take on one server before it gives up")
    parser.add_argument("--plot", metavar="FILE.png",
                        help="also draw every table's ratios as bars (needs python3-matplotlib)")
    parser.add_argument("--cache", default=os.path.join(REPO, "build", "bench-corpus"))
    parser.add_argument("--dovecot", default=shutil.which("dovecot") or "/usr/sbin/dovecot")
    args = parser.parse_args()
    only = parse_only(args.only)
    if not only:
        sys.exit("--only takes orvex, dovecot-mbox, dovecot-maildir or dovecot, comma-separated")
    bin_dir = os.path.abspath(os.environ.get("ORVEX_BIN") or os.path.join(REPO, "build", "bin"))
    if "orvex" in only and not os.path.exists(os.path.join(bin_dir, "IMAPHOST")):
        sys.exit("no IMAPHOST in %s: build first, or set ORVEX_BIN" % bin_dir)
    dovecots = only & {"mbox", "maildir"}
    if dovecots and not os.path.exists(args.dovecot):
        sys.exit("no dovecot binary: apt-get install dovecot-imapd")
    if dovecots and os.geteuid() != 0:
        sys.exit("Dovecot's master must start as root to drop to its own users")
    if args.plot:
        import plot_ratios
        problem = plot_ratios.missing()
        if problem:
            sys.exit(problem)
    if args.scale or args.stock:
        wanted = {"scale"} if args.scale else set()
        wanted |= {"stock"} if args.stock else set()
    else:
        wanted = {"tuned", "stock", "push"} | (set() if args.small else {"scale"})
    ops = args.ops.split(",") if args.ops else None

    # SIGTERM and SIGHUP unwind like Ctrl-C, so every finally block runs.
    def stop_signal(number, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop_signal)
    signal.signal(signal.SIGHUP, stop_signal)

    began = time.monotonic()
    certificate = tls_rows.wanted_certificate(args.ops) if "tuned" in wanted else None
    counts = [1000] if args.small else [1000, 10000]
    corpora = [load_corpus(args.cache, count) for count in counts] \
        if wanted & {"tuned", "stock"} else []
    print(machine_note(bin_dir, args.dovecot))
    tables = []
    stock_table = None
    scale_table = None
    push_columns = []
    targets = make_targets(only, bin_dir, args.dovecot, certificate)
    try:
        for meta in corpora:
            columns = []
            stock_columns = []
            for key, make in targets:
                target = make()
                try:
                    print("%s, %d messages (%.1f MB):" % (target.name, meta["count"],
                                                          meta["size"] / 1e6), flush=True)
                    target.start()
                    if "tuned" in wanted:
                        settle(target, meta)
                        columns.append((target.name, Suite(target, meta, args.reps, ops).run_all()))
                    if "stock" in wanted and meta is corpora[-1]:
                        import stock_rows
                        settle(target, meta)
                        print("%s, %d messages, through imaplib:" % (target.name, meta["count"]),
                              flush=True)
                        stock_columns.append((target.name, stock_rows.StockSuite(
                            target, meta, args.reps, ops).run_all()))
                finally:
                    target.stop()
            if columns:
                title = "%d messages, %.1f MB; tuned client; medians; ratio = Orvex time / Dovecot time" % (
                    meta["count"], meta["size"] / 1e6)
                tables.append((title, columns))
            if stock_columns:
                stock_table = ("%d messages, %.1f MB; Python's imaplib as it ships; medians;"
                               " ratio = Orvex time / Dovecot time"
                               % (meta["count"], meta["size"] / 1e6), stock_columns)
        if "scale" in wanted:
            import scale_rows
            scale_counts = (1000, 10000) if args.small else (10000, 100000)
            scale_table = scale_rows.run_scale(
                targets, [load_corpus(args.cache, count) for count in scale_counts],
                max(2, args.reps // 2), args.row_limit, ops)
        if "push" in wanted and args.push > 0 and (not args.ops or "push" in args.ops.lower()):
            import push_latency
            side = None if "orvex" in only and dovecots else "orvex" if "orvex" in only else "dovecot"
            push_columns = push_latency.run_push_rows(bin_dir, args.dovecot, side, args.push)
    except KeyboardInterrupt:
        print("\ninterrupted; servers stopped and their directories removed", file=sys.stderr)
        return 130
    print()
    print(machine_note(bin_dir, args.dovecot))
    tls_rows.print_note()
    for title, columns in tables:
        print_table(title, columns)
    if stock_table:
        print_table(*stock_table)
    if scale_table:
        scale_rows.print_scale(scale_table)
    if push_columns:
        push_latency.print_push_table(push_columns)
    print()
    print("whole run: %.0f s" % (time.monotonic() - began))
    if args.plot:
        charts = [(title, table_ratios(columns)[2]) for title, columns in tables]
        if stock_table:
            charts.append((stock_table[0], table_ratios(stock_table[1])[2]))
        if scale_table:
            charts.append(scale_rows.chart(scale_table))
        plot_ratios.draw(args.plot, charts)
        print("ratios drawn in %s" % args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
