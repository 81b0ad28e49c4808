"""The server core end to end: the status screen on a terminal (tmux), plain
lines without one, /FAST and /LOG, the stop signals, start-up failures, and
an idle server that does not spin."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import TarnwickServer

RULE = "\u2550" * 3
HTTP_SEPARATOR = RULE + " Active HTTP sessions displayed above; Press the tab key to switch to FTP " + RULE
FTP_SEPARATOR = RULE + " Active FTP sessions displayed above; Press the tab key to switch to HTTP " + RULE
SHUTDOWN_LOG = " \r\nUser exit! Killing any active transfers...\r\nClosing TARNWICK.LOG...\r\n"


def listening_lines(server):
    return (f"Server is listening for HTTP connections on port {server.http_port}.\r\n"
            f"Server is listening for FTP connections on port {server.ftp_port}.\r\n")


def log_header_ok(test, log):
    test.assertTrue(log.startswith("\r\n-= LOG SESSION BEGIN "), repr(log[:60]))
    first = log.split("\r\n")[1]
    test.assertRegex(first, r"^-= LOG SESSION BEGIN \d\d-\d\d-\d{4} \d\d:\d\d:\d\d =-$")


class Tmux:
    """A tmux server of our own (its own socket), one 80 x 25 window."""

    def __init__(self, directory, command):
        self.socket = f"tarnwick-{os.getpid()}-{time.monotonic_ns()}"
        env = dict(os.environ, LANG="C.UTF-8", TERM="xterm-256color")
        env.pop("TMUX", None)
        self.env = env
        self.fail_screen = []
        self.run("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", directory, command)

    def run(self, *arguments):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *arguments], env=self.env, capture_output=True,
                              text=True, timeout=10)

    def screen(self):
        return self.run("capture-pane", "-p", "-t", "t").stdout.split("\n")

    def screen_with_colours(self):
        """The rows with their colour changes as SGR escape sequences."""
        return self.run("capture-pane", "-e", "-p", "-t", "t").stdout.split("\n")

    def keys(self, *keys):
        self.run("send-keys", "-t", "t", *keys)

    def wait_for(self, predicate, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            rows = self.screen()
            if predicate(rows):
                return rows
            time.sleep(0.05)
        self.fail_screen = self.screen()
        return None

    def close(self):
        self.run("kill-server")

    def show(self, format):
        return self.run("display-message", "-p", "-t", "t", format).stdout.strip()

    def child_pid(self):
        """The program that the window's shell is running."""
        shell = self.show("#{pane_pid}")
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def wait_for_file(path, timeout):
    deadline = time.time() + timeout
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.02)
    return os.path.exists(path)


def exit_status(test, exit_file, message="the server did not end after ESC"):
    """The exit status that the terminal's shell writes to `exit_file`, once it is there."""
    test.assertTrue(wait_for_file(exit_file, 5), message)
    time.sleep(0.1)  # written in full
    with open(exit_file) as f:
        return f.read().strip()


def assert_terminal_modes_restored(test, modes_file):
    """The terminal's modes (stty -a) after the server: line editing and echo are back."""
    test.assertTrue(wait_for_file(modes_file, 3))
    time.sleep(0.1)
    with open(modes_file) as f:
        modes = f.read()
    test.assertRegex(modes, r"(?<!-)\bicanon\b")
    test.assertRegex(modes, r"(?<!-)\becho\b")


def start_on_terminal(test, server, args=(), before=""):
    """Runs tarnwick in the server's directory on a tmux terminal of its own.
    When it ends, its exit status goes to exit.txt and the terminal's modes
    (stty -a) to stty.txt; returns the Tmux and those two paths."""
    exit_file, modes_file = server.path("exit.txt"), server.path("stty.txt")
    arguments = "".join(" " + a for a in args)
    command = (f"{before}{harness.TARNWICK}{arguments}; echo $? > {exit_file}; "
               f"stty -a > {modes_file}; sleep 30")
    tmux = Tmux(server.dir, command)
    test.addCleanup(tmux.close)
    return tmux, exit_file, modes_file


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TerminalScreen(unittest.TestCase):
    def test_screen_tab_twice_and_esc(self):
        server = TarnwickServer(args=["/LOG"])
        self.addCleanup(server.cleanup)
        tmux, exit_file, modes_file = start_on_terminal(self, server, ["/LOG"])

        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no status screen:\n" + "\n".join(tmux.fail_screen))
        header = rows[0]
        self.assertTrue(header.startswith(" IP: "), header)
        self.assertIn(f" Port: {server.http_port}", header[:60])
        self.assertRegex(header[60:], r"^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d")
        for k in range(1, 9):
            self.assertEqual(rows[k].rstrip(), f" {k}: No connection")
        self.assertEqual(rows[9], HTTP_SEPARATOR)
        self.assertEqual(rows[24].rstrip(), f"Server is listening for FTP connections on port {server.ftp_port}.")
        self.assertEqual(rows[23].rstrip(), f"Server is listening for HTTP connections on port {server.http_port}.")
        # Black on light grey for the header, light grey on black below it.
        coloured = tmux.screen_with_colours()
        for row, text, colours in ((0, " IP: ", {"30", "47"}), (1, " 1: ", {"37", "40"})):
            found = re.match(r"((?:\x1b\[[0-9;]*m)*)" + re.escape(text), coloured[row])
            self.assertIsNotNone(found, repr(coloured[row][:40]))
            self.assertLessEqual(colours, set(re.findall(r"\d+", found.group(1))), repr(coloured[row][:40]))

        # Cursor and function keys arrive as escape sequences: none of them is ESC.
        tmux.keys("Up", "F1", "PageDown", "M-x")
        time.sleep(0.3)
        self.assertFalse(os.path.exists(exit_file), "a key sequence stopped the server")

        # Client text with terminal controls in it (a user name logged by the
        # FTP side) shows as glyphs on the screen and as escapes in the log.
        with socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5) as ftp:
            harness.recv_until(ftp, b"220 ")
            ftp.sendall(b"USER a\x1b[2Jb\x07c\r\n")
            harness.recv_until(ftp, b"331")
            rows = tmux.wait_for(lambda r: any("USER a\u2190[2Jb\u2022c" in line for line in r))
            self.assertIsNotNone(rows, "\n".join(tmux.screen()))
            # The FTP view shows the session's row: the peer and what it did last.
            tmux.keys("Tab")
            rows = tmux.wait_for(lambda r: r[9] == FTP_SEPARATOR and any(
                re.fullmatch(r" [1-8]: 127\.0\.0\.1 - USER a\u2190\[2Jb\u2022c *", line) for line in r[1:9]))
            self.assertIsNotNone(rows, "\n".join(tmux.screen()))
            tmux.keys("Tab")
            self.assertIsNotNone(tmux.wait_for(lambda r: r[9] == HTTP_SEPARATOR), "\n".join(tmux.screen()))
            ftp.sendall(b"QUIT\r\n")
            harness.recv_until(ftp, b"221")
        self.assertIn(b"USER a\\x1b[2Jb\\x07c\r\n", server.read("TARNWICK.LOG"))

        tmux.keys("Tab")
        self.assertIsNotNone(tmux.wait_for(lambda r: r[9] == FTP_SEPARATOR), "\n".join(tmux.screen()))
        tmux.keys("Tab")
        self.assertIsNotNone(tmux.wait_for(lambda r: r[9] == HTTP_SEPARATOR), "\n".join(tmux.screen()))
        started = time.time()
        tmux.keys("Escape")
        self.assertTrue(wait_for_file(exit_file, 5), "the server did not end after ESC")
        self.assertLess(time.time() - started, 2)
        with open(exit_file) as f:
            self.assertEqual(f.read().strip(), "0")

        log = server.read("TARNWICK.LOG").decode()
        log_header_ok(self, log)
        self.assertIn(listening_lines(server), log)
        self.assertTrue(log.endswith(SHUTDOWN_LOG), repr(log))
        # The terminal is back in its normal mode and the last messages stay readable.
        rows = tmux.wait_for(lambda r: any("Closing TARNWICK.LOG..." in line for line in r), timeout=3)
        self.assertIsNotNone(rows, "\n".join(tmux.screen()))
        assert_terminal_modes_restored(self, modes_file)
        self.assertEqual(tmux.show("#{alternate_on} #{cursor_flag}"), "0 1")

    def test_a_fatal_signal_gives_the_terminal_back(self):
        # The shell that started the server reads the terminal's modes after
        # it died: echo and line editing are back, the full-screen mode is
        # left and the cursor shows again.
        for number in (signal.SIGSEGV, signal.SIGABRT, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                server = TarnwickServer()
                self.addCleanup(server.cleanup)
                tmux, exit_file, modes_file = start_on_terminal(self, server, before="ulimit -c 0; ")
                rows = tmux.wait_for(lambda r: r[9] == HTTP_SEPARATOR)
                self.assertIsNotNone(rows, "no status screen:\n" + "\n".join(tmux.fail_screen))
                self.assertEqual(tmux.show("#{alternate_on} #{cursor_flag}"), "1 0")
                pid = tmux.child_pid()
                self.assertIsNotNone(pid)
                os.kill(pid, number)
                self.assertTrue(wait_for_file(modes_file, 5), "the shell did not go on")
                time.sleep(0.1)
                with open(exit_file) as f:
                    self.assertEqual(f.read().strip(), str(128 + number))
                assert_terminal_modes_restored(self, modes_file)
                self.assertEqual(tmux.show("#{alternate_on} #{cursor_flag}"), "0 1")

    def test_hash_password_reads_the_terminal_without_echo(self):
        directory = tempfile.mkdtemp(prefix="tarnwick-hash-")
        self.addCleanup(shutil.rmtree, directory, True)
        out = os.path.join(directory, "hash.txt")
        tmux = Tmux(directory, f"{harness.TARNWICK} --hash-password > {out}; echo $? > {out}.rc; sleep 30")
        self.addCleanup(tmux.close)
        self.assertIsNotNone(tmux.wait_for(lambda r: r[0].startswith("Password:")), "\n".join(tmux.fail_screen))
        tmux.keys("-l", "s3cret word")
        tmux.keys("Enter")
        self.assertIsNotNone(tmux.wait_for(lambda r: any(line.startswith("Again:") for line in r)),
                             "\n".join(tmux.fail_screen))
        tmux.keys("-l", "s3cret word")
        tmux.keys("Enter")
        self.assertTrue(wait_for_file(out + ".rc", 10))
        time.sleep(0.1)
        self.assertNotIn("s3cret", "\n".join(tmux.screen()))
        with open(out + ".rc") as f:
            self.assertEqual(f.read().strip(), "0")
        with open(out) as f:
            hashed = f.read().strip()
        self.assertRegex(hashed, r"^\$(y|6)\$")
        # The hash logs the account in, over a real session.
        server = TarnwickServer(users=[f"bob,{hashed},r,root"], message="")
        self.addCleanup(server.cleanup)
        os.makedirs(server.path("root"))
        server.start()
        with socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5) as ftp:
            harness.recv_until(ftp, b"220 ")
            ftp.sendall(b"USER bob\r\nPASS s3cret word\r\n")
            self.assertIn(b"230 OK.", harness.recv_until(ftp, b"230 "))

    def test_fast_on_a_terminal_prints_lines_and_reads_keys(self):
        # /FAST on a terminal: plain lines instead of the screen, and the
        # keyboard still read without waiting. Cursor and function keys are
        # escape sequences, not ESC; TAB changes nothing that shows; ESC stops.
        server = TarnwickServer(args=["/fast"])
        self.addCleanup(server.cleanup)
        tmux, exit_file, modes_file = start_on_terminal(self, server, ["/fast"])
        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no start-up lines:\n" + "\n".join(tmux.fail_screen))
        self.assertEqual(tmux.show("#{alternate_on}"), "0")  # no full-screen mode
        self.assertFalse(any(line.startswith(" IP: ") for line in rows), "\n".join(rows))
        tmux.keys("Up", "F1", "PageDown", "M-x", "Tab")
        time.sleep(0.3)
        self.assertFalse(os.path.exists(exit_file), "a key sequence stopped the server")
        tmux.keys("Escape")
        self.assertEqual(exit_status(self, exit_file), "0")
        rows = tmux.wait_for(lambda r: any("User exit! Killing any active transfers..." in line for line in r), 3)
        self.assertIsNotNone(rows, "\n".join(tmux.fail_screen))
        assert_terminal_modes_restored(self, modes_file)

    def test_ctrl_s_on_the_terminal_stops_no_session(self):
        # Ctrl-S is a key like any other: with the terminal's flow control on
        # it would stop the terminal's output, and the server with it at its
        # next write. The terminal's own setting is back after the server.
        for args in ([], ["/FAST"]):
            with self.subTest(args=args):
                server = TarnwickServer(args=args)
                self.addCleanup(server.cleanup)
                tmux, exit_file, modes_file = start_on_terminal(self, server, args, before="stty ixon; ")
                rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
                self.assertIsNotNone(rows, "no start-up:\n" + "\n".join(tmux.fail_screen))
                tmux.keys("C-s")
                time.sleep(0.2)
                for _ in range(3):  # each request writes a message to the terminal
                    with socket.create_connection(("127.0.0.1", server.http_port), timeout=3) as client:
                        client.sendall(b"GET / HTTP/1.0\r\n\r\n")
                        self.assertTrue(harness.recv_all(client, timeout=3).startswith(b"HTTP/1.1 "))
                tmux.keys("C-q")
                tmux.keys("Escape")
                self.assertTrue(wait_for_file(modes_file, 5), "the server did not end after ESC")
                time.sleep(0.1)
                with open(exit_file) as f:
                    self.assertEqual(f.read().strip(), "0")
                with open(modes_file) as f:
                    self.assertRegex(f.read(), r"(?<!-)\bixon\b")

    def test_a_file_size_limit_stops_the_log_not_the_server(self):
        # A log write past the file size limit (ulimit -f) fails as on a full
        # disk: told once on the screen, logging stops, the server goes on.
        # (On a terminal, so that only the log meets the limit.)
        server = TarnwickServer(args=["/LOG"], files={"htdocs/INDEX.HTM": "hi"})
        self.addCleanup(server.cleanup)
        exit_file = server.path("exit.txt")
        tmux = Tmux(server.dir, f"ulimit -f 4; {harness.TARNWICK} /LOG; echo $? > {exit_file}; sleep 30")
        self.addCleanup(tmux.close)
        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no status screen:\n" + "\n".join(tmux.fail_screen))

        def get():
            with socket.create_connection(("127.0.0.1", server.http_port), timeout=5) as client:
                client.sendall(b"GET /INDEX.HTM HTTP/1.0\r\n\r\n")
                return harness.recv_all(client, timeout=5)

        def told(rows):
            return sum(line.startswith("TARNWICK.LOG: ") for line in rows)

        for _ in range(200):  # about 60 log bytes each: the limit of 4 KiB comes after some 70
            self.assertTrue(get().endswith(b"hi"), "a request went unanswered")
            if told(tmux.screen()):
                break
        for _ in range(5):
            self.assertTrue(get().endswith(b"hi"), "a request after the failure went unanswered")
        time.sleep(0.2)  # the last messages painted
        rows = tmux.wait_for(lambda r: "GET htdocs" in r[24])
        self.assertIsNotNone(rows, "\n".join(tmux.fail_screen))
        self.assertEqual(told(rows), 1, "\n".join(rows))
        self.assertLessEqual(len(server.read("TARNWICK.LOG")), 4096)
        tmux.keys("Escape")
        self.assertEqual(exit_status(self, exit_file), "0")

    def test_a_terminal_that_cannot_be_driven_gets_plain_lines_and_keys(self):
        # A TERM without a terminal description: no screen can be painted, but
        # the operator at that terminal still stops the server with ESC, and
        # what is typed is not echoed.
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        tmux, exit_file, modes_file = start_on_terminal(self, server, before="TERM=no-such-terminal ")
        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no start-up lines:\n" + "\n".join(tmux.fail_screen))
        self.assertEqual(tmux.show("#{alternate_on}"), "0")
        tmux.keys("-l", "typed")
        tmux.keys("Up", "Tab")
        time.sleep(0.3)
        self.assertFalse(any("typed" in line for line in tmux.screen()), "\n".join(tmux.screen()))
        self.assertFalse(os.path.exists(exit_file), "a key stopped the server")
        tmux.keys("Escape")
        self.assertEqual(exit_status(self, exit_file), "0")
        assert_terminal_modes_restored(self, modes_file)

    def test_fast_after_ctrl_z_runs_in_the_background_and_reads_keys_again(self):
        # Under a job-control shell: Ctrl-Z, bg, and the server goes on
        # serving (it does not read the terminal from the background); fg, and
        # ESC stops it again without Enter (its key modes are set anew).
        server = TarnwickServer(args=["/FAST"], files={"htdocs/INDEX.HTM": "hi"})
        self.addCleanup(server.cleanup)
        exit_file = server.path("exit.txt")
        tmux = Tmux(server.dir, "bash --norc --noprofile -i")
        self.addCleanup(tmux.close)
        tmux.keys("-l", f"{harness.TARNWICK} /FAST")
        tmux.keys("Enter")
        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no start-up lines:\n" + "\n".join(tmux.fail_screen))

        def answered():
            with socket.create_connection(("127.0.0.1", server.http_port), timeout=3) as client:
                client.sendall(b"GET /INDEX.HTM HTTP/1.0\r\n\r\n")
                return harness.recv_all(client, timeout=3).endswith(b"hi")

        tmux.keys("C-z")
        self.assertIsNotNone(tmux.wait_for(lambda r: any("Stopped" in line for line in r)), "\n".join(tmux.fail_screen))
        tmux.keys("-l", "bg")
        tmux.keys("Enter")
        time.sleep(0.5)
        self.assertTrue(answered(), "the server stopped in the background")
        time.sleep(0.3)
        self.assertTrue(answered(), "the server stopped in the background")
        tmux.keys("-l", "fg")
        tmux.keys("Enter")
        time.sleep(0.5)
        self.assertTrue(answered())
        tmux.keys("Escape")
        rows = tmux.wait_for(lambda r: any("User exit! Killing any active transfers..." in line for line in r), 5)
        self.assertIsNotNone(rows, "ESC did not stop the server after fg:\n" + "\n".join(tmux.fail_screen))
        time.sleep(0.3)
        tmux.keys("-l", f"echo $? > {exit_file}")
        tmux.keys("Enter")
        self.assertEqual(exit_status(self, exit_file, "the shell did not go on after the server"), "0")

    def test_an_idle_screen_sends_only_what_changed(self):
        # Nothing happens but the clock in the header: a second costs a few
        # cells, not a repaint of the 2000 cells of the screen.
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        tmux = Tmux(server.dir, f"{harness.TARNWICK}; sleep 30")
        self.addCleanup(tmux.close)
        rows = tmux.wait_for(lambda r: any("Server is listening for FTP" in line for line in r))
        self.assertIsNotNone(rows, "no status screen:\n" + "\n".join(tmux.fail_screen))
        captured = server.path("terminal-bytes")
        tmux.run("pipe-pane", "-o", "-t", "t", f"cat >> {captured}")
        time.sleep(2.5)
        tmux.run("pipe-pane", "-t", "t")
        with open(captured, "rb") as f:
            sent = f.read()
        # The clock moved (the header's seconds were written) ...
        self.assertRegex(sent, rb"\d")
        # ... and little else: a full repaint alone would be 2000 bytes.
        self.assertLess(len(sent), 1000, sent[:300])


class PlainLines(unittest.TestCase):
    def test_fast_without_terminal_prints_lines_and_logs_only_the_header(self):
        server = TarnwickServer(args=["/fast", "/log"])
        self.addCleanup(server.cleanup)
        server.start()
        self.assertEqual(server.stop(), 0)
        out = server.output()
        lines = out.splitlines()
        self.assertEqual(lines[0], "Reading TARNWICK.INI configuration...")
        self.assertTrue(lines[1].startswith("TARNWICK v1.1 RC1"), lines[1])
        self.assertIn("Opening TARNWICK.LOG, because /LOG argument was given.", lines)
        self.assertEqual(lines[-3:], [" ", "User exit! Killing any active transfers...", "Closing TARNWICK.LOG..."])
        self.assertNotIn("\x1b", out)  # nothing painted
        log = server.read("TARNWICK.LOG").decode()
        log_header_ok(self, log)
        self.assertEqual(log.count("\r\n"), 2, repr(log))

    def test_log_without_fast_holds_listening_and_shutdown_lines(self):
        server = TarnwickServer(args=["/LOG"])
        self.addCleanup(server.cleanup)
        server.write("TARNWICK.LOG", b"earlier run\r\n")
        server.start()
        # Written through at once: the lines are on disk while the server runs.
        log = server.read("TARNWICK.LOG").decode()
        self.assertTrue(log.startswith("earlier run\r\n\r\n-= LOG SESSION BEGIN "), repr(log))
        self.assertTrue(log.endswith(listening_lines(server)), repr(log))
        self.assertEqual(server.stop(), 0)
        log = server.read("TARNWICK.LOG").decode()
        self.assertTrue(log.endswith(listening_lines(server) + SHUTDOWN_LOG), repr(log))
        self.assertNotIn("\x1b", server.output())

    def test_client_text_in_plain_lines_shows_as_glyphs(self):
        # Without a terminal, and with /FAST, messages are plain lines; client
        # text with terminal controls in it (a logged user name) comes out as
        # glyphs, so whatever shows the output is not driven by it.
        for args in ([], ["/FAST"]):
            with self.subTest(args=args):
                server = TarnwickServer(args=args)
                self.addCleanup(server.cleanup)
                server.start()
                with socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5) as ftp:
                    harness.recv_until(ftp, b"220 ")
                    ftp.sendall(b"USER a\x1b[2Jb\x07c\x9bd\r\n")
                    harness.recv_until(ftp, b"331")
                deadline = time.time() + 5
                while "USER a" not in server.output() and time.time() < deadline:
                    time.sleep(0.02)
                self.assertEqual(server.stop(), 0)
                out = server.output()
                self.assertIn("USER a\u2190[2Jb\u2022c\u00a2d", out)
                self.assertFalse(re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", out), repr(out[-300:]))

    def test_every_stop_signal_runs_the_esc_shutdown_quickly(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                server = TarnwickServer(args=["/LOG"])
                self.addCleanup(server.cleanup)
                server.start()
                # A client that connected and never reads does not hold the shutdown up.
                client = socket.create_connection(("127.0.0.1", server.http_port), timeout=5)
                self.addCleanup(client.close)
                client.sendall(b"GET / HTTP/1.0\r\n")
                time.sleep(0.2)
                started = time.time()
                server.process.send_signal(number)
                self.assertEqual(server.process.wait(5), 0)
                self.assertLess(time.time() - started, 1.0)
                self.assertTrue(server.read("TARNWICK.LOG").decode().endswith(SHUTDOWN_LOG))

    def test_shutdown_does_not_wait_for_a_client_that_reads_nothing(self):
        # A download whose client takes nothing keeps bytes queued in the
        # server; a stop neither delivers nor drains them.
        server = TarnwickServer(settings={"maxhttp": 1, "pktlen": 4096}, args=["/LOG"])
        self.addCleanup(server.cleanup)
        with open(server.path("htdocs/BIG.BIN"), "wb") as f:
            f.truncate(64 << 20)
        server.start()
        client = socket.socket()
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.connect(("127.0.0.1", server.http_port))
        client.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
        time.sleep(0.5)
        started = time.time()
        server.process.send_signal(signal.SIGTERM)
        self.assertEqual(server.process.wait(5), 0)
        self.assertLess(time.time() - started, 1.0)
        self.assertTrue(server.read("TARNWICK.LOG").decode().endswith(SHUTDOWN_LOG))


class StartupFailures(unittest.TestCase):
    def run_failing(self, server):
        server.start(wait_for=None)
        try:
            status = server.process.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("start-up did not end:\n" + server.output())
        return status, server.output()

    def test_configuration_faults_end_start_up_naming_file_line_and_value(self):
        # Each loader's refusals and the checks on settings that cannot work
        # end the program before any listener opens. The harness writes six
        # TARNWICK.INI lines first, so an extra setting stands on line 7.
        accounts = [f"u{i},pw,r,root" for i in range(1, 12)]
        types = [f"e{i},x/y" for i in range(1, 102)]
        cases = [
            ({"settings": ["maxhttp 9"]}, "TARNWICK.INI line 7: maxhttp 9 is above the limit of 8 slots"),
            ({"settings": ["porthttp 40000"]}, "TARNWICK.INI line 7: porthttp 40000 does not fit a 16-bit number (overflow)"),
            ({"settings": ["docroot"]}, "TARNWICK.INI line 7: docroot is empty; it would serve the whole file system"),
            ({"settings": ["pktlen 0"]}, "TARNWICK.INI: pktlen 0 is below 1; no send would carry a byte"),
            ({"settings": ["tcpdrv 300"]}, "TARNWICK.INI: tcpdrv 300 is outside 0 to 255"),
            ({"settings": ["myip 127.0.0"]}, "TARNWICK.INI: myip 127.0.0 is not four numbers from 0 to 255"),
            ({"settings": ["portdata 32761"]},
             "TARNWICK.INI: portdata 32761 with 8 FTP slots needs passive port 32768, above 32767"),
            ({"users": ["bob,pw,r"]}, "ftpusers.ini line 1: Input past end of file"),
            ({"users": ["ok,pw,r,root", "Bob,pw,r,"]}, "ftpusers.ini line 2: account bob has an empty root directory"),
            ({"users": accounts}, "ftpusers.ini line 11: account u11 is above the limit of 10 accounts"),
            ({"vhosts": ["Www.A.Test:80"]},
             "vhosts.ini line 1: host www.a.test has no document root; it would serve the whole file system"),
            ({"mimes": types}, "MIMES.INI line 101: content type E101 is above the limit of 100 entries"),
        ]
        for arguments, message in cases:
            with self.subTest(message=message):
                server = TarnwickServer(**arguments)
                self.addCleanup(server.cleanup)
                status, out = self.run_failing(server)
                self.assertEqual(status, 1, out)
                self.assertIn("tarnwick: " + message + "\n", out)
                self.assertNotIn("Server is listening", out)
        # The same files with the fault mended start.
        server = TarnwickServer(users=["bob,pw,r,\\"], vhosts=["Www.A.Test:80 htdocs"], mimes=types[:100])
        self.addCleanup(server.cleanup)
        server.start()
        self.assertEqual(server.stop(), 0)

    def test_port_in_use_ends_start_up_naming_the_port(self):
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", server.ftp_port))
        holder.listen(1)
        status, out = self.run_failing(server)
        self.assertEqual(status, 1, out)
        self.assertIn(f"port {server.ftp_port}: address already in use", out)
        self.assertNotIn("Server is listening", out)

    def test_a_privileged_port_ends_start_up_naming_the_port(self):
        # Root keeps its files but loses the capabilities, as a server that
        # was not given the right to bind low ports.
        if not shutil.which("setpriv"):
            self.skipTest("setpriv is not installed")
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            first_unprivileged = int(f.read())
        port = next((p for p in range(first_unprivileged - 1, max(first_unprivileged - 400, 0), -1)
                     if port_is_free(p)), None)
        if port is None:
            self.skipTest("no free privileged port on this host")
        server = TarnwickServer(settings={"porthttp": port})
        self.addCleanup(server.cleanup)
        server.start(wait_for=None, command=["setpriv", "--inh-caps=-all", "--bounding-set=-all", harness.TARNWICK])
        try:
            status = server.process.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("start-up did not end:\n" + server.output())
        out = server.output()
        if "setpriv:" in out:
            self.skipTest("setpriv cannot drop capabilities here: " + out.strip())
        self.assertEqual(status, 1, out)
        self.assertIn(f"port {port}: permission denied", out)
        self.assertNotIn("Server is listening", out)

    def test_a_log_that_cannot_be_opened_ends_start_up(self):
        server = TarnwickServer(args=["/LOG"])
        self.addCleanup(server.cleanup)
        os.makedirs(server.path("TARNWICK.LOG"))
        status, out = self.run_failing(server)
        self.assertEqual(status, 1, out)
        self.assertIn("TARNWICK.LOG: ", out)

    def test_help_and_version_exit_without_starting(self):
        for arguments, expected in ((["--help"], "/FAST"), (["-h"], "/LOG"), (["/LOG", "/?"], "TARNWICK.INI"),
                                    (["--version"], "TARNWICK v1.1 RC1")):
            with self.subTest(arguments=arguments):
                server = TarnwickServer(args=arguments)
                self.addCleanup(server.cleanup)
                status, out = self.run_failing(server)
                self.assertEqual(status, 0)
                self.assertIn(expected, out)
                self.assertFalse(os.path.exists(server.path("MESSAGE.FTP")), "it started")


class Idle(unittest.TestCase):
    def test_an_idle_server_does_not_spin(self):
        # A loop that never waits takes a whole core; an idle server should
        # take next to nothing. The bound is loose on purpose: bench/idle_cpu
        # measures the real figure.
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        server.start()
        time.sleep(0.5)

        def cpu_seconds():
            with open(f"/proc/{server.process.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        before, started = cpu_seconds(), time.time()
        time.sleep(2)
        share = (cpu_seconds() - before) / (time.time() - started)
        self.assertLess(share, 0.05, f"idle server used {share:.1%} of a core")


if __name__ == "__main__":
    unittest.main()
