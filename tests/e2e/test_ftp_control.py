"""FTP control sessions end to end: the greeting, login, QUIT, the idle
time-out, the bounded command buffer and the file and directory commands,
with raw sockets for exact replies and Python's ftplib as a real client."""
import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import TarnwickServer, recv_all
from ftp_raw import RawFtp


class FtpControlTest(unittest.TestCase):
    def server(self, users=("bob,secret,rwdn,root",), message="", settings=None, **kw):
        s = TarnwickServer(users=list(users), message=message, settings=settings, **kw)
        os.makedirs(s.path("root"), exist_ok=True)
        s.start()
        self.addCleanup(s.cleanup)
        return s

    def connect(self, server):
        c = RawFtp(server.ftp_port, timeout=5, greet=False)
        self.addCleanup(c.close)
        return c

    def login(self, server, user="bob", password="secret"):
        c = self.connect(server)
        c.read_greeting()
        self.assertEqual(c.ask("USER " + user)[:4], "331 ")
        self.assertEqual(c.ask("PASS " + password)[:4], "230 ")
        return c

    def wait_output(self, server, text, timeout=5):
        """Whether the output shows `text`; "#n" in it stands for any slot number."""
        pattern = re.compile(re.escape(text).replace(r"\#n", r"\#\d+"))
        deadline = time.time() + timeout
        while time.time() < deadline:
            if pattern.search(server.output()):
                return True
            time.sleep(0.02)
        return False

    def test_greeting_with_an_empty_message(self):
        s = self.server()
        c = self.connect(s)
        greeting = c.read_greeting()
        self.assertRegex(greeting, rb"^220-You are connected on global handle #\d+\r\n"
                                   rb"220-Your IP address is 127\.0\.0\.1\r\n"
                                   rb"220 You will be disconnected after 5 minutes of inactivity\.\r\n$")
        self.assertTrue(self.wait_output(s, "] New FTP connection from 127.0.0.1 on socket #n"))

    def test_greeting_with_a_thousand_line_message(self):
        lines = [f"Welcome line {i}" for i in range(1000)]
        s = self.server(message="\r\n".join(lines) + "\r\n", settings={"timeoutftp": 9})
        greeting = self.connect(s).read_greeting()
        expected = b"".join(b"220-" + l.encode() + b"\r\n" for l in lines)
        self.assertTrue(greeting.startswith(expected), greeting[:200])
        self.assertTrue(greeting.endswith(b"220 You will be disconnected after 9 minutes of inactivity.\r\n"))

    def test_login_cases(self):
        hashed = subprocess.run([harness.TARNWICK, "--hash-password"], input=b"h4sh ed\n", capture_output=True,
                                timeout=10)
        self.assertEqual(hashed.returncode, 0, hashed.stderr)
        hashed = hashed.stdout.decode().strip()
        self.assertTrue(hashed.startswith("$"), hashed)
        s = self.server(users=["anon,*,r,anonroot", "twin,one,r,first", "twin,two,rw,second",
                               f"hash,{hashed},r,root", "bob,secret,rwdn,root"])
        for d in ("anonroot", "first", "second"):
            os.makedirs(s.path(d), exist_ok=True)
        c = self.connect(s)
        c.read_greeting()
        self.assertEqual(c.ask("PASS x"), "530 Please tell me who you are.\r\n")
        self.assertEqual(c.ask("USER"), "331 User  OK. Password required.\r\n")
        self.assertEqual(c.ask("PASS x"), "530 Please tell me who you are.\r\n")
        self.assertEqual(c.ask("LIST"), "530 Not logged in.\r\n")
        self.assertEqual(c.ask("ACCT any"), "230-The ACCT command is obsoleted, and this is a dummy message.\r\n"
                                            "230 You still must give a USER and PASS command to log in!\r\n")
        self.assertEqual(c.ask("user Anon"), "331 User anon OK. Password required.\r\n")
        self.assertEqual(c.ask("PASS"), "230 OK. Current directory is /\r\n")
        self.assertEqual(c.ask("QUIT"), "221 Goodbye.\r\n")
        # Two accounts with one name: the first whose password matches; the
        # second has w, so MKD shows which root was taken.
        c = self.login(s, "twin", "two")
        self.assertEqual(c.ask("MKD made"), '257 "/made" : The directory was successfully created.\r\n')
        self.assertTrue(os.path.isdir(s.path("second/made")))
        c = self.login(s, "twin", "one")
        self.assertEqual(c.ask("MKD made"), "553 MKD made : Permission denied.\r\n")
        c = self.connect(s)
        c.read_greeting()
        c.ask("USER hash")
        self.assertEqual(c.ask("PASS " + hashed), "530 Login authentication failed.\r\n")
        self.assertEqual(c.ask("PASS h4sh ed"), "230 OK. Current directory is /\r\n")
        self.assertTrue(self.wait_output(s, "USER hash"))
        self.assertTrue(self.wait_output(s, "PASS ********"))
        for secret in ("h4sh ed", "secret", hashed):
            self.assertNotIn(secret, s.output())

    def test_three_refused_passwords_end_the_session(self):
        s = self.server()
        c = self.connect(s)
        c.read_greeting()
        c.ask("USER bob")
        self.assertEqual(c.ask("PASS a"), "530 Login authentication failed.\r\n")
        self.assertEqual(c.ask("PASS b"), "530 Login authentication failed.\r\n")
        self.assertEqual(c.ask("PASS c"), "530 Login authentication failed.\r\n")
        self.assertEqual(c.reply(), "221-Too many incorrect login attempts!\r\n221 Goodbye.")
        self.assertTrue(c.closed())
        self.assertTrue(self.wait_output(s, "FTP socket #n: Connection closed"))

    def test_quit(self):
        s = self.server()
        # At once after connecting: whether or not the greeting went out
        # first, the answer ends with the goodbye and the connection closes.
        c = self.connect(s)
        c.sock.sendall(b"quit\r\n")
        data = recv_all(c.sock, 5)
        self.assertTrue(data.endswith(b"221 Goodbye.\r\n"), data)
        # Before login, without CR, more letters after it.
        for quit in (b"QUIT", b"Quite\r\n"):
            c = self.connect(s)
            c.read_greeting()
            c.sock.sendall(quit)
            self.assertEqual(recv_all(c.sock, 5), b"221 Goodbye.\r\n", quit)
        # Logged in: NOOP and QUIT in one packet, each answered in turn.
        c = self.login(s)
        c.sock.sendall(b"NOOP\rQUIT\r")
        self.assertEqual(recv_all(c.sock, 5), b"200 Acknowledged NOOP.\r\n221 Goodbye.\r\n")

    def test_idle_time_out_zero(self):
        s = self.server(settings={"timeoutftp": 0})
        c = self.connect(s)
        data = recv_all(c.sock, 5)
        self.assertTrue(data.endswith(b"220 You will be disconnected after 0 minutes of inactivity.\r\n"
                                      b"221-Your idle time has exceeded the maximum allowed by this server.\r\n"
                                      b"221 Goodbye.\r\n"), data)

    def test_a_megabyte_without_cr_closes_only_that_session(self):
        s = self.server()
        other = self.login(s)
        flood = self.connect(s)
        flood.read_greeting()
        received = []

        def send():
            try:
                flood.sock.sendall(b"A" * (1 << 20))
            except OSError:
                pass

        sender = threading.Thread(target=send)
        sender.start()
        got = recv_all(flood.sock, 10)
        sender.join(15)
        self.assertEqual(got, b"500 Command line too long.\r\n")
        self.assertTrue(self.wait_output(s, "FTP socket #n: Command line too long"), s.output())
        self.assertEqual(other.ask("NOOP"), "200 Acknowledged NOOP.\r\n")

    def test_file_and_directory_commands(self):
        s = self.server(users=["bob,secret,rwdn,root", "reader,pw,r,root"])
        s.write("root/old.txt", "old")
        s.write("root/taken.txt", "taken")
        s.write("root/pub/a.txt", "a")
        s.write("root/pub/b.txt", "b")
        s.write("root/pub/keep.doc", "k")
        s.write("outside.txt", "outside")
        r = self.login(s, "reader", "pw")
        self.assertEqual(r.ask("DELE old.txt"), "550 DELE old.txt : Permission denied.\r\n")
        self.assertEqual(r.ask("RNFR old.txt"), "550 RNFR old.txt : Permission denied.\r\n")
        self.assertEqual(r.ask("STOR x"), "553 STOR x : Permission denied.\r\n")
        self.assertEqual(r.ask("MKD x"), "553 MKD x : Permission denied.\r\n")
        c = self.login(s)
        for verb in ("SITE", "AUTH"):
            self.assertEqual(c.ask(verb), f"502 Command not implemented. ({verb})\r\n")
        self.assertEqual(c.ask("SYST"), "215 UNIX Type: L8\r\n")
        self.assertEqual(c.ask("CDUP"), "250 Okay. Current directory is /\r\n")
        c.sock.sendall(b"ABOR\r\n NOOP\r\n")
        self.assertEqual(c.ask("NOOP"), "200 Acknowledged NOOP.\r\n")
        self.assertEqual(c.ask("TYPE a"), "200 TYPE is now ASCII\r\n")
        self.assertEqual(c.ask("TYPE L 8"), "200 TYPE is now 8-bit binary\r\n")
        self.assertEqual(c.ask("TYPE E"), "501 Syntax error in parameters or arguments.\r\n")
        self.assertEqual(c.ask("TYPE L 7"), "501 Syntax error in parameters or arguments.\r\n")
        self.assertEqual(c.ask("PWD"), '257 "/"\r\n')
        self.assertEqual(c.ask("CWD pub"), "250 Okay. Current directory is /pub/\r\n")
        self.assertEqual(c.ask("PWD"), '257 "/pub/"\r\n')
        self.assertEqual(c.ask("CWD .."), "250 Okay. Current directory is /\r\n")
        self.assertEqual(c.ask("CWD .."), "250 Okay. Current directory is /\r\n")
        self.assertEqual(c.ask("CWD ../pub"), "250 Okay. Current directory is /pub/\r\n")
        self.assertEqual(c.ask("CWD"), "250 Okay. Current directory is /pub/\r\n")
        self.assertEqual(c.ask("CWD ../"), "250 Okay. Current directory is /\r\n")
        self.assertEqual(c.ask("CWD nosuch"), "550 /nosuch/: No such file or directory.\r\n")
        self.assertEqual(os.listdir(s.path("root")).count("nosuch"), 0)
        self.assertEqual(c.ask("RNTO x.txt"), "503 Bad sequence of commands.\r\n")
        self.assertEqual(c.ask("RNFR old.txt"), "350 Requested file action pending further information.\r\n")
        self.assertEqual(c.ask("RNTO new.txt"), "250 Okay.\r\n")
        self.assertTrue(self.wait_output(s, 'FTP socket #n: Renamed "root\\old.txt" as "root\\new.txt"'))
        self.assertEqual(c.ask("RNTO other.txt"), "550 Requested action not taken. (Unknown problem code 53)\r\n")
        self.assertEqual(c.ask("RNFR new.txt"), "350 Requested file action pending further information.\r\n")
        self.assertEqual(c.ask("RNTO taken.txt"), "550 Requested action not taken. (File already exists)\r\n")
        self.assertEqual(c.ask("DELE missing.txt"), "550 Requested action not taken. (Unknown problem code 53)\r\n")
        c.ask("CWD pub")
        self.assertEqual(c.ask("DELE *.txt"), "250 Okay.\r\n")
        self.assertTrue(self.wait_output(s, "FTP socket #n: DELE *.txt"))
        self.assertEqual(sorted(os.listdir(s.path("root/pub"))), ["keep.doc"])
        self.assertEqual(c.ask("MKD new"), '257 "/pub/new" : The directory was successfully created.\r\n')
        self.assertTrue(self.wait_output(s, "FTP socket #n: MKD \\pub\\new"))
        lines = s.output().splitlines()
        made = [i for i, line in enumerate(lines) if line.endswith(": MKD \\pub\\new")][0]
        self.assertEqual(lines[made - 1], "Using: root\\pub\\new")
        self.assertEqual(c.ask("MKD new"), "550 Unable to create directory (Path/File access error)\r\n")
        self.assertEqual(c.ask("RMD /pub"), "550 Unable to create directory (Path/File access error)\r\n")
        self.assertEqual(c.ask("RMD new"), "250 The directory was successfully removed.\r\n")
        # Hostile paths never leave the root.
        for target in ("../outside.txt", "..\\outside.txt", "/../outside.txt", "....//outside.txt",
                       "C:" + s.dir + "/outside.txt", "/C:" + s.dir + "/outside.txt", "\\\\" + s.dir[1:] + "\\outside.txt"):
            self.assertEqual(c.ask("DELE " + target)[:4], "550 ", target)
        self.assertTrue(os.path.exists(s.path("outside.txt")))

    def test_ftplib_on_the_demo_configuration(self):
        copy = tempfile.mkdtemp(prefix="tarnwick-demo-")
        shutil.rmtree(copy)
        shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo"), copy)
        s = TarnwickServer(directory=copy, settings={"timeoutftp": 5, "maxftp": 8})
        s.start()
        self.addCleanup(s.cleanup)
        with open(s.path("public/e2e-note.txt"), "w") as f:
            f.write("note")
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", s.ftp_port, timeout=10)
        self.addCleanup(ftp.close)
        self.assertIn("Welcome to the TARNWICK demo FTP server.", ftp.getwelcome())
        ftp.login("demo", "tarnwick")
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(ftp.mkd("e2edir"), "/e2edir")
        ftp.cwd("e2edir")
        self.assertEqual(ftp.pwd(), "/e2edir/")
        # ftplib's cwd("..") sends CDUP.
        self.assertEqual(ftp.cwd(".."), "250 Okay. Current directory is /")
        self.assertEqual(ftp.pwd(), "/")
        ftp.rename("e2e-note.txt", "e2edir/moved.txt")
        self.assertTrue(os.path.exists(s.path("public/e2edir/moved.txt")))
        ftp.delete("e2edir/moved.txt")
        self.assertFalse(os.path.exists(s.path("public/e2edir/moved.txt")))
        ftp.rmd("e2edir")
        self.assertFalse(os.path.exists(s.path("public/e2edir")))
        with self.assertRaises(ftplib.error_perm):
            ftp.cwd("nosuch")
        ftp.quit()
        anonymous = ftplib.FTP()
        anonymous.connect("127.0.0.1", s.ftp_port, timeout=10)
        self.addCleanup(anonymous.close)
        anonymous.login()  # anonymous with ftplib's default password
        with self.assertRaises(ftplib.error_perm):
            anonymous.mkd("nope")
        anonymous.quit()


if __name__ == "__main__":
    unittest.main()
