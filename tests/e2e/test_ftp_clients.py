"""Today's FTP clients, each on its default settings, against the real server:
Python's ftplib, tnftp (BSD ftp), lftp, curl and wget. Each drives what it
does by itself: CDUP, NLST, MLSD, REST, SYST, EPSV, LIST -a."""
import ftplib
import hashlib
import io
import os
import shutil
import subprocess
import unittest

import harness
from harness import TarnwickServer


def content(size, seed=1):
    return bytes((i * 131 + seed * 7 + i // 251) & 0xFF for i in range(size))


def sha(data):
    return hashlib.sha256(data).hexdigest()


def ensure(program, package):
    """`program`, installed from Debian's `package` when missing (as root);
    None when it cannot be had."""
    if shutil.which(program) is None:
        harness.install_packages(package)
    return shutil.which(program)


# A binary file whose line ends an ASCII transfer would change.
BINARY = content(4096, 3).replace(b"\r", b"\n")
TREE = {
    "FTP/readme.txt": b"read me\n",
    "FTP/data.bin": BINARY,
    "FTP/big.bin": content(300000, 5),
    "FTP/tree/a.txt": b"alpha\n",
    "FTP/tree/deep/b.bin": content(5000, 7),
    "FTP/tree/hollow/.keep": b"",
    "FTP/empty/.keep": b"",
}


class ClientsTest(unittest.TestCase):
    def setUp(self):
        self.server = TarnwickServer(users=["test,secret,rwdn,FTP"], files=TREE)
        self.addCleanup(self.server.cleanup)
        for hollow in ("FTP/tree/hollow/.keep", "FTP/empty/.keep"):
            os.remove(self.server.path(hollow))
        self.server.start()
        self.port = self.server.ftp_port
        self.url = "ftp://test:secret@127.0.0.1:%d/" % self.port

    def run_tool(self, command, stdin=None, timeout=120, cwd=None):
        result = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout, cwd=cwd)
        self.assertEqual(result.returncode, 0, (command, result.stdout[-2000:], result.stderr[-2000:]))
        return result.stdout

    def scratch(self, name):
        path = os.path.join(self.server.dir, "client", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def test_ftplib(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login("test", "secret")
        ftp.cwd("tree/deep")
        ftp.cwd("..")
        self.assertEqual(ftp.pwd(), "/tree/")
        ftp.cwd("..")
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(sorted(ftp.nlst()), ["big.bin", "data.bin", "empty", "readme.txt", "tree"])
        self.assertEqual(ftp.nlst("empty"), [])
        facts = dict(ftp.mlsd("tree"))
        self.assertEqual(facts["a.txt"]["type"], "file")
        self.assertEqual(facts["a.txt"]["size"], "6")
        self.assertEqual(facts["deep"]["type"], "dir")
        self.assertRegex(facts["a.txt"]["modify"], r"^\d{14}$")
        got = io.BytesIO()
        ftp.retrbinary("RETR big.bin", got.write, rest=123457)
        self.assertEqual(got.getvalue(), TREE["FTP/big.bin"][123457:])
        with self.assertRaises(ftplib.error_perm):
            ftp.retrbinary("RETR readme.txt", lambda _: None, rest=1000)
        self.assertEqual(ftp.sendcmd("SYST"), "215 UNIX Type: L8")

    def test_tnftp_keeps_binary_files_without_being_told(self):
        if ensure("tnftp", "tnftp") is None:
            self.skipTest("tnftp is not installed and cannot be installed here")
        local = self.scratch("data.bin")
        got = self.scratch("got.bin")
        with open(local, "wb") as f:
            f.write(BINARY)
        commands = "user test secret\nput %s up.bin\nget up.bin %s\nget data.bin %s.2\nbye\n" % (local, got, got)
        self.run_tool(["tnftp", "-n", "127.0.0.1", str(self.port)], stdin=commands.encode())
        self.assertEqual(self.server.read("FTP/up.bin"), BINARY)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), BINARY)
        with open(got + ".2", "rb") as f:
            self.assertEqual(f.read(), BINARY)

    def lftp(self, script, cwd=None):
        return self.run_tool(["lftp", "-u", "test,secret", "-p", str(self.port), "-e",
                              "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; " + script + "; bye",
                              "127.0.0.1"], cwd=cwd)

    def test_lftp_empty_directories_and_mirrors(self):
        if ensure("lftp", "lftp") is None:
            self.skipTest("lftp is not installed and cannot be installed here")
        self.assertEqual(self.lftp("ls empty"), b"")
        self.assertEqual(self.lftp("cls empty"), b"")
        self.assertEqual(self.lftp("cd empty; ls; cls"), b"")
        down = self.scratch("down")
        self.lftp("mirror tree %s" % down)
        self.assertTrue(os.path.isdir(os.path.join(down, "hollow")))
        with open(os.path.join(down, "deep", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), TREE["FTP/tree/deep/b.bin"])
        self.lftp("mirror -R %s up" % down)
        self.assertTrue(os.path.isdir(self.server.path("FTP/up/hollow")))
        self.assertEqual(self.server.read("FTP/up/deep/b.bin"), TREE["FTP/tree/deep/b.bin"])
        self.lftp("rm -r up")
        self.assertFalse(os.path.exists(self.server.path("FTP/up")))

    def test_curl_list_only_and_resume(self):
        names = self.run_tool(["curl", "-sS", "--list-only", self.url]).decode().splitlines()
        self.assertEqual(sorted(n for n in names if n), ["big.bin", "data.bin", "empty", "readme.txt", "tree"])
        self.assertEqual(self.run_tool(["curl", "-sS", "--list-only", self.url + "empty/"]), b"")
        part = self.scratch("big.bin")
        with open(part, "wb") as f:
            f.write(TREE["FTP/big.bin"][:100000])
        self.run_tool(["curl", "-sS", "-C", "-", "-o", part, self.url + "big.bin"])
        with open(part, "rb") as f:
            self.assertEqual(sha(f.read()), sha(TREE["FTP/big.bin"]))

    def test_wget_mirrors_the_tree(self):
        if ensure("wget", "wget") is None:
            self.skipTest("wget is not installed and cannot be installed here")
        into = self.scratch("wget")
        os.makedirs(into, exist_ok=True)
        self.run_tool(["wget", "-q", "-m", "-nH", self.url], cwd=into)
        for relative in ("readme.txt", "data.bin", "big.bin", "tree/a.txt", "tree/deep/b.bin"):
            with open(os.path.join(into, relative), "rb") as f:
                self.assertEqual(f.read(), TREE["FTP/" + relative], relative)


if __name__ == "__main__":
    unittest.main()
