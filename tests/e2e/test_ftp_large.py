"""Files past 2 GiB over FTP: positions and sizes above 31 bits.

Sparse files keep the disk use small; the download still moves every byte.
"""
import ftplib
import io
import os
import unittest

import harness

TAIL = b"--the last bytes of the sparse file--"


def sparse(path, size):
    """A file of `size` bytes, all zero but for TAIL at its end; False where the
    file system cannot hold it sparse."""
    try:
        with open(path, "wb") as f:
            f.truncate(size - len(TAIL))
            f.seek(size - len(TAIL))
            f.write(TAIL)
    except OSError:
        return False
    return os.stat(path).st_blocks * 512 < 64 << 20


class FtpLargeFileTest(unittest.TestCase):

    def setUp(self):
        # One slot of each kind keeps the passes short.
        self.server = harness.TarnwickServer(settings={"pktlen": 4096, "maxhttp": 1, "maxftp": 1},
                                             users=["big,secret,rw,FTP"])
        self.addCleanup(self.server.cleanup)
        os.makedirs(self.server.path("FTP"), exist_ok=True)

    def login(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.ftp_port, timeout=60)
        self.addCleanup(client.close)
        client.login("big", "secret")
        client.voidcmd("TYPE I")
        return client

    def test_size_and_download_of_a_file_past_two_gib(self):
        size = (2 << 30) + 4096 + 7
        if not sparse(self.server.path("FTP/BIG.BIN"), size):
            self.skipTest("the file system does not keep a sparse file sparse")
        self.server.start()
        client = self.login()
        self.assertEqual(client.sendcmd("SIZE BIG.BIN"), "213 %d" % size)
        got = {"count": 0, "last": b"", "nonzero": 0}

        def take(block):
            got["count"] += len(block)
            got["last"] = (got["last"] + block)[-len(TAIL):]
            if got["count"] <= size - len(TAIL):
                got["nonzero"] += len(block) - block.count(0)

        self.assertEqual(client.retrbinary("RETR BIG.BIN", take, blocksize=1 << 20)[:3], "226")
        self.assertEqual((got["count"], got["last"], got["nonzero"]), (size, TAIL, 0))

    def test_append_across_two_gib(self):
        start = (2 << 30) - 5000
        path = self.server.path("FTP/GROW.BIN")
        if not sparse(path, start):
            self.skipTest("the file system does not keep a sparse file sparse")
        self.server.start()
        client = self.login()
        added = bytes(range(256)) * 48 + b"end"  # 12291 bytes: the append crosses 2 GiB
        self.assertEqual(client.storbinary("APPE GROW.BIN", io.BytesIO(added))[:3], "226")
        self.assertEqual(client.sendcmd("SIZE GROW.BIN"), "213 %d" % (start + len(added)))
        with open(path, "rb") as f:
            f.seek(start - len(TAIL))
            self.assertEqual(f.read(), TAIL + added)


if __name__ == "__main__":
    unittest.main()
