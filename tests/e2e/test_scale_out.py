"""Three instances behind HAProxy on one shared tree, as scripts/scale_out writes
them: the balancer on 127.0.0.1, the instances bound to 127.0.0.2. HTTP
downloads and passive FTP sessions pass through the balancer byte for byte,
and when one instance ends mid-run, new requests still succeed and no byte of
an answered transfer is wrong."""
import ftplib
import io
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

import haproxy_front
from haproxy_front import BALANCER, INSTANCES

INSTANCE_COUNT = 3
SLOTS = 8
FTP_SOURCES = ["127.0.0.1", "127.0.0.2"] * 4  # balanced by source address


class Received:
    """What a transfer delivered, compared with the file as it arrives: how
    many bytes, and whether every one of them matched."""

    def __init__(self, expected):
        self.expected = memoryview(expected)
        self.length = 0
        self.intact = True

    def take(self, block):
        end = self.length + len(block)
        self.intact = self.intact and self.expected[self.length:end] == block
        self.length = end

    def whole(self):
        return self.intact and self.length == len(self.expected)


def http_get(port, path, expected, throttle=0.0, timeout=30):
    """(status line, headers, Received) of a GET through the balancer, read to
    the end (or until the connection breaks); a throttled reader sleeps
    between blocks, so the download is still running when an instance ends."""
    body = Received(expected)
    head = b""
    with socket.create_connection((BALANCER, port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: balanced.test\r\n\r\n".encode())
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            if b"\r\n\r\n" not in head:
                head += chunk
                if b"\r\n\r\n" in head:
                    head, _, chunk = head.partition(b"\r\n\r\n")
                    head += b"\r\n\r\n"
                else:
                    continue
            body.take(chunk)
            if throttle:
                time.sleep(throttle)
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
    return lines[0], headers, body


def ftp_session(port, source, download, expected, upload_name=None, upload=b"", throttle=0.0):
    """Logs in from `source`, downloads `download` in passive mode and, when
    asked, uploads. (Received, error or None)."""
    received = Received(expected)
    try:
        ftp = ftplib.FTP(timeout=30, source_address=(source, 0))
        ftp.connect(BALANCER, port)
        try:
            ftp.login("share", "pw")

            def take(block):
                received.take(block)
                if throttle:
                    time.sleep(throttle)
            ftp.retrbinary("RETR " + download, take, blocksize=65536)
            if upload_name:
                ftp.storbinary("STOR " + upload_name, io.BytesIO(upload))
            ftp.quit()
        finally:
            ftp.close()
    except (OSError, EOFError, ftplib.Error) as error:
        return received, error
    return received, None


def run_all(jobs):
    """Runs every job at once in its own thread; their results in order."""
    results = [None] * len(jobs)

    def run(index, job):
        results[index] = job()
    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    return results


class ScaleOut(unittest.TestCase):
    def setUp(self):
        reason = haproxy_front.missing_programs("haproxy")
        if reason:
            self.skipTest(reason)
        self.root = tempfile.mkdtemp(prefix="tarnwick-e2e-scale-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.shared = os.path.join(self.root, "shared")
        # A small file for the waves that must arrive whole, a large one for
        # the wave that is under way when an instance ends: larger than what
        # the sockets between server, balancer and client can hold.
        self.files = {"SMALL.BIN": os.urandom(3 << 20), "LARGE.BIN": os.urandom(24 << 20)}
        for name, content in self.files.items():
            for folder in ("htdocs", "public"):
                os.makedirs(os.path.join(self.shared, folder), exist_ok=True)
                with open(os.path.join(self.shared, folder, name), "wb") as f:
                    f.write(content)

        # HTTP and FTP ports for each instance (they share 127.0.0.2), then
        # the passive ranges; the balancer uses the first of each.
        base = haproxy_front.free_block(2 * INSTANCE_COUNT + SLOTS * INSTANCE_COUNT)
        self.http_port, self.ftp_port = base, base + INSTANCE_COUNT
        out = os.path.join(self.root, "front")
        haproxy_front.scale_out("--instances", INSTANCE_COUNT, "--balancer", BALANCER, "--instance-address",
                                INSTANCES, "--http-port", self.http_port, "--ftp-port", self.ftp_port,
                                "--data-port", base + 2 * INSTANCE_COUNT,
                                "--docroot", os.path.join(self.shared, "htdocs"), "--out", out)
        self.instances = []
        for k in range(1, INSTANCE_COUNT + 1):
            directory = os.path.join(out, f"instance-{k}")
            with open(os.path.join(directory, "ftpusers.ini"), "w", newline="") as f:
                f.write(f"share,pw,rwdn,{os.path.join(self.shared, 'public')}\r\n")
            self.instances.append(haproxy_front.start_instance(directory))
            self.addCleanup(self.instances[-1].stop)
        self.proxy = haproxy_front.start_haproxy(os.path.join(out, "haproxy.cfg"), out, self.http_port,
                                                 self.ftp_port)
        self.addCleanup(self.proxy.stop)

    def http_wave(self, count, name="SMALL.BIN", throttle=0.0):
        expected = self.files[name]
        return run_all([lambda: http_get(self.http_port, "/" + name, expected, throttle) for _ in range(count)])

    def ftp_wave(self, sources, wave, name="SMALL.BIN", upload=True, throttle=0.0):
        """One session from each source, all at once: [(upload name, upload, (Received, error))]."""
        expected = self.files[name]
        jobs = []
        for n, source in enumerate(sources):
            stored = f"W{wave}S{n}.BIN" if upload else None
            body = os.urandom(256 << 10)
            jobs.append((stored, body, lambda s=source, stored=stored, body=body:
                         ftp_session(self.ftp_port, s, name, expected, stored, body, throttle)))
        results = run_all([job for _, _, job in jobs])
        return [(stored, body, result) for (stored, body, _), result in zip(jobs, results)]

    def assert_all_whole(self, http_runs, ftp_runs):
        for status, headers, body in http_runs:
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertEqual(int(headers["Content-length"]), len(body.expected))
            self.assertTrue(body.whole(), f"HTTP body: {body.length} bytes, intact {body.intact}")
        for stored, upload, (received, error) in ftp_runs:
            self.assertIsNone(error, stored)
            self.assertTrue(received.whole(), f"FTP download: {received.length} bytes, intact {received.intact}")
            # In the shared tree, whichever instance took it.
            with open(os.path.join(self.shared, "public", stored), "rb") as f:
                self.assertTrue(f.read() == upload, stored)

    def test_instances_behind_the_balancer_serve_every_byte_and_survive_one_ending(self):
        # 24 HTTP downloads at once fill the 3 x 8 slots; 6 FTP sessions from
        # different sources spread over the instances by source address.
        self.assert_all_whole(*run_all([lambda: self.http_wave(24), lambda: self.ftp_wave(FTP_SOURCES[:6], 1)]))
        served = [i.output().count("SMALL.BIN (") for i in self.instances]
        self.assertTrue(all(served), f"round robin passed an instance by: {served}")

        # Slow downloads are under way on every instance when instance 2 ends.
        wave = {}
        threads = [threading.Thread(target=lambda: wave.update(http=self.http_wave(6, "LARGE.BIN", 0.01))),
                   threading.Thread(target=lambda: wave.update(
                       ftp=self.ftp_wave(FTP_SOURCES[:6], 2, "LARGE.BIN", upload=False, throttle=0.01)))]
        for thread in threads:
            thread.start()
        time.sleep(1)
        self.instances[1].stop()
        for thread in threads:
            thread.join(60)
        cut = 0
        for status, headers, body in wave["http"]:
            self.assertTrue(body.intact, f"HTTP {status}: a wrong byte within the first {body.length}")
            cut += not body.whole()
        for _, _, (received, error) in wave["ftp"]:
            self.assertTrue(received.intact, f"FTP ({error}): a wrong byte within the first {received.length}")
            cut += error is not None
        self.assertGreater(cut, 0, "no transfer was under way on the instance that ended")

        # New requests after the end all succeed on the two that are left.
        self.assert_all_whole(*run_all([lambda: self.http_wave(16), lambda: self.ftp_wave(FTP_SOURCES, 3)]))


class ScaleOutPlans(unittest.TestCase):
    def test_plans_that_cannot_work_are_refused_and_nothing_is_written(self):
        cases = [
            (["--balancer", "127.0.0.2", "--instance-address", "127.0.0.2"], "also an instance's"),
            (["--instance-address", "127.0.0.2", "--ftp-port", "2081"], "tarnwick2 HTTP (2081-2081) overlaps tarnwick1 FTP"),
            (["--instance-address", "127.0.0.2", "--data-port", "32760"], "is outside 1 to 32767"),
            (["--instance-address", "127.0.0.2", "--tls-port", "2160", "--tls-cert", "x.pem"],
             "the balancer's passive ports for tarnwick1 (2160-2167) overlaps the balancer's HTTPS port"),
        ]
        for arguments, message in cases:
            with self.subTest(message=message):
                out = tempfile.mkdtemp(prefix="tarnwick-e2e-plan-")
                self.addCleanup(shutil.rmtree, out, True)
                options = {"--balancer": "127.0.0.1", "--http-port": "2080", "--ftp-port": "2121",
                           "--data-port": "2160"}
                for flag, value in zip(arguments[::2], arguments[1::2]):
                    options[flag] = value
                with self.assertRaises(AssertionError) as refused:
                    haproxy_front.scale_out("--instances", 2, "--out", os.path.join(out, "front"),
                                            *[part for pair in options.items() for part in pair])
                self.assertIn(message, str(refused.exception))
                self.assertFalse(os.path.exists(os.path.join(out, "front")))


if __name__ == "__main__":
    unittest.main()
