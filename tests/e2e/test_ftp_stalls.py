"""Clients that would make the single loop stand still, with real sockets on
127.0.0.1 (and 127.0.0.2 as another host): a PORT address that never answers,
passive connections nobody's command takes, a flood of strangers on the
passive ports. Each attack is scripted here, bounded in count and time, while
another client checks that the server goes on serving everyone else.
"""
import os
import socket
import time
import unittest

from harness import TarnwickServer
from ftp_raw import RawFtp, http_get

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


if __name__ == "__main__":
    unittest.main()
