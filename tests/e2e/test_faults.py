"""Faults met by a server on an open port, with real clients on 127.0.0.1.

Clients that reset their connections in the middle of a request, a download or
an upload; files deleted, shortened or made unreadable while they are sent; an
upload to a full file system; roots that are missing or unreadable; a log that
cannot be written; clients that close while the server writes; more clients
than slots; a listing program that is missing, fails or runs too long. After
each fault the same slot (one slot of each kind where it matters) serves the
next client. Every wait is bounded.
"""
import ftplib
import hashlib
import io
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import NOBODY, TarnwickServer, hand_to_nobody, is_root, setpriv_works, unprivileged
from ftp_raw import RawFtp, content_length, http_get, read_until_closed, reset, small_receiver

BIG = 10 * 1024 * 1024
SMALL = b"small file, served whole\n"
USERS = ["test,secret,rwdn,FTP"]
LOST = "451 Requested action aborted: the file vanished or shrank."
LISTING_FAILED = "451 Requested action aborted: listing failed."


def content(size, seed=1):
    return hashlib.shake_256(b"faults%d" % seed).digest(size) if size else b""


BIG_CONTENT = content(BIG)


def mount_tmpfs(test, directory, size):
    """A small tmpfs on `directory`, unmounted when the test ends; skips when it cannot be mounted."""
    if not is_root():
        test.skipTest("mounting a tmpfs needs root; the tests run as uid %d" % os.geteuid())
    os.makedirs(directory, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", directory], capture_output=True)
    if result.returncode != 0:
        test.skipTest("cannot mount a tmpfs: " + result.stderr.decode(errors="replace").strip())
    test.addCleanup(lambda: subprocess.run(["umount", "-l", directory], capture_output=True))


def fill(directory):
    """Writes a file into `directory` until its file system is full."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass


def start_server(test, **options):
    server = TarnwickServer(**options)
    test.addCleanup(server.cleanup)
    return server


def assert_http_serves(test, server, path=b"/small.txt", body=SMALL):
    status, _, got = http_get(server.http_port, path)
    test.assertEqual(status, "HTTP/1.1 200 OK")
    test.assertEqual(got, body)


def assert_ftp_serves(test, server, user="test", password="secret"):
    ftp = RawFtp(server.ftp_port, user, password)
    try:
        test.assertEqual(ftp.command("NOOP")[:3], "200")
        first, data, last = ftp.retr("small.txt")
        test.assertEqual((first[:3], data, last[:3]), ("150", SMALL, "226"))
    finally:
        ftp.close()


def stalled_http_download(port, path=b"/victim.bin"):
    """A GET whose client stops reading after a few kilobytes; (socket, bytes read)."""
    s = small_receiver(port)
    s.sendall(b"GET " + path + b" HTTP/1.1\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data or len(data.partition(b"\r\n\r\n")[2]) < 2000:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    time.sleep(0.3)  # the server fills the small window and waits
    return s, data


class ResetsOnOneSlot(unittest.TestCase):
    """One HTTP and one FTP slot: a client that resets must leave the slot to the next one."""

    @classmethod
    def setUpClass(cls):
        cls.server = TarnwickServer(settings={"maxhttp": 1, "maxftp": 1}, users=USERS, files={
            "htdocs/small.txt": SMALL, "htdocs/big.bin": BIG_CONTENT,
            "FTP/small.txt": SMALL, "FTP/big.bin": BIG_CONTENT})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_http_resets(self):
        port = self.server.http_port

        def before_any_byte():
            reset(socket.create_connection(("127.0.0.1", port)))

        def mid_request():
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /small.txt HTTP/1.1\r\nHo")
            time.sleep(0.2)
            reset(s)

        def mid_download():
            s, data = stalled_http_download(port, b"/big.bin")
            self.assertTrue(data.startswith(b"HTTP/1.1 200 OK\r\n"))
            reset(s)

        def mid_request_body():
            s = socket.create_connection(("127.0.0.1", port))
            try:
                s.sendall(b"POST /x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + b"b" * 100000)
            except OSError:
                pass
            reset(s)

        for case in (before_any_byte, mid_request, mid_download, mid_request_body):
            with self.subTest(case.__name__):
                case()
                assert_http_serves(self, self.server)
        self.assertIsNone(self.server.process.poll())

    def test_ftp_resets(self):
        port = self.server.ftp_port

        def control_mid_line():
            ftp = RawFtp(port, "test", "secret")
            ftp.sock.sendall(b"RETR sma")
            time.sleep(0.2)
            reset(ftp.sock)

        def control_before_login():
            ftp = RawFtp(port)
            ftp.sock.sendall(b"USER te")
            reset(ftp.sock)

        def data_mid_download():
            ftp = RawFtp(port, "test", "secret")
            data = ftp.pasv(buffer=4096)
            self.assertEqual(ftp.command("RETR big.bin"), "150 File status okay.")
            self.assertTrue(data.recv(1000))
            time.sleep(0.2)
            reset(data)
            self.assertEqual(ftp.reply(), "426 Closing data connection. Broken socket!")
            self.assertEqual(ftp.command("NOOP")[:3], "200")  # the session goes on
            ftp.close()

        def control_mid_download():
            ftp = RawFtp(port, "test", "secret")
            data = ftp.pasv(buffer=4096)
            self.assertEqual(ftp.command("RETR big.bin"), "150 File status okay.")
            self.assertTrue(data.recv(1000))
            reset(ftp.sock)
            # The server closes the data connection of a session that is gone.
            got, how = read_until_closed(data, timeout=10)
            self.assertIn(how, ("closed", "reset"))
            self.assertLess(len(got), BIG)
            data.close()

        def data_mid_upload():
            ftp = RawFtp(port, "test", "secret")
            data = ftp.pasv()
            self.assertEqual(ftp.command("STOR up.bin"), "150 File status okay. (PASV mode)")
            data.sendall(b"u" * 100000)
            time.sleep(0.3)
            reset(data)
            self.assertEqual(ftp.reply(), "426 Closed data connection. Transfer aborted.")
            self.assertLessEqual(len(self.server.read("FTP/up.bin")), 100000)  # what arrived is kept
            self.assertEqual(ftp.command("NOOP")[:3], "200")
            ftp.close()

        def control_mid_upload():
            ftp = RawFtp(port, "test", "secret")
            data = ftp.pasv()
            self.assertEqual(ftp.command("STOR up2.bin"), "150 File status okay. (PASV mode)")
            data.sendall(b"v" * 100000)
            reset(ftp.sock)
            time.sleep(0.2)
            try:
                data.sendall(b"v" * 100000)
            except OSError:
                pass
            data.close()

        for case in (control_mid_line, control_before_login, data_mid_download, control_mid_download,
                     data_mid_upload, control_mid_upload):
            with self.subTest(case.__name__):
                case()
                assert_ftp_serves(self, self.server)
        self.assertIsNone(self.server.process.poll())


class FileChangesDuringDownload(unittest.TestCase):
    """The file being sent is deleted, shortened or made unreadable: the transfer ends, the slot goes on.

    The server runs without privileges where the tests run as root, so that a file of mode 000 is
    really unreadable to it."""

    @classmethod
    def setUpClass(cls):
        cls.server = TarnwickServer(settings={"maxhttp": 1, "maxftp": 1}, users=USERS, files={
            "htdocs/small.txt": SMALL, "FTP/small.txt": SMALL})
        cls.unreadable_reason = None
        if is_root():
            if setpriv_works():
                hand_to_nobody(cls.server.dir)
                cls.server.start(command=unprivileged([harness.TARNWICK]))
            else:
                cls.unreadable_reason = "running as root and setpriv cannot drop the privileges"
                cls.server.start()
        else:
            cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def victim(self, relative):
        path = self.server.path(relative)
        with open(path, "wb") as f:
            f.write(BIG_CONTENT)
        if is_root():
            os.chown(path, NOBODY, NOBODY)
        return path

    def changes(self):
        def deleted(path):
            os.unlink(path)

        def shortened(path):
            os.truncate(path, 1000)

        def unreadable(path):
            if self.unreadable_reason:
                self.skipTest(self.unreadable_reason)
            os.chmod(path, 0)

        return (deleted, shortened, unreadable)

    def test_http_download_ends_and_the_slot_goes_on(self):
        for change in self.changes():
            with self.subTest(change.__name__):
                path = self.victim("htdocs/victim.bin")
                s, data = stalled_http_download(self.server.http_port)
                change(path)
                rest, how = read_until_closed(s, timeout=10)
                s.close()
                head, _, body = (data + rest).partition(b"\r\n\r\n")
                self.assertEqual(content_length(head.decode("latin-1")), BIG)
                self.assertIn(how, ("closed", "reset"))  # ended, not left hanging
                self.assertLess(len(body), BIG)
                if change.__name__ == "shortened":
                    # Bytes already handed to the kernel are sent from the
                    # file's own pages, and a cut zeroes what it drops of
                    # them: only what arrived before the cut is the file's.
                    read_before = len(data.partition(b"\r\n\r\n")[2])
                    self.assertEqual(body[:read_before], BIG_CONTENT[:read_before])
                else:
                    self.assertEqual(body, BIG_CONTENT[:len(body)])  # what came is right
                assert_http_serves(self, self.server)

    def test_ftp_download_gets_451_and_the_session_goes_on(self):
        for change in self.changes():
            with self.subTest(change.__name__):
                path = self.victim("FTP/victim.bin")
                ftp = RawFtp(self.server.ftp_port, "test", "secret")
                self.addCleanup(ftp.close)
                data = ftp.pasv(buffer=4096)
                self.assertEqual(ftp.command("RETR victim.bin"), "150 File status okay.")
                self.assertTrue(data.recv(2000))
                time.sleep(0.3)
                change(path)
                got, how = read_until_closed(data, timeout=10)
                data.close()
                self.assertIn(how, ("closed", "reset"))
                reply = ftp.reply()
                if change.__name__ == "unreadable":
                    self.assertEqual(reply[:4], "451 ")
                else:
                    self.assertEqual(reply, LOST)
                self.assertEqual(ftp.command("NOOP")[:3], "200")
                first, small, last = ftp.retr("small.txt")
                self.assertEqual((first[:3], small, last[:3]), ("150", SMALL, "226"))
                ftp.close()


class FullFileSystem(unittest.TestCase):
    def test_upload_to_a_full_file_system_gets_452_and_the_server_goes_on(self):
        server = start_server(self, users=USERS, files={"htdocs/small.txt": SMALL})
        mount_tmpfs(self, server.path("FTP"), "1m")
        server.write("FTP/small.txt", SMALL)
        server.start()
        ftp = RawFtp(server.ftp_port, "test", "secret")
        self.addCleanup(ftp.close)
        first, last = ftp.stor("huge.bin", content(4 * 1024 * 1024, 7))
        self.assertEqual(first, "150 File status okay. (PASV mode)")
        self.assertTrue(last.startswith("452 Requested action not taken. ("), last)
        self.assertEqual(ftp.command("NOOP")[:3], "200")
        # With the room given back, the next upload goes through in the same session.
        self.assertEqual(ftp.command("DELE huge.bin")[:3], "250")
        first, last = ftp.stor("fits.bin", b"f" * 10000)
        self.assertEqual(last[:3], "226")
        self.assertEqual(server.read("FTP/fits.bin"), b"f" * 10000)
        assert_http_serves(self, server)

    def test_appe_to_a_full_file_system_gets_452(self):
        server = start_server(self, users=USERS, files={})
        mount_tmpfs(self, server.path("FTP"), "256k")
        server.write("FTP/small.txt", SMALL)
        fill(server.path("FTP"))
        server.start()
        ftp = RawFtp(server.ftp_port, "test", "secret")
        self.addCleanup(ftp.close)
        first, last = ftp.stor("small.txt", b"a" * 200000, verb="APPE")
        self.assertTrue(last.startswith("452 Requested action not taken. ("), (first, last))
        self.assertEqual(ftp.command("PWD"), '257 "/"')


class MissingAndUnreadableRoots(unittest.TestCase):
    def check_roots(self, server):
        # HTTP: every request is a 404, and the server goes on.
        for path in (b"/", b"/small.txt", b"/sub/"):
            with self.subTest(http=path):
                status, _, _ = http_get(server.http_port, path)
                self.assertEqual(status, "HTTP/1.1 404 File Not Found")
        # FTP: the account logs in, every file command fails with an error reply, the session goes on.
        ftp = RawFtp(server.ftp_port, "lost", "pw")
        self.addCleanup(ftp.close)
        for command in ("RETR small.txt", "SIZE small.txt", "CWD sub", "DELE small.txt", "MKD new", "RMD sub"):
            with self.subTest(ftp=command):
                reply = ftp.command(command)
                self.assertIn(reply[:1], ("4", "5"), reply)
        first, listing, last = ftp.list()
        if first.startswith("150"):
            self.assertEqual(listing, "")
            self.assertIn(last, ("226 Closing data connection. Requested file action successful.", LISTING_FAILED))
        first, last = ftp.stor("new.txt", b"n" * 100)
        self.assertIn((last or first)[:1], ("4", "5"), (first, last))
        self.assertEqual(ftp.command("PWD"), '257 "/"')
        # A good account on the same server is untouched.
        assert_ftp_serves(self, server)
        self.assertIsNone(server.process.poll())

    def test_missing_roots(self):
        server = start_server(self, users=["lost,pw,rwdn,NOWHERE", "test,secret,rwdn,FTP"],
                              settings=["docroot nowhere"], files={"FTP/small.txt": SMALL})
        shutil.rmtree(server.path("htdocs"))
        server.start()
        self.check_roots(server)
        self.assertFalse(os.path.exists(server.path("NOWHERE")))

    def test_unreadable_roots(self):
        if is_root() and not setpriv_works():
            self.skipTest("running as root and setpriv cannot drop the privileges")
        server = start_server(self, users=["lost,pw,rwdn,LOCKED", "test,secret,rwdn,FTP"],
                              settings=["docroot closed"], files={
                                  "closed/small.txt": SMALL, "closed/sub/INDEX.HTM": b"x",
                                  "LOCKED/small.txt": SMALL, "LOCKED/sub/x": b"x", "FTP/small.txt": SMALL})
        if is_root():
            hand_to_nobody(server.dir)
        os.chmod(server.path("closed"), 0)
        os.chmod(server.path("LOCKED"), 0)
        server.start(command=unprivileged([harness.TARNWICK]) if is_root() else None)
        self.check_roots(server)
        self.assertEqual(sorted(os.listdir(server.path("LOCKED"))), ["small.txt", "sub"])


class UnwritableLog(unittest.TestCase):
    def serve_with_a_failing_log(self, break_log):
        server = start_server(self, users=USERS, args=["/LOG"], files={"htdocs/small.txt": SMALL,
                                                                                 "FTP/small.txt": SMALL})
        prepare = break_log(server)
        server.start()
        if prepare:
            prepare()
        for _ in range(150):
            assert_http_serves(self, server)
        assert_ftp_serves(self, server)
        time.sleep(0.3)
        output = server.output()
        self.assertIsNone(server.process.poll(), output[-2000:])
        self.assertEqual(output.count("TARNWICK.LOG: "), 1, output[-2000:])
        # The report comes once; the messages go on in the message area.
        self.assertGreater(output.count("GET "), 100)
        return server

    def test_log_on_a_full_file_system(self):
        def on_full_tmpfs(server):
            mount_tmpfs(self, server.path("logfs"), "64k")
            os.symlink(os.path.join("logfs", "TARNWICK.LOG"), server.path("TARNWICK.LOG"))
            return lambda: fill(server.path("logfs"))

        self.serve_with_a_failing_log(on_full_tmpfs)

    def test_log_made_immutable_after_start(self):
        if not is_root():
            self.skipTest("chattr +i needs root; the tests run as uid %d" % os.geteuid())

        def immutable_after_start(server):
            def make_immutable():
                result = subprocess.run(["chattr", "+i", server.path("TARNWICK.LOG")], capture_output=True)
                if result.returncode != 0:
                    self.skipTest("chattr +i failed: " + result.stderr.decode(errors="replace").strip())
                self.addCleanup(lambda: subprocess.run(["chattr", "-i", server.path("TARNWICK.LOG")]))
            return make_immutable

        self.serve_with_a_failing_log(immutable_after_start)


class ClientsThatCloseWhileTheServerWrites(unittest.TestCase):
    def test_sigpipe_never_ends_the_server(self):
        message = "".join("welcome line %04d %s\r\n" % (i, "w" * 50) for i in range(1000))
        server = start_server(self, users=USERS, message=message, files={
            "htdocs/small.txt": SMALL, "htdocs/big.bin": BIG_CONTENT, "FTP/small.txt": SMALL,
            "FTP/big.bin": BIG_CONTENT})
        for i in range(60):
            server.write("FTP/many/F%05d.TXT" % i, b"m")
        server.start()
        for round_ in range(20):
            # HTTP: closed right after the request, and after the first bytes of a large answer.
            s = socket.create_connection(("127.0.0.1", server.http_port))
            s.sendall(b"GET /big.bin HTTP/1.1\r\n\r\n")
            s.close()
            s = small_receiver(server.http_port)
            s.sendall(b"GET /big.bin HTTP/1.1\r\n\r\n")
            s.recv(100)
            s.close()
            # A POST whose 501 page goes to a client already gone.
            s = socket.create_connection(("127.0.0.1", server.http_port))
            s.sendall(b"POST / HTTP/1.1\r\n\r\n")
            s.close()
            # FTP: closed during the long greeting, during a download, during a listing.
            s = socket.create_connection(("127.0.0.1", server.ftp_port))
            s.recv(10)
            s.close()
            ftp = RawFtp(server.ftp_port, "test", "secret")
            data = ftp.pasv(buffer=4096)
            ftp.send("RETR big.bin")
            data.recv(100)
            data.close()
            ftp.close()
            ftp = RawFtp(server.ftp_port, "test", "secret")
            data = ftp.pasv(buffer=4096)
            data.close()
            ftp.send("LIST many")
            ftp.close()
        time.sleep(0.5)
        self.assertIsNone(server.process.poll(), server.output()[-2000:])
        assert_http_serves(self, server)
        assert_ftp_serves(self, server)


class MoreClientsThanSlots(unittest.TestCase):
    def test_sixteen_clients_at_once_on_eight_slots(self):
        payload = content(1 << 20, 9)
        server = start_server(self, users=USERS, settings={"maxhttp": 8, "maxftp": 8},
                              files={"htdocs/one.bin": payload, "FTP/one.bin": payload})
        server.start()
        barrier = threading.Barrier(32)
        results = {}

        def http_client(i):
            barrier.wait(10)
            try:
                status, headers, body = http_get(server.http_port, b"/one.bin", timeout=30)
                results[("http", i)] = (status, hashlib.sha256(body).hexdigest())
            except OSError as error:
                results[("http", i)] = (repr(error), "")

        def ftp_client(i):
            barrier.wait(10)
            try:
                f = ftplib.FTP()
                f.connect("127.0.0.1", server.ftp_port, timeout=30)
                f.login("test", "secret")
                got = io.BytesIO()
                f.retrbinary("RETR one.bin", got.write)
                f.quit()
                results[("ftp", i)] = ("ok", hashlib.sha256(got.getvalue()).hexdigest())
            except (OSError, ftplib.Error) as error:
                results[("ftp", i)] = (repr(error), "")

        threads = [threading.Thread(target=http_client, args=(i,)) for i in range(16)]
        threads += [threading.Thread(target=ftp_client, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        want = hashlib.sha256(payload).hexdigest()
        self.assertEqual(len(results), 32)
        for key, (status, digest) in sorted(results.items()):
            with self.subTest(key):
                self.assertIn(status, ("HTTP/1.1 200 OK", "ok"))
                self.assertEqual(digest, want)


class ListingProgramFaults(unittest.TestCase):
    """tarnwick copied into a directory of its own, with no listing program beside it or a bad one,
    and a PATH that holds no other."""

    SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin"

    def run_with_program(self, script):
        for directory in self.SEARCH_PATH.split(":"):
            if os.path.exists(os.path.join(directory, "dirlist")):
                self.skipTest("a dirlist lies on the search path in " + directory)
        program_dir = tempfile.mkdtemp(prefix="tarnwick-prog-")
        self.addCleanup(shutil.rmtree, program_dir, True)
        shutil.copy2(harness.TARNWICK, os.path.join(program_dir, "tarnwick"))
        if script is not None:
            with open(os.path.join(program_dir, "dirlist"), "w") as f:
                f.write(script)
            os.chmod(os.path.join(program_dir, "dirlist"), 0o755)
        server = start_server(self, users=USERS, env={"PATH": self.SEARCH_PATH},
                              files={"FTP/small.txt": SMALL, "FTP/sub/a.txt": b"a"})
        # A listing program in the working directory (where an upload could put one) is never run.
        marker = server.path("ran-from-working-directory")
        server.write("dirlist", "#!/bin/sh\ntouch '%s'\nexit 0\n" % marker)
        os.chmod(server.path("dirlist"), 0o755)
        server.start(command=[os.path.join(program_dir, "tarnwick")])
        return server, marker

    def check_failed_listing(self, server, marker, least=0.0, arguments=("", "sub")):
        ftp = RawFtp(server.ftp_port, "test", "secret")
        self.addCleanup(ftp.close)
        for argument in arguments:
            with self.subTest(argument=argument):
                started = time.time()
                first, listing, last = ftp.list(argument, timeout=25)
                self.assertEqual(first, "150 File status okay.")
                self.assertEqual(listing, "")
                self.assertEqual(last, LISTING_FAILED)
                self.assertGreaterEqual(time.time() - started, least)
                # The session goes on.
                self.assertEqual(ftp.command("PWD"), '257 "/"')
                retr = ftp.retr("small.txt")
                self.assertEqual((retr[0][:3], retr[1], retr[2][:3]), ("150", SMALL, "226"))
        self.assertFalse(os.path.exists(marker))
        self.assertIsNone(server.process.poll())

    def test_missing(self):
        server, marker = self.run_with_program(None)
        self.check_failed_listing(server, marker)

    def test_failing(self):
        server, marker = self.run_with_program("#!/bin/sh\necho 'cannot list' >&2\nexit 1\n")
        self.check_failed_listing(server, marker)

    def test_over_its_time_limit(self):
        pid_file = os.path.join(tempfile.mkdtemp(prefix="tarnwick-pid-"), "pid")
        self.addCleanup(shutil.rmtree, os.path.dirname(pid_file), True)
        server, marker = self.run_with_program("#!/bin/sh\necho $$ >> '%s'\nexec sleep 30\n" % pid_file)
        # One listing: the time limit is the same whatever the argument.
        self.check_failed_listing(server, marker, least=9.0, arguments=("sub",))
        with open(pid_file) as f:
            pids = [int(line) for line in f if line.strip()]
        self.assertEqual(len(pids), 1)
        for pid in pids:
            self.assertFalse(os.path.exists("/proc/%d" % pid) and
                             open("/proc/%d/stat" % pid).read().split()[2] != "Z",
                             "the listing program %d still runs after its time limit" % pid)


if __name__ == "__main__":
    unittest.main()
