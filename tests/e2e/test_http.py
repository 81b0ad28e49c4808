"""HTTP end to end: the real tarnwick on free 127.0.0.1 ports, driven with raw
sockets (exact bytes), curl and Python's http.client."""
import hashlib
import http.client
import os
import re
import socket
import subprocess
import threading
import time
import unittest

import harness

SERVER_LINE = b"Server: Tarnwick/1.0 (MS-DOS or compatible host)"
PAGE_TAIL = b"</pre><hr><i>TARNWICK v1.1 RC1 - Multisession DOS web server - see the server's README\r\n"
HOME = b"<html><body>home</body></html>"
DOCS = b"<html><body>docs</body></html>"
MISSING = b"<html><body>not here</body></html>"
PKTLEN = 1450
MIMES = ["HTM,text/html", "TXT,text/plain", "CSS,text/css", "BIN,application/octet-stream"]


def pattern(size):
    """Bytes that change from one position to the next."""
    block = hashlib.sha256(str(size).encode()).digest() * 2048  # 64 KiB
    whole, rest = divmod(size, len(block))
    return block * whole + block[:rest]


DATE_LINE = re.compile(rb"\r\n(Last-Modified|Date): [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT(?=\r\n)")


def undated(response):
    """`response` with each well-formed date line's value written as <date>."""
    head, sep, body = response.partition(b"\r\n\r\n")
    return DATE_LINE.sub(lambda m: b"\r\n" + m.group(1) + b": <date>", head) + sep + body


def answer(status, content_type, body):
    """An answer as undated() shows it: a 200 with its dates and range support."""
    head = (b"HTTP/1.1 " + status + b"\r\n" + SERVER_LINE + b"\r\nContent-type: " + content_type +
            b"\r\nContent-length: " + str(len(body)).encode())
    if status.startswith(b"200"):
        head += b"\r\nLast-Modified: <date>\r\nAccept-Ranges: bytes\r\nDate: <date>"
    return head + b"\r\nConnection: close\r\n\r\n" + body


def raw(port, request, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        return harness.recv_all(s, timeout)


def split(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head, body


def get(port, path, timeout=30):
    """Status, headers and body through http.client."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        conn.close()


def curl(port, path, *extra):
    """HTTP status and body through curl."""
    result = subprocess.run(["curl", "-s", "--max-time", "60", "-w", "\n%{http_code}", *extra,
                             f"http://127.0.0.1:{port}{path}"], capture_output=True, timeout=90)
    body, _, code = result.stdout.rpartition(b"\n")
    return int(code or 0), body


def site_files(big):
    return {
        "htdocs/INDEX.HTM": HOME,
        "htdocs/Docs/Index.htm": DOCS,
        "htdocs/FILE..TXT": b"dots",
        "htdocs/DOCS.OLD/README": b"old readme",
        "htdocs/EMPTY.TXT": b"",
        "htdocs/STYLE.CSS": b"p { color: teal }",
        "htdocs/P1.BIN": pattern(PKTLEN),
        "htdocs/P2.BIN": pattern(2 * PKTLEN + 1),
        "htdocs/BIG.BIN": big,
        "site1/INDEX.HTM": b"site one",
        "site2/INDEX.HTM": b"site two",
        "404.HTM": MISSING,
    }


class HttpTest(unittest.TestCase):
    """One server with a small site, shared by the tests that only read it."""

    @classmethod
    def setUpClass(cls):
        cls.big = pattern(10 << 20)
        cls.server = harness.TarnwickServer(
            settings={"maxhttp": 8, "pktlen": PKTLEN}, files=site_files(cls.big), mimes=MIMES,
            vhosts=["Site1.Example:8080 site1", "site1.example   site2"])
        os.makedirs(cls.server.path("htdocs/NODOCS"), exist_ok=True)
        try:
            cls.server.start()
        except Exception:
            cls.server.cleanup()
            raise
        cls.port = cls.server.http_port

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_exact_bytes_of_the_answers(self):
        cases = [
            (b"GET / HTTP/1.0\r\n\r\n", b"200 OK", b"text/html", HOME),
            (b"get /index.htm HTTP/1.1\r\nHost: x\r\n\r\n", b"200 OK", b"text/html", HOME),
            (b"GET /docs HTTP/1.1\r\nHost: Example.COM:81\r\n\r\n",
             b"301 Moved Permanently\r\nLocation: http://Example.COM:81/docs/", b"text/html", DOCS),
            (b"GET /nodocs HTTP/1.1\r\nHost: h:81\r\n\r\n", b"404 File Not Found", b"text/html", MISSING),
            (b"GET /docs/../index.htm HTTP/1.1\r\n\r\n", b"404 File Not Found", b"text/html", MISSING),
            (b"GET /file..txt HTTP/1.1\r\n\r\n", b"404 File Not Found", b"text/html", MISSING),
            (b"GET / HTTP/1.1\r\nHost: SITE1.example:8080\r\n\r\n", b"200 OK", b"text/html", b"site two"),
            (b"GET /docs.old/readme HTTP/1.1\r\n\r\n", b"200 OK", b"unknown", b"old readme"),
            (b"GET /empty.txt HTTP/1.1\r\n\r\n", b"200 OK", b"text/plain", b""),
            (b"GET /style.css?v=3 HTTP/1.1\r\n\r\n", b"200 OK", b"text/css", b"p { color: teal }"),
            (b"GET /p1.bin HTTP/1.1\r\n\r\n", b"200 OK", b"application/octet-stream", pattern(PKTLEN)),
            (b"GET /p2.bin HTTP/1.1\r\n\r\n", b"200 OK", b"application/octet-stream", pattern(2 * PKTLEN + 1)),
        ]
        for request, status, content_type, body in cases:
            with self.subTest(request=request):
                self.assertEqual(undated(raw(self.port, request)), answer(status, content_type, body))
        self.assertIn("127.0.0.1 GET htdocs\\INDEX.HTM (30 bytes)", self.server.output())

    def test_real_clients(self):
        status, headers, body = get(self.port, "/")
        self.assertEqual((status, headers.get("Content-type"), body), (200, "text/html", HOME))
        # curl follows the 301 to the directory's index.
        self.assertEqual(curl(self.port, "/docs", "-L"), (200, DOCS))
        self.assertEqual(curl(self.port, "/missing.htm"), (404, MISSING))
        self.assertEqual(curl(self.port, "/", "-H", "Host: Site1.EXAMPLE:8080"), (200, b"site two"))
        self.assertEqual(curl(self.port, "/style.css?v=3")[0], 200)
        for path, size in (("/p1.bin", PKTLEN), ("/p2.bin", 2 * PKTLEN + 1), ("/big.bin", 10 << 20)):
            with self.subTest(path=path):
                expected = hashlib.sha256(pattern(size)).hexdigest()
                status, headers, body = get(self.port, path)
                self.assertEqual((status, int(headers["Content-length"])), (200, size))
                self.assertEqual(hashlib.sha256(body).hexdigest(), expected)
                code, body = curl(self.port, path)
                self.assertEqual((code, hashlib.sha256(body).hexdigest()), (200, expected))
        status, headers, body = get(self.port, "/empty.txt")
        self.assertEqual((status, headers["Content-length"], body), (200, "0", b""))

    def test_other_methods_get_the_escaped_page(self):
        response = raw(self.port, b"PUT /<script> HTTP/1.1\r\nHost: a&b\r\n\r\n")
        self.assertEqual(response,
                         b"HTTP/1.1 501 Method Not Implemented\r\nContent-type: text/html\r\n"
                         b"Connection: close\r\n\r\n"
                         b"<h2>Malformed header!</h2>Only <b><i>GET</i></b> is supported.<hr><pre>"
                         b"PUT /&lt;script&gt; HTTP/1.1\r\nHost: a&amp;b\r\n\r\n" + PAGE_TAIL)
        # A POST with a large body that is never read still gets its whole page.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        conn.request("POST", "/form", body=b"field=" + b"v" * 300000, headers={"X-Tag": "<b>"})
        response = conn.getresponse()
        page = response.read()
        conn.close()
        self.assertEqual(response.status, 501)
        self.assertIn(b"X-Tag: &lt;b&gt;", page)
        self.assertTrue(page.endswith(PAGE_TAIL), page[-200:])

    def test_a_client_that_shuts_its_side_after_the_request_gets_the_whole_body(self):
        # As scripts do: the request, shutdown(SHUT_WR), then read to the end.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            data = undated(harness.recv_all(s, 30))
        expected = answer(b"200 OK", b"application/octet-stream", self.big)
        self.assertTrue(data == expected, "%d of %d bytes" % (len(data), len(expected)))

    def test_a_slow_reader_gets_everything_while_others_run_at_full_speed(self):
        slow = socket.socket()
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        slow.connect(("127.0.0.1", self.port))
        slow.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
        received = []
        done = threading.Event()

        def read_slowly():
            slow.settimeout(30)
            deadline = time.time() + 120
            while time.time() < deadline:
                chunk = slow.recv(8192)
                if not chunk:
                    break
                received.append(chunk)
                time.sleep(0.004)  # about 2 MB/s at most
            done.set()

        reader = threading.Thread(target=read_slowly)
        reader.start()
        try:
            time.sleep(0.3)
            # Two full-speed downloads of the same file finish while the slow one runs.
            for _ in range(2):
                status, _, body = get(self.port, "/big.bin")
                self.assertEqual((status, body == self.big), (200, True))
            self.assertFalse(done.is_set(), "the slow reader finished before the fast ones")
        finally:
            reader.join(150)
            slow.close()
        head, body = split(b"".join(received))
        self.assertIn(b"Content-length: 10485760", head)
        self.assertEqual(hashlib.sha256(body).hexdigest(), hashlib.sha256(self.big).hexdigest())


class HttpSlotsTest(unittest.TestCase):
    """Servers with fewer slots than clients."""

    def test_a_client_leaving_mid_download_frees_the_only_slot(self):
        with harness.TarnwickServer(settings={"maxhttp": 1}, files=site_files(pattern(10 << 20)),
                                    mimes=MIMES) as server:
            for reset in (False, True):
                with self.subTest(reset=reset):
                    s = socket.create_connection(("127.0.0.1", server.http_port), timeout=10)
                    s.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
                    got = 0
                    while got < 200000:
                        got += len(s.recv(65536))
                    if reset:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    s.close()
                    self.assertEqual(undated(raw(server.http_port, b"GET / HTTP/1.0\r\n\r\n", timeout=15)),
                                     answer(b"200 OK", b"text/html", HOME))

    def test_more_clients_than_slots_are_all_answered(self):
        with harness.TarnwickServer(settings={"maxhttp": 2}, files=site_files(b""), mimes=MIMES) as server:
            results = []

            def fetch(path):
                try:
                    results.append(get(server.http_port, path)[::2])
                except OSError as error:
                    results.append(error)

            threads = [threading.Thread(target=fetch, args=("/p2.bin" if i % 2 else "/",)) for i in range(16)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            self.assertEqual(sorted(results, key=repr),
                             sorted([(200, HOME)] * 8 + [(200, pattern(2 * PKTLEN + 1))] * 8, key=repr))


class HttpFileSystemTest(unittest.TestCase):

    def test_a_tree_the_server_may_read_but_not_write(self):
        for with_error_page in (True, False):
            with self.subTest(with_error_page=with_error_page):
                files = site_files(b"")
                if not with_error_page:
                    del files["404.HTM"]
                # The harness keeps the server's output outside the tree that
                # nobody may write.
                server = harness.TarnwickServer(files=files, mimes=MIMES, vhosts=[], users=[], message="")
                try:
                    result = subprocess.run(["chattr", "-R", "+i", server.dir], capture_output=True)
                    if result.returncode != 0:
                        self.skipTest("chattr +i failed: " + result.stderr.decode(errors="replace").strip())
                    server.start()
                    self.assertEqual(undated(raw(server.http_port, b"GET / HTTP/1.0\r\n\r\n")),
                                     answer(b"200 OK", b"text/html", HOME))
                    expected = MISSING if with_error_page else b""
                    self.assertEqual(undated(raw(server.http_port, b"GET /nothing HTTP/1.0\r\n\r\n")),
                                     answer(b"404 File Not Found", b"text/html", expected))
                    self.assertEqual(os.path.exists(server.path("404.HTM")), with_error_page)
                finally:
                    server.cleanup()

    def test_a_sparse_three_gib_file(self):
        size = 3 << 30
        tail = b"--the last bytes of the sparse file--"
        # One slot of each kind keeps the passes short, so 3 GiB go through quickly.
        server = harness.TarnwickServer(settings={"pktlen": 4096, "maxhttp": 1, "maxftp": 1},
                                        files={"404.HTM": MISSING}, mimes=MIMES)
        try:
            path = server.path("htdocs/SPARSE.BIN")
            try:
                with open(path, "wb") as f:
                    f.truncate(size - len(tail))
                    f.seek(size - len(tail))
                    f.write(tail)
            except OSError as error:
                self.skipTest(f"cannot make a 3 GiB file here: {error}")
            if os.stat(path).st_blocks * 512 > 64 << 20:
                self.skipTest("the file system does not keep the file sparse")
            server.start()
            with socket.create_connection(("127.0.0.1", server.http_port), timeout=30) as s:
                s.sendall(b"GET /sparse.bin HTTP/1.0\r\n\r\n")
                data = harness.recv_until(s, b"\r\n\r\n", 10)
                head, _, body = data.partition(b"\r\n\r\n")
                self.assertIn(b"\r\nContent-length: 3221225472", head)
                count, last = len(body), body[-len(tail):]
                buffer = bytearray(1 << 20)
                deadline = time.time() + 240
                while time.time() < deadline:
                    n = s.recv_into(buffer)
                    if n == 0:
                        break
                    count += n
                    last = (last + bytes(buffer[:n]))[-len(tail):]
                self.assertEqual(count, size)
                self.assertEqual(last, tail)
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main()
