#!/usr/bin/env python3
"""FTP transfer benchmark: tarnwick against vsftpd and pyftpdlib, on 127.0.0.1.

Measures, for each server in one run: MiB/s of one 256 MiB download, of one
256 MiB upload, the total MiB/s of 8 parallel 32 MiB downloads, and the
resident memory while those 8 sessions transfer. The yardstick is the
plainest server there is: one thread, a loop of pread + send (or recv +
pwrite) of 4096-byte chunks (yardstick.cc). tarnwick runs on its default
settings (pktlen 1450; --pktlen chooses another).

vsftpd (Debian's package) runs unprivileged and standalone with a
configuration file of its own; pyftpdlib (Debian's python3-pyftpdlib) runs
under Debian's /usr/bin/python3. Missing packages are installed when the
script runs as root. Every client is the same Python client: ftplib for
the control connection, a raw socket read into a 1 MiB buffer (or written
from one) for the data.

    bench/ftp/run_ftp_bench.py                # builds tarnwick in build-bench/ when needed
    bench/ftp/run_ftp_bench.py --build build  # the tarnwick of another build directory
    bench/ftp/run_ftp_bench.py --rounds 9     # rounds of the single transfers (5)
    bench/ftp/run_ftp_bench.py --parallel-rounds 5   # rounds of the 8 downloads at once (3)
    bench/ftp/run_ftp_bench.py --only parallel       # a subset of download, upload, parallel

(TARNWICK_BINARY_DIR and TARNWICK_BENCH_ROUNDS give the same two.)

Every server runs at once and is measured in turn, round after round, and
each ratio is the median of the rounds' ratios, shown with its range: the
machine is shared, and figures taken minutes apart compare little. Every
server runs on one fixed CPU, the same one for all (a server's every process,
vsftpd's per-session ones included), so every ratio is one of work per CPU;
the client of the single transfers runs on another, the threads of the
parallel downloads on the others.
"""
import argparse
import ftplib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from harness import free_port, free_ports  # noqa: E402

MIB = 1024 * 1024
BIG = 256 * MIB
MID = 32 * MIB
PARALLEL = 8
BUFFER = MIB


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def ensure_packages():
    missing = []
    if not os.path.exists("/usr/sbin/vsftpd"):
        missing.append("vsftpd")
    if subprocess.run(["/usr/bin/python3", "-c", "import pyftpdlib"], capture_output=True).returncode != 0:
        missing.append("python3-pyftpdlib")
    if missing:
        # As root the missing peers are installed; otherwise they are named,
        # and the benchmark runs without them.
        subprocess.run([os.path.join(SOURCE, "scripts", "install_packages"), *missing])
    return os.path.exists("/usr/sbin/vsftpd"), \
        subprocess.run(["/usr/bin/python3", "-c", "import pyftpdlib"], capture_output=True).returncode == 0


def build(work, binary_dir):
    binary_dir = os.path.abspath(binary_dir)
    if not os.path.exists(os.path.join(binary_dir, "tarnwick")):
        run(["cmake", "-S", SOURCE, "-B", binary_dir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", binary_dir, "-j8", "--target", "tarnwick", "dirlist"], stdout=subprocess.DEVNULL)
    yardstick = os.path.join(work, "yardstick")
    run(["g++", "-O2", "-std=c++20", "-o", yardstick, os.path.join(HERE, "yardstick.cc")])
    return os.path.join(binary_dir, "tarnwick"), yardstick


def descendants(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(entry)] = int(fields[1])
            except (OSError, IndexError):
                pass
    found, frontier = {pid}, [pid]
    while frontier:
        parent = frontier.pop()
        for child, ppid in parents.items():
            if ppid == parent and child not in found:
                found.add(child)
                frontier.append(child)
    return found


def pin(pids, cpus):
    """Runs every process of `pids` on `cpus` only (processes that ended meanwhile are skipped)."""
    for pid in pids:
        try:
            os.sched_setaffinity(pid, cpus)
        except OSError:
            pass


def resident_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Server:
    """One FTP server under test: start(), login(), stop()."""

    name = ""
    user, password = "anonymous", "bench@"

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.process = None

    def wait_listening(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("%s ended at start-up" % self.name)
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise RuntimeError("%s did not start" % self.name)

    def login(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.port, timeout=120)
        f.login(self.user, self.password)
        f.set_pasv(True)
        f.voidcmd("TYPE I")
        return f

    def upload_name(self, name):
        return "up/" + name

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)


class Tarnwick(Server):
    name = "tarnwick"
    user, password = "bench", "bench"

    def __init__(self, root, binary, pktlen):
        super().__init__(root)
        self.binary = binary
        self.pktlen = pktlen
        self.dir = os.path.dirname(root)

    def start(self):
        # Drawn apart from one another: a port drawn twice, or one inside the
        # data range, would end start-up.
        http, self.port, data = free_ports()
        with open(os.path.join(self.dir, "TARNWICK.INI"), "w") as f:
            f.write("porthttp %d\r\nportftp %d\r\nportdata %d\r\nmyip 127.0.0.1\r\nbindip 127.0.0.1\r\npktlen %d\r\n"
                    "maxftp 8\r\nmaxhttp 1\r\ntimeoutftp 10\r\n" % (http, self.port, data, self.pktlen))
        with open(os.path.join(self.dir, "ftpusers.ini"), "w") as f:
            f.write("bench,*,rwdn,%s\r\n" % os.path.basename(self.root))
        out = open(os.path.join(self.dir, "tarnwick.out"), "wb")
        self.process = subprocess.Popen([self.binary], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.wait_listening()


class Baseline(Tarnwick):
    """Another tarnwick build, beside the one measured."""
    name = "baseline"


class Vsftpd(Server):
    name = "vsftpd"

    def start(self):
        config = os.path.join(os.path.dirname(self.root), "vsftpd.conf")
        empty = os.path.join(os.path.dirname(self.root), "empty")
        os.makedirs(empty, exist_ok=True)
        with open(config, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                "background=NO", "run_as_launching_user=YES", "anonymous_enable=YES", "no_anon_password=YES",
                "anon_root=%s" % self.root, "local_enable=NO", "write_enable=YES", "anon_upload_enable=YES",
                "anon_other_write_enable=YES", "anon_umask=022", "pasv_enable=YES", "pasv_address=127.0.0.1",
                "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO", "xferlog_enable=NO",
                "dirmessage_enable=NO", "secure_chroot_dir=%s" % empty, "ftp_username=nobody",
                "max_clients=20", "max_per_ip=20", ""]))
        shutil.chown(config, "nobody")  # an unprivileged vsftpd reads only its own configuration
        self.process = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         "/usr/sbin/vsftpd", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.wait_listening()


class Pyftpdlib(Server):
    name = "pyftpdlib"

    def start(self):
        self.process = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         "/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1",
                                         "-p", str(self.port), "-w", "-d", self.root],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.wait_listening()


def receive_all(conn):
    buffer = bytearray(BUFFER)
    view = memoryview(buffer)
    total = 0
    while True:
        n = conn.recv_into(view)
        if n == 0:
            return total
        total += n


def send_all(conn, path):
    with open(path, "rb") as f:
        while True:
            block = f.read(BUFFER)
            if not block:
                return
            conn.sendall(block)


def ftp_download(server, name):
    f = server.login()
    start = time.perf_counter()
    conn = f.transfercmd("RETR " + name)
    size = receive_all(conn)
    conn.close()
    f.voidresp()
    seconds = time.perf_counter() - start
    f.quit()
    return size, seconds


def ftp_upload(server, source, name):
    f = server.login()
    start = time.perf_counter()
    conn = f.transfercmd("STOR " + name)
    send_all(conn, source)
    conn.close()
    f.voidresp()
    seconds = time.perf_counter() - start
    f.quit()
    return seconds


def parallel_downloads(server, name, pids_of):
    results, peak = [], [0]
    done = threading.Event()
    sessions = [server.login() for _ in range(PARALLEL)]

    def one(f):
        conn = f.transfercmd("RETR " + name)
        size = receive_all(conn)
        conn.close()
        f.voidresp()
        results.append(size)

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], resident_kib(pids_of()))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    threads = [threading.Thread(target=one, args=(f,)) for f in sessions]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    seconds = time.perf_counter() - start
    done.set()
    sampler.join()
    for f in sessions:
        f.quit()
    return sum(results), seconds, peak[0]


def yardstick_run(yardstick, path, mode, cpus=None):
    port = free_port()
    process = subprocess.Popen([yardstick, str(port), path, mode], stdout=subprocess.PIPE,
                               preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
    process.stdout.readline()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        start = time.perf_counter()
        if mode == "send":
            size = receive_all(conn)
        else:
            send_all(conn, path + ".source")
            conn.shutdown(socket.SHUT_WR)
            conn.recv(2)
            size = os.path.getsize(path)
        seconds = time.perf_counter() - start
    process.wait(30)
    return size, seconds


def make_file(path, size):
    with open(path, "wb") as f:
        block = os.urandom(MIB)
        for _ in range(size // MIB):
            f.write(block)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TARNWICK_BINARY_DIR") or os.path.join(SOURCE, "build-bench"),
                        help="build directory holding tarnwick (built there when missing)")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("TARNWICK_BENCH_ROUNDS", "5")),
                        help="rounds of the single downloads and uploads")
    parser.add_argument("--parallel-rounds", type=int, default=3, help="rounds of the 8 downloads at once")
    parser.add_argument("--pktlen", type=int, default=1450, help="tarnwick's pktlen (its default: 1450)")
    parser.add_argument("--only", default="download,upload,parallel",
                        help="the measurements to run, of download, upload, parallel")
    parser.add_argument("--cpus", default="", help="SERVER,CLIENT: the CPUs to pin to (the last two)")
    parser.add_argument("--baseline-build", default="",
                        help="a build directory of another tarnwick, run beside as 'baseline'")
    args = parser.parse_args()
    only = set(args.only.split(","))
    if only - {"download", "upload", "parallel"}:
        parser.error("unknown measurement: " + ", ".join(sorted(only - {"download", "upload", "parallel"})))
    have_vsftpd, have_pyftpdlib = ensure_packages()
    work = tempfile.mkdtemp(prefix="tarnwick-ftp-bench-")
    try:
        os.chmod(work, 0o755)
        tarnwick_binary, yardstick = build(work, args.build)
        rounds = args.rounds
        big = os.path.join(work, "big.bin")
        make_file(big, BIG)
        make_file(big + ".copy.source", BIG)

        servers = []
        for name, make in (("tarnwick", lambda r: Tarnwick(r, tarnwick_binary, args.pktlen)),
                           ("baseline", (lambda r: Baseline(r, os.path.join(args.baseline_build, "tarnwick"),
                                                            args.pktlen)) if args.baseline_build else None),
                           ("vsftpd", Vsftpd if have_vsftpd else None),
                           ("pyftpdlib", Pyftpdlib if have_pyftpdlib else None)):
            if make is None:
                if name != "baseline":
                    print("%s: not installed, skipped" % name)
                continue
            base = os.path.join(work, name)
            root = os.path.join(base, "root")
            os.makedirs(os.path.join(root, "up"))
            os.chmod(base, 0o755)
            os.chmod(root, 0o755)
            os.link(big, os.path.join(root, "big.bin"))
            make_file(os.path.join(root, "mid.bin"), MID)
            shutil.chown(os.path.join(root, "up"), "nobody")
            os.chmod(os.path.join(root, "up"), 0o777)
            servers.append(make(root))

        # Every server runs on one fixed CPU and the client of a single
        # transfer on another, the same two for every server: this machine's
        # CPUs differ in speed from moment to moment, and where the scheduler
        # happened to put a server (the yardstick is a fresh process each
        # time) moved the ratios by a third between rounds. The parallel
        # downloads keep the servers there too (a server that forks per
        # session would otherwise get a CPU per session), their clients on
        # every other CPU.
        all_cpus = os.sched_getaffinity(0)
        cpus = sorted(all_cpus)
        server_cpus, client_cpus = ({cpus[-1]}, {cpus[-2]}) if len(cpus) >= 2 else (all_cpus, all_cpus)
        if args.cpus:
            server_cpus, client_cpus = ({int(n)} for n in args.cpus.split(","))
        parallel_client_cpus = (all_cpus - server_cpus) or all_cpus

        def yardstick_download():
            size, seconds = yardstick_run(yardstick, big, "send", server_cpus)
            assert size == BIG
            return BIG / MIB / seconds

        def yardstick_upload():
            _, seconds = yardstick_run(yardstick, big + ".copy", "receive", server_cpus)
            os.remove(big + ".copy")
            return BIG / MIB / seconds

        def download(server):
            size, seconds = ftp_download(server, "big.bin")
            assert size == BIG, (server.name, size)
            return BIG / MIB / seconds

        def upload(server):
            seconds = ftp_upload(server, big + ".copy.source", server.upload_name("big.bin"))
            stored = os.path.join(server.root, "up", "big.bin")
            assert os.path.getsize(stored) == BIG, server.name
            os.remove(stored)
            return BIG / MIB / seconds

        # Every server runs at once and is measured in turn, round after round
        # (the order turning each round), so each round compares them under
        # the same load of this shared machine.
        for server in servers:
            server.start()
        try:
            figures = {"yardstick": {"download": [], "upload": []}}
            figures.update({server.name: {"download": [], "upload": []} for server in servers})
            for server in servers:
                pin(descendants(server.process.pid), server_cpus)
            os.sched_setaffinity(0, client_cpus)
            for r in range(rounds if only & {"download", "upload"} else 0):
                runs = [("yardstick", yardstick_download, yardstick_upload)]
                runs += [(server.name, lambda s=server: download(s), lambda s=server: upload(s)) for server in servers]
                runs = runs[r % len(runs):] + runs[:r % len(runs)]
                for name, down, _ in runs if "download" in only else ():
                    figures[name]["download"].append(down())
                for name, _, up in runs if "upload" in only else ():
                    figures[name]["upload"].append(up())
            os.sched_setaffinity(0, parallel_client_cpus)
            for r in range(args.parallel_rounds if "parallel" in only else 0):
                turn = servers[r % len(servers):] + servers[:r % len(servers)]
                for server in turn:
                    total, seconds, peak = parallel_downloads(server, "mid.bin",
                                                              lambda s=server: descendants(s.process.pid))
                    assert total == PARALLEL * MID, (server.name, total)
                    figures[server.name].setdefault("parallel", []).append(total / MIB / seconds)
                    figures[server.name].setdefault("rss", []).append(peak / 1024)
        finally:
            for server in servers:
                server.stop()

        def median(name, what):
            return statistics.median(figures[name][what]) if figures[name][what] else float("nan")

        def ratio(name, other, what):
            values = sorted(a / b for a, b in zip(figures[name][what], figures[other][what]))
            if not values:
                return float("nan"), float("nan"), float("nan")
            return statistics.median(values), values[0], values[-1]

        print()
        print("medians of %d rounds (%d of the 8 downloads at once); tarnwick with pktlen %d" % (
            rounds, args.parallel_rounds, args.pktlen))
        print("%-10s %14s %14s %18s %14s" % ("server", "256 MiB down", "256 MiB up", "8 x 32 MiB down", "RSS (8 busy)"))
        for name, f in figures.items():
            print("%-10s %10.0f MiB/s %10.0f MiB/s %14s %14s" % (
                name, median(name, "download"), median(name, "upload"),
                "%.0f MiB/s" % median(name, "parallel") if "parallel" in f else "-",
                "%.1f MiB" % max(f["rss"]) if "rss" in f else "-"))
        if "tarnwick" in figures:
            print()
            print("ratios, median of the rounds [lowest, highest]:")
            for other in figures:
                if other == "tarnwick":
                    continue
                line = "tarnwick / %-9s" % other
                for what in ("download", "upload"):
                    m, low, high = ratio("tarnwick", other, what)
                    line += "   %s %.2f [%.2f, %.2f]" % (what, m, low, high)
                if "parallel" in figures[other] and "parallel" in figures["tarnwick"]:
                    line += "   8 parallel %.2f [%.2f, %.2f]   memory %.2f" % (
                        ratio("tarnwick", other, "parallel") + (max(figures["tarnwick"]["rss"]) / max(figures[other]["rss"]),))
                print(line)
            print()
            down, up = ratio("tarnwick", "yardstick", "download")[0], ratio("tarnwick", "yardstick", "upload")[0]
            vs = [name for name in ("vsftpd",) if name in figures]
            goals = ["download, upload and 8 parallel >= 0.9 x vsftpd: " + ", ".join(
                "met" if ratio("tarnwick", "vsftpd", what)[0] >= 0.9 else "NOT met"
                for what in ("download", "upload", "parallel") if figures["vsftpd"].get(what)) if vs else ""]
            print("targets: download and upload >= 0.8 x yardstick: %s, %s; resident memory < 8 MiB: %s; %s" % (
                "met" if down >= 0.8 else "NOT met", "met" if up >= 0.8 else "NOT met",
                "met" if max(figures["tarnwick"].get("rss", [0])) < 8 else "NOT met", goals[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
