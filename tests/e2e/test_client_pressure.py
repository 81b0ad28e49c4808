"""Clients that try to stall, starve or swell the server: the attackers are
scripted here, on 127.0.0.1 and 127.0.0.2 only, bounded in count and time."""
import re
import socket
import threading
import time
import unittest

import harness
from harness import TarnwickServer, can_bind
from test_ftp_data import RawFtp

USERS = ["test,secret,rwdn,FTP"]


def sanitized(server):
    """Whether the server runs under AddressSanitizer, whose allocator keeps
    freed memory in quarantine, so its VmRSS says nothing about our queues."""
    with open("/proc/%d/maps" % server.process.pid) as f:
        return "libasan" in f.read()


def rss_kib(server):
    with open("/proc/%d/status" % server.process.pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class RepliesNobodyReadsTest(unittest.TestCase):

    def test_noops_whose_replies_are_never_read_do_not_swell_the_server(self):
        clients, seconds = 8, 8
        with TarnwickServer(users=USERS, files={"FTP/x": b""}) as server:
            before = rss_kib(server)
            stop = time.monotonic() + seconds

            def flood():
                ftp = RawFtp(server.ftp_port, "test", "secret")
                # A small receive window, never read: every reply piles up
                # at the server once the kernel's buffers are full.
                ftp.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                ftp.sock.setblocking(False)
                batch = b"NOOP\r\n" * 50  # well within the command buffer
                while time.monotonic() < stop:
                    try:
                        ftp.sock.send(batch)
                    except BlockingIOError:
                        pass
                    except OSError:
                        break
                    time.sleep(0.002)
                ftp.sock.close()

            threads = [threading.Thread(target=flood) for _ in range(clients)]
            for t in threads:
                t.start()
            peak = before
            while any(t.is_alive() for t in threads):
                peak = max(peak, rss_kib(server))
                time.sleep(0.1)
            for t in threads:
                t.join(5)
            if not sanitized(server):
                self.assertLess(peak - before, 8 * 1024,
                                "VmRSS %d kB at the start, %d kB at the peak" % (before, peak))
            # The server still answers a client that reads.
            ftp = RawFtp(server.ftp_port, "test", "secret")
            self.assertEqual(ftp.command("NOOP"), "200 Acknowledged NOOP.")
            ftp.close()


SMALL = b"<html>small</html>"
REQUEST = b"GET /small.htm HTTP/1.0\r\n\r\n"


def connect(port, source="127.0.0.1", receive_buffer=0):
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s



class HttpSlotsUnderPressureTest(unittest.TestCase):
    """Every slot held by attackers; a well-behaved client must still be
    served within the short limit (5 s by default) plus a margin, well
    before the 30-second request limit or the 60-second stall limit."""

    def setUp(self):
        self.server = TarnwickServer(files={"htdocs/SMALL.HTM": SMALL, "htdocs/BIG.BIN": b"b" * (64 << 20)},
                                     settings={"maxhttp": 8})
        self.server.start()
        self.addCleanup(self.server.cleanup)
        self.port = self.server.http_port
        self.attackers = []
        self.addCleanup(lambda: [a.close() for a in self.attackers])

    def fetch_seconds(self, source="127.0.0.1", limit=12):
        """Seconds a client from `source` waits for its whole answer."""
        started = time.monotonic()
        with connect(self.port, source) as s:
            s.sendall(REQUEST)
            data = harness.recv_all(s, limit)
        self.assertTrue(data.endswith(b"\r\n\r\n" + SMALL), data[:200])
        return time.monotonic() - started

    def hold_all_slots(self, source, request=b"", receive_buffer=0):
        for _ in range(8):
            s = connect(self.port, source, receive_buffer)
            if request:
                s.sendall(request)
            self.attackers.append(s)
        time.sleep(0.5)  # every slot has taken its attacker

    def test_silent_connections_from_one_address_leave_room_for_another(self):
        if not can_bind("127.0.0.2"):
            self.skipTest("cannot bind 127.0.0.2")
        stop = threading.Event()

        def keep_eight_silent():
            # Reconnects whatever the server closes, so all eight slots stay
            # claimed by 127.0.0.2 for as long as the test runs.
            held = []
            while not stop.is_set():
                for s in list(held):
                    try:
                        s.setblocking(False)
                        if s.recv(1) == b"":
                            held.remove(s)
                            s.close()
                    except BlockingIOError:
                        pass
                    except OSError:
                        held.remove(s)
                        s.close()
                while len(held) < 12:
                    held.append(connect(self.port, "127.0.0.2"))
                time.sleep(0.05)
            for s in held:
                s.close()

        attacker = threading.Thread(target=keep_eight_silent)
        attacker.start()
        self.addCleanup(attacker.join, 10)
        self.addCleanup(stop.set)
        time.sleep(1)
        for _ in range(3):
            self.assertLess(self.fetch_seconds(), 5 + 2)

    def test_trickling_requests_give_way_after_the_short_limit(self):
        stop = threading.Event()
        self.hold_all_slots("127.0.0.1")

        def trickle():
            while not stop.wait(0.5):
                for s in self.attackers:
                    try:
                        s.send(b"G")
                    except OSError:
                        pass

        trickler = threading.Thread(target=trickle)
        trickler.start()
        self.addCleanup(trickler.join, 5)
        self.addCleanup(stop.set)
        self.assertLess(self.fetch_seconds(), 5 + 3)

    def test_downloads_nobody_reads_give_way_after_the_short_limit(self):
        self.hold_all_slots("127.0.0.1", b"GET /big.bin HTTP/1.0\r\n\r\n", receive_buffer=4096)
        # The kernel's buffers fill within a moment; then the short limit runs.
        self.assertLess(self.fetch_seconds(limit=20), 5 + 6)


class FtpSlotsUnderPressureTest(unittest.TestCase):

    def test_sessions_of_one_address_on_every_slot_leave_room_for_another(self):
        if not can_bind("127.0.0.2"):
            self.skipTest("cannot bind 127.0.0.2")
        with TarnwickServer(users=USERS, files={"FTP/x": b""}, settings={"maxftp": 8}) as server:
            held = [RawFtp(server.ftp_port, "test", "secret") for _ in range(8)]
            self.addCleanup(lambda: [ftp.close() for ftp in held])
            started = time.monotonic()
            with connect(server.ftp_port, "127.0.0.2") as s:
                s.settimeout(5)
                greeting = b""
                try:
                    while b"\r\n220 " not in b"\r\n" + greeting and time.monotonic() < started + 5:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        greeting += chunk
                except socket.timeout:
                    pass
                self.assertIn(b"220 ", greeting)
            self.assertLess(time.monotonic() - started, 5)
            # One of the eight gave way, with a reply that says why.
            replies = [ftp.reply(timeout=0.3) for ftp in held]
            self.assertEqual([r for r in replies if r],
                             ["421 Too many connections from your address; try again later."])


class EveryAttackerAtOnceTest(unittest.TestCase):

    def test_a_client_from_another_address_is_served_while_every_attacker_runs(self):
        if not can_bind("127.0.0.2"):
            self.skipTest("cannot bind 127.0.0.2")
        files = {"htdocs/SMALL.HTM": SMALL, "htdocs/BIG.BIN": b"b" * (64 << 20), "FTP/x": b""}
        with TarnwickServer(users=USERS, files=files) as server:
            stop = threading.Event()
            held = []
            self.addCleanup(lambda: [s.close() for _, s in held])
            # Silent, trickling and never-reading HTTP clients, more than
            # there are slots, and FTP sessions that never read their replies.
            for kind in ("silent", "trickle", "download") * 4:
                s = connect(server.http_port, "127.0.0.2", 4096 if kind == "download" else 0)
                if kind == "download":
                    s.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
                held.append((kind, s))
            for _ in range(4):
                ftp = RawFtp(server.ftp_port, "test", "secret")
                ftp.sock.setblocking(False)
                held.append(("flood", ftp.sock))

            def attack():
                while not stop.wait(0.01):
                    for kind, s in held:
                        try:
                            if kind == "trickle":
                                s.send(b"G")
                            elif kind == "flood":
                                s.send(b"NOOP\r\n" * 20)
                        except OSError:
                            pass

            attacker = threading.Thread(target=attack)
            attacker.start()
            self.addCleanup(attacker.join, 5)
            self.addCleanup(stop.set)
            time.sleep(1)
            for _ in range(3):
                started = time.monotonic()
                with connect(server.http_port) as s:
                    s.sendall(REQUEST)
                    data = harness.recv_all(s, 12)
                self.assertTrue(data.endswith(b"\r\n\r\n" + SMALL), data[:200])
                self.assertLess(time.monotonic() - started, 5 + 2)
            ftp = RawFtp(server.ftp_port, "test", "secret")
            self.assertEqual(ftp.command("NOOP"), "200 Acknowledged NOOP.")
            ftp.close()


if __name__ == "__main__":
    unittest.main()
