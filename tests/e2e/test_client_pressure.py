"""Clients that try to stall, starve or swell the server: the attackers are
scripted here, on 127.0.0.1 and 127.0.0.2 only, bounded in count and time."""
import re
import socket
import threading
import time
import unittest

import harness
from harness import TarnwickServer
from test_ftp_data import RawFtp

USERS = ["test,secret,rwdn,FTP"]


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
                ftp = RawFtp(server.ftp_port)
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
            self.assertLess(peak - before, 8 * 1024, "VmRSS %d kB at the start, %d kB at the peak" % (before, peak))
            # The server still answers a client that reads.
            ftp = RawFtp(server.ftp_port)
            self.assertEqual(ftp.command("NOOP"), "200 Acknowledged NOOP.")
            ftp.close()


if __name__ == "__main__":
    unittest.main()
