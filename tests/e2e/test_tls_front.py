"""HTTPS without any TLS in the server: HAProxy terminates TLS in front of an
instance, as scripts/scale_out writes it with --tls-port and --tls-cert, and
curl fetches a page through it, trusting only a certificate the test makes."""
import os
import shutil
import subprocess
import tempfile
import unittest

import haproxy_front
from haproxy_front import BALANCER, INSTANCES


class TlsFront(unittest.TestCase):
    def setUp(self):
        reason = haproxy_front.missing_programs("haproxy", "openssl", "curl")
        if reason:
            self.skipTest(reason)
        self.root = tempfile.mkdtemp(prefix="tarnwick-e2e-tls-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def make_certificate(self):
        """A self-signed certificate for 127.0.0.1 and localhost: the file curl
        trusts, and the certificate with its key for HAProxy."""
        cert, key, pem = (os.path.join(self.root, name) for name in ("cert.pem", "key.pem", "front.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        with open(pem, "wb") as f:
            for part in (cert, key):
                with open(part, "rb") as source:
                    f.write(source.read())
        return cert, pem

    def test_a_page_is_fetched_over_https_through_the_front(self):
        cert, pem = self.make_certificate()
        page = b"<html><p>served in the clear behind TLS</p></html>\r\n"
        htdocs = os.path.join(self.root, "htdocs")
        os.makedirs(htdocs)
        with open(os.path.join(htdocs, "INDEX.HTM"), "wb") as f:
            f.write(page)
        base = haproxy_front.free_block(11)  # HTTP, FTP, 8 passive ports, HTTPS
        out = os.path.join(self.root, "front")
        haproxy_front.scale_out("--instances", 1, "--balancer", BALANCER, "--instance-address", INSTANCES,
                                "--http-port", base, "--ftp-port", base + 1, "--data-port", base + 2,
                                "--docroot", htdocs, "--tls-port", base + 10, "--tls-cert", pem, "--out", out)
        instance = haproxy_front.start_instance(os.path.join(out, "instance-1"))
        self.addCleanup(instance.stop)
        proxy = haproxy_front.start_haproxy(os.path.join(out, "haproxy.cfg"), out, base + 10)
        self.addCleanup(proxy.stop)

        fetch = subprocess.run(["curl", "--silent", "--show-error", "--max-time", "20", "--cacert", cert,
                                f"https://127.0.0.1:{base + 10}/INDEX.HTM"], capture_output=True, timeout=30)
        self.assertEqual(fetch.returncode, 0, fetch.stderr)
        self.assertEqual(fetch.stdout, page)
        # The certificate is what makes it pass: without it curl refuses.
        untrusted = subprocess.run(["curl", "--silent", "--max-time", "20", f"https://127.0.0.1:{base + 10}/"],
                                   capture_output=True, timeout=30)
        self.assertNotEqual(untrusted.returncode, 0)


if __name__ == "__main__":
    unittest.main()
