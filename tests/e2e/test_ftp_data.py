"""FTP downloads, uploads and listings against the real tarnwick on 127.0.0.1.

Raw sockets check the exact replies; Python's ftplib, curl and lftp are the
real clients. Every wait is bounded.
"""
import ftplib
import hashlib
import io
import os
import re
import shutil
import socket
import subprocess
import threading
import time
import unittest

import harness
from harness import TarnwickServer, can_bind, hand_to_nobody, is_root, recv_all, setpriv_works, unprivileged
from ftp_raw import RawFtp

PKTLEN = 1450
USERS = ["test,secret,rwdn,FTP"]
BIG = 10 * 1024 * 1024


def content(size, seed=1):
    """Bytes that differ from one position to the next (no repeating block)."""
    return hashlib.shake_256(b"tarnwick%d" % seed).digest(size) if size else b""


def sha(data):
    return hashlib.sha256(data).hexdigest()


def ensure_lftp():
    """lftp, installed when missing and we may; None when it cannot be had."""
    if shutil.which("lftp") is None:
        harness.install_packages("lftp")
    return shutil.which("lftp")



class FtpDataEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = {
            "FTP/zero.bin": b"",
            "FTP/pkt.bin": content(PKTLEN, 2),
            "FTP/pkt1.bin": content(PKTLEN + 1, 3),
            "FTP/big.bin": content(BIG, 4),
            "FTP/readme.txt": b"r" * 512,
            "FTP/sub/inner.dat": b"i" * 70000,
            "FTP/A very long name.text": b"xy",
            "FTP/only/one/x": b"",
            "FTP/only/two/y": b"",
        }
        for i in range(40):
            files["FTP/many/F%05d.TXT" % i] = b"m" * i
        cls.server = TarnwickServer(users=USERS, files=files, settings={"pktlen": PKTLEN})
        cls.server.start()
        cls.port = cls.server.ftp_port
        cls.url = "ftp://test:secret@127.0.0.1:%d/" % cls.port

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def ftp(self, passive=True):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.port, timeout=20)
        f.login("test", "secret")
        f.set_pasv(passive)
        self.addCleanup(f.close)
        return f

    def stored(self, name):
        return self.server.read("FTP/" + name)

    # Transfers with ftplib, passive and active (active: a PORT above 32767).

    def test_retr_stor_appe_byte_for_byte(self):
        for passive in (True, False):
            f = self.ftp(passive)
            for name, size in (("zero.bin", 0), ("pkt.bin", PKTLEN), ("pkt1.bin", PKTLEN + 1), ("big.bin", BIG)):
                with self.subTest(passive=passive, name=name):
                    got = io.BytesIO()
                    reply = f.retrbinary("RETR " + name, got.write)
                    self.assertEqual(reply, "226 Closing data connection. Requested file action successful.")
                    self.assertEqual(sha(got.getvalue()), sha(self.stored(name)))
                    self.assertEqual(len(got.getvalue()), size)
                    upload = content(size, 10 + size)
                    target = "up%d%s.bin" % (size, "p" if passive else "a")
                    reply = f.storbinary("STOR " + target, io.BytesIO(upload))
                    self.assertEqual(reply, "226 Closed data connection. Requested file action was successful.")
                    self.assertEqual(sha(self.stored(target)), sha(upload))
                    more = content(size, 20 + size)
                    reply = f.storbinary("APPE " + target, io.BytesIO(more))
                    self.assertEqual(reply, "226 Closed data connection. Requested file action was successful.")
                    self.assertEqual(sha(self.stored(target)), sha(upload + more))
                    fresh = "new%d%s.bin" % (size, "p" if passive else "a")  # APPE creates a missing file
                    f.storbinary("APPE " + fresh, io.BytesIO(more))
                    self.assertEqual(sha(self.stored(fresh)), sha(more))
            f.quit()

    def test_size(self):
        f = self.ftp()
        self.assertEqual(f.size("big.bin"), BIG)
        self.assertEqual(f.sendcmd("SIZE zero.bin"), "213 0")
        self.assertEqual(f.sendcmd("SIZE pkt1.bin"), "213 %d" % (PKTLEN + 1))
        with self.assertRaises(ftplib.error_perm) as refused:
            f.size("sub")
        self.assertEqual(str(refused.exception), "550 sub: File not found.")

    # Exact replies over raw sockets.

    def test_abor_during_download(self):
        raw = RawFtp(self.port, "test", "secret")
        data = raw.pasv()
        self.assertEqual(raw.command("RETR big.bin"), "150 File status okay.")
        data.recv(65536)
        self.assertEqual(raw.command("ABOR"), "226 Closing data connection. Client aborted!")
        data.close()
        self.assertEqual(raw.command("NOOP"), "200 Acknowledged NOOP.")
        raw.close()

    def test_abor_during_upload_keeps_what_arrived(self):
        raw = RawFtp(self.port, "test", "secret")
        data = raw.pasv()
        self.assertEqual(raw.command("STOR aborted.bin"), "150 File status okay. (PASV mode)")
        sent = content(100000, 7)
        data.sendall(sent)
        time.sleep(0.3)
        self.assertEqual(raw.command("ABOR"), "226 Closed data connection. Requested file action was successful.")
        self.assertEqual(sha(self.stored("aborted.bin")), sha(sent))
        data.close()
        raw.close()

    def test_ftplib_abort_in_both_modes(self):
        # ftplib sends ABOR as urgent data; the transfer ends with the 226 texts.
        for passive in (True, False):
            with self.subTest(passive=passive):
                f = self.ftp(passive)
                conn = f.transfercmd("RETR big.bin")
                self.assertTrue(conn.recv(65536))
                self.assertEqual(f.abort(), "226 Closing data connection. Client aborted!")
                conn.close()
                conn = f.transfercmd("STOR ftplib-abort.bin")
                sent = content(50000, 8)
                conn.sendall(sent)
                time.sleep(0.3)
                self.assertEqual(f.abort(), "226 Closed data connection. Requested file action was successful.")
                conn.close()
                self.assertEqual(sha(self.stored("ftplib-abort.bin")), sha(sent))
                self.assertEqual(f.voidcmd("NOOP"), "200 Acknowledged NOOP.")
                f.quit()

    def test_client_closing_the_data_connection_mid_download(self):
        raw = RawFtp(self.port, "test", "secret")
        data = raw.pasv()
        self.assertEqual(raw.command("RETR big.bin"), "150 File status okay.")
        data.recv(65536)
        data.close()
        self.assertEqual(raw.reply(), "426 Closing data connection. Broken socket!")
        raw.close()

    def test_a_half_closed_passive_data_connection_gets_the_whole_file(self):
        # A downloading client has nothing to send: it may shut its side of
        # the data connection before the RETR or while the file comes.
        for before in (True, False):
            with self.subTest(before_retr=before):
                raw = RawFtp(self.port, "test", "secret")
                data = raw.pasv()
                if before:
                    data.shutdown(socket.SHUT_WR)
                    time.sleep(0.2)
                self.assertEqual(raw.command("RETR big.bin"), "150 File status okay.")
                if not before:
                    data.shutdown(socket.SHUT_WR)
                got = recv_all(data, 30)
                data.close()
                self.assertTrue(got == content(BIG, 4), "%d of %d bytes" % (len(got), BIG))
                self.assertEqual(raw.reply(), "226 Closing data connection. Requested file action successful.")
                raw.close()

    def test_pasv_reply_on_two_slots(self):
        # A server of its own: each slot listens on portdata + its index, and
        # the log names the slot (socket #index+1) each session took.
        with TarnwickServer(users=USERS, files={"FTP/x": b""}) as server:
            first, second = RawFtp(server.ftp_port, "test", "secret"), RawFtp(server.ftp_port, "test", "secret")
            replies = [first.command("PASV"), second.command("PASV")]
            slots = set(int(n) - 1 for n in re.findall(r"New FTP connection from 127\.0\.0\.1 on socket #(\d)",
                                                        server.output()))
            base = server.data_port
            self.assertEqual(len(slots), 2)
            self.assertEqual(set(replies),
                             {"227 =127,0,0,1,%d,%d" % ((base + i) // 256, (base + i) % 256) for i in slots})
            first.close()
            second.close()

    def test_port_naming_another_address_is_refused(self):
        if not can_bind("127.0.0.2"):
            self.skipTest("127.0.0.2 cannot be bound here")
        with socket.socket() as listener:
            listener.bind(("127.0.0.2", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            raw = RawFtp(self.port, "test", "secret")
            reply = raw.command("PORT 127,0,0,2,%d,%d" % (port // 256, port % 256))
            self.assertEqual(reply, "501 PORT address does not match the control connection.")
            # The earlier (passive) settings stand: no connection is ever made.
            self.assertEqual(raw.command("RETR pkt.bin"), "425 Data connection is not established.")
            listener.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                listener.accept()
            raw.close()

    def test_passive_connection_from_another_address_is_refused(self):
        if not can_bind("127.0.0.2"):
            self.skipTest("127.0.0.2 cannot be bound here")
        raw = RawFtp(self.port, "test", "secret")
        stranger = raw.pasv(source="127.0.0.2")
        reply = raw.pasv_reply
        raw.send("RETR pkt.bin")
        self.assertEqual(recv_all(stranger, 5), b"")  # closed at once, nothing sent
        stranger.close()
        # The port listens again; the command still waits for its connection.
        numbers = [int(n) for n in reply.split("=", 1)[1].split(",")]
        data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=10)
        self.assertEqual(raw.reply(), "150 File status okay.")
        self.assertEqual(recv_all(data), self.stored("pkt.bin"))
        self.assertEqual(raw.reply(), "226 Closing data connection. Requested file action successful.")
        self.assertIn("Data connection from 127.0.0.2 refused", self.server.output())
        data.close()
        raw.close()

    def test_a_slow_client_gets_everything_while_another_runs_at_full_speed(self):
        slow_done, fast_done = {}, {}

        def slow():
            raw = RawFtp(self.port, "test", "secret")
            data = raw.pasv()
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            raw.command("RETR big.bin")
            received = bytearray()
            deadline = time.time() + 120
            while time.time() < deadline:
                chunk = data.recv(32768)
                if not chunk:
                    break
                received += chunk
                time.sleep(0.005)
            slow_done["data"] = bytes(received)
            slow_done["reply"] = raw.reply()
            slow_done["at"] = time.time()
            data.close()
            raw.close()

        thread = threading.Thread(target=slow)
        thread.start()
        time.sleep(0.3)
        f = self.ftp()
        got = io.BytesIO()
        f.retrbinary("RETR big.bin", got.write)
        fast_done["at"] = time.time()
        thread.join(150)
        self.assertEqual(sha(got.getvalue()), sha(self.stored("big.bin")))
        self.assertEqual(sha(slow_done["data"]), sha(self.stored("big.bin")))
        self.assertEqual(slow_done["reply"], "226 Closing data connection. Requested file action successful.")
        self.assertLess(fast_done["at"], slow_done["at"], "the fast download waited for the slow one")

    # Listings.

    def listing(self, argument=""):
        f = self.ftp()
        lines = []
        reply = f.retrlines("LIST" + (" " + argument if argument else ""), lines.append)
        self.assertEqual(reply, "226 Closing data connection. Requested file action successful.")
        return lines

    def expected_line(self, relative, name, directory=False):
        path = self.server.path("FTP/" + relative)
        stamp = time.localtime(os.stat(path).st_mtime)
        size = 0 if directory else os.path.getsize(path)
        rights = "drwxr-xr-x 1 owner group" if directory else "-rw-r--r-- 1 owner group"
        return "%s%13s %s%3d %s %s" % (rights, " %d" % size, time.strftime("%b", stamp), stamp.tm_mday,
                                       time.strftime("%H:%M", stamp), name)

    def test_list_root_with_dates_sizes_and_aliases(self):
        lines = self.listing()
        for relative, name, directory in (("readme.txt", "readme.txt", False), ("big.bin", "big.bin", False),
                                          ("A very long name.text", "AVERYL~1.TEX", False), ("sub", "sub", True),
                                          ("only", "only", True)):
            self.assertIn(self.expected_line(relative, name, directory), lines)

    def test_list_subdirectory_options_and_subdirectories_only(self):
        self.assertEqual(self.listing("sub"), [self.expected_line("sub/inner.dat", "inner.dat")])
        # Leading options are dropped: "-la" lists the current directory.
        self.assertEqual(self.listing("-la"), self.listing())
        self.assertEqual(self.listing("-a sub"), self.listing("sub"))
        only = self.listing("only")
        self.assertEqual([line.split()[-1] for line in only], ["one", "two"])
        f = self.ftp()
        f.cwd("only")
        lines = []
        f.retrlines("LIST", lines.append)
        self.assertEqual(lines, only)

    def test_long_listing_arrives_whole(self):
        lines = self.listing("many")
        self.assertGreater(sum(len(line) + 2 for line in lines), 1200)
        self.assertEqual(lines, [self.expected_line("many/F%05d.TXT" % i, "F%05d.TXT" % i) for i in range(40)])

    def test_raw_list_reply_order(self):
        raw = RawFtp(self.port, "test", "secret")
        data = raw.pasv()
        self.assertEqual(raw.command("LIST sub"), "150 File status okay.")
        listing = recv_all(data)
        self.assertEqual(listing, (self.expected_line("sub/inner.dat", "inner.dat") + "\r\n").encode())
        self.assertEqual(raw.reply(), "226 Closing data connection. Requested file action successful.")
        self.assertEqual(raw.command("LIST"), "150 File status okay.")
        self.assertEqual(raw.reply(), "425 Can't open data connection.-1 0")
        data.close()
        raw.close()

    # curl and lftp.

    def run_tool(self, command, timeout=60):
        result = subprocess.run(command, capture_output=True, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout

    def test_curl(self):
        if shutil.which("curl") is None:
            self.skipTest("curl is not installed")
        self.assertEqual(sha(self.run_tool(["curl", "-sS", self.url + "big.bin"])), sha(self.stored("big.bin")))
        self.assertEqual(self.run_tool(["curl", "-sS", "-P", "127.0.0.1", self.url + "pkt1.bin"]), self.stored("pkt1.bin"))
        source = os.path.join(self.server.dir, "curl-source.bin")
        with open(source, "wb") as out:
            out.write(content(PKTLEN * 3 + 7, 21))
        self.run_tool(["curl", "-sS", "-T", source, self.url + "curl-up.bin"])
        self.assertEqual(self.stored("curl-up.bin"), content(PKTLEN * 3 + 7, 21))
        self.run_tool(["curl", "-sS", "-P", "127.0.0.1", "-T", source, self.url + "curl-active.bin"])
        self.assertEqual(self.stored("curl-active.bin"), content(PKTLEN * 3 + 7, 21))
        active = self.run_tool(["curl", "-sS", "-P", "127.0.0.1", self.url + "sub/"]).decode().splitlines()
        self.assertEqual(active, [self.expected_line("sub/inner.dat", "inner.dat")])
        listing = self.run_tool(["curl", "-sS", self.url]).decode().splitlines()
        self.assertIn(self.expected_line("readme.txt", "readme.txt"), listing)
        sub = self.run_tool(["curl", "-sS", self.url + "sub/"]).decode().splitlines()
        self.assertEqual(sub, [self.expected_line("sub/inner.dat", "inner.dat")])

    def test_lftp(self):
        if ensure_lftp() is None:
            self.skipTest("lftp is not installed and cannot be installed here")
        target = os.path.join(self.server.dir, "lftp-got.bin")
        source = os.path.join(self.server.dir, "lftp-source.bin")
        with open(source, "wb") as out:
            out.write(content(BIG, 31))
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; "
                  "cls -l --sort=name; get big.bin -o %s; put %s -o lftp-up.bin; "
                  "set ftp:passive-mode off; get pkt1.bin -o %s.active; bye" % (target, source, target))
        out = self.run_tool(["lftp", "-u", "test,secret", "-p", str(self.port), "-e", script, "127.0.0.1"], 120)
        # FEAT offers MLST, so cls reads MLSD: "size month day time name",
        # a directory without a size and with "/" after its name.
        parsed = out.decode().splitlines()
        by_name = {line.split()[-1]: line.split() for line in parsed if line.strip()}
        self.assertEqual(by_name["readme.txt"][0], "512")
        self.assertEqual(by_name["AVERYL~1.TEX"][0], "2")
        self.assertEqual(len(by_name["sub/"]), 4)
        with open(target, "rb") as got:
            self.assertEqual(sha(got.read()), sha(self.stored("big.bin")))
        with open(target + ".active", "rb") as got:
            self.assertEqual(got.read(), self.stored("pkt1.bin"))
        self.assertEqual(sha(self.stored("lftp-up.bin")), sha(content(BIG, 31)))


class UnreadableFile(unittest.TestCase):
    """A file the search finds but the server cannot open: refused before any transfer."""

    def test_retr_and_size_answer_550_and_leave_the_listener(self):
        if is_root() and not setpriv_works():
            self.skipTest("running as root and setpriv cannot drop the privileges")
        server = TarnwickServer(users=USERS, files={"FTP/locked.bin": b"secret", "FTP/open.bin": b"open"})
        self.addCleanup(server.cleanup)
        if is_root():
            hand_to_nobody(server.dir)
        os.chmod(server.path("FTP/locked.bin"), 0)
        server.start(command=unprivileged([harness.TARNWICK]) if is_root() else None)
        raw = RawFtp(server.ftp_port, "test", "secret")
        data = raw.pasv()
        for command in ("RETR locked.bin", "SIZE locked.bin"):
            self.assertEqual(raw.command(command), "550 locked.bin: Requested action not taken. File unavailable.")
        # The data connection made for the refused RETR still serves the next one.
        self.assertEqual(raw.command("RETR open.bin"), "150 File status okay.")
        self.assertEqual(recv_all(data), b"open")
        self.assertEqual(raw.reply(), "226 Closing data connection. Requested file action successful.")
        data.close()
        raw.close()


if __name__ == "__main__":
    unittest.main()
