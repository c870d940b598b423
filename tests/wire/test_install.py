"""suitesetup run unattended from answer scripts into fresh machine roots:
initial installation, update, an old installation converted or not, removal,
and the checks of its dialogs. Standard library only."""

import imaplib
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest

from tests.wire.orvex_fixture import BIN, free_port, process_alive

GLOBAL_KEY = r"HKLM\SOFTWARE\Tarnwell\Orvex\Global"
PRODUCT_KEY = r"HKLM\SOFTWARE\Tarnwell\Orvex"
SMTP_PARAMETERS = r"HKLM\SYSTEM\CurrentControlSet\Services\SMTPHOST\Parameters"
IMAP_PARAMETERS = r"HKLM\SYSTEM\CurrentControlSet\Services\IMAPHOST\Parameters"
HOST = "mail.example.com"
PASSWORD = "first-Secret-77"

# The distribution the build lays out, as it would be shipped.
DISTRIBUTION = os.path.join(BIN, "..", "distribution")


def answers(*sections):
    """An answer script from (dialog, {key: value}) pairs, in order."""
    lines = []
    for dialog, keys in sections:
        lines.append("[%s]" % dialog)
        lines.extend("%s=%s" % item for item in keys.items())
    return "\n".join(lines) + "\n"


WELCOME = ("100", {"button": "CONTINUE"})
OWN_DATABASE = ("801", {"option": "2", "button": "CONTINUE"})
HOST_NAME = ("7801", {"427": HOST, "button": "CONTINUE"})
TOP_DIRECTORY = ("300", {"427": r"C:\ORVEX", "button": "CONTINUE"})
FINAL = ("700", {"button": "CONTINUE"})
NO_MORE_USERS = ("DLG_ADDMORE", {"button": "1"})


def option(number):
    return ("800", {"option": str(number), "button": "CONTINUE"})


def first_user(user_id, full_name, password):
    return [("DLG_ADDMORE", {"button": "2"}),
            ("DLG_USERID", {"1000": user_id, "button": "OK"}),
            ("DLG_FULLNAME", {"1000": full_name, "button": "OK"}),
            ("DLG_PASSWORD", {"1000": password, "button": "OK"})]


INITIAL = [WELCOME, option(1), OWN_DATABASE, HOST_NAME, TOP_DIRECTORY,
           *first_user("jsmith", "John Smith", PASSWORD), NO_MORE_USERS, FINAL]


class Machine:
    """A fresh machine root and a distribution directory to install from."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orvex-setup-")
        self.env = dict(os.environ, ORVEX_ROOT=self.root)
        self.env.pop("ORVEX_SETUP_ANSWERS", None)
        self.dist = os.path.join(self.root, "dist")
        shutil.copytree(DISTRIBUTION, self.dist)
        # The server's port, kept by the service key the installer finds unregistered.
        self.port = free_port()
        self.orvexctl("reg", "set", IMAP_PARAMETERS, "Port", "REG_DWORD", str(self.port))

    def orvexctl(self, *args, check=True):
        result = subprocess.run([os.path.join(BIN, "orvexctl"), *args], env=self.env,
                                capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError("orvexctl %s: %s" % (" ".join(args), result.stderr.strip()))
        return result

    def setup(self, sections, text=None):
        """Runs suitesetup with an answer script made of sections (or of text);
        standard input stays open, so a run that asked the terminal would hang."""
        script = os.path.join(self.root, "answers.txt")
        with open(script, "w") as f:
            f.write(answers(*sections) if text is None else text)
        return self.setup_with_script(script)

    def setup_with_script(self, script):
        process = subprocess.Popen([os.path.join(self.dist, "suitesetup")], cwd=self.dist,
                                   env=dict(self.env, ORVEX_SETUP_ANSWERS=script),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        try:
            stdout, stderr = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if os.path.exists(script):
            os.remove(script)
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

    def value(self, name, key=GLOBAL_KEY):
        result = self.orvexctl("reg", "get", key, name, check=False)
        return result.stdout.strip() if result.returncode == 0 else None

    def native(self, windows_path):
        return self.orvexctl("path", windows_path).stdout.strip()

    def service_state(self):
        result = self.orvexctl("service", "query", "IMAPHOST", check=False)
        if result.returncode != 0:
            return None
        facts = dict(line.split(": ", 1) for line in result.stdout.splitlines() if ": " in line)
        return facts.get("state")

    def wait_for_server(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.service_state() == "RUNNING":
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=5) as probe:
                        probe.recv(100)
                    return
                except OSError:
                    pass
            time.sleep(0.1)
        raise AssertionError("IMAPHOST did not come up on port %d" % self.port)

    def login(self, user, password):
        client = imaplib.IMAP4("127.0.0.1", self.port)
        try:
            return client.login(user, password)[0]
        except imaplib.IMAP4.error:
            return "NO"
        finally:
            try:
                client.logout()
            except Exception:
                pass

    def store(self, sql):
        with sqlite3.connect(os.path.join(self.root, "security", "orvexsec.db")) as db:
            return db.execute(sql).fetchall()

    def close(self):
        if self.service_state() in ("RUNNING", "START_PENDING", "PAUSED"):
            self.orvexctl("service", "stop", "IMAPHOST", check=False)
        shutil.rmtree(self.root, ignore_errors=True)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.machine = Machine()

    def tearDown(self):
        self.machine.close()

    def install(self, sections=INITIAL):
        result = self.machine.setup(sections)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Every dialog that came up was one the script expected.
        self.assertNotIn("no answer", result.stderr)
        return result

    def test_initial_installation(self):
        m = self.machine
        result = self.install()
        self.assertNotIn("Setup Failed", result.stderr)
        self.assertEqual(m.value("TopDir"), r"C:\ORVEX")
        self.assertEqual(m.value("MultiFlag"), "1")
        self.assertRegex(m.value("InstDate"), r"^\d{8}-\d{4}$")
        self.assertEqual(m.value("CfgDir"), r"C:\ORVEX\cfg")
        self.assertEqual(m.value("SpoolDir"), r"C:\ORVEX\spool")
        self.assertEqual(m.value("UsersDir"), r"C:\ORVEX\users")
        self.assertEqual(m.value("HostName"), HOST)
        self.assertEqual(m.value("LogHost"), "127.0.0.1")
        self.assertEqual(m.value("SendName"), r"C:\ORVEX\SMTPSEND.exe")
        for directory in ("cfg", "spool", "users", "Web"):
            self.assertTrue(os.path.isdir(m.native("C:\\ORVEX\\" + directory)), directory)
        self.assertTrue(os.path.isfile(m.native(r"C:\ORVEX\IMAPHOST")))

        # IMAPHOST registered itself from the top directory and runs.
        m.wait_for_server()
        image = m.value("ImagePath", r"HKLM\SYSTEM\CurrentControlSet\Services\IMAPHOST")
        self.assertEqual(image, m.native(r"C:\ORVEX\IMAPHOST"))
        self.assertEqual(m.login("jsmith", PASSWORD), "OK")
        self.assertEqual(m.login("jsmith", "wrong-password"), "NO")

        users = m.store("SELECT u.name, u.full_name, u.flags, u.password_hash FROM users u")
        self.assertEqual([(name, full, flags & 0x80) for name, full, flags, _ in users],
                         [("jsmith", "John Smith", 0x80)])
        self.assertNotIn(PASSWORD, users[0][3])
        # The password is nowhere in the clear: not in the registry, not on the screen.
        self.assertNotIn(PASSWORD, m.orvexctl("reg", "export").stdout)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)

        group = os.path.join(m.root, "progman", "Orvex")
        items = sorted(os.listdir(group))
        self.assertEqual(items, [".directory", "Orvex Documentation.desktop",
                                 "Orvex List Server.desktop", "Orvex Monitor.desktop",
                                 "Orvex Release Notes.desktop", "Orvex User Manager.desktop"])
        with open(os.path.join(group, "Orvex User Manager.desktop")) as f:
            self.assertIn(r"C:\\ORVEX\\usermgr32.exe", f.read())

        for name in ("AcceptAny", "Direct", "RemoteLists"):
            self.assertEqual(m.value(name, SMTP_PARAMETERS), "1", name)

        # The HOSTS lines name the machine's first address; without one the file is left alone.
        hosts_path = m.native(r"C:\WINDOWS\system32\drivers\etc\HOSTS")
        if '"IPAddress"' not in m.orvexctl("reg", "export").stdout:
            self.assertFalse(os.path.exists(hosts_path))
            return
        with open(hosts_path) as f:
            hosts = f.read().splitlines()
        self.assertEqual(len(hosts), 2, hosts)
        self.assertRegex(hosts[0], r"^\d+\.\d+\.\d+\.\d+ %s$" % HOST.replace(".", r"\."))
        self.assertEqual(hosts[1], "127.0.0.1 localhost")

    def test_update_keeps_what_exists_and_restarts_what_ran(self):
        m = self.machine
        self.install()
        m.wait_for_server()
        kept = {"InstDate": "19990101-0000", "CfgDir": r"C:\OLD\cfg",
                "SpoolDir": r"C:\OLD\spool", "UsersDir": r"C:\OLD\users"}
        for name, value in kept.items():
            m.orvexctl("reg", "set", GLOBAL_KEY, name, "REG_EXPAND_SZ", value)
        m.orvexctl("reg", "set", GLOBAL_KEY, "SendName", "REG_SZ", "stale")
        m.orvexctl("reg", "delete", GLOBAL_KEY, "MultiFlag")
        m.orvexctl("reg", "set", GLOBAL_KEY, "MultiFlag", "REG_DWORD", "1")
        # A relay set up elsewhere (a long UserDatabase) keeps its settings.
        m.orvexctl("reg", "set", GLOBAL_KEY, "UserDatabase", "REG_SZ", "elsewhere")
        m.orvexctl("reg", "delete", SMTP_PARAMETERS, "AcceptAny")
        first_image = os.stat(m.native(r"C:\ORVEX\IMAPHOST")).st_mtime_ns

        result = self.install([WELCOME, option(2), ("7801", {"427": "new.example.com",
                                                              "button": "CONTINUE"}),
                               TOP_DIRECTORY, FINAL])
        self.assertNotIn("Setup Failed", result.stderr)
        for name, value in kept.items():
            self.assertEqual(m.value(name), value, name)
        self.assertEqual(m.value("HostName"), "new.example.com")
        self.assertEqual(m.value("SendName"), r"C:\ORVEX\SMTPSEND.exe")
        self.assertEqual(m.value("TopDir"), r"C:\ORVEX")
        self.assertGreaterEqual(os.stat(m.native(r"C:\ORVEX\IMAPHOST")).st_mtime_ns, first_image)
        # It ran before, so it was started again; the first user still logs in.
        m.wait_for_server()
        self.assertEqual(m.login("jsmith", PASSWORD), "OK")
        self.assertIsNone(m.value("AcceptAny", SMTP_PARAMETERS))

        # Stopped before the update, it stays stopped.
        m.orvexctl("service", "stop", "IMAPHOST")
        self.install([WELCOME, option(2), HOST_NAME, TOP_DIRECTORY, FINAL])
        time.sleep(0.5)
        self.assertEqual(m.service_state(), "STOPPED")

    def test_second_initial_installation_keeps_the_service_parameters(self):
        m = self.machine
        self.install()
        m.wait_for_server()
        m.orvexctl("reg", "set", IMAP_PARAMETERS, "Timeout", "REG_DWORD", "77")
        self.install([WELCOME, option(1), OWN_DATABASE, HOST_NAME, TOP_DIRECTORY,
                      NO_MORE_USERS, FINAL])
        self.assertEqual(m.value("Port", IMAP_PARAMETERS), str(m.port))
        self.assertEqual(m.value("Timeout", IMAP_PARAMETERS), "77")
        # Registered anew, it serves on the port it had.
        m.wait_for_server()
        self.assertEqual(m.login("jsmith", PASSWORD), "OK")

    def service_pid(self):
        query = self.machine.orvexctl("service", "query", "IMAPHOST").stdout
        facts = dict(line.split(": ", 1) for line in query.splitlines() if ": " in line)
        return int(facts.get("pid", "0"))

    def test_update_after_removal_of_the_running_service_waits_for_it(self):
        m = self.machine
        self.install()
        m.wait_for_server()
        old = self.service_pid()
        self.assertGreater(old, 0)
        removed = subprocess.run([m.native(r"C:\ORVEX\IMAPHOST"), "-remove"], env=m.env,
                                 capture_output=True, text=True, timeout=30)
        self.assertIn("The service was removed.", removed.stderr)
        self.assertEqual(m.service_state(), "RUNNING")  # marked, still reachable

        self.install([WELCOME, option(2), HOST_NAME, TOP_DIRECTORY, FINAL])
        # The old process was gone before setup reported; a new one serves.
        self.assertFalse(process_alive(old), "the old IMAPHOST still runs after the update")
        m.wait_for_server()
        self.assertNotEqual(self.service_pid(), old)
        self.assertEqual(m.login("jsmith", PASSWORD), "OK")

    def old_installation(self):
        """A single-domain installation: InstDate without MultiFlag, users as registry keys."""
        m = self.machine
        m.orvexctl("reg", "set", GLOBAL_KEY, "TopDir", "REG_SZ", r"C:\ORVEX")
        m.orvexctl("reg", "set", GLOBAL_KEY, "InstDate", "REG_SZ", "19970605-1200")
        m.orvexctl("reg", "set", GLOBAL_KEY, "HostName", "REG_SZ", HOST)
        for user, password, full in (("alice", "alice-old-1", "Alice A"),
                                     ("bob", "bob-old-22", "Bob B")):
            m.orvexctl("reg", "set", PRODUCT_KEY + "\\" + user, "Password", "REG_SZ", password)
            m.orvexctl("reg", "set", PRODUCT_KEY + "\\" + user, "FullName", "REG_SZ", full)
        # A user called "global" lives in the Global key itself, which must stay.
        m.orvexctl("reg", "set", GLOBAL_KEY, "Password", "REG_SZ", "global-old-3")
        m.orvexctl("reg", "set", PRODUCT_KEY + r"\_aliases", "staff", "REG_SZ",
                   "listhost.exe staff-list  -quiet")
        m.orvexctl("reg", "set", PRODUCT_KEY + r"\_aliases", "tour", "REG_SZ", "listhost.exe")
        m.orvexctl("reg", "set", PRODUCT_KEY + r"\_aliases", "postmaster", "REG_SZ", "alice")

    def test_old_installation_converted(self):
        m = self.machine
        self.old_installation()
        result = self.install([WELCOME, option(2), HOST_NAME, TOP_DIRECTORY,
                               ("DLG_MULTI1", {"button": "1"}), FINAL])
        self.assertNotIn("Setup Failed", result.stderr)
        self.assertEqual(m.value("MultiFlag"), "1")
        users = m.store("SELECT u.name, u.full_name, u.flags & 128, h.name FROM users u"
                        " JOIN hosts h ON h.id = u.host_id ORDER BY u.name")
        self.assertEqual(users, [("alice", "Alice A", 128, HOST), ("bob", "Bob B", 128, HOST),
                                 ("Global", "", 128, HOST)])
        aliases = dict(m.store("SELECT name, value FROM aliases"))
        self.assertEqual(aliases, {"staff": "listhost.exe %s staff-list  -quiet" % HOST,
                                   "tour": "listhost.exe %s" % HOST, "postmaster": "alice"})
        # The old entries are gone, except the Global key; no password is left in the clear.
        exported = m.orvexctl("reg", "export").stdout
        self.assertNotIn("Orvex\\alice]", exported)
        self.assertNotIn("Orvex\\_aliases]", exported)
        self.assertIn("Orvex\\Global]", exported)
        self.assertNotIn("alice-old-1", exported)
        # IMAPHOST was not running before the update, so it was registered: converted users log in.
        m.wait_for_server()
        self.assertEqual(m.login("alice", "alice-old-1"), "OK")
        self.assertEqual(m.login("bob", "bob-old-22"), "OK")

    def test_old_installation_conversion_declined(self):
        m = self.machine
        self.old_installation()
        result = m.setup([WELCOME, option(2), HOST_NAME, TOP_DIRECTORY,
                          ("DLG_MULTI1", {"button": "Cancel Installation"})])
        # Declining ends the run as an abort, not as a success.
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertNotIn("Setup Failed", result.stderr)
        # The script ended at the warning: nothing copied, configured or converted.
        self.assertIsNone(m.value("MultiFlag"))
        self.assertFalse(os.path.exists(m.native(r"C:\ORVEX\IMAPHOST")))
        self.assertEqual(m.value("Password", PRODUCT_KEY + r"\alice"), "alice-old-1")
        self.assertFalse(os.path.exists(os.path.join(m.root, "security", "orvexsec.db")))
        self.assertIsNone(m.service_state())

    def test_removal(self):
        m = self.machine
        self.install()
        m.wait_for_server()
        mail = m.native(r"C:\ORVEX\users")
        os.makedirs(os.path.join(mail, "jsmith"), exist_ok=True)
        with open(os.path.join(mail, "jsmith", "INBOX.mbx"), "w") as f:
            f.write("From x\n")
        m.orvexctl("reg", "set", PRODUCT_KEY + r"\Deep\Deeper", "X", "REG_SZ", "1")

        result = self.install([WELCOME, option(3)])
        self.assertIn("Manual Remove", result.stderr)
        self.assertNotIn("De-Install Failed", result.stderr)
        exported = m.orvexctl("reg", "export").stdout
        self.assertIn("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Orvex]", exported)
        self.assertNotIn("Tarnwell\\Orvex\\", exported)
        self.assertIsNone(m.service_state())
        self.assertTrue(os.path.isfile(os.path.join(mail, "jsmith", "INBOX.mbx")))
        self.assertTrue(os.path.isfile(m.native(r"C:\ORVEX\IMAPHOST")))

    def test_dialog_paths_and_user_id_checks(self):
        m = self.machine
        source = m.dist
        result = self.install([
            WELCOME, option(1), OWN_DATABASE,
            # Back from the host name goes to the options, not to the dialog before.
            ("7801", {"427": "ignored.example.com", "button": "BACK"}),
            option(1), OWN_DATABASE,
            # A host name the user store cannot keep is asked again.
            ("7801", {"427": "bad host", "button": "CONTINUE"}),
            # Escape keeps the text as Continue does.
            ("7801", {"427": HOST, "button": "ESCAPE"}),
            # Empty, invalid and the source directory itself are refused.
            ("300", {"427": "", "button": "CONTINUE"}), ("6400", {"button": "CONTINUE"}),
            ("300", {"427": "C:\\bad|name", "button": "CONTINUE"}),
            ("6400", {"button": "CONTINUE"}),
            ("300", {"427": source, "button": "CONTINUE"}), ("6400", {"button": "CONTINUE"}),
            ("300", {"427": r"C:\ORVEX", "button": "ESCAPE"}),
            ("DLG_ADDMORE", {"button": "2"}),
            ("DLG_USERID", {"1000": "ab", "button": "OK"}),
            ("DLG_USERID", {"1000": "a b", "button": "OK"}),
            ("DLG_USERID", {"1000": "jo@home", "button": "OK"}),
            ("DLG_USERID", {"1000": "../etc", "button": "OK"}),
            ("DLG_USERID", {"1000": "semi;colon", "button": "OK"}),
            ("DLG_FULLNAME", {"button": "OK"}),
            ("DLG_PASSWORD", {"1000": PASSWORD, "button": "OK"}),
            # The same ID again is a duplicate.
            *first_user("SEMI;COLON", "Other", "other-pass-1"),
            *first_user("j.doe_2", "J Doe", "doe-pass-22"),
            NO_MORE_USERS, FINAL])
        self.assertNotIn("Setup Failed", result.stderr)
        self.assertEqual(m.value("HostName"), HOST)
        # Had any refused destination been taken, it would be the top directory.
        self.assertEqual(m.value("TopDir"), r"C:\ORVEX")
        self.assertEqual(result.stderr.count("The host name may hold only"), 1)
        self.assertEqual(result.stderr.count("UserID length error."), 1)
        self.assertEqual(result.stderr.count("Userids must use A-Z, a-z, 0-9, _, or ."), 3)
        self.assertIn("UserID 'SEMI;COLON' already exists.", result.stderr)
        users = m.store("SELECT name, full_name FROM users ORDER BY name")
        self.assertEqual(users, [("j.doe_2", "J Doe"), ("semi;colon", "semi;colon")])

    def test_quit_and_failure_end_without_configuring(self):
        m = self.machine
        # Continue in the quit confirmation returns to the dialog that asked; Exit ends, as an abort.
        result = m.setup([("100", {"button": "EXIT"}), ("200", {"button": "CONTINUE"}),
                          WELCOME, ("800", {"button": "EXIT"}), ("200", {"button": "EXIT"})])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertNotIn("no answer", result.stderr)
        self.assertIsNone(m.value("MultiFlag"))
        self.assertFalse(os.path.exists(m.native(r"C:\ORVEX")))

        # A file the information file lists is missing: the copy fails and setup says so.
        inf = os.path.join(m.dist, "ntorvsvc.inf")
        with open(inf) as f:
            text = f.read()
        with open(inf, "w") as f:
            f.write(text.replace("[Files]\n", "[Files]\nmissing.dll\n", 1))
        result = m.setup([WELCOME, option(1), OWN_DATABASE, HOST_NAME, TOP_DIRECTORY,
                          ("400", {"button": "OK"})])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("missing.dll", result.stderr)
        self.assertIsNone(m.value("MultiFlag"))
        self.assertIsNone(m.value("HostName"))
        self.assertFalse(os.path.exists(m.native(r"C:\ORVEX\IMAPHOST")))

    def test_unattended_runs_that_go_wrong_say_so(self):
        m = self.machine
        # A named script that cannot be read is refused at once; nobody is asked at the terminal.
        missing = m.setup_with_script(os.path.join(m.root, "no-such-answers.txt"))
        self.assertEqual(missing.returncode, 1, missing.stderr)
        self.assertIn("no-such-answers.txt: cannot be read", missing.stderr)
        self.assertNotIn("Answer with lines", missing.stderr)

        # A malformed one is refused with the line at fault, before anything is done.
        malformed = m.setup([], text="button=CONTINUE\n" + answers(*INITIAL))
        self.assertEqual(malformed.returncode, 1, malformed.stderr)
        self.assertIn("line 1: an answer before the first section", malformed.stderr)
        self.assertIsNone(m.value("TopDir"))

        # The first user's ID is refused and the script has nothing more for that dialog:
        # the run says it was not followed, and which sections were left over.
        refused = [WELCOME, option(1), OWN_DATABASE, HOST_NAME, TOP_DIRECTORY,
                   *first_user("ab", "Too Short", PASSWORD), NO_MORE_USERS, FINAL]
        result = m.setup(refused)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("UserID length error.", result.stderr)
        self.assertRegex(result.stderr, r"section \[DLG_FULLNAME\] at line \d+ was not used")
        self.assertRegex(result.stderr, r"section \[DLG_PASSWORD\] at line \d+ was not used")
        self.assertEqual(m.store("SELECT name FROM users"), [])

    def test_a_section_no_dialog_used_fails_the_run(self):
        m = self.machine
        # The database choice given in the wrong section's name: the run goes on
        # with the default, but does not report success.
        script = [WELCOME, option(1), ("802", {"option": "1", "button": "CONTINUE"}),
                  ("801", {"button": "CONTINUE"}), HOST_NAME, TOP_DIRECTORY, NO_MORE_USERS, FINAL]
        result = m.setup(script)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertRegex(result.stderr, r"section \[802\] at line 6 was not used")


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TerminalInstallTest(unittest.TestCase):
    """suitesetup answered by a person at a terminal: tmux types the keys."""

    def setUp(self):
        self.machine = Machine()
        self.addCleanup(self.machine.close)
        self.socket = os.path.join(self.machine.root, "tmux")
        self.addCleanup(self.tmux, "kill-server")
        # The whole scrollback is read back: the pane is tall enough to keep every line.
        command = "cd %s && env ORVEX_ROOT=%s ./suitesetup; echo SETUP-ENDED $?; sleep 60" % (
            self.machine.dist, self.machine.root)
        started = self.tmux("new-session", "-d", "-x", "160", "-y", "50", command)
        self.assertEqual(started.returncode, 0, started.stderr)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              timeout=30)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-S", "-10000").stdout

    def wait_for(self, text, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            shown = self.screen()
            if shown.count(text) > self.seen.get(text, 0):
                self.seen[text] = shown.count(text)
                return shown
            time.sleep(0.05)
        self.fail("never shown: %r\n%s" % (text, self.screen()))

    def answer(self, dialog, *lines):
        self.wait_for("(dialog %s)" % dialog)
        self.wait_for("then a button:")
        for line in lines:
            self.tmux("send-keys", "-l", line)
            self.tmux("send-keys", "Enter")

    def test_a_password_typed_at_the_terminal_is_not_shown(self):
        self.seen = {}
        self.answer("100", "continue")
        self.answer("800", "option=1", "continue")
        self.answer("801", "option=2", "continue")
        self.answer("7801", "427=" + HOST, "continue")
        self.answer("300", "427=C:\\ORVEX", "continue")
        self.answer("DLG_ADDMORE", "Add a user")
        self.answer("DLG_USERID", "1000=jsmith", "ok")
        self.answer("DLG_FULLNAME", "ok")
        self.wait_for("(dialog DLG_PASSWORD)")
        self.wait_for("field 1000 (typing is not shown):")
        self.tmux("send-keys", "-l", PASSWORD)
        self.tmux("send-keys", "Enter")
        self.wait_for("then a button:")
        self.tmux("send-keys", "-l", "ok")
        self.tmux("send-keys", "Enter")
        self.answer("DLG_ADDMORE", "continue")
        self.answer("700", "ok")
        shown = self.wait_for("SETUP-ENDED 0")
        self.assertNotIn(PASSWORD, shown)
        # Echo is back on after the hidden field: what is typed next is shown again.
        self.assertIn("then a button: ok", shown)
        self.assertEqual(self.machine.login("jsmith", PASSWORD), "OK")


if __name__ == "__main__":
    unittest.main()
