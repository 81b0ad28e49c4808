"""bindip: every listener of the real server, passive data listeners included,
binds the address it names and no other; an address this machine cannot bind
ends start-up naming the file, the line and the value."""
import ftplib
import socket
import subprocess
import unittest
import urllib.request

from harness import TarnwickServer


def refused(address, port):
    with socket.socket() as s:
        s.settimeout(5)
        try:
            s.connect((address, port))
        except ConnectionRefusedError:
            return True
        return False


class BindAddress(unittest.TestCase):
    def test_every_listener_binds_only_the_named_address(self):
        server = TarnwickServer(settings=["bindip 127,0,0,2", "myip"],
                                users=["demo,pw,rwdn,public"], files={"public/a.txt": b"passive bytes\r\n",
                                                                      "htdocs/INDEX.HTM": b"<p>hello</p>"})
        self.addCleanup(server.cleanup)
        server.start()
        with urllib.request.urlopen(f"http://127.0.0.2:{server.http_port}/INDEX.HTM", timeout=10) as reply:
            self.assertEqual(reply.read(), b"<p>hello</p>")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.2", server.ftp_port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login("demo", "pw")
        # An empty myip is the bound address, so the PASV reply names it.
        self.assertTrue(ftp.sendcmd("PASV").startswith("227 =127,0,0,2,"))
        data = []
        ftp.retrbinary("RETR a.txt", data.append)
        self.assertEqual(b"".join(data), b"passive bytes\r\n")
        for port in (server.http_port, server.ftp_port, server.data_port):
            self.assertTrue(refused("127.0.0.1", port), port)
        ftp.quit()

    def test_an_address_that_cannot_be_bound_ends_start_up(self):
        # The harness writes six lines first: the setting stands on line 7.
        server = TarnwickServer(settings=["bindip 192.0.2.1"])
        self.addCleanup(server.cleanup)
        server.start(wait_for=None)
        try:
            status = server.process.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("start-up did not end:\n" + server.output())
        self.assertEqual(status, 1, server.output())
        self.assertIn("tarnwick: TARNWICK.INI line 7: bindip 192.0.2.1 cannot be bound: cannot assign requested address\n",
                      server.output())
        self.assertNotIn("Server is listening", server.output())


if __name__ == "__main__":
    unittest.main()
