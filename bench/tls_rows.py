"""The TLS rows of bench/compare.py: both servers get one self-signed
certificate made for the run and listen for implicit TLS (IMAPS) on a port of
their own; the rows are chosen with --ops tls.

  TLS: UID FETCH 1 MB BODY.PEEK[]                 one message read whole, MB/s
  TLS: FETCH 1:* BODY.PEEK[HEADER.FIELDS (...)]   four fields of every message
  TLS: 500 sessions: ...                          each one a full handshake
                                                  (no resumption), LOGIN, SELECT,
                                                  FETCH 1:20 FLAGS, LOGOUT

The answers are checked as the plain rows' are (the same code: the bytes of
the whole message, every FETCH response and its fields, EXISTS and the FETCH
count of every session). Neither server is built with kernel TLS offload:
OpenSSL encrypts in user space on both sides.
"""

import asyncio
import atexit
import multiprocessing
import os
import shutil
import socket
import ssl
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "wire"))

SESSIONS = 500
# The client's share of the handshakes is as costly as the server's: one
# Python process alone would time itself.
CLIENT_PROCESSES = 6

# What each server negotiated with this client, for the note under the tables.
negotiated = {}


def wanted_certificate(ops):
    """A certificate and key (paths) when --ops asks for the TLS rows, else None.
    Both go when the program ends."""
    if not ops or "tls" not in ops.lower():
        return None
    from test_tls import make_certificate
    directory = tempfile.mkdtemp(prefix="orvex-bench-tls-")
    atexit.register(shutil.rmtree, directory, True)
    # Dovecot's config process, root, reads them; the key stays private.
    return make_certificate(directory)


def orvex_settings(target):
    """Service parameters for an Orvex target with a certificate."""
    if not target.certificate:
        return {}
    import orvex_fixture
    target.imaps_port = orvex_fixture.free_port()
    certificate, key = target.certificate
    return {"TLSCertificateFile": ("REG_SZ", certificate), "TLSKeyFile": ("REG_SZ", key),
            "IMAPSPort": ("REG_DWORD", str(target.imaps_port))}


def dovecot_settings(target):
    """The ssl and imaps listener lines of a Dovecot target's config."""
    if not target.certificate:
        return {"ssl": "no", "imaps_port": 0}
    import orvex_fixture
    target.imaps_port = orvex_fixture.free_port()
    certificate, key = target.certificate
    return {"ssl": "yes\nssl_cert = <%s\nssl_key = <%s" % (certificate, key),
            "imaps_port": target.imaps_port}


def client_context(target):
    context = ssl.create_default_context(cafile=target.certificate[0])
    return context


def wrapper(target):
    context = client_context(target)
    return lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1")


def wait_for_imaps(target, seconds=30):
    """True once a TLS handshake on the IMAPS port gives a greeting."""
    context = client_context(target)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", target.imaps_port), timeout=5) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as stream:
                    if stream.recv(100).startswith(b"* OK"):
                        return True
        except (OSError, ssl.SSLError):
            pass
        time.sleep(0.05)
    return False


def run_rows(suite):
    """Adds the TLS rows to a compare.Suite whose target has a certificate."""
    import compare
    target = suite.target
    if not getattr(target, "certificate", None):
        return
    rows = [suite.row("TLS: UID FETCH 1 MB BODY.PEEK[]", "MB/s"),
            suite.row("TLS: FETCH 1:* BODY.PEEK[HEADER.FIELDS (...)]")]
    many = [suite.row("TLS: %d sessions: %s" % (SESSIONS, what))
            for what in ("wall", "per-session p50", "per-session p90", "per-session p99")]
    if not wait_for_imaps(target):
        for row in rows + many:
            row.error = "FAIL (no TLS greeting on port %d)" % target.imaps_port
        return
    # The plain rows' session is put away: the ones below read through TLS.
    suite.drop_session()

    def over_tls(body):
        def measured(row):
            if suite.session is None:
                session = compare.login(target, port=target.imaps_port, wrap=wrapper(target))
                compare.select(session, suite.count)
                negotiated[target.name] = "%s %s" % (session.sock.version(), session.sock.cipher()[0])
                suite.session = session
            big = suite.meta["big"] + 1
            if big not in suite.uids:
                _, untagged, status = suite.session.run(b"FETCH %d (UID)" % big)
                compare.require_ok(status, "FETCH UID")
                found = compare.fetch_responses(untagged).get(big, b"")
                uid = compare.re.search(rb"UID (\d+)", found)
                if not uid:
                    raise compare.CheckFailed("no UID for message %d: %r" % (big, found[:80]))
                suite.uids[big] = int(uid.group(1))
            body(row)
        return measured

    suite.measure(rows[0], over_tls(suite.fetch_big))
    suite.measure(rows[1], over_tls(suite.fetch_headers))
    suite.drop_session()
    suite.measure_many(many, SESSIONS, lambda: spread_sessions(target, SESSIONS, suite.count))


def session_worker(target, sessions, expected, barrier, results):
    """One client process's share of the sessions, begun when all are ready."""
    import compare
    context = client_context(target)
    try:
        barrier.wait(60)
        began = time.perf_counter()
        _, times = asyncio.run(compare.concurrent_sessions(target, sessions, expected,
                                                           target.imaps_port, context))
        results.put((began, time.perf_counter(), times, None, None))
    except BaseException as error:  # told to the parent, which fails the rows
        results.put((0, 0, [], type(error).__name__, str(error)[:200]))


def spread_sessions(target, sessions, expected):
    """The sessions shared among CLIENT_PROCESSES processes, so that the
    client's handshakes do not queue behind one Python thread; returns the
    wall time from the first start to the last end, and every session's time."""
    import compare
    context = multiprocessing.get_context("fork")
    barrier = context.Barrier(CLIENT_PROCESSES)
    results = context.Queue()
    shares = [sessions // CLIENT_PROCESSES + (1 if n < sessions % CLIENT_PROCESSES else 0)
              for n in range(CLIENT_PROCESSES)]
    workers = [context.Process(target=session_worker,
                               args=(target, share, expected, barrier, results))
               for share in shares]
    for worker in workers:
        worker.start()
    try:
        answers = [results.get(timeout=compare.SESSION_TIMEOUT * 2) for _ in workers]
    finally:
        for worker in workers:
            worker.join(10)
            if worker.is_alive():
                worker.kill()
                worker.join()
    failed = [(kind, text) for _, _, _, kind, text in answers if kind]
    if failed:
        kind, text = failed[0]
        if kind == "Unsupported":
            raise compare.Unsupported(text)
        raise compare.CheckFailed("%s: %s" % (kind, text))
    times = [seconds for _, _, share, _, _ in answers for seconds in share]
    if len(times) != sessions:
        raise compare.CheckFailed("%d sessions ended, not %d" % (len(times), sessions))
    return max(end for _, end, _, _, _ in answers) - min(began for began, _, _, _, _ in answers), times


def print_note():
    if negotiated:
        print("TLS: one self-signed RSA 2048 certificate for both; negotiated %s;"
              " no kernel TLS offload in either" % ", ".join(
                  "%s %s" % item for item in sorted(negotiated.items())))
