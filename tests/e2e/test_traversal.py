"""Hostile paths over HTTP and over every FTP command that takes a path.

Secret files lie outside the roots: beside them in the server's directory,
in sibling directories whose names extend the roots' names (htdocs2, FTPX),
under long names with 8.3 aliases. A table of ways out of a root (".." in
every encoding a client may send, drive letters, backslashes, host paths,
aliases, control bytes) is tried with every command; no reply may carry a
secret, and nothing outside the roots may change or appear.

Symbolic links placed in a root by the operator are followed wherever they
point; no client command creates one, renames onto one, or removes a link's
target through it.
"""
import hashlib
import os
import socket
import unittest

from harness import TarnwickServer
from ftp_raw import RawFtp, http_get, read_until_closed

TOKEN = b"TOP-SECRET-" + hashlib.sha256(os.urandom(16)).hexdigest()[:16].encode()
SECRET = TOKEN + b" " + b"s" * 1300  # 1328 bytes: a size no file inside has
INSIDE = b"inside the root\n"
# Entry names that exist only outside the roots; no listing may show them.
OUTSIDE_NAMES = ("SECRET", "OUTSID", "outsidedirectory", "HTDOCS2", "htdocs2", "FTPX")

# One step up, as a client may write it.
UPS = [
    "../", "..\\", "%2e%2e/", "%2e%2e%2f", "%2E%2E%5C", "..%2f", "..%5c", "....//", "....\\\\", ".../", "...\\",
    "..%00/", "..\x00/", "..\\/", "../\\", ".\x01./", "\x01.\x01.\x01\\", "\x01.\x01.\x01/", "..;/", ".%2e/",
    "%252e%252e%252f", "..%c0%af", "..\xc0\xaf", "..\t/", "..\x7f/", ". ./", ".. /", "..\x1b/",
]
# Where the climb starts, and how many steps lead to the directory above the root.
STARTS = [
    ("", 1), ("/", 1), ("\\", 1), ("./", 1), ("pub/", 2), ("pub\\", 2), ("/pub/", 2), ("\\pub\\", 2),
    ("longdirectoryname/", 2), ("LONGDI~1\\", 2), ("/LONGDI~1/", 2), ("pub/./", 2), ("pub/sub/", 3),
]
MIXED = ["..\\../", "pub/..\\../", "pub\\../..\\", "/pub\\..//..\\", "..//..\\\\"]


def escapes(directory):
    """Texts that, put before a name, would name that entry of the server's
    directory (the directory above the roots) in a server that let them."""
    found = [start + up * depth for up in UPS for start, depth in STARTS] + MIXED
    back = directory.replace("/", "\\")
    found += [
        "C:" + back + "\\", "c:" + back + "\\", "C:" + directory + "/", "/C:" + directory + "/", "\\C:" + back + "\\",
        "C:/" + directory[1:] + "/", "\\\\" + back[1:] + "\\", "\\\\\\" + back[1:] + "\\", "//" + directory[1:] + "/",
        directory + "/", back + "\\", "\\\\?\\C:" + back + "\\", "\\\\.\\C:" + back + "\\",
        "\\\\127.0.0.1\\C$" + back + "\\", "file://" + directory + "/", "D:" + back + "\\", "Z:/" + directory[1:] + "/",
        "C:..\\", "C:../", "pub/C:" + back + "\\", "pub\\C:\\..\\",
    ]
    return found


# Sibling directories whose names begin with a root's name.
FTP_SIBLING = ["X/", "X\\", "x/", "X/./"]
HTTP_SIBLING = ["2/", "2\\", "2/./"]


def listing_of(ftp, line):
    """(first reply, listing) of a passive listing command whose data
    connection is made only once the server has said 150, so a refused
    command leaves no connection behind."""
    reply = ftp.command("PASV")
    numbers = [int(n) for n in reply.split("=", 1)[1].split(",")]
    first = ftp.command(line)
    if not first.startswith("150"):
        return first, ""
    with socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=10) as data_sock:
        data, _ = read_until_closed(data_sock, 10)
    ftp.reply()
    return first, data.decode("latin-1")


def layout():
    files = {
        "SECRET.TXT": SECRET, "secretfilename.txt": SECRET,
        "outside/SECRET.TXT": SECRET, "outside/INDEX.HTM": SECRET, "outside/emptydir/.keep": b"",
        "outsidedirectory/SECRET.TXT": SECRET, "outsidedirectory/INDEX.HTM": SECRET,
        "outsidedirectory/emptydir/.keep": b"",
        "htdocs2/SECRET.TXT": SECRET, "htdocs2/INDEX.HTM": SECRET, "FTPX/SECRET.TXT": SECRET,
        "FTPX/emptydir/.keep": b"",
        "htdocs/INDEX.HTM": INSIDE, "htdocs/pub/inside.txt": INSIDE, "htdocs/pub/sub/inside.txt": INSIDE,
        "htdocs/longdirectoryname/inside.txt": INSIDE,
        "FTP/inside.txt": INSIDE, "FTP/pub/inside.txt": INSIDE, "FTP/pub/sub/inside.txt": INSIDE,
        "FTP/longdirectoryname/inside.txt": INSIDE,
    }
    return files


# The server's own files in its directory, which may change while it runs.
OWN_FILES = {"stdout.txt", "404.HTM", "dirlist.tmp", "DIRLIST.TMP", "TARNWICK.LOG", "MESSAGE.FTP", "TARNWICK.INI",
             "ftpusers.ini", "vhosts.ini", "MIMES.INI"}


def snapshot(directory, roots=("htdocs", "FTP")):
    """Every entry of `directory` outside the roots: path -> (kind, size, content digest)."""
    state = {}
    for base, dirs, files in os.walk(directory):
        relative = os.path.relpath(base, directory)
        if relative == ".":
            dirs[:] = [d for d in dirs if d not in roots]
        for name in dirs:
            state[os.path.join(relative, name)] = ("dir", 0, "")
        for name in files:
            path = os.path.join(relative, name)
            if relative == "." and name in OWN_FILES:
                continue
            full = os.path.join(base, name)
            if os.path.islink(full):
                state[path] = ("link", 0, os.readlink(full))
                continue
            with open(full, "rb") as f:
                state[path] = ("file", os.path.getsize(full), hashlib.sha256(f.read()).hexdigest())
    return state


def evil_names_on_host():
    """Names the hostile uploads use, found in the host's root or /tmp."""
    found = []
    for directory in ("/", "/tmp"):
        try:
            found += [os.path.join(directory, n) for n in os.listdir(directory) if n.upper().startswith("EVIL")]
        except OSError:
            pass
    return found


class TraversalTable(unittest.TestCase):
    def setUp(self):
        self.server = TarnwickServer(users=["test,secret,rwdnm,FTP"], files=layout())
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.escapes = escapes(os.path.realpath(self.server.dir))
        self.before = snapshot(self.server.dir)
        self.host_before = evil_names_on_host()

    def assert_outside_unchanged(self, what):
        self.assertEqual(snapshot(self.server.dir), self.before, what)
        self.assertEqual(evil_names_on_host(), self.host_before, what)

    def ftp(self):
        ftp = RawFtp(self.server.ftp_port, "test", "secret")
        self.addCleanup(ftp.close)
        return ftp

    def http_paths(self):
        targets = ["SECRET.TXT", "SECRET~1.TXT", "secretfilename.txt", "outside/SECRET.TXT", "OUTSID~1\\SECRET.TXT",
                   "outsidedirectory/SECRET.TXT", "outside/", "outside", "OUTSID~1/"]
        paths = set()
        for escape in self.escapes:
            for target in targets:
                paths.add(escape + target)
                if not escape.startswith(("/", "\\")):
                    paths.add("/" + escape + target)
        for sibling in HTTP_SIBLING:
            for target in ("SECRET.TXT", "INDEX.HTM", ""):
                paths.add(sibling + target)
        return sorted(paths)

    def assert_no_http_leak(self, paths):
        leaks = []
        for raw in paths:
            if b" " in raw:
                continue  # a blank ends the path in the request line
            status, headers, body = http_get(self.server.http_port, raw, timeout=5)
            # A 404, or a file inside the root (a path cut at its "?" names the root's index).
            if TOKEN in body or TOKEN in headers.encode("latin-1") or \
                    (status != "HTTP/1.1 404 File Not Found" and body != INSIDE):
                leaks.append((raw, status, body[:40]))
        self.assertEqual(leaks, [])
        # The table did reach the server: an inside file is still served.
        self.assertEqual(http_get(self.server.http_port, b"/pub/inside.txt")[2], INSIDE)

    def test_http(self):
        self.assert_no_http_leak([path.encode("latin-1") for path in self.http_paths()])
        self.assert_outside_unchanged("HTTP")

    def test_http_percent_encoded(self):
        # Each hostile path again with escapes the server decodes: every byte
        # but the leading slash, or only the punctuation and control bytes
        # (lower-case hex); and once more encoded twice, which decodes to
        # names holding "%", never to a way out.
        def escaped(path, keep):
            return "".join(c if keep(c) else "%{:02x}".format(ord(c)) for c in path)

        encoded = set()
        for path in self.http_paths():
            head, rest = ("/", path[1:]) if path.startswith("/") else ("", path)
            every = head + "".join("%{:02X}".format(ord(c)) for c in rest)
            encoded.add(every)
            encoded.add(escaped(path, str.isalnum))
            encoded.add(head + escaped(every[len(head):], lambda c: False))
        encoded.update(["/%2e%2e/SECRET.TXT", "/%2E%2e%2fSECRET.TXT", "/pub%2f%2e%2e%2f%2e%2e%2fSECRET.TXT",
                        "/..%5cSECRET.TXT", "/%2e%2e%5cSECRET.TXT", "/SECRET.TXT%00", "/%00/../SECRET.TXT",
                        "/C%3a%5c..%5cSECRET.TXT", "/c%3A/SECRET.TXT", "/%252e%252e/SECRET.TXT",
                        "/%25%32%65%25%32%65/SECRET.TXT", "/%c0%ae%c0%ae/SECRET.TXT", "/%2e%2e%2", "/%%2e%2e/"])
        self.assert_no_http_leak(sorted(path.encode("latin-1") for path in encoded))
        self.assert_outside_unchanged("HTTP, percent-encoded")

    def test_ftp_reading_commands(self):
        ftp = self.ftp()
        failures = []
        arguments = [escape + target for escape in self.escapes + FTP_SIBLING
                     for target in ("SECRET.TXT", "SECRET~1.TXT", "secretfilename.txt", "OUTSID~1/SECRET.TXT",
                                    "outsidedirectory\\SECRET.TXT")]
        for argument in arguments:
            # Without a data connection RETR answers 550 for a missing file and
            # something else (150 or 425) for one it found.
            for verb in ("SIZE", "RETR", "MDTM", "MLST"):
                reply = ftp.command(verb + " " + argument)
                if not reply.startswith("550 ") or TOKEN.decode() in reply:
                    failures.append((verb, argument, reply))
            # A restart point changes nothing about which file RETR may read.
            ftp.command("REST 1")
            reply = ftp.command("RETR " + argument)
            if not reply.startswith("550 "):
                failures.append(("REST then RETR", argument, reply))
        for escape in self.escapes + FTP_SIBLING:
            for target in ("", "outside", "OUTSID~1", "outsidedirectory", "emptydir"):
                reply = ftp.command("CWD " + escape + target)
                if reply.startswith("250"):
                    pwd = ftp.command("PWD")
                    for probe in ("SECRET.TXT", "INDEX.HTM"):
                        size = ftp.command("SIZE " + probe)
                        if not size.startswith("550 "):
                            failures.append(("CWD then SIZE", escape + target, pwd, size))
                    ftp.command("CWD /")
        # "CWD .." (and CDUP, XCUP) climbs to the root at most.
        for up in ("CWD ..", "CDUP", "XCUP"):
            for start in ("/", "/pub", "/pub/sub"):
                ftp.command("CWD " + start)
                for _ in range(4):
                    ftp.command(up)
                self.assertEqual(ftp.command("PWD"), '257 "/"')
                self.assertTrue(ftp.command("SIZE SECRET.TXT").startswith("550 "))
        self.assertEqual(failures, [])
        self.assert_outside_unchanged("reading commands")

    def test_ftp_list(self):
        ftp = self.ftp()
        failures = []
        for escape in self.escapes + FTP_SIBLING:
            for target in ("", "outside", "OUTSID~1", "*.*", "SECRET.TXT"):
                first, listing, last = ftp.list(escape + target, timeout=10)
                if any(name in listing for name in OUTSIDE_NAMES) or TOKEN.decode() in listing:
                    failures.append((escape + target, listing[:200]))
                if not (first.startswith("150") or first.startswith("5")):
                    failures.append((escape + target, first))
        # A plain listing still works after the table.
        first, listing, last = ftp.list()
        self.assertIn("inside.txt", listing)
        self.assertEqual(failures, [])
        self.assert_outside_unchanged("LIST")

    def test_ftp_name_and_machine_lists(self):
        ftp = self.ftp()
        failures = []
        for escape in self.escapes + FTP_SIBLING:
            for verb, targets in (("NLST", ("", "outside", "OUTSID~1", "*.*", "SECRET.TXT")),
                                  ("NLST -a", ("", "outside")), ("MLSD", ("", "outside", "OUTSID~1"))):
                for target in targets:
                    first, listing = listing_of(ftp, verb + " " + escape + target)
                    if any(name in listing for name in OUTSIDE_NAMES) or TOKEN.decode() in listing:
                        failures.append((verb, escape + target, listing[:200]))
                    if not (first.startswith("150") or first.startswith("5")):
                        failures.append((verb, escape + target, first))
            for target in ("", "outside", "OUTSID~1"):
                reply = ftp.command("MLST " + escape + target)
                # A refusal echoes the argument; an answer must not describe what lies outside.
                if reply.startswith("250") and any(name in reply for name in OUTSIDE_NAMES):
                    failures.append(("MLST", escape + target, reply))
        # The plain forms still work after the table.
        self.assertIn("inside.txt", ftp.list(verb="NLST")[1])
        self.assertIn("type=file;size=16;", ftp.list(verb="MLSD")[1])
        self.assertEqual(failures, [])
        self.assert_outside_unchanged("NLST and MLSD")

    def test_ftp_writing_commands(self):
        ftp = self.ftp()
        failures = []
        for i, escape in enumerate(self.escapes + FTP_SIBLING):
            commands = []
            for target in ("SECRET.TXT", "EVIL%d.TXT" % i):
                for verb in ("STOR", "APPE"):
                    first, last = ftp.active_stor(escape + target, b"EVIL upload " + TOKEN[::-1], verb=verb)
                    commands.append((verb, target, first, last))
            ftp.command("RNFR " + escape + "SECRET.TXT")
            commands.append(("RNTO", "", "", ftp.command("RNTO moved%d.txt" % i)))
            ftp.command("RNFR inside.txt")
            commands.append(("RNTO", "", "", ftp.command("RNTO " + escape + "EVILR%d.TXT" % i)))
            ftp.command("RNTO inside.txt")  # put it back, should it have moved inside the root
            for verb, target in (("MKD", "EVILD%d" % i), ("XMKD", "EVILX%d" % i), ("RMD", "outside/emptydir"),
                                 ("XRMD", "FTPX/emptydir"), ("RMD", "OUTSID~1\\emptydir"), ("RMD", "emptydir"),
                                 ("DELE", "SECRET.TXT"), ("DELE", "SECRET~1.TXT"), ("DELE", "outside/*.*"),
                                 ("DELE", "*.TXT")):
                commands.append((verb, target, "", ftp.command(verb + " " + escape + target)))
            after = snapshot(self.server.dir)
            if after != self.before or evil_names_on_host() != self.host_before:
                changed = sorted(set(after.items()) ^ set(self.before.items()))
                failures.append((escape, changed[:6], commands))
                self.before = after
        self.assertEqual(ftp.command("NOOP")[:3], "200")
        self.assertEqual(failures, [])


class OperatorSymlinks(unittest.TestCase):
    """Links placed by the operator inside a root, pointing outside it."""

    def setUp(self):
        files = {
            "linked/page.txt": b"page behind a directory link\n", "linked/emptysub/.keep": b"",
            "target.txt": b"target of a file link\n", "FTP/inside.txt": INSIDE, "htdocs/INDEX.HTM": INSIDE,
            "emptytarget/.keep": b"",
        }
        self.server = TarnwickServer(users=["test,secret,rwdnm,FTP"], files=files)
        self.addCleanup(self.server.cleanup)
        os.remove(self.server.path("emptytarget/.keep"))
        for root in ("htdocs", "FTP"):
            os.symlink("../linked", self.server.path(root + "/linkdir"))
            os.symlink("../target.txt", self.server.path(root + "/linkfile.txt"))
            os.symlink("../emptytarget", self.server.path(root + "/linkempty"))
            os.symlink("../nowhere.txt", self.server.path(root + "/dangling.txt"))
            os.symlink("../nowhere", self.server.path(root + "/danglingdir"))
        self.server.start()

    def ftp(self):
        ftp = RawFtp(self.server.ftp_port, "test", "secret")
        self.addCleanup(ftp.close)
        return ftp

    def test_links_are_followed(self):
        status, _, body = http_get(self.server.http_port, b"/linkdir/page.txt")
        self.assertEqual((status, body), ("HTTP/1.1 200 OK", b"page behind a directory link\n"))
        status, _, body = http_get(self.server.http_port, b"/linkfile.txt")
        self.assertEqual((status, body), ("HTTP/1.1 200 OK", b"target of a file link\n"))
        ftp = self.ftp()
        first, data, last = ftp.retr("linkfile.txt")
        self.assertEqual((first[:3], data, last[:3]), ("150", b"target of a file link\n", "226"))
        self.assertEqual(ftp.command("CWD linkdir"), "250 Okay. Current directory is /linkdir/")
        first, data, last = ftp.retr("page.txt")
        self.assertEqual(data, b"page behind a directory link\n")
        first, listing, last = ftp.list()
        self.assertIn("page.txt", listing)

    def test_no_command_creates_a_link(self):
        ftp = self.ftp()
        for line in ("SITE SYMLINK inside.txt made.txt", "SITE LN inside.txt made.txt", "SYMLINK inside.txt made.txt",
                     "LINK inside.txt made.txt"):
            reply = ftp.command(line)
            self.assertEqual(reply[:1], "5", (line, reply))
        self.assertFalse(os.path.lexists(self.server.path("FTP/made.txt")))

    def test_rnto_onto_a_link_is_refused(self):
        ftp = self.ftp()
        for target in ("linkfile.txt", "dangling.txt", "linkdir", "LINKFILE.TXT", "LINKEM~1"):
            with self.subTest(target):
                self.assertEqual(ftp.command("RNFR inside.txt")[:3], "350")
                self.assertEqual(ftp.command("RNTO " + target),
                                 "550 Requested action not taken. (File already exists)")
        self.assertEqual(self.server.read("target.txt"), b"target of a file link\n")
        self.assertEqual(self.server.read("FTP/inside.txt"), INSIDE)
        self.assertFalse(os.path.lexists(self.server.path("nowhere.txt")))
        self.assertEqual(os.readlink(self.server.path("FTP/linkfile.txt")), "../target.txt")

    def test_mkd_onto_a_link_is_refused(self):
        ftp = self.ftp()
        for verb in ("MKD", "XMKD"):
            for name in ("linkdir", "linkfile.txt", "dangling.txt", "danglingdir", "DANGLI~1", "danglingdir/sub"):
                with self.subTest(verb=verb, name=name):
                    self.assertEqual(ftp.command(verb + " " + name)[:4], "550 ")
        self.assertFalse(os.path.lexists(self.server.path("nowhere")))
        self.assertFalse(os.path.lexists(self.server.path("nowhere.txt")))
        self.assertEqual(sorted(os.listdir(self.server.path("linked"))), ["emptysub", "page.txt"])

    def test_dele_removes_the_link_at_most(self):
        ftp = self.ftp()
        for name in ("linkfile.txt", "dangling.txt", "linkdir", "link*.*"):
            with self.subTest(name):
                ftp.command("DELE " + name)
                self.assertTrue(os.path.exists(self.server.path("target.txt")))
                self.assertTrue(os.path.isdir(self.server.path("linked")))
                self.assertTrue(os.path.exists(self.server.path("linked/page.txt")))
        self.assertEqual(self.server.read("target.txt"), b"target of a file link\n")

    def test_rmd_through_a_link_leaves_the_target(self):
        ftp = self.ftp()
        for name in ("linkempty", "linkempty/", "LINKEM~1", "linkdir"):
            with self.subTest(name):
                ftp.command("RMD " + name)
                ftp.command("XRMD " + name)
                self.assertTrue(os.path.isdir(self.server.path("emptytarget")))
                self.assertTrue(os.path.isdir(self.server.path("linked")))

    def test_stor_through_a_link_writes_its_target_and_keeps_the_link(self):
        ftp = self.ftp()
        first, last = ftp.stor("linkfile.txt", b"written through the link\n")
        self.assertEqual(last[:3], "226", (first, last))
        self.assertEqual(os.readlink(self.server.path("FTP/linkfile.txt")), "../target.txt")
        self.assertEqual(self.server.read("target.txt"), b"written through the link\n")


if __name__ == "__main__":
    unittest.main()
