"""A client that keeps connections open until the server has no descriptor
left. Answered connections it keeps open cannot get there: at the limit
their drains give their descriptors up. Connections that send nothing can:
the server does not spin on failing accepts, says so once, and answers the
waiting connection once descriptors are free again."""
import os
import resource
import socket
import time
import unittest

from harness import TarnwickServer

DESCRIPTOR_LIMIT = 48  # soft and hard, so start-up cannot raise it
MOST_CONNECTIONS = 300
LIMIT_MESSAGE = "descriptor limit reached"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ask(port, timeout=2):
    """A connection that has sent a request; never closed by us until the end.
    None when the connect did not complete in time (a full backlog)."""
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return None
    sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
    return sock


def answered(sock, timeout):
    sock.settimeout(timeout)
    try:
        return sock.recv(64) != b""
    except (socket.timeout, ConnectionError):
        return False


def silent(port, timeout=2):
    """A connection that sends nothing; None when it did not complete."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return None


class DescriptorLimit(unittest.TestCase):
    def start(self):
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        server.start(preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                          (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT)))
        return server

    def test_answered_connections_kept_open_do_not_use_up_the_descriptors(self):
        server = self.start()
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for n in range(MOST_CONNECTIONS // 3):
            sock = ask(server.http_port)
            self.assertIsNotNone(sock, "no connection")
            held.append(sock)
            self.assertTrue(answered(sock, 2), f"connection {n + 1} was not answered")

    def test_at_the_limit_the_server_rests_and_serves_again(self):
        server = self.start()
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        # Silent connections fill the slots, the driver's waiting line and
        # the descriptors; the first request after them waits.
        waiting = None
        while len(held) < MOST_CONNECTIONS:
            sock = silent(server.http_port)
            self.assertIsNotNone(sock, "no connection")
            held.append(sock)
            if len(held) % 8 == 0:
                probe = ask(server.http_port)
                self.assertIsNotNone(probe, "no connection")
                held.append(probe)
                if not answered(probe, 0.5):
                    waiting = probe
                    break
        self.assertIsNotNone(waiting, f"{MOST_CONNECTIONS} connections were all answered")

        # The attack goes on: a new connection every few milliseconds, left
        # open like the others, keeps the server at the limit with a backlog.
        pid = server.process.pid
        before, started = cpu_seconds(pid), time.time()
        while time.time() - started < 1 and len(held) < MOST_CONNECTIONS:
            sock = silent(server.http_port, timeout=0.05)
            if sock:
                held.append(sock)
            time.sleep(0.01)
        share = (cpu_seconds(pid) - before) / (time.time() - started)
        self.assertLess(share, 0.25, f"at the descriptor limit the server used {share:.0%} of a core")

        # Our side of the other connections closes: the waiting connection
        # is answered.
        for sock in held:
            if sock is not waiting:
                sock.close()
        self.assertTrue(answered(waiting, 10), "the waiting connection was never answered")
        self.assertEqual(server.output().count(LIMIT_MESSAGE), 1, server.output()[-2000:])


if __name__ == "__main__":
    unittest.main()
