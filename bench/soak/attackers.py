"""Hostile clients for the soak: each one beside well-behaved clients, against a fresh server.

`bench/soak/run --attack NAME` (or `--attack all`, `--list`) lands here. For each attacker
a new tarnwick starts on 127.0.0.1 (8 HTTP and 8 FTP slots); the attacker runs for
`--attack-seconds` (20 by default) while well-behaved clients run beside it:
  - HTTP GETs of a small file at a steady rate (`--http-rate`, 20 a second by default),
    each on a new connection in its own thread, so a stall shows as latency rather than
    as fewer requests; the body is checked;
  - FTP sessions (`--ftp-workers`, 2 by default, one after the other in each worker):
    greeting, USER, PASS, PASV, connect to the passive port, RETR of a small file, QUIT;
    the data is checked.
The attackers that hold every slot of a service (8 silent HTTP connections, 8 FTP
connections that never log in, ...) come from 127.0.0.1 and the well-behaved clients then
come from the other address, 127.0.0.2 (their socket bound to it, connecting to
127.0.0.1): what is asked is that a rightful client from elsewhere is still served within
the short limit (`--short-limit`, 10 s by default) while the slots are held.

For each attacker it reports: the well-behaved HTTP requests' median and 99th percentile
latency and how many failed, FTP sessions completed and failed, the server's CPU over the
attack (utime + stime from /proc/PID/stat over the wall time), its descriptors
(/proc/PID/fd) and VmRSS at the start, the peak while the attack runs (sampled four times
a second) and after (once the attackers and the well-behaved clients are gone and the
descriptors are back to the start count, or 15 s later), what the attacker itself saw, and
PASS or FAIL against these targets:
  - latency: the HTTP 99th percentile under 50 ms; for an attacker that holds the slots of
    a service, every well-behaved client of that service (from the other address) served
    within the short limit instead;
  - no well-behaved request or transfer failed;
  - CPU under 5 % for the attackers that only wait (they send next to nothing);
  - peak VmRSS under 8 MiB; descriptors back to the start count afterwards;
  - what the attacker is after did not happen (a half-closed download arrives whole, a
    slot's passive port still accepts after its rounds, the guesses against one account
    stay under `--guess-rate` a second, 10 by default: this bar is the soak's own).
The well-behaved load itself costs the server well under 1 % CPU at the default rates;
`--attack none` runs it alone for comparison.

A port that drops SYNs, on loopback without a packet filter: a listening socket with a
backlog of 0 whose accept queue is filled first with one connection that is never
accepted. Linux then drops every further SYN to it, exactly as a filtered port does, and
the server's connect after PORT gets no answer at all (no reset); the attacker checks
that a test connect of its own goes unanswered before it starts. No iptables or nft is
needed, so the run needs no root and leaves no rule behind.

The account with a hashed password has a `$6$` (SHA-512) hash made with `openssl passwd -6`,
or Python's crypt module where openssl is missing, with `--hash-rounds` rounds (100000 by
default, about 40 ms a check here: what a costly hash an operator may choose costs; the
default of 5000 costs a tenth of that). The attacker first logs in once with the right
password, so a hash the server cannot check shows as an error rather than as cheap guesses.

The descriptor-limit attacker runs its server with RLIMIT_NOFILE lowered to
`--fd-limit` (64 by default) for both the soft and the hard limit, set between fork and
exec, so the server cannot raise it again.
"""
import hashlib
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import ftp_raw  # noqa: E402
import harness  # noqa: E402
from ftp_raw import reset  # noqa: E402

PAGE = hashlib.shake_256(b"attack page").digest(2000)
FTP_FILE = hashlib.shake_256(b"attack ftp").digest(5000)
BIG_FILE = hashlib.shake_256(b"attack big").digest(3000000)
SERVER = "127.0.0.1"
OTHER = "127.0.0.2"
GUESSED_PASSWORD = "right"
HASHED_PASSWORD = "hashed right"
FD_ATTACK_HELD = 1000  # connections each of the descriptor-limit attacker's 4 threads keeps at most


# --- small clients ------------------------------------------------------------------------

def connect(port, source=None, timeout=10.0):
    """A TCP connection to the server, its source bound to `source` when given."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.settimeout(timeout)
        if source:
            sock.bind((source, 0))
        sock.connect((SERVER, port))
        return sock
    except OSError:
        sock.close()
        raise


def read_to_end(sock, limit=1 << 23):
    data = bytearray()
    while len(data) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return bytes(data)


class Control:
    """An FTP control connection read reply by reply."""

    def __init__(self, port, source=None, timeout=10.0):
        self.sock = connect(port, source, timeout)
        self.buffer = b""

    def reply(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("control connection closed; had " + repr(self.buffer[:60]))
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def final(self):
        while True:
            line = self.reply()
            if len(line) >= 4 and line[3] == " ":
                return line

    def send(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\r\n")

    def command(self, line):
        self.send(line)
        return self.final()

    def close(self):
        self.sock.close()


def expect(reply, code, what):
    if not reply.startswith(code):
        raise ValueError("%s: %r" % (what, reply))


def passive_port(reply):
    expect(reply, "227", "PASV")
    return ftp_raw.passive_port(reply)


def login(control, user, password):
    expect(control.final(), "220", "greeting")
    expect(control.command("USER " + user), "331", "USER")
    expect(control.command("PASS " + password), "230", "PASS")


# --- the well-behaved clients ----------------------------------------------------------------

def good_http(port, source):
    """(milliseconds, None or what went wrong) for one GET of the small page."""
    began = time.perf_counter()
    problem = None
    try:
        with connect(port, source, timeout=65) as s:
            s.sendall(b"GET /page.bin HTTP/1.1\r\nHost: soak\r\n\r\n")
            answer = read_to_end(s)
        head, _, body = answer.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200 OK\r\n"):
            problem = "status " + repr(head[:40])
        elif body != PAGE:
            problem = "body of %d bytes" % len(body)
    except OSError as error:
        problem = type(error).__name__ + " " + str(error)
    return (time.perf_counter() - began) * 1000, problem


def good_ftp(port, source):
    """(milliseconds, None or what went wrong) for one session with a passive RETR."""
    began = time.perf_counter()
    control = None
    problem = None
    try:
        control = Control(port, source, timeout=30)
        login(control, "soak", "soak")
        data_port = passive_port(control.command("PASV"))
        with connect(data_port, source, timeout=30) as data:
            control.send("RETR file.bin")
            expect(control.final(), "150", "RETR")
            got = read_to_end(data)
        expect(control.final(), "226", "RETR end")
        if got != FTP_FILE:
            problem = "%d bytes, expected %d" % (len(got), len(FTP_FILE))
        else:
            expect(control.command("QUIT"), "221", "QUIT")
    except (OSError, ValueError, IndexError) as error:
        problem = type(error).__name__ + " " + str(error)
    finally:
        if control:
            control.close()
    return (time.perf_counter() - began) * 1000, problem


class WellBehaved:
    """Runs the well-behaved HTTP and FTP clients until `stop()`; then `join()` waits for the
    last of them (each is bounded by its own time-outs)."""

    def __init__(self, server, source, http_rate, ftp_workers):
        self.server, self.source = server, source
        self.http_rate, self.ftp_workers = http_rate, ftp_workers
        self.http, self.ftp = [], []       # (milliseconds, problem)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = []

    def start(self):
        self.threads.append(threading.Thread(target=self._http_clock, daemon=True))
        for _ in range(self.ftp_workers):
            self.threads.append(threading.Thread(target=self._ftp_worker, daemon=True))
        for thread in self.threads:
            thread.start()

    def _http_one(self):
        result = good_http(self.server.http_port, self.source)
        with self.lock:
            self.http.append(result)

    def _http_clock(self):
        if self.http_rate <= 0:
            return
        interval = 1.0 / self.http_rate
        due = time.monotonic()
        requests = []
        while not self.stopping.is_set():
            thread = threading.Thread(target=self._http_one, daemon=True)
            thread.start()
            requests.append(thread)
            due += interval
            self.stopping.wait(max(0.0, due - time.monotonic()))
        for thread in requests:
            thread.join(70)

    def _ftp_worker(self):
        while not self.stopping.is_set():
            result = good_ftp(self.server.ftp_port, self.source)
            with self.lock:
                self.ftp.append(result)
            self.stopping.wait(0.2)

    def stop(self):
        self.stopping.set()

    def join(self):
        for thread in self.threads:
            thread.join(80)


# --- the attackers ---------------------------------------------------------------------------
# Each runs until `stop` is set, then closes every socket it opened; `notes` collects what it
# saw (a dict of counters and lists); `harm` collects what it is after when it got it.

class Attack:
    def __init__(self, server, stop, options):
        self.server, self.stop, self.options = server, stop, options
        self.notes, self.harm = {}, []
        self.lock = threading.Lock()

    def count(self, key, amount=1):
        with self.lock:
            self.notes[key] = self.notes.get(key, 0) + amount

    def hold(self):
        """Waits until the attack ends (bounded: the run always ends it)."""
        self.stop.wait(self.options.attack_seconds + self.options.short_limit + 120)

    def timing(self, key, seconds):
        with self.lock:
            self.notes.setdefault(key, []).append(seconds)

    def threads(self, count, target, *args):
        """Runs `count` copies of `target` and waits for them; an OSError or a refused reply in
        one of them is counted and that copy starts over until the attack ends."""
        def loop(index):
            while not self.stop.is_set():
                try:
                    target(index, *args)
                except (OSError, ValueError, IndexError) as error:
                    if not self.stop.is_set():
                        self.count("errors")
                        self.notes.setdefault("last error", type(error).__name__ + " " + str(error)[:80])
                    self.stop.wait(0.2)
        running = [threading.Thread(target=loop, args=(i,), daemon=True) for i in range(count)]
        for thread in running:
            thread.start()
        for thread in running:
            thread.join(self.options.attack_seconds + self.options.short_limit + 130)


def silent_port():
    """A listener on 127.0.0.1 that drops SYNs: backlog 0 and its one queue place taken.
    Returns (port, sockets to close afterwards)."""
    listener = socket.socket()
    listener.bind((SERVER, 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    held = [listener]
    for _ in range(8):
        probe = socket.socket()
        probe.setblocking(False)
        probe.connect_ex((SERVER, port))
        held.append(probe)
        _, writable, _ = select.select([], [probe], [], 0.3)
        if not writable:
            return port, held   # this SYN went unanswered: the port drops them now
    for sock in held:
        sock.close()
    raise RuntimeError("could not make a port that drops SYNs")


def attack_port_drop(a):
    """PORT to a port of its own that drops SYNs, then RETR, LIST or STOR in turn (anonymous)."""
    port, held = silent_port()
    address = "PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)
    verbs = ("RETR file.bin", "LIST", "STOR dropped.bin")

    def session(index):
        control = Control(a.server.ftp_port, timeout=30)
        try:
            login(control, "anonymous", "soak@")
            turn = 0
            while not a.stop.is_set():
                expect(control.command(address), "200", "PORT")
                began = time.perf_counter()
                control.send(verbs[turn % 3])
                reply = control.final()
                if reply.startswith("150"):
                    reply = control.final()
                a.timing("seconds from RETR/LIST/STOR to its reply", time.perf_counter() - began)
                a.count("commands")
                turn += 1
        finally:
            control.close()
    try:
        a.threads(1, session)
    finally:
        for sock in held:
            sock.close()


def attack_hashed_pass(a):
    """20 PASS guesses a second against the account with a hashed password (3 a session)."""
    interval = 1.0 / 20
    control = Control(a.server.ftp_port, timeout=30)
    try:
        login(control, "hashed", HASHED_PASSWORD)
        a.count("logins with the right password")
    finally:
        control.close()

    def session(index):
        control = Control(a.server.ftp_port, timeout=30)
        try:
            expect(control.final(), "220", "greeting")
            for _ in range(3):
                if a.stop.is_set():
                    break
                began = time.perf_counter()
                control.command("USER hashed")
                control.command("PASS wrong guess")
                a.timing("seconds a guess took", time.perf_counter() - began)
                a.count("guesses")
                a.stop.wait(max(0.0, interval - (time.perf_counter() - began)))
        finally:
            control.close()
    a.threads(1, session)


def attack_pasv_idle(a):
    """PASV, connect to the passive port, then no command: the session waits there."""
    def session(index):
        control = Control(a.server.ftp_port, timeout=30)
        data = None
        try:
            login(control, "soak", "soak")
            data = connect(passive_port(control.command("PASV")))
            a.count("passive connections held")
            a.hold()
        finally:
            if data:
                data.close()
            control.close()
    a.threads(1, session)


def attack_pasv_flood(a):
    """From 127.0.0.2 (no session there), connects to every predictable passive port
    (portdata + slot), each held a moment, round and round."""
    ports = [a.server.data_port + slot for slot in range(8)]

    def flooder(index):
        open_now = []
        try:
            while not a.stop.is_set():
                for port in ports:
                    sock = socket.socket()
                    sock.setblocking(False)
                    sock.bind((OTHER, 0))
                    sock.connect_ex((SERVER, port))
                    open_now.append((time.monotonic(), sock))
                    a.count("connects")
                now = time.monotonic()
                while open_now and now - open_now[0][0] > 0.5:
                    open_now.pop(0)[1].close()
                a.stop.wait(0.005)
        finally:
            for _, sock in open_now:
                sock.close()
    a.threads(2, flooder)


def attack_pasv_rounds(a):
    """In one session, 65 rounds of PASV, connect, RETR of a missing file (550), close; then a
    real transfer in the same session checks that the slot's passive port still accepts;
    QUIT, and again."""
    def session(index):
        control = Control(a.server.ftp_port, timeout=10)
        try:
            login(control, "soak", "soak")
            for _ in range(65):
                if a.stop.is_set():
                    return
                data = connect(passive_port(control.command("PASV")), timeout=5)
                control.send("RETR missing.bin")
                control.final()
                data.close()
                a.count("rounds")
            try:
                data = connect(passive_port(control.command("PASV")), timeout=5)
                with data:
                    control.send("RETR file.bin")
                    expect(control.final(), "150", "RETR after the rounds")
                    got = read_to_end(data)
                expect(control.final(), "226", "RETR end")
                if got != FTP_FILE:
                    raise ValueError("RETR after the rounds: %d bytes" % len(got))
                a.count("passive port accepts after 65 rounds")
            except (OSError, ValueError, IndexError) as error:
                a.count("passive port stuck after 65 rounds")
                with a.lock:
                    if len(a.harm) < 3:
                        a.harm.append("after 65 rounds: " + type(error).__name__ + " " + str(error)[:60])
            control.command("QUIT")
        finally:
            control.close()
    a.threads(1, session)


def attack_ftp_noop_hold(a):
    """8 FTP connections that never log in and send NOOP every 20 s."""
    def holder(index):
        control = Control(a.server.ftp_port, timeout=30)
        try:
            control.final()
            a.count("slots held")
            while not a.stop.wait(20):
                control.command("NOOP")
                a.count("NOOPs")
        finally:
            control.close()
    a.threads(8, holder)


def attack_http_silent(a):
    """8 HTTP connections: four send nothing, four trickle a request line a byte a second and
    never end it."""
    def holder(index):
        with connect(a.server.http_port, timeout=60) as s:
            a.count("connections")
            trickle = b"GET /" + b"x" * 1000
            position = 0
            while not a.stop.wait(1.0):
                if index % 2 and position < len(trickle):
                    s.sendall(trickle[position:position + 1])
                    position += 1
    a.threads(8, holder)


def attack_http_unread(a):
    """8 downloads of a 3 MB file that are never read (a small receive buffer, no recv)."""
    def holder(index):
        s = socket.socket()
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(60)
            s.connect((SERVER, a.server.http_port))
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: soak\r\n\r\n")
            a.count("downloads left unread")
            a.hold()
        finally:
            s.close()
    a.threads(8, holder)


def attack_pass_guess(a):
    """8 sessions, 3 wrong passwords each for one account with a plain password, reconnecting
    as fast as they can."""
    def guesser(index):
        control = Control(a.server.ftp_port, timeout=30)
        try:
            expect(control.final(), "220", "greeting")
            for _ in range(3):
                control.command("USER guessed")
                control.command("PASS wrong%d" % index)
                a.count("guesses")
        finally:
            control.close()
    began = time.monotonic()
    a.threads(8, guesser)
    rate = a.notes.get("guesses", 0) / max(time.monotonic() - began, 1e-9)
    a.notes["guesses a second"] = round(rate)
    if rate > a.options.guess_rate:
        a.harm.append("%.0f guesses a second against one account (bar: %g)" % (rate, a.options.guess_rate))


def attack_fd_limit(a):
    """HTTP requests whose answers are read whole, the connections then kept open (never
    closed by the client) for 5 s, opened as fast as the server answers: each holds a server
    descriptor for the drain, until the (lowered) descriptor limit."""
    def opener(index):
        held = []
        try:
            while not a.stop.is_set():
                try:
                    s = connect(a.server.http_port, timeout=2)
                except OSError:
                    a.count("connects failed")
                    a.stop.wait(0.05)
                    continue
                held.append((time.monotonic(), s))
                try:
                    s.sendall(b"GET /page.bin HTTP/1.1\r\nHost: soak\r\n\r\n")
                    if len(read_to_end(s)) > len(PAGE):
                        a.count("answered and kept open")
                except OSError:
                    a.count("requests failed")
                # Kept 5 s, and never more than the attacker's own limit
                # allows: the server's limit is far lower.
                now = time.monotonic()
                while held and (now - held[0][0] > 5 or len(held) > FD_ATTACK_HELD):
                    held.pop(0)[1].close()
        finally:
            for _, s in held:
                s.close()
    a.threads(4, opener)


def attack_noop_unread(a):
    """Logs in, then sends NOOPs (50 every 2 ms) and never reads a reply."""
    def sender(index):
        control = Control(a.server.ftp_port, timeout=30)
        try:
            control.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            login(control, "soak", "soak")
            control.sock.settimeout(1.0)
            burst = b"NOOP\r\n" * 50
            while not a.stop.wait(0.002):
                try:
                    control.sock.sendall(burst)
                    a.count("NOOPs sent", 50)
                except socket.timeout:
                    a.count("sends blocked for 1 s")
        finally:
            reset(control.sock)
    a.threads(1, sender)


def attack_half_close(a):
    """A GET of a 3,000,000-byte file, the write side shut at once, then read to the end."""
    def downloader(index):
        with connect(a.server.http_port, timeout=30) as s:
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: soak\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            answer = read_to_end(s)
        head, _, body = answer.partition(b"\r\n\r\n")
        a.count("downloads")
        if body != BIG_FILE:
            a.count("downloads cut short")
            with a.lock:
                if len(a.harm) < 3:
                    a.harm.append("half-closed download: %d of %d bytes (%r)"
                                  % (len(body), len(BIG_FILE), head.split(b"\r\n")[0][:30]))
        else:
            a.count("downloads whole")
    a.threads(1, downloader)


def attack_none(a):
    """No attacker: the well-behaved clients alone."""
    a.hold()


# name -> (function, the service whose well-behaved clients come from another
# address because the attacker holds its slots or, guessing passwords, gets
# its own address refused; only waits)
ATTACKS = {
    "none": (attack_none, None, True),
    "port-drop": (attack_port_drop, None, True),
    "hashed-pass": (attack_hashed_pass, "ftp", False),
    "pasv-idle": (attack_pasv_idle, None, True),
    "pasv-flood": (attack_pasv_flood, None, False),
    "pasv-rounds": (attack_pasv_rounds, None, False),
    "ftp-noop-hold": (attack_ftp_noop_hold, "ftp", True),
    "http-silent": (attack_http_silent, "http", True),
    "http-unread": (attack_http_unread, "http", True),
    "pass-guess": (attack_pass_guess, "ftp", False),
    "fd-limit": (attack_fd_limit, None, False),
    "noop-unread": (attack_noop_unread, None, False),
    "half-close": (attack_half_close, None, False),
}


# --- the server and its figures ----------------------------------------------------------------

def hash_password(password, rounds):
    """A $6$ hash of `password` with `rounds` rounds: openssl passwd -6, else Python's crypt module."""
    salt = "rounds=%d$soaksoaksoak" % rounds
    if shutil.which("openssl"):
        return subprocess.run(["openssl", "passwd", "-6", "-salt", salt, password], check=True,
                              capture_output=True, text=True).stdout.strip()
    import crypt  # deprecated, and gone from Python 3.13
    return crypt.crypt(password, "$6$" + salt + "$")


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sampler(threading.Thread):
    """Highest descriptor count and VmRSS while `active`, four times a second."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.active, self.peak_fds, self.peak_kb = pid, False, 0, 0
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.25):
            if not self.active:
                continue
            try:
                self.peak_fds = max(self.peak_fds, descriptors(self.pid))
                self.peak_kb = max(self.peak_kb, resident_kb(self.pid))
            except OSError:
                return


def wait_until(predicate, seconds):
    began = time.time()
    while time.time() - began < seconds:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else float("nan")


def run_attack(name, options, binary, hashed):
    function, holds, waits = ATTACKS[name]
    preexec = None
    if name == "fd-limit":
        limit = options.fd_limit

        def preexec():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    server = harness.TarnwickServer(
        settings={"maxhttp": 8, "maxftp": 8, "timeoutftp": 5},
        users=["soak,soak,r,FTP", "anonymous,*,rw,FTP", "guessed,%s,r,FTP" % GUESSED_PASSWORD,
               "hashed,%s,r,FTP" % hashed],
        files={"htdocs/page.bin": PAGE, "htdocs/big.bin": BIG_FILE, "FTP/file.bin": FTP_FILE})
    server.start(command=[binary], preexec=preexec)
    pid = server.process.pid
    result = {"name": name, "holds": holds, "waits": waits}
    sampler = Sampler(pid)
    sampler.start()
    try:
        prefix = os.path.realpath(server.dir) + os.sep
        wait_until(lambda: not any(os.readlink("/proc/%d/fd/%s" % (pid, n)).startswith(prefix)
                                   for n in os.listdir("/proc/%d/fd" % pid)), 10)
        result["fds start"], result["kb start"] = descriptors(pid), resident_kb(pid)
        sampler.peak_fds, sampler.peak_kb = result["fds start"], result["kb start"]
        sampler.active = True
        stop = threading.Event()
        attack = Attack(server, stop, options)
        attacker = threading.Thread(target=function, args=(attack,), daemon=True)
        cpu_before, wall_before = cpu_seconds(pid), time.monotonic()
        attacker.start()
        time.sleep(1.0)   # the attacker takes its slots before the rightful clients come
        clients = WellBehaved(server, OTHER if holds else None, options.http_rate, options.ftp_workers)
        clients.start()
        time.sleep(max(0.0, options.attack_seconds - 1.0))
        clients.stop()
        # The well-behaved clients already under way finish while the attack still runs, for
        # as long as it takes them (an attack that holds the slots frees them only when it ends,
        # so those clients are given the short limit and then the attacker stops).
        wait_until(lambda: not any(t.is_alive() for t in clients.threads), options.short_limit + 1)
        cpu_after, wall_after = cpu_seconds(pid), time.monotonic()
        stop.set()
        attacker.join(70)
        clients.join()
        sampler.active = False
        result["cpu %"] = 100.0 * (cpu_after - cpu_before) / (wall_after - wall_before)
        result["alive"] = server.process.poll() is None
        back = wait_until(lambda: descriptors(pid) <= result["fds start"], 15) if result["alive"] else False
        result["fds after"] = descriptors(pid) if result["alive"] else -1
        result["kb after"] = resident_kb(pid) if result["alive"] else -1
        result["fds back"] = back
        result["fds peak"], result["kb peak"] = sampler.peak_fds, sampler.peak_kb
        result["http"], result["ftp"] = list(clients.http), list(clients.ftp)
        result["notes"], result["harm"] = attack.notes, attack.harm
    finally:
        sampler.done.set()
        server.cleanup()
    return result


def verdict(result, options):
    """The targets this run missed (empty: PASS)."""
    missed = []
    http_ms = [ms for ms, _ in result["http"]]
    http_failed = [p for _, p in result["http"] if p]
    ftp_failed = [p for _, p in result["ftp"] if p]
    limit_ms = options.short_limit * 1000
    if result["holds"] == "http":
        if http_ms and max(http_ms) > limit_ms:
            missed.append("HTTP from %s waited up to %.1f s (short limit %.0f s)"
                          % (OTHER, max(http_ms) / 1000, options.short_limit))
    elif http_ms and percentile(http_ms, 0.99) >= 50:
        missed.append("HTTP p99 %.0f ms (target under 50)" % percentile(http_ms, 0.99))
    if result["holds"] == "ftp":
        ftp_ms = [ms for ms, _ in result["ftp"]]
        if ftp_ms and max(ftp_ms) > limit_ms:
            missed.append("FTP from %s waited up to %.1f s (short limit %.0f s)"
                          % (OTHER, max(ftp_ms) / 1000, options.short_limit))
    if not result["ftp"]:
        missed.append("no FTP session completed")
    if http_failed:
        missed.append("%d HTTP requests failed (%s)" % (len(http_failed), http_failed[0][:60]))
    if ftp_failed:
        missed.append("%d FTP sessions failed (%s)" % (len(ftp_failed), ftp_failed[0][:60]))
    if result["waits"] and result["cpu %"] >= 5:
        missed.append("CPU %.1f %% while the attacker only waits (target under 5)" % result["cpu %"])
    if result["kb peak"] >= 8192:
        missed.append("VmRSS peak %d kB (target under 8192)" % result["kb peak"])
    if not result["fds back"]:
        missed.append("descriptors %d after, %d at the start" % (result["fds after"], result["fds start"]))
    if not result["alive"]:
        missed.append("the server died")
    missed += result["harm"]
    return missed


def describe_notes(notes):
    parts = []
    for key, value in sorted(notes.items()):
        if isinstance(value, list):
            parts.append("%s: median %.2f, highest %.2f (%d)" % (key, percentile(value, 0.5), max(value), len(value)))
        else:
            parts.append("%s: %s" % (key, value))
    return "; ".join(parts)


def main(options, binary):
    if options.list:
        for name, (function, holds, waits) in ATTACKS.items():
            print("%-14s %s" % (name, " ".join(function.__doc__.split())))
        return 0
    names = [n for n in ATTACKS if n != "none"] if options.attack == "all" else options.attack.split(",")
    unknown = [n for n in names if n not in ATTACKS]
    if unknown:
        print("unknown attacker: " + ", ".join(unknown) + " (see --list)", file=sys.stderr)
        return 2
    if not os.access(binary, os.X_OK):
        print("no tarnwick at " + binary + " (build it, or give --build)", file=sys.stderr)
        return 2
    hashed = hash_password(HASHED_PASSWORD, options.hash_rounds)
    print("each attacker %.0f s beside HTTP GETs at %g/s and %d FTP session workers; short limit %.0f s"
          % (options.attack_seconds, options.http_rate, options.ftp_workers, options.short_limit), flush=True)
    results = []
    for name in names:
        result = run_attack(name, options, binary, hashed)
        result["missed"] = verdict(result, options)
        results.append(result)
        http_ms = [ms for ms, _ in result["http"]]
        print("%-14s %s  HTTP %d, median %.1f ms, p99 %.1f ms, %d failed; FTP %d done, %d failed; CPU %.1f %%; "
              "fds %d/%d/%d; VmRSS %d/%d/%d kB"
              % (name, "FAIL" if result["missed"] else "PASS", len(http_ms), percentile(http_ms, 0.5),
                 percentile(http_ms, 0.99), sum(1 for _, p in result["http"] if p),
                 sum(1 for _, p in result["ftp"] if not p), sum(1 for _, p in result["ftp"] if p),
                 result["cpu %"], result["fds start"], result["fds peak"], result["fds after"],
                 result["kb start"], result["kb peak"], result["kb after"]), flush=True)
        if result["notes"]:
            print("    attacker: " + describe_notes(result["notes"]), flush=True)
        for line in result["missed"]:
            print("    missed: " + line, flush=True)

    print()
    print("%-14s %6s %9s %9s %6s %5s %5s %6s %12s %18s  %s"
          % ("attacker", "http", "median", "p99 ms", "failed", "ftp", "fail", "cpu %", "fds s/p/a",
             "VmRSS kB s/p/a", "verdict"))
    for result in results:
        http_ms = [ms for ms, _ in result["http"]]
        print("%-14s %6d %9.1f %9.1f %6d %5d %5d %6.1f %12s %18s  %s"
              % (result["name"], len(http_ms), percentile(http_ms, 0.5), percentile(http_ms, 0.99),
                 sum(1 for _, p in result["http"] if p), sum(1 for _, p in result["ftp"] if not p),
                 sum(1 for _, p in result["ftp"] if p), result["cpu %"],
                 "%d/%d/%d" % (result["fds start"], result["fds peak"], result["fds after"]),
                 "%d/%d/%d" % (result["kb start"], result["kb peak"], result["kb after"]),
                 "FAIL" if result["missed"] else "PASS"))
    return 1 if any(result["missed"] for result in results) else 0
