"""The one real wait of the HTTP tests: clients that never complete their
request are dropped a little more than 30 seconds after they connected."""
import socket
import time
import unittest

import harness


class HttpTimeoutTest(unittest.TestCase):

    def test_incomplete_requests_are_dropped_after_thirty_seconds(self):
        with harness.TarnwickServer(files={"htdocs/INDEX.HTM": b"home"}) as server:
            silent = socket.create_connection(("127.0.0.1", server.http_port), timeout=5)
            partial = socket.create_connection(("127.0.0.1", server.http_port), timeout=5)
            partial.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            started = time.monotonic()
            closed_after = []
            for client in (silent, partial):
                # A request completed by another client meanwhile is answered.
                if not closed_after:
                    with socket.create_connection(("127.0.0.1", server.http_port), timeout=5) as other:
                        other.sendall(b"GET / HTTP/1.0\r\n\r\n")
                        self.assertTrue(harness.recv_all(other, 5).endswith(b"\r\n\r\nhome"))
                data = harness.recv_all(client, 45)
                closed_after.append(time.monotonic() - started)
                self.assertEqual(data, b"")
                client.close()
            for seconds in closed_after:
                self.assertGreaterEqual(seconds, 29)
                self.assertLess(seconds, 40)


if __name__ == "__main__":
    unittest.main()
