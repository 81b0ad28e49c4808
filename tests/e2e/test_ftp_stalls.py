"""Clients that would make the single loop stand still, with real sockets on
127.0.0.1 (and 127.0.0.2 as another host): a PORT address that never answers,
passive connections nobody's command takes, a flood of strangers on the
passive ports. Each attack is scripted here, bounded in count and time, while
another client checks that the server goes on serving everyone else.
"""
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

import harness
from harness import TarnwickServer, can_bind
from ftp_raw import RawFtp, http_get, passive_port

BIG = 3 * 1024 * 1024
BIG_CONTENT = os.urandom(BIG)
USERS = ["anonymous,*,r,FTP"]
ACTIVE_OPENING = "150 File status okay; about to open data connection."


def silent_port():
    """(listener, filler): a listener whose one-place accept queue is full, so
    the host drops every further SYN to its port, as a firewall that drops
    them would."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    filler = socket.create_connection(listener.getsockname(), timeout=5)
    return listener, filler


def port_argument(port):
    return "127,0,0,1,%d,%d" % (port // 256, port % 256)


class ActiveConnectTest(unittest.TestCase):
    def test_port_that_never_answers_holds_up_no_other_client(self):
        listener, filler = silent_port()
        files = {"FTP/a.bin": b"abc", "htdocs/big.bin": BIG_CONTENT}
        with listener, filler, TarnwickServer(users=USERS, files=files) as server:
            ftp = RawFtp(server.ftp_port, "anonymous", "guest")
            self.assertTrue(ftp.command("PORT " + port_argument(listener.getsockname()[1])).startswith("200"))
            # Twelve pipelined downloads, each of which would connect to it.
            ftp.sock.sendall(b"RETR a.bin\r\n" * 12)
            self.assertEqual(ftp.reply(), ACTIVE_OPENING)
            start = time.time()
            status, _, body = http_get(server.http_port, b"/big.bin", timeout=10)
            elapsed = time.time() - start
            self.assertIn("200", status)
            self.assertEqual(len(body), BIG)
            self.assertLess(elapsed, 1.0)
            # The driver's time-out still ends the connect with the 425; the
            # lines that came during the wait were dropped.
            self.assertEqual(ftp.reply(timeout=5), "425 Can't open data connection.")
            self.assertEqual(ftp.command("NOOP"), "200 Acknowledged NOOP.")
            ftp.close()


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")




class PassivePortTest(unittest.TestCase):
    def server(self):
        files = {"FTP/a.bin": BIG_CONTENT[:100000]}
        return TarnwickServer(users=USERS, files=files)

    def download(self, ftp, timeout=5, pause=0):
        """(first reply, data, last reply) of one passive RETR whose data
        connection is made before the command, as most clients do, `pause`
        seconds after the 227 (a client across a network)."""
        port = passive_port(ftp.command("PASV"))
        time.sleep(pause)
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as data:
            first = ftp.command("RETR a.bin", timeout=timeout)
            data.settimeout(timeout)
            received = b""
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                received += chunk
        return first, received, ftp.reply(timeout=timeout)

    def assert_downloads(self, ftp, count=1, pause=0):
        for _ in range(count):
            first, data, last = self.download(ftp, pause=pause)
            self.assertEqual(first, "150 File status okay.")
            self.assertEqual(data, BIG_CONTENT[:100000])
            self.assertTrue(last.startswith("226 "), last)

    def test_a_passive_connection_no_command_takes_leaves_the_server_idle(self):
        with self.server() as server:
            ftp = RawFtp(server.ftp_port, "anonymous", "guest")
            port = passive_port(ftp.command("PASV"))
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                time.sleep(0.2)
                before = cpu_seconds(server.process.pid)
                time.sleep(1.5)
                used = cpu_seconds(server.process.pid) - before
                self.assertLess(used, 0.3)
                # The connection was held for the command that comes now.
                self.assertEqual(ftp.command("RETR a.bin"), "150 File status okay.")
            ftp.close()

    @unittest.skipUnless(can_bind("127.0.0.2"), "cannot bind 127.0.0.2")
    def test_a_flood_of_strangers_on_the_passive_ports_locks_out_no_rightful_client(self):
        with self.server() as server:
            ftp = RawFtp(server.ftp_port, "anonymous", "guest")
            stop = threading.Event()
            attempts = [0]

            def flood():
                held = []
                deadline = time.time() + 20
                while not stop.is_set() and time.time() < deadline and attempts[0] < 200000:
                    for port in range(server.data_port, server.data_port + 8):
                        s = socket.socket()
                        s.setblocking(False)
                        s.bind(("127.0.0.2", 0))
                        try:
                            s.connect(("127.0.0.1", port))
                        except OSError:
                            pass
                        held.append(s)
                        attempts[0] += 1
                    # More than a listen queue holds on every port, still
                    # within the descriptors a process has.
                    while len(held) > 8 * 90:
                        held.pop(0).close()
                for s in held:
                    s.close()

            attacker = threading.Thread(target=flood)
            attacker.start()
            try:
                time.sleep(0.5)
                start = time.time()
                self.assert_downloads(ftp, 3, pause=0.3)
                self.assertLess(time.time() - start, 10)
            finally:
                stop.set()
                attacker.join(30)
            self.assertGreater(attempts[0], 1000)
            ftp.close()

    def test_passive_connections_of_failed_commands_do_not_fill_the_port(self):
        with self.server() as server:
            ftp = RawFtp(server.ftp_port, "anonymous", "guest")
            for _ in range(65):
                port = passive_port(ftp.command("PASV"))
                with socket.create_connection(("127.0.0.1", port), timeout=5):
                    self.assertEqual(ftp.command("RETR missing.bin"), "550 missing.bin: File not found.")
            self.assert_downloads(ftp)
            ftp.close()


class ListingTest(unittest.TestCase):
    def test_a_slow_listing_program_holds_up_no_other_client(self):
        # tarnwick copied beside a listing program that takes its time, then
        # lists as the real one does.
        program_dir = tempfile.mkdtemp(prefix="tarnwick-prog-")
        self.addCleanup(shutil.rmtree, program_dir, True)
        shutil.copy2(harness.TARNWICK, os.path.join(program_dir, "tarnwick"))
        real = os.path.join(harness.BINARY_DIR, "dirlist")
        with open(os.path.join(program_dir, "dirlist"), "w") as f:
            f.write("#!/bin/sh\nsleep 1.5\nexec '%s' \"$@\"\n" % real)
        os.chmod(os.path.join(program_dir, "dirlist"), 0o755)
        server = TarnwickServer(users=USERS, files={"FTP/a.bin": b"abc", "htdocs/index.htm": b"hello"})
        self.addCleanup(server.cleanup)
        server.start(command=[os.path.join(program_dir, "tarnwick")])
        ftp = RawFtp(server.ftp_port, "anonymous", "guest")
        self.addCleanup(ftp.close)
        with ftp.pasv() as data:
            started = time.time()
            ftp.send("LIST")
            ftp.send("PWD")  # answered after the listing, as ever
            self.assertEqual(ftp.reply(), "150 File status okay.")
            status, _, body = http_get(server.http_port, b"/index.htm", timeout=5)
            self.assertIn("200", status)
            self.assertEqual(body, b"hello")
            self.assertLess(time.time() - started, 0.5)
            data.settimeout(10)
            listing = b""
            while True:
                chunk = data.recv(65536)
                if not chunk:
                    break
                listing += chunk
        self.assertIn(b" A.BIN\r\n", listing.upper())
        self.assertGreaterEqual(time.time() - started, 1.4)
        self.assertTrue(ftp.reply().startswith("226 "))
        self.assertEqual(ftp.reply(), '257 "/"')


if __name__ == "__main__":
    unittest.main()
