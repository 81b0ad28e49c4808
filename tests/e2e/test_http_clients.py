"""Today's HTTP clients on their default settings against the real tarnwick:
resuming downloads (curl -C -, wget -c), header-only requests (curl -I),
byte ranges (curl -r), a connection object used for several requests
(http.client), conditional requests, and names with blanks."""
import hashlib
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import harness

SIZE = 3 << 20


def pattern(size):
    block = hashlib.sha256(b"clients").digest() * 2048  # 64 KiB
    whole, rest = divmod(size, len(block))
    return block * whole + block[:rest]


BIG = pattern(SIZE)
HOME = b"<html><body>home</body></html>"
# wget's messages in English, whatever the machine's language.
C_LOCALE = dict(os.environ, LC_ALL="C", LANGUAGE="C")


def raw(port, request, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        return harness.recv_all(s, timeout)


def headers_of(response):
    """The header lines of a raw answer as a list (the status line first)."""
    return response.partition(b"\r\n\r\n")[0].split(b"\r\n")


class HttpClientsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server = harness.TarnwickServer(
            settings={"maxhttp": 4},
            files={"htdocs/INDEX.HTM": HOME, "htdocs/BIG.BIN": BIG, "htdocs/my notes.txt": b"notes\n",
                   "404.HTM": b"missing"},
            mimes=["HTM,text/html", "TXT,text/plain", "BIN,application/octet-stream"])
        try:
            cls.server.start()
        except Exception:
            cls.server.cleanup()
            raise
        cls.port = cls.server.http_port
        cls.url = f"http://127.0.0.1:{cls.port}"

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarnwick-clients-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def partial_file(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(BIG[:size])
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_curl_resumes_a_download(self):
        path = self.partial_file("big.bin", 1000001)
        # Resumed with 206; then, with nothing left, the 416 tells curl the file is complete.
        for code in (b"206", b"416"):
            result = subprocess.run(["curl", "-sS", "--max-time", "60", "-C", "-", "-o", path, "-w", "%{http_code}",
                                     self.url + "/big.bin"], capture_output=True, timeout=90)
            self.assertEqual((result.returncode, result.stdout), (0, code), result.stderr)
            self.assertEqual(hashlib.sha256(self.read(path)).digest(), hashlib.sha256(BIG).digest())

    def test_curl_range_and_head(self):
        for option, expected in ((["-r", "100-199"], BIG[100:200]), (["-r", "-5"], BIG[-5:]),
                                 (["-r", f"{SIZE - 10}-{SIZE + 100}"], BIG[-10:])):
            with self.subTest(option=option):
                result = subprocess.run(["curl", "-sS", "--max-time", "30", *option, self.url + "/big.bin"],
                                        capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)
        result = subprocess.run(["curl", "-sS", "--max-time", "30", "-I", self.url + "/big.bin"],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        head = result.stdout.split(b"\r\n")
        self.assertEqual(head[0], b"HTTP/1.1 200 OK")
        self.assertIn(b"Content-length: " + str(SIZE).encode(), head)
        self.assertIn(b"Accept-Ranges: bytes", head)
        self.assertIn("HEAD htdocs\\BIG.BIN", self.server.output())

    def test_wget_continues_a_download_with_206(self):
        if shutil.which("wget") is None:
            self.skipTest("wget is not installed (Debian package wget; scripts/test installs it)")
        path = self.partial_file("big.bin", 777777)
        result = subprocess.run(["wget", "-c", "-S", "-t", "1", "-T", "30", self.url + "/big.bin"],
                                cwd=self.work, capture_output=True, timeout=90, env=C_LOCALE)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertIn(b"HTTP/1.1 206 Partial Content", result.stderr)
        self.assertIn(b"Content-Range: bytes 777777-" + str(SIZE - 1).encode(), result.stderr)
        self.assertEqual(hashlib.sha256(self.read(path)).digest(), hashlib.sha256(BIG).digest())
        result = subprocess.run(["wget", "-c", "-t", "1", "-T", "30", self.url + "/big.bin"],
                                cwd=self.work, capture_output=True, timeout=90, env=C_LOCALE)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertIn(b"already fully retrieved", result.stderr)

    def test_http_client_sends_several_requests_through_one_connection_object(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        self.addCleanup(conn.close)
        for path, body in (("/", HOME), ("/my%20notes.txt", b"notes\n"), ("/", HOME)):
            conn.request("GET", path)
            response = conn.getresponse()
            self.assertEqual((response.status, response.read()), (200, body))
        conn.request("HEAD", "/big.bin")
        response = conn.getresponse()
        self.assertEqual((response.status, response.getheader("Content-length"), response.read()),
                         (200, str(SIZE), b""))
        # A conditional request with the date the server gave.
        conn.request("GET", "/big.bin", headers={"Range": "bytes=0-0"})
        response = conn.getresponse()
        last_modified = response.getheader("Last-Modified")
        self.assertEqual((response.status, response.read()), (206, BIG[:1]))
        conn.request("GET", "/big.bin", headers={"If-Modified-Since": last_modified})
        response = conn.getresponse()
        self.assertEqual((response.status, response.read()), (304, b""))

    def test_connection_close_ends_every_header(self):
        requests = [b"GET / HTTP/1.1\r\n\r\n", b"GET /missing HTTP/1.1\r\n\r\n", b"GET /nodir HTTP/1.1\r\n\r\n",
                    b"DELETE / HTTP/1.1\r\n\r\n", b"GET /big.bin HTTP/1.1\r\nRange: bytes=99999999-\r\n\r\n",
                    b"HEAD / HTTP/1.1\r\n\r\n"]
        for request in requests:
            with self.subTest(request=request):
                lines = headers_of(raw(self.port, request))
                self.assertEqual(lines[-1], b"Connection: close")
                self.assertEqual(sum(line.lower().startswith(b"connection:") for line in lines), 1)


if __name__ == "__main__":
    unittest.main()
