"""Several sessions issue random commands against one server on two shared
mailboxes while another program delivers into a mailbox file under its lock;
every reply is checked against a model of what each session has been told.

The model:
- The bytes under a UID never change, and each message's marker (in its
  Subject and text) belongs to one UID of the mailbox it was put into.
- Each session's numbers follow RFC 3501: EXISTS never shrinks the count,
  EXPUNGE names a number the session holds and never comes during FETCH,
  STORE or SEARCH, a FETCH names a number the session holds and the UID the
  session knows for it, and UIDs rise with the numbers.
- After NOOP a session sees what a fresh session sees: the same UIDs in the
  same order and, for every message it was told flags of, the same flags.

Run by hand (ORVEX_BIN names the build's bin directory):
    python3 -m tests.wire.view_checker --seed N --seconds S
Or against servers already running (several nodes on one mail tree behind a
proxy), with the user's mail folder as this machine sees it and, for each
further delivering machine, the same folder as that one sees it:
    python3 -m tests.wire.view_checker --connect HOST:PORT --maildir DIR \
        [--deliver-dir DIR2 ...] [--reconnect]
"""

import argparse
import collections
import os
import random
import re
import socket
import sys
import threading
import time
import traceback

try:
    from tests.wire.orvex_fixture import USERS, OrvexServer, process_alive
except ImportError:  # run as a plain script from this folder
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from orvex_fixture import USERS, OrvexServer, process_alive

USER = "alice"
SHARED = ("INBOX", "work")
# Where the server keeps each shared mailbox, beside the user's other files.
MAILBOX_FILES = {"INBOX": "main", "work": "work"}
# The third mailbox is renamed back and forth; the model knows it by one name.
THIRD = "third"
THIRD_NAMES = ("third", "third2")
# Copies only go one way, so a marker has one UID in the mailbox it was put
# into and may have several only in the mailbox copies go to.
COPY_FROM, COPY_TO = "INBOX", "work"
SEPARATOR = b"From checker@example.com Mon Dec 21 09:00:00 2026\r\n"
STORE_FLAGS = ("\\Deleted", "\\Seen", "\\Flagged")
# RFC 3501 7.4.1: no EXPUNGE while answering these; their UID forms may have one.
NO_EXPUNGE_DURING = ("FETCH", "STORE", "SEARCH")
REPLY_SECONDS = 30.0
# After these the run cannot go on; after any other failure the session
# selects its mailbox anew and the run goes on, to find other faults too.
FATAL_CHECKS = ("connection-lost", "no-reply", "server-ended", "checker-error", "stuck", "lock-taken",
                "greeting", "login", "server-stop")
KEPT_PER_CHECK = 2
# A bound on the requests of one run, whatever its time.
MOST_COMMANDS = 2000000

TEXT_MARKER = re.compile(rb"token (\S+)\r\n")
HEADER_OF = re.compile(rb"Subject: token (\S+)\r\n\r\n\Z")


def make_message(marker, rng):
    """Header and text of a new message; the marker opens and closes the text
    and the padding varies its size, so misplaced bytes show."""
    header = b"From: checker@example.com\r\nSubject: token %s\r\n" % marker
    lines = [b"token " + marker]
    for n in range(rng.randrange(0, 12)):
        lines.append(b"%s line %d %s" % (marker, n, b"x" * rng.randrange(0, 70)))
    lines.append(b"end " + marker)
    return header, b"\r\n".join(lines) + b"\r\n"


def normal_flags(flags):
    # \Recent belongs to one session; the server's flag words come in upper case.
    return frozenset(f.upper() for f in flags if f.upper() != "\\RECENT")


def excerpt(data, limit=700):
    text = repr(bytes(data))
    return text if len(text) <= limit else text[:limit] + "...(%d bytes)" % len(data)


def describe_text(value):
    if value is None:
        return "NIL"
    if value == b"":
        return "an empty literal"
    if not value.strip(b" \t\r\n\0"):
        return "%d bytes of blanks" % len(value)
    found = TEXT_MARKER.match(value)
    return "%d bytes of %s" % (len(value), found.group(1).decode() if found else "no known message")


class Failure(Exception):
    """A reply the model does not allow."""

    def __init__(self, check, detail, session=None, command=None, response=None):
        super().__init__("%s: %s" % (check, detail))
        self.check = check
        self.detail = detail
        self.session = session
        self.command = command
        self.response = response
        self.history = []
        self.earlier = b""      # the responses to the same command before the offending one
        self.status = None      # the command's tagged status, when its reply came whole
        self.elapsed = None

    def report(self, seed):
        lines = ["FAILED check %s (seed %s)" % (self.check, seed), "  %s" % self.detail]
        if self.elapsed is not None:
            lines.append("  after %.1f s" % self.elapsed)
        if self.session:
            lines.append("  session: %s" % self.session)
        if self.command:
            lines.append("  command: %s" % self.command)
        if self.earlier:
            lines.append("  earlier in the reply: %s" % excerpt(self.earlier, 2500))
        if self.response is not None:
            lines.append("  response: %s" % excerpt(self.response))
        for entry in self.history:
            lines.append("  before: %s" % entry)
        return "\n".join(lines)


class Context:
    """Who got a reply, to what, for a failure to name."""

    def __init__(self, session, command, raw, earlier=b""):
        self.session, self.command, self.raw, self.earlier = session, command, raw, earlier

    def fail(self, check, detail):
        failure = Failure(check, detail, self.session, self.command, self.raw)
        failure.earlier = self.earlier
        return failure


# ---- Parsing -------------------------------------------------------------

class ParseError(Exception):
    pass


class Atom(str):
    """An unquoted word, told apart from a string's bytes."""


class Response:
    def __init__(self, kind, raw, number=None, items=None, tag=None, status=None, code=None, text=b""):
        self.kind = kind        # EXISTS, EXPUNGE, FETCH, SEARCH, OK, ..., TAGGED, CONTINUE
        self.raw = raw
        self.number = number
        self.items = items      # FETCH: name -> value; SEARCH: numbers
        self.tag = tag
        self.status = status    # OK, NO, BAD of a tagged or status response
        self.code = code        # (NAME, argument text) of a [response code]
        self.text = text


class _Reader:
    LITERAL = re.compile(rb"\{(\d+)\}\r\n")

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def peek(self):
        return self.data[self.pos:self.pos + 1]

    def expect(self, text):
        if not self.data.startswith(text, self.pos):
            raise ParseError("expected %r at %d" % (text, self.pos))
        self.pos += len(text)

    def rest(self):
        end = self.data.rfind(b"\r\n")
        text = self.data[self.pos:end if end >= self.pos else len(self.data)]
        self.pos = len(self.data)
        return text

    def value(self):
        c = self.peek()
        if c == b"(":
            return self.list()
        if c == b'"':
            return self.quoted()
        if c == b"{":
            return self.literal()
        return self.atom()

    def list(self):
        self.expect(b"(")
        items = []
        while True:
            c = self.peek()
            if c == b")":
                self.pos += 1
                return items
            if c == b" ":
                self.pos += 1
                continue
            if c in (b"", b"\r", b"\n"):
                raise ParseError("list not closed")
            items.append(self.value())

    def quoted(self):
        self.expect(b'"')
        out = bytearray()
        while self.pos < len(self.data):
            c = self.data[self.pos]
            if c == 0x5C:  # backslash
                out.append(self.data[self.pos + 1])
                self.pos += 2
            elif c == 0x22:
                self.pos += 1
                return bytes(out)
            elif c in (0x0D, 0x0A):
                break
            else:
                out.append(c)
                self.pos += 1
        raise ParseError("quoted string not closed")

    def literal(self):
        found = self.LITERAL.match(self.data, self.pos)
        if not found:
            raise ParseError("bad literal at %d" % self.pos)
        start = found.end()
        end = start + int(found.group(1))
        if end > len(self.data):
            raise ParseError("literal runs past the response")
        self.pos = end
        return self.data[start:end]

    def atom(self):
        # A section such as BODY[HEADER.FIELDS (SUBJECT)] holds spaces and
        # parentheses inside its brackets.
        start, depth = self.pos, 0
        while self.pos < len(self.data):
            c = self.data[self.pos:self.pos + 1]
            if c == b"[":
                depth += 1
            elif c == b"]":
                depth -= 1
            elif depth == 0 and c in (b" ", b"(", b")", b"\r", b"\n"):
                break
            elif depth > 0 and c in (b"\r", b"\n"):
                break
            self.pos += 1
        if self.pos == start:
            raise ParseError("empty atom at %d" % start)
        return Atom(self.data[start:self.pos].decode("latin-1"))


def _status_code(text):
    found = re.match(rb"\[([A-Za-z0-9.-]+)(?: ([^\]]*))?\]", text)
    if not found:
        return None
    return found.group(1).decode("latin-1").upper(), (found.group(2) or b"").decode("latin-1")


def _fetch_items(values):
    if len(values) % 2:
        raise ParseError("FETCH list has an odd count")
    items = {}
    for name, value in zip(values[0::2], values[1::2]):
        if not isinstance(name, Atom):
            raise ParseError("FETCH item name %r" % (name,))
        key = re.sub(r"\s+", " ", name.upper())
        if key in ("UID", "RFC822.SIZE"):
            if not (isinstance(value, Atom) and value.isdigit()):
                raise ParseError("%s is %r" % (key, value))
            items[key] = int(value)
        elif key == "FLAGS":
            if not isinstance(value, list):
                raise ParseError("FLAGS is %r" % (value,))
            items[key] = normal_flags(str(f) for f in value)
        elif key.startswith("BODY["):
            if isinstance(value, Atom):
                if value.upper() != "NIL":
                    raise ParseError("%s is %r" % (key, value))
                value = None
            items[key] = value
        else:
            items[key] = value
    return items


def parse_response(raw):
    reader = _Reader(raw)
    if raw.startswith(b"+"):
        return Response("CONTINUE", raw, text=raw[1:].strip())
    if raw.startswith(b"* "):
        reader.pos = 2
        word = reader.atom()
        if word.isdigit():
            number = int(word)
            reader.expect(b" ")
            kind = reader.atom().upper()
            if kind == "FETCH":
                reader.expect(b" ")
                items = _fetch_items(reader.list())
                reader.expect(b"\r\n")
                if reader.pos != len(raw):
                    raise ParseError("bytes after the FETCH list")
                return Response("FETCH", raw, number=number, items=items)
            reader.rest()
            return Response(kind, raw, number=number)
        kind = word.upper()
        text = reader.rest().lstrip(b" ")
        if kind in ("OK", "NO", "BAD", "BYE", "PREAUTH"):
            return Response(kind, raw, status=kind, code=_status_code(text), text=text)
        if kind == "SEARCH":
            numbers = []
            for piece in text.split():
                if not piece.isdigit():
                    raise ParseError("SEARCH result %r" % piece)
                numbers.append(int(piece))
            return Response("SEARCH", raw, items=numbers)
        return Response(kind, raw, text=text)
    tag = reader.atom()
    reader.expect(b" ")
    status = reader.atom().upper()
    text = reader.rest().lstrip(b" ")
    return Response("TAGGED", raw, tag=str(tag), status=status, code=_status_code(text), text=text)


# ---- The raw client ------------------------------------------------------

class ConnectionClosed(Exception):
    pass


class Connection:
    """One TCP connection that reads whole responses, literals included."""

    LITERAL_AT_END = re.compile(rb"\{(\d+)\}\r\n\Z")

    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()

    @classmethod
    def open(cls, port, timeout=REPLY_SECONDS, host="127.0.0.1"):
        return cls(socket.create_connection((host, port), timeout=timeout))

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionClosed("the server closed the connection")
        self.buffer += chunk

    def read_line(self):
        while True:
            end = self.buffer.find(b"\r\n")
            if end >= 0:
                line = bytes(self.buffer[:end + 2])
                del self.buffer[:end + 2]
                return line
            self._fill()

    def read_exact(self, count):
        while len(self.buffer) < count:
            self._fill()
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def read_response(self):
        """One response: a line, and for each {n} that ends a line, exactly n
        bytes and the line that goes on after them."""
        line = self.read_line()
        raw = line
        while True:
            found = self.LITERAL_AT_END.search(line)
            if not found:
                return raw
            raw += self.read_exact(int(found.group(1)))
            line = self.read_line()
            raw += line

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# ---- The shared model ----------------------------------------------------

class Model:
    """What every session has seen of every message, by mailbox, UIDVALIDITY
    and UID."""

    def __init__(self):
        self.lock = threading.Lock()
        self.markers = {}       # marker -> (mailbox it was put into, its text)
        self.seen = {}          # (mailbox, validity, uid) -> {"marker", "text", "header", "size"}
        self.origin_uid = {}    # (mailbox, validity, marker) -> uid, in the mailbox it was put into
        self.validity = {}      # shared mailbox -> its UIDVALIDITY
        # Empty or NIL data, allowed only for a message removed by then
        # (the NIL FETCH responses of RFC 2180 4.1.3); settled at checkpoints.
        self.pending = []

    def add_marker(self, marker, mailbox, text):
        with self.lock:
            self.markers[marker] = (mailbox, text)

    def note_validity(self, mailbox, validity, ctx):
        if mailbox not in SHARED or validity is None:
            return
        with self.lock:
            known = self.validity.setdefault(mailbox, validity)
        if known != validity:
            raise ctx.fail("uidvalidity-changed",
                           "%s had UIDVALIDITY %s, now %s, though mail was only added and removed"
                           % (mailbox, known, validity))

    def observe(self, mailbox, validity, uid, items, ctx):
        with self.lock:
            for key, value in items.items():
                if key == "BODY[TEXT]":
                    self._text(mailbox, validity, uid, value, ctx)
                elif key.startswith("BODY[HEADER.FIELDS"):
                    self._header(mailbox, validity, uid, value, ctx)
                elif key == "RFC822.SIZE":
                    self._size(mailbox, validity, uid, value, ctx)

    def _defer(self, mailbox, validity, uid, what, ctx):
        self.pending.append((mailbox, validity, uid, what, ctx))

    def _bind(self, mailbox, validity, uid, marker, entry, ctx):
        if entry.get("marker") not in (None, marker):
            raise ctx.fail("marker-changed", "UID %d in %s is %s, and now %s"
                           % (uid, mailbox, entry["marker"].decode(), marker.decode()))
        entry["marker"] = marker
        origin = self.markers[marker][0]
        if origin == mailbox:
            owner = self.origin_uid.setdefault((mailbox, validity, marker), uid)
            if owner != uid:
                raise ctx.fail("marker-under-two-uids", "%s (put into %s) came under UID %d and UID %d"
                               % (marker.decode(), mailbox, owner, uid))
        elif (origin, mailbox) != (COPY_FROM, COPY_TO):
            raise ctx.fail("marker-in-wrong-mailbox", "%s was put into %s and never copied to %s (UID %d)"
                           % (marker.decode(), origin, mailbox, uid))

    def _text(self, mailbox, validity, uid, value, ctx):
        entry = self.seen.setdefault((mailbox, validity, uid), {})
        if not value:
            self._defer(mailbox, validity, uid, "BODY[TEXT] is %s" % describe_text(value), ctx)
            return
        if "text" in entry:
            if value != entry["text"]:
                raise ctx.fail("bytes-changed", "UID %d in %s had the text of %s (%d bytes), now %s"
                               % (uid, mailbox, entry["marker"].decode(), len(entry["text"]),
                                  describe_text(value)))
            return
        found = TEXT_MARKER.match(value)
        marker = found.group(1) if found else None
        if marker not in self.markers:
            raise ctx.fail("unknown-text", "UID %d in %s: the text is %s" % (uid, mailbox, describe_text(value)))
        made = self.markers[marker][1]
        # The mailbox file ends each message with a blank line, and the
        # server gives it back as part of the text.
        if value not in (made, made + b"\r\n"):
            raise ctx.fail("text-not-as-made", "UID %d in %s: %s is not the text %s was made with (%d bytes)"
                           % (uid, mailbox, describe_text(value), marker.decode(), len(made)))
        self._bind(mailbox, validity, uid, marker, entry, ctx)
        entry["text"] = value

    def _header(self, mailbox, validity, uid, value, ctx):
        entry = self.seen.setdefault((mailbox, validity, uid), {})
        if not value or value == b"\r\n":  # the fields of an empty message
            self._defer(mailbox, validity, uid, "the Subject field is %s" % describe_text(value), ctx)
            return
        if "header" in entry:
            if value != entry["header"]:
                raise ctx.fail("bytes-changed", "UID %d in %s had header %r, now %s"
                               % (uid, mailbox, entry["header"], excerpt(value, 200)))
            return
        found = HEADER_OF.match(value)
        if not found or found.group(1) not in self.markers:
            raise ctx.fail("unknown-header", "UID %d in %s: Subject field %s" % (uid, mailbox, excerpt(value, 200)))
        self._bind(mailbox, validity, uid, found.group(1), entry, ctx)
        entry["header"] = value

    def _size(self, mailbox, validity, uid, value, ctx):
        entry = self.seen.setdefault((mailbox, validity, uid), {})
        if value == 0:
            self._defer(mailbox, validity, uid, "RFC822.SIZE is 0", ctx)
            return
        known = entry.setdefault("size", value)
        if known != value:
            raise ctx.fail("bytes-changed", "UID %d in %s had RFC822.SIZE %d, now %d" % (uid, mailbox, known, value))

    def settle(self, mailbox, validity, present):
        """Empty data for a message still there at a checkpoint was wrong
        data: returns a failure for each."""
        failures = []
        with self.lock:
            keep = []
            for item in self.pending:
                box, valid, uid, what, ctx = item
                if (box, valid) != (mailbox, validity):
                    keep.append(item)
                elif uid in present:
                    failures.append(ctx.fail("empty-data-for-present-message",
                                             "UID %d in %s: %s, yet the message is still there"
                                             % (uid, mailbox, what)))
            self.pending = keep
        return failures

    def marker_of(self, mailbox, validity, uid):
        with self.lock:
            return self.seen.get((mailbox, validity, uid), {}).get("marker")


# ---- A session -----------------------------------------------------------

class Session:
    """One connection and the view the server gave it: per message number the
    UID and flags it was told (None while not told)."""

    def __init__(self, checker, name, rng=None, role=None, home="INBOX"):
        self.checker = checker
        self.model = checker.model
        self.name = name
        self.rng = rng or random.Random(name)
        self.role = role
        self.home = home
        self.conn = None
        self.tags = 0
        self.mailbox = None     # the model's name of the selected mailbox
        self.validity = None
        self.selecting = False
        self.view = []          # [uid, flags, what told the flags]
        self.target = None      # the mailbox a SELECT or EXAMINE in progress names
        self.kind = None
        self.line = None
        self.last_raw = []
        self.history = collections.deque(maxlen=8)
        self.made = 0

    # -- the wire --

    def connect(self):
        self.conn = Connection.open(self.checker.port, host=self.checker.host)
        greeting = self.conn.read_response()
        if not greeting.startswith(b"* OK"):
            raise Failure("greeting", "the greeting is %r" % greeting, self.name)
        status, _ = self.execute("LOGIN", 'LOGIN %s "%s"' % (USER, self.checker.password))
        if status != "OK":
            raise Failure("login", "LOGIN answered %s" % status, self.name, "LOGIN")

    def close(self):
        if self.conn:
            try:
                self.conn.sock.settimeout(2)
                self.conn.send(b"z LOGOUT\r\n")
            except OSError:
                pass
            self.conn.close()
            self.conn = None

    def execute(self, kind, line, literal=None):
        """Sends one command and checks every response up to its tagged one.
        Returns the tagged status and the untagged responses. After a
        failure the rest of the reply is still read, unchecked, so that the
        session can go on."""
        self.tags += 1
        tag = "%s.%d" % (self.name, self.tags)
        self.kind, self.line = kind, line
        self.last_raw = []
        broken = None
        untagged = []
        if kind in ("SELECT", "EXAMINE"):
            # The old mailbox is let go before the new one is tried.
            self.mailbox, self.view, self.validity, self.selecting = None, [], None, True
        head = ("%s %s%s\r\n" % (tag, line, "" if literal is None else " {%d}" % len(literal))).encode()
        final = (tag + " ").encode()
        try:
            self.checker.trace(self.name, b"C: " + head)
            self.conn.send(head)
            while True:
                raw = self.conn.read_response()
                self.checker.trace(self.name, b"S: " + raw)
                self.last_raw.append(raw)
                try:
                    response = parse_response(raw)
                except (ParseError, ValueError, IndexError) as error:
                    broken = broken or self.ctx(raw).fail("unparsable", str(error))
                    if raw.startswith(final):
                        break
                    continue
                if response.kind == "TAGGED":
                    if response.tag == tag:
                        break
                    broken = broken or self.ctx(raw).fail("wrong-tag", "expected tag %s" % tag)
                elif response.kind == "CONTINUE":
                    if literal is not None:
                        self.conn.send(literal + b"\r\n")
                        literal = None
                    else:
                        broken = broken or self.ctx(raw).fail("unexpected-continuation", "no literal was offered")
                else:
                    untagged.append(response)
                    if broken is None:
                        try:
                            self.absorb(response)
                        except Failure as failure:
                            broken = failure
            if broken is not None:
                self.history.append("%s -> %s" % (line, raw.decode("latin-1").strip()[:120]))
                if response.kind == "TAGGED" and response.tag == tag:
                    broken.status = response.status
                raise broken
            return self._finish(response, untagged)
        except socket.timeout:
            raise Failure("no-reply", "no tagged reply within %.0f s" % REPLY_SECONDS, self.name, line,
                          b"".join(self.last_raw))
        except (ConnectionClosed, OSError) as error:
            raise Failure("connection-lost", str(error) or type(error).__name__, self.name, line,
                          b"".join(self.last_raw))
        finally:
            self.selecting = False

    def _finish(self, response, untagged):
        ctx = self.ctx(response.raw)
        self.history.append("%s -> %s" % (self.line, response.raw.decode("latin-1").strip()[:120]))
        self.checker.count(self.kind, response.status)
        if response.status == "BAD":
            raise ctx.fail("bad-reply", "the server called a well-formed command BAD")
        if response.status not in ("OK", "NO"):
            raise ctx.fail("unparsable", "tagged status %s" % response.status)
        if response.code and response.code[0] == "UIDVALIDITY" and not self.selecting:
            self._validity(response.code[1], ctx)
        if self.kind in ("SELECT", "EXAMINE"):
            if response.status == "OK":
                self.mailbox = self.target
                self.model.note_validity(self.mailbox, self.validity, ctx)
            else:
                self.view = []
        elif self.kind.endswith("SEARCH") and response.status == "OK" and not any(
                r.kind == "SEARCH" for r in untagged):
            self.checker.note("SEARCH completed without a SEARCH response (RFC 3501 6.4.4 requires one)")
        elif self.kind == "CLOSE" and response.status == "OK":
            self.mailbox, self.view, self.validity = None, [], None
        return response.status, untagged

    def ctx(self, raw):
        return Context(self.name, self.line, raw, b"".join(self.last_raw[:-1]))

    # -- the model of this session's view --

    def absorb(self, response):
        ctx = self.ctx(response.raw)
        kind = response.kind
        if kind in ("EXISTS", "EXPUNGE", "FETCH") and self.mailbox is None and not self.selecting:
            raise ctx.fail("mailbox-data-unselected", "%s while no mailbox is selected" % kind)
        if self.selecting:
            return self._absorb_selecting(response, ctx)
        if kind == "EXISTS":
            if response.number < len(self.view):
                raise ctx.fail("exists-shrank", "EXISTS %d after the session held %d messages"
                               % (response.number, len(self.view)))
            self.view.extend([None, None, None] for _ in range(response.number - len(self.view)))
        elif kind == "EXPUNGE":
            if self.kind in NO_EXPUNGE_DURING:
                raise ctx.fail("expunge-during-" + self.kind.lower(),
                               "RFC 3501 7.4.1 allows no EXPUNGE response while answering %s" % self.kind)
            if not 1 <= response.number <= len(self.view):
                raise ctx.fail("expunge-out-of-range", "EXPUNGE %d while the session holds %d messages"
                               % (response.number, len(self.view)))
            del self.view[response.number - 1]
        elif kind == "FETCH":
            self._fetch(response, ctx)
        elif kind == "SEARCH":
            if self.kind == "SEARCH":
                for number in response.items:
                    if not 1 <= number <= len(self.view):
                        raise ctx.fail("search-out-of-range", "SEARCH gave %d while the session holds %d messages"
                                       % (number, len(self.view)))
        elif kind == "BAD":
            raise ctx.fail("untagged-bad", "the server reported a protocol error")
        elif kind == "BYE":
            raise ctx.fail("bye", "the server ended the session")
        elif kind in ("OK", "NO") and response.code and response.code[0] == "UIDVALIDITY":
            self._validity(response.code[1], ctx)

    def _absorb_selecting(self, response, ctx):
        # A reply to SELECT may first bring news of the mailbox being left;
        # nothing in it says where the new mailbox's data begins, so the last
        # EXISTS and UIDVALIDITY count and message data is not used.
        kind = response.kind
        if kind == "EXISTS":
            if self.view:
                self.checker.note("more than one EXISTS in a SELECT or EXAMINE reply")
            self.view = [[None, None, None] for _ in range(response.number)]
        elif kind in ("FETCH", "EXPUNGE"):
            self.checker.note("%s in a SELECT or EXAMINE reply" % kind)
        elif kind in ("BAD", "BYE"):
            raise ctx.fail("untagged-bad" if kind == "BAD" else "bye", "in reply to %s" % self.kind)
        elif kind in ("OK", "NO") and response.code and response.code[0] == "UIDVALIDITY":
            try:
                self.validity = int(response.code[1].split()[0])
            except (ValueError, IndexError):
                raise ctx.fail("unparsable", "UIDVALIDITY %r" % response.code[1])

    def _validity(self, text, ctx):
        try:
            validity = int(text.split()[0])
        except (ValueError, IndexError):
            raise ctx.fail("unparsable", "UIDVALIDITY %r" % text)
        if self.validity != validity:
            raise ctx.fail("uidvalidity-changed", "UIDVALIDITY %s became %s while %s stayed selected"
                           % (self.validity, validity, self.mailbox))

    def _fetch(self, response, ctx):
        number, items = response.number, response.items
        if not 1 <= number <= len(self.view):
            raise ctx.fail("fetch-beyond-count", "FETCH for message %d while the session holds %d messages"
                           % (number, len(self.view)))
        entry = self.view[number - 1]
        uid = items.get("UID")
        if self.kind.startswith("UID ") and uid is None:
            # RFC 3501 6.4.8 asks for the UID in every FETCH response a UID command causes.
            raise ctx.fail("uid-missing", "a FETCH response to %s must carry the UID (RFC 3501 6.4.8)" % self.kind)
        if uid is not None:
            if entry[0] is None:
                self._check_order(number, uid, ctx)
                entry[0] = uid
            elif entry[0] != uid:
                raise ctx.fail("uid-mismatch", "message %d has UID %d for this session, the reply says %d"
                               % (number, entry[0], uid))
        if "FLAGS" in items:
            entry[1] = items["FLAGS"]
            entry[2] = (self.line, response.raw)
        if entry[0] is not None and any(k.startswith("BODY[") or k == "RFC822.SIZE" for k in items):
            self.model.observe(self.mailbox, self.validity, entry[0], items, ctx)

    def _check_order(self, number, uid, ctx):
        for n in range(number - 1, 0, -1):
            below = self.view[n - 1][0]
            if below is not None:
                if below >= uid:
                    raise ctx.fail("uid-order", "message %d has UID %d, message %d UID %d" % (n, below, number, uid))
                break
        for n in range(number + 1, len(self.view) + 1):
            above = self.view[n - 1][0]
            if above is not None:
                if above <= uid:
                    raise ctx.fail("uid-order", "message %d has UID %d, message %d UID %d" % (n, above, number, uid))
                break

    # -- commands --

    def forget(self):
        """After a failure the view is not to be trusted: the next step
        selects a mailbox anew."""
        self.mailbox, self.view, self.validity = None, [], None

    def select(self, server_name, mailbox, examine=False):
        self.target = mailbox
        kind = "EXAMINE" if examine else "SELECT"
        return self.execute(kind, "%s %s" % (kind, server_name))

    def known_uids(self):
        return [e[0] for e in self.view if e[0] is not None]

    def seq_set(self, most=4):
        count = len(self.view)
        first = self.rng.randint(1, count)
        form = self.rng.random()
        if form < 0.4:
            return str(first)
        if form < 0.75:
            return "%d:%d" % (first, min(count, first + self.rng.randint(1, most)))
        if form < 0.9:
            return "%d:*" % first
        return "%d,%d" % (first, self.rng.randint(1, count))

    def uid_set(self):
        uids = self.known_uids()
        first = self.rng.choice(uids)
        if self.rng.random() < 0.5:
            return str(first)
        return "%d:%d" % (first, self.rng.choice(uids) + self.rng.randint(0, 3))

    def flag_list(self, allow_empty=False):
        chosen = [f for f in STORE_FLAGS if self.rng.random() < 0.4]
        if not chosen and not allow_empty:
            chosen = [self.rng.choice(STORE_FLAGS)]
        return "(%s)" % " ".join(chosen)

    def new_marker(self):
        self.made += 1
        return ("%s-%s-%d-%08x" % (self.checker.seed, self.name, self.made, self.rng.getrandbits(32))).encode()

    def step(self):
        if self.mailbox is None:
            return self.act_select()
        weights = self.checker.roles[self.role]
        actions = list(weights)
        action = self.rng.choices(actions, [weights[a] for a in actions])[0]
        needs_messages = action in ("store", "copy", "fetch", "store_first_deleted")
        if needs_messages and not self.view:
            action = "uid_fetch_all_text"
        if action == "uid_fetch_some" and not self.known_uids():
            action = "uid_fetch_all_text"
        if action == "copy" and self.mailbox != COPY_FROM:
            action = "append"
        getattr(self, "act_" + action)()

    def act_select(self):
        if self.rng.random() < 0.7:
            mailbox = self.home
        else:
            mailbox = self.rng.choice(SHARED)
        self.select(mailbox, mailbox, examine=self.rng.random() < 0.2)

    def act_close(self):
        self.execute("CLOSE", "CLOSE")

    def act_noop(self):
        self.execute("NOOP", "NOOP")

    def act_expunge(self):
        self.execute("EXPUNGE", "EXPUNGE")

    def act_append(self):
        mailbox = self.mailbox if self.mailbox in SHARED and self.rng.random() < 0.7 else self.rng.choice(SHARED)
        marker = self.new_marker()
        header, text = make_message(marker, self.rng)
        self.model.add_marker(marker, mailbox, text)
        self.checker.trace(self.name, b"marker " + marker + b"\r\n")
        flags = self.rng.choice(("", " (\\Seen)", " (\\Deleted)", " (\\Flagged \\Seen)"))
        self.execute("APPEND", "APPEND %s%s" % (mailbox, flags), literal=header + b"\r\n" + text)

    def act_store(self):
        if self.known_uids() and self.rng.random() < 0.3:
            kind, prefix, target = "UID STORE", "UID ", self.uid_set()
        else:
            kind, prefix, target = "STORE", "", self.seq_set()
        operation = self.rng.choice(("+FLAGS", "-FLAGS", "FLAGS"))
        flags = self.flag_list(allow_empty=operation == "FLAGS")
        self.execute(kind, "%sSTORE %s %s %s" % (prefix, target, operation, flags))

    def act_store_first_deleted(self):
        # Keeps the mailbox small: one at a time, or down to 25 when it grew.
        count = len(self.view)
        target = "1" if count <= 30 else "1:%d" % (count - 25)
        self.execute("STORE", "STORE %s +FLAGS (\\Deleted)" % target)
        if self.rng.random() < 0.5:
            self.execute("EXPUNGE", "EXPUNGE")

    def act_copy(self):
        if self.known_uids() and self.rng.random() < 0.3:
            self.execute("UID COPY", "UID COPY %s %s" % (self.uid_set(), COPY_TO))
        else:
            self.execute("COPY", "COPY %s %s" % (self.seq_set(3), COPY_TO))

    FETCH_ITEMS = ("(UID FLAGS)", "(FLAGS)", "(UID BODY.PEEK[TEXT])", "(BODY.PEEK[TEXT])",
                   "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])",
                   "(UID FLAGS RFC822.SIZE BODY.PEEK[TEXT])")

    def act_fetch(self):
        target = "1:*" if self.rng.random() < 0.15 else self.seq_set(6)
        self.execute("FETCH", "FETCH %s %s" % (target, self.rng.choice(self.FETCH_ITEMS)))

    def act_uid_fetch_all_text(self):
        self.execute("UID FETCH", "UID FETCH 1:* (UID BODY.PEEK[TEXT])")

    def act_uid_fetch_some(self):
        items = self.rng.choice(("(UID FLAGS)", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])",
                                 "(UID BODY.PEEK[TEXT] RFC822.SIZE)"))
        self.execute("UID FETCH", "UID FETCH %s %s" % (self.uid_set(), items))

    def act_search(self):
        key = self.rng.choice(("ALL", "DELETED", "UNDELETED", "FLAGGED", "UNSEEN"))
        if self.rng.random() < 0.3:
            self.execute("UID SEARCH", "UID SEARCH " + key)
        else:
            self.execute("SEARCH", "SEARCH " + key)

    def act_rename(self):
        with self.checker.rename_lock:
            old = self.checker.third_name
            new = THIRD_NAMES[1 - THIRD_NAMES.index(old)]
            status = None
            try:
                status, _ = self.execute("RENAME", "RENAME %s %s" % (old, new))
            except Failure as failure:
                # Whatever else was wrong in the reply, its OK says the name changed.
                status = failure.status
                if failure.check in ("connection-lost", "no-reply"):
                    # The server may have renamed it before it was lost: the next checkpoint looks.
                    self.checker.third_uncertain = True
                raise
            finally:
                if status == "OK":
                    self.checker.third_name = new


class Deliverer:
    """Another program delivering into the INBOX file: it takes the lock file
    beside the mailbox, appends one message, and removes the lock."""

    def __init__(self, checker, rng, folder=None, name="delivery"):
        self.checker = checker
        self.rng = rng
        self.name = name
        self.made = 0
        self.history = []
        folder = folder or checker.maildir
        self.path = os.path.join(folder, MAILBOX_FILES["INBOX"] + ".mbx")
        self.lock = os.path.join(folder, MAILBOX_FILES["INBOX"] + ".~bx")

    def forget(self):
        pass

    def step(self):
        self.deliver(self.checker.held)  # a checkpoint waiting for the lock gives up the message
        time.sleep(self.rng.uniform(0.02, 0.1))

    def deliver(self, give_up):
        """Delivers one message, unless the lock stays taken until give_up()."""
        self.made += 1
        marker = ("%s-%s-%d-%08x" % (self.checker.seed, self.name, self.made, self.rng.getrandbits(32))).encode()
        header, text = make_message(marker, self.rng)
        while True:
            try:
                fd = os.open(self.lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
                break
            except FileExistsError:
                if give_up():
                    return
                time.sleep(0.005)
        try:
            self.checker.model.add_marker(marker, "INBOX", text)
            self.checker.trace(self.name, b"marker " + marker + b"\r\n")
            os.write(fd, b"checker\n")
            with open(self.path, "ab") as f:
                f.write(SEPARATOR + header + b"\r\n" + text + b"\r\n")
            self.checker.count("deliver", "OK")
        finally:
            os.close(fd)
            try:
                os.remove(self.lock)
            except FileNotFoundError:
                raise Failure("lock-taken", "the lock file %s went while the delivery held it" % self.lock,
                              self.name)


# ---- The run -------------------------------------------------------------

ROLES = {
    # Reads every text again and again and never polls: the view it keeps
    # must hold while others remove and add.
    "reader": {"uid_fetch_all_text": 50, "fetch": 15, "uid_fetch_some": 10, "search": 8, "select": 1,
               "rename": 1},
    # Adds and removes at the front of the mailbox.
    "writer": {"append": 30, "store_first_deleted": 25, "expunge": 15, "store": 10, "noop": 5, "copy": 6,
               "fetch": 6},
    "mixed": {"append": 10, "store": 15, "copy": 6, "expunge": 6, "store_first_deleted": 5, "close": 2,
              "fetch": 15, "uid_fetch_some": 8, "uid_fetch_all_text": 5, "search": 8, "noop": 10, "select": 4,
              "rename": 2},
}
LINEUP = (("reader", "INBOX"), ("writer", "INBOX"), ("mixed", "INBOX"), ("mixed", "work"))


class Result:
    def __init__(self, seed):
        self.seed = seed
        self.failures = []      # the first few of each check
        self.failed = collections.Counter()
        self.first_failed = {}  # check -> seconds into the run
        self.counts = collections.Counter()
        self.notes = collections.Counter()   # departures from RFC 3501 that the model lets pass
        self.checkpoints = 0
        self.elapsed = 0.0

    def summary(self):
        parts = ["%s %d" % (kind, n) for kind, n in sorted(self.counts.items())]
        text = "seed %s: %.1f s, %d checkpoints, %s" % (self.seed, self.elapsed, self.checkpoints, ", ".join(parts))
        for note, n in sorted(self.notes.items()):
            text += "\n  noted %d times: %s" % (n, note)
        for check, n in sorted(self.failed.items(), key=lambda item: self.first_failed[item[0]]):
            text += "\n  FAILED %d times: %s, first after %.1f s" % (n, check, self.first_failed[check])
        return text

    def record(self, failure):
        """Keeps the failure if it is among the first of its check; True then."""
        self.failed[failure.check] += 1
        self.first_failed.setdefault(failure.check, failure.elapsed or 0.0)
        if self.failed[failure.check] > KEPT_PER_CHECK:
            return False
        self.failures.append(failure)
        return True

    def report(self):
        return "\n".join([f.report(self.seed) for f in self.failures] + [self.summary()])


class RunningServers:
    """Servers started by someone else, reached at one address (a proxy in
    front of several nodes): no process to watch, nothing to stop."""

    def __init__(self, host, port, maildir, password):
        self.host, self.port, self.maildir, self.password = host, port, maildir, password
        self.pid = 0


# How long a session whose connection was lost (a node killed, the proxy
# restarted) keeps trying to connect again.
RECONNECT_SECONDS = 60.0
ORPHAN_SECONDS = 3.0


class Checker:
    def __init__(self, server, seed, seconds, sessions=4, checkpoint_every=2.0, out=print, trace_file=None,
                 deliver_dirs=(), reconnect=False):
        self.server = server
        self.trace_file = trace_file
        self.host = getattr(server, "host", "127.0.0.1")
        self.port = server.port
        self.password = getattr(server, "password", None) or USERS[USER][0]
        # A lost connection is then a session that starts over, not the end of the run.
        self.reconnect = reconnect
        self.deliver_dirs = list(deliver_dirs)
        self.third_uncertain = False
        self.orphaned = False
        self.seed = seed
        self.seconds = seconds
        self.session_count = sessions
        self.checkpoint_every = checkpoint_every
        self.out = out
        self.model = Model()
        self.roles = ROLES
        self.result = Result(seed)
        self.rename_lock = threading.Lock()
        self.third_name = THIRD_NAMES[0]
        self.third_markers = set()
        self.maildir = getattr(server, "maildir", None) or os.path.join(server.top_directory, "users", USER)
        self.stop = threading.Event()
        self.gate = threading.Condition()
        self.pausing = False
        self.parked = 0
        self.running = 0
        self.started = None
        self.counts_lock = threading.Lock()
        self.commands = 0
        self.deliverer = None
        self.deliverers = []

    def count(self, kind, status):
        with self.counts_lock:
            self.result.counts["%s %s" % (kind, status)] += 1
            self.commands += 1

    def trace(self, who, data):
        if self.trace_file:
            with self.counts_lock:
                self.trace_file.write(b"%.3f %s %s" % (time.monotonic() - (self.started or 0), who.encode(), data))

    def note(self, text):
        with self.counts_lock:
            self.result.notes[text] += 1

    def fail(self, failure):
        """Records a failure; returns whether the run can go on."""
        with self.gate:
            if self.started is not None and failure.elapsed is None:
                failure.elapsed = time.monotonic() - self.started
            if self.result.record(failure):
                self.out(failure.report(self.seed))
            if failure.check in FATAL_CHECKS:
                self.stop.set()
                self.gate.notify_all()
                return False
            return True

    # -- mail on disk before the server sees it --

    def prepare(self):
        os.makedirs(self.maildir, exist_ok=True)
        rng = random.Random("%s:files" % self.seed)
        for name, filename, count in (("INBOX", "main", 10), ("work", "work", 4), (THIRD, "third", 3)):
            with open(os.path.join(self.maildir, filename + ".mbx"), "wb") as f:
                for n in range(count):
                    marker = ("%s-%s-init-%d" % (self.seed, filename, n)).encode()
                    header, text = make_message(marker, rng)
                    self.model.add_marker(marker, name, text)
                    if name == THIRD:
                        self.third_markers.add(marker)
                    f.write(SEPARATOR + header + b"\r\n" + text + b"\r\n")

    # -- pausing the workers for a checkpoint --

    def held(self):
        return self.pausing or self.stop.is_set()

    def wait_at_gate(self):
        """Parks while a checkpoint runs; False once the run stops."""
        with self.gate:
            if self.pausing and not self.stop.is_set():
                self.parked += 1
                self.gate.notify_all()
                while self.pausing and not self.stop.is_set():
                    self.gate.wait()
                self.parked -= 1
            return not self.stop.is_set()

    def hold(self):
        with self.gate:
            self.pausing = True
            done = self.gate.wait_for(lambda: self.parked >= self.running or self.stop.is_set(),
                                      timeout=REPLY_SECONDS * 3)
        if not done:
            self.fail(Failure("stuck", "the workers did not reach the checkpoint"))
        return not self.stop.is_set()

    def release(self):
        with self.gate:
            self.pausing = False
            self.gate.notify_all()

    def work(self, actor):
        try:
            while self.wait_at_gate() and self.commands < MOST_COMMANDS:
                try:
                    actor.step()
                except Failure as failure:
                    failure.history = list(getattr(actor, "history", []))
                    if self.lost(actor, failure):
                        continue
                    if not self.fail(failure):
                        break
                    actor.forget()
        except Exception:
            self.fail(Failure("checker-error", traceback.format_exc(), actor.name))
        finally:
            with self.gate:
                self.running -= 1
                self.gate.notify_all()

    # -- sessions that lose their server --

    def lost(self, session, failure):
        """With reconnect on, a session whose connection went connects again
        and selects its mailbox anew (what it was told is forgotten: the
        command in flight may or may not have been carried out). True when
        it did; False leaves the failure to be recorded."""
        if not self.reconnect or not isinstance(session, Session) or self.stop.is_set():
            return False
        if failure.check not in ("connection-lost", "no-reply", "greeting", "login"):
            return False
        self.count("reconnect", failure.check)
        # The server may still carry out the command it was sent (an APPEND
        # waiting for the mailbox lock); the next checkpoint waits for it.
        self.orphaned = True
        session.close()
        session.forget()
        deadline = time.monotonic() + RECONNECT_SECONDS
        while not self.stop.is_set():
            try:
                session.connect()
                session.select(session.home, session.home)
                return True
            except (Failure, OSError) as again:
                session.close()
                if time.monotonic() > deadline:
                    failure.detail += "; no connection again within %.0f s: %s" % (RECONNECT_SECONDS, again)
                    return False
                time.sleep(0.2)
        return True

    def connect_fresh(self, fresh):
        deadline = time.monotonic() + (RECONNECT_SECONDS if self.reconnect else 0)
        while True:
            try:
                fresh.connect()
                return
            except (Failure, OSError):
                fresh.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    # -- checkpoints --

    def fresh_view(self, server_name, mailbox):
        """UIDs and flags of every message as a new session sees them; every
        message's bytes go through the model as well. With reconnect on, a
        fresh session whose connection goes (its node killed, the proxy
        restarted) looks again: it only reads, so nothing of it is lost."""
        deadline = time.monotonic() + (RECONNECT_SECONDS if self.reconnect else 0)
        while True:
            try:
                return self.fresh_view_once(server_name, mailbox)
            except Failure as failure:
                if failure.check not in ("connection-lost", "no-reply") or time.monotonic() > deadline:
                    raise
                self.count("reconnect", "fresh " + failure.check)
                time.sleep(0.2)

    def fresh_view_once(self, server_name, mailbox):
        fresh = Session(self, "fresh")
        try:
            self.connect_fresh(fresh)
            status, _ = fresh.select(server_name, mailbox, examine=True)
            if status != "OK":
                raise Failure("mailbox-missing", "EXAMINE %s answered %s" % (server_name, status), "fresh",
                              fresh.line, b"".join(fresh.last_raw))
            if fresh.view:
                fresh.execute("UID FETCH", "UID FETCH 1:* (UID FLAGS RFC822.SIZE "
                              "BODY.PEEK[HEADER.FIELDS (SUBJECT)] BODY.PEEK[TEXT])")
            if any(e[0] is None or e[1] is None for e in fresh.view):
                raise Failure("fresh-view-incomplete", "UID FETCH 1:* left messages without UID or FLAGS",
                              "fresh", fresh.line, b"".join(fresh.last_raw))
            return fresh.validity, [(e[0], e[1]) for e in fresh.view]
        finally:
            fresh.close()

    def checkpoint(self, sessions):
        """With every worker parked: each session's NOOP, then its view
        against a fresh session's."""
        self.result.checkpoints += 1
        if self.orphaned:
            # Commands of lost connections are the only writers left now; a
            # moment lets them end before the views are compared.
            self.orphaned = False
            time.sleep(ORPHAN_SECONDS)
        if sessions:
            # New mail just before a NOOP: its report must carry the flag
            # changes made since the last one.
            deadline = time.monotonic() + REPLY_SECONDS
            self.deliverer.deliver(lambda: time.monotonic() > deadline)
        told = {}
        for s in sessions:
            if s.mailbox is not None and not self.stop.is_set():
                try:
                    s.execute("NOOP", "NOOP")
                    told[s] = ([list(e) for e in s.view], b"".join(s.last_raw))
                except Failure as failure:
                    self.session_failed(s, failure)
        fresh = {mailbox: self.fresh_view(mailbox, mailbox) for mailbox in SHARED}
        try:
            third_validity, third = self.fresh_view(self.third_name, THIRD)
        except Failure as failure:
            if not (self.third_uncertain and failure.check == "mailbox-missing"):
                raise
            # A RENAME whose reply was lost had been carried out.
            self.third_name = THIRD_NAMES[1 - THIRD_NAMES.index(self.third_name)]
            third_validity, third = self.fresh_view(self.third_name, THIRD)
        self.third_uncertain = False
        markers = {self.model.marker_of(THIRD, third_validity, uid) for uid, _ in third}
        if markers != self.third_markers:
            self.fail(Failure("renamed-mailbox-changed", "%s holds %s, it was made with %s"
                              % (self.third_name, sorted(m.decode() for m in markers if m),
                                 sorted(m.decode() for m in self.third_markers)), "fresh"))
        for s, (snapshot, noop_reply) in told.items():
            if s.mailbox is not None and not self.stop.is_set():
                try:
                    self.compare(s, snapshot, noop_reply, fresh[s.mailbox])
                except Failure as failure:
                    self.session_failed(s, failure)
        for mailbox, (validity, rows) in fresh.items():
            for failure in self.model.settle(mailbox, validity, {uid for uid, _ in rows}):
                self.fail(failure)
        for failure in self.model.settle(THIRD, third_validity, {uid for uid, _ in third}):
            self.fail(failure)
        if self.server.pid and not process_alive(self.server.pid):
            self.fail(Failure("server-ended", "the server process is gone: %s"
                              % self.server.service_output()[-2000:]))

    def session_failed(self, session, failure):
        failure.history = list(session.history)
        if self.lost(session, failure):
            return
        if self.fail(failure):
            session.forget()

    def compare(self, s, snapshot, noop_reply, fresh):
        """The session's view after NOOP against a fresh session's: the same
        UIDs, and the flags it was last told are the flags there are."""
        if s.view:
            s.execute("FETCH", "FETCH 1:* (UID)")
        uids = [e[0] for e in s.view]
        validity, rows = fresh
        ctx = Context(s.name, "NOOP (checkpoint)", noop_reply)
        if len(s.view) != len(snapshot) or None in uids:
            raise ctx.fail("view-moved-after-noop", "after NOOP the session held %d messages; FETCH 1:* (UID) "
                           "left %d, %d without UID" % (len(snapshot), len(s.view), uids.count(None)))
        if s.validity != validity:
            raise ctx.fail("uidvalidity-changed", "%s: session has %s, a fresh session %s"
                           % (s.mailbox, s.validity, validity))
        expected = [uid for uid, _ in rows]
        if uids != expected:
            raise ctx.fail("view-differs-after-noop", "%s: %s" % (s.mailbox, self.difference(uids, expected)))
        for number, (entry, (uid, flags)) in enumerate(zip(snapshot, rows), 1):
            if entry[1] is not None and entry[1] != flags:
                raise ctx.fail("flags-stale-after-noop",
                               "%s message %d UID %d: last told FLAGS (%s) in reply to %r, a fresh session "
                               "sees (%s)" % (s.mailbox, number, uid, " ".join(sorted(entry[1])), entry[2][0],
                                              " ".join(sorted(flags))))

    @staticmethod
    def difference(session, fresh):
        for n, (a, b) in enumerate(zip(session, fresh), 1):
            if a != b:
                return ("message %d is UID %d for the session, UID %d for a fresh session "
                        "(session holds %d, fresh %d; session %s..., fresh %s...)"
                        % (n, a, b, len(session), len(fresh), session[max(0, n - 3):n + 3],
                           fresh[max(0, n - 3):n + 3]))
        shorter = min(len(session), len(fresh))
        extra = max(session, fresh, key=len)[shorter:]
        return "the session holds %d messages, a fresh session %d (beyond: UIDs %s)" % (
            len(session), len(fresh), extra[:10])

    def guarded_checkpoint(self, sessions):
        try:
            self.checkpoint(sessions)
        except Failure as failure:
            self.fail(failure)
        except Exception:
            self.fail(Failure("checker-error", traceback.format_exc(), "checkpoint"))

    def run(self):
        self.out("view checker: seed %s, %.0f s, %d sessions, port %d"
                 % (self.seed, self.seconds, self.session_count, self.port))
        self.started = time.monotonic()
        sessions = []
        threads = []
        try:
            self.guarded_checkpoint([])
            for index in range(self.session_count):
                role, home = LINEUP[index % len(LINEUP)]
                s = Session(self, "s%d" % index, random.Random("%s:s%d" % (self.seed, index)), role, home)
                sessions.append(s)
                if self.stop.is_set():
                    break
                try:
                    s.connect()
                    s.select(home, home)
                except Failure as failure:
                    self.fail(failure)
            self.deliverer = Deliverer(self, random.Random("%s:delivery" % self.seed))
            self.deliverers = [self.deliverer] + [
                Deliverer(self, random.Random("%s:delivery%d" % (self.seed, n)), folder, "delivery%d" % n)
                for n, folder in enumerate(self.deliver_dirs, 1)]
            actors = sessions + self.deliverers
            if not self.stop.is_set():
                with self.gate:
                    self.running = len(actors)
                for actor in actors:
                    thread = threading.Thread(target=self.work, args=(actor,), name=actor.name, daemon=True)
                    threads.append(thread)
                    thread.start()
            end = self.started + self.seconds
            next_checkpoint = time.monotonic() + self.checkpoint_every
            while not self.stop.is_set():
                now = time.monotonic()
                last = now >= end
                if now < min(end, next_checkpoint):
                    self.stop.wait(min(0.1, min(end, next_checkpoint) - now))
                    continue
                if self.hold():
                    self.guarded_checkpoint(sessions)
                if last:
                    break
                self.release()
                next_checkpoint = time.monotonic() + self.checkpoint_every
        finally:
            self.stop.set()
            self.release()
            for thread in threads:
                thread.join(REPLY_SECONDS * 2)
            for s in sessions:
                s.close()
            self.result.elapsed = time.monotonic() - self.started
        if self.server.pid and not process_alive(self.server.pid) and not self.result.failed["server-ended"]:
            self.fail(Failure("server-ended", "the server process is gone: %s"
                              % self.server.service_output()[-2000:]))
        self.out(self.result.summary())
        return self.result


def run_against_new_server(seed=None, seconds=60.0, sessions=4, checkpoint_every=2.0, out=print, trace=None,
                           deliver_dirs=(), reconnect=False):
    """Starts a server of its own on a fresh root, runs the checker, stops it."""
    if seed is None:
        seed = random.SystemRandom().randrange(1, 10 ** 6)
    server = OrvexServer()
    server.start()
    try:
        trace_file = open(trace, "wb") if trace else None
        try:
            checker = Checker(server, seed, seconds, sessions, checkpoint_every, out, trace_file,
                              deliver_dirs, reconnect)
            checker.prepare()
            result = checker.run()
        finally:
            if trace_file:
                trace_file.close()
    finally:
        code, errors = server.stop()
    if code not in (0, None):
        failure = Failure("server-stop", "stopping the server gave %s: %s" % (code, errors[-2000:]))
        result.failures.append(failure)
        out(failure.report(seed))
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--sessions", type=int, default=4)
    parser.add_argument("--checkpoint", type=float, default=2.0, help="seconds between checkpoints")
    parser.add_argument("--trace", help="write every command and response of every session to this file")
    parser.add_argument("--connect", metavar="HOST:PORT", help="check servers already running there")
    parser.add_argument("--maildir", help="with --connect: the user's mail folder, where the mailboxes are made")
    parser.add_argument("--password", help="with --connect: the user's password (the fixture's by default)")
    parser.add_argument("--deliver-dir", action="append", default=[],
                        help="the same mail folder as another machine sees it; a further delivery writes there")
    parser.add_argument("--reconnect", action="store_true",
                        help="a session whose connection is lost connects again (for runs with servers killed)")
    args = parser.parse_args(argv)
    if not args.connect:
        result = run_against_new_server(args.seed, args.seconds, args.sessions, args.checkpoint, trace=args.trace,
                                        deliver_dirs=args.deliver_dir, reconnect=args.reconnect)
        return 1 if result.failures else 0
    if not args.maildir:
        parser.error("--connect needs --maildir")
    host, _, port = args.connect.rpartition(":")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10 ** 6)
    servers = RunningServers(host or "127.0.0.1", int(port), args.maildir, args.password)
    trace_file = open(args.trace, "wb") if args.trace else None
    try:
        checker = Checker(servers, seed, args.seconds, args.sessions, args.checkpoint, print, trace_file,
                          args.deliver_dir, args.reconnect)
        checker.prepare()
        result = checker.run()
    finally:
        if trace_file:
            trace_file.close()
    return 1 if result.failures else 0


if __name__ == "__main__":
    sys.exit(main())
