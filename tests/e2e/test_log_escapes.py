"""The log cannot be forged: a name that holds the text of an escape does not
log like one that holds the control byte it stands for."""
import os
import time
import unittest

from ftp_raw import RawFtp
from harness import TarnwickServer


class LogEscapes(unittest.TestCase):
    def test_retr_of_an_esc_byte_and_of_its_text_log_apart(self):
        server = TarnwickServer(args=["/LOG"], users=["reader,pw,r,FTPROOT"])
        self.addCleanup(server.cleanup)
        server.write("FTPROOT/AB\x1bC", "escape byte\r\n")
        server.write("FTPROOT/AB/x1bC", "escape text\r\n")
        server.start()
        client = RawFtp(server.ftp_port, "reader", "pw")
        self.addCleanup(client.close)
        for name, content in (("AB\x1bC", b"escape byte\r\n"), ("AB/x1bC", b"escape text\r\n")):
            first, data, last = client.retr(name)
            self.assertTrue(first.startswith("150"), first)
            self.assertEqual(data, content)
        deadline = time.time() + 5
        lines = []
        while time.time() < deadline:
            log = server.read("TARNWICK.LOG").decode("latin-1")
            lines = [line.split(": ", 1)[1] for line in log.split("\r\n") if ": RETR " in line]
            if len(lines) == 2:
                break
            time.sleep(0.05)
        self.assertEqual(lines, ["RETR FTPROOT\\AB\\x1bC", "RETR FTPROOT\\AB\\\\x1bC"])


if __name__ == "__main__":
    unittest.main()
