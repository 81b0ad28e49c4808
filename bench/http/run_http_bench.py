#!/usr/bin/env python3
"""HTTP benchmark: tarnwick against nginx (as Debian ships it, and bare) and a
plain streaming yardstick.

On the same machine and files, in one run:
  - requests per second for a 1 KiB file, 8 clients at once, no keep-alive (four
    ab processes of two clients each, on CPUs of their own: one ab alone fills
    its CPU before a server does);
  - MiB/s for one 64 MiB download (curl), tarnwick with pktlen 1450 and 4096;
  - the aggregate MiB/s of eight 64 MiB downloads at once (eight curl
    processes, on CPUs other than the servers' one);
  - the yardstick: one thread, a loop of pread and send of 4096-byte chunks,
    the most that one-chunk-per-pass streaming can reach here;
  - tarnwick's resident memory while 8 downloads run.
All the servers run at once and are measured in turn, round after round, so
that each ratio compares figures taken under the same load of this shared
machine; a ratio is the median of the rounds' ratios, shown with its range.
Every server runs on one fixed CPU (the same one for all, eight downloads
at once included, so every ratio is one of work per CPU) and every client on
others.
Everything listens on 127.0.0.1 only, on free ports, and every client run is
bounded in count and time.

Usage: bench/http/run_http_bench.py [--build DIR] [--requests N] [--rounds N] [--download-rounds N]
                                    [--parallel-rounds N] [--only rps,download,parallel,memory]
                                    [--cpus SERVER,CLIENT] [--baseline-build DIR]
Installs nginx-light, apache2-utils and curl when missing (as root).
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
MIB = 1 << 20


def ensure_tools():
    needed = {"nginx": "nginx-light", "ab": "apache2-utils", "curl": "curl", "g++": "g++"}
    missing = [package for tool, package in needed.items() if shutil.which(tool) is None
               and not os.path.exists("/usr/sbin/" + tool)]
    if not missing:
        return
    # As root the missing tools are installed; otherwise they are named.
    if subprocess.run([os.path.join(SOURCE, "scripts", "install_packages"), *missing]).returncode != 0:
        sys.exit(1)


def tool(name):
    return shutil.which(name) or "/usr/sbin/" + name


sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import harness  # noqa: E402  (the test harness's port pickers: 20000 to 32000)


def free_port():
    return harness.free_port()


def wait_for_port(port, timeout=10):
    import socket
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


# Every server runs on one fixed CPU and every client on another, the same
# two for all: this machine's CPUs differ in speed from moment to moment, and
# where the scheduler happened to put each process moved the ratios by a
# third between rounds.
ALL_CPUS = sorted(os.sched_getaffinity(0))
PARALLEL = 8


AB_PROCESSES = 4  # the requests/s clients: 8 at once in all


def choose_cpus(server=None, client=None):
    """The servers' CPU, the single client's, and those of the downloads at
    once (every other CPU, up to one each); by default the last two CPUs."""
    global SERVER_CPUS, CLIENT_CPUS, PARALLEL_CLIENT_CPUS
    SERVER_CPUS = {server if server is not None else ALL_CPUS[-1]} if len(ALL_CPUS) >= 2 else set(ALL_CPUS)
    CLIENT_CPUS = {client if client is not None else ALL_CPUS[-2]} if len(ALL_CPUS) >= 2 else set(ALL_CPUS)
    others = [c for c in ALL_CPUS if c not in SERVER_CPUS]
    PARALLEL_CLIENT_CPUS = set(others[-PARALLEL:]) or set(ALL_CPUS)


choose_cpus()


def on_cpus(cpus):
    return lambda: os.sched_setaffinity(0, cpus)


class Process:
    """A server process of this benchmark (on the server CPU), ended by its own id."""

    def __init__(self, command, cwd, log):
        self.log = open(log, "wb")
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, preexec_fn=on_cpus(SERVER_CPUS))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.log.close()


def start_tarnwick(binary, root, pktlen):
    # Drawn apart from one another: a port drawn twice, or one inside the
    # data range, would end start-up.
    port, ftp_port, data_port = harness.free_ports()
    directory = tempfile.mkdtemp(prefix=f"tarnwick-p{pktlen}-", dir=root)
    os.symlink(os.path.join(root, "htdocs"), os.path.join(directory, "htdocs"))
    settings = [f"porthttp {port}", f"portftp {ftp_port}", f"portdata {data_port}", "myip 127.0.0.1",
                "bindip 127.0.0.1", "docroot htdocs", "maxhttp 8", "maxftp 1", f"pktlen {pktlen}"]
    with open(os.path.join(directory, "TARNWICK.INI"), "w", newline="") as f:
        f.write("\r\n".join(settings) + "\r\n")
    with open(os.path.join(directory, "MIMES.INI"), "w", newline="") as f:
        f.write("HTM,text/html\r\nBIN,application/octet-stream\r\n")
    process = Process([binary, "/FAST"], directory, os.path.join(directory, "out.txt"))
    process.port = port
    wait_for_port(port)
    return process, port


# nginx as Debian ships it (/etc/nginx/nginx.conf: sendfile and tcp_nopush
# on, an access log line per request, gzip on, keep-alive at its default),
# which is how its users run it; and bare, with no access log, sendfile off
# (nginx's built-in default) and no keep-alive, the configuration of the
# earlier figures. tarnwick writes a line per request too.
NGINX_SHIPPED = "sendfile on;\n    tcp_nopush on;\n    access_log {root}/nginx{name}-access.log;\n    gzip on;"
NGINX_BARE = "access_log off;\n    keepalive_timeout 0;"


def start_nginx(root, shipped=True):
    port = free_port()
    name = "" if shipped else "-bare"
    conf = os.path.join(root, f"nginx{name}.conf")
    temp = os.path.join(root, f"nginx{name}-temp")
    os.makedirs(temp, exist_ok=True)
    settings = (NGINX_SHIPPED if shipped else NGINX_BARE).format(root=root, name=name)
    with open(conf, "w") as f:
        f.write(f"""
user root;
worker_processes 1;
daemon off;
master_process on;
pid {root}/nginx{name}.pid;
error_log {root}/nginx{name}-error.log;
events {{ worker_connections 512; }}
http {{
    {settings}
    types {{ text/html htm; application/octet-stream bin; }}
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root}/htdocs;
    }}
}}
""")
    process = Process([tool("nginx"), "-c", conf, "-p", root], root, os.path.join(root, f"nginx{name}-out.txt"))
    wait_for_port(port)
    return process, port


def start_yardstick(root):
    binary = os.path.join(root, "yardstick")
    subprocess.run(["g++", "-O2", "-o", binary, os.path.join(HERE, "yardstick.cc")], check=True)
    port = free_port()
    process = Process([binary, str(port), os.path.join(root, "htdocs", "BIG.BIN")], root,
                      os.path.join(root, "yardstick-out.txt"))
    wait_for_port(port)
    return process, port


def requests_per_second(port, requests):
    """Requests/s of 8 clients at once, no keep-alive: AB_PROCESSES ab
    processes of 8 / AB_PROCESSES clients each, each on a CPU of its own. One
    ab is one thread, and on its own it fills its CPU before a server does, so
    it would measure itself; the rate is every request over the time of the
    longest run."""
    cpus = sorted(PARALLEL_CLIENT_CPUS)
    each = max(1, requests // AB_PROCESSES)
    runs = [subprocess.Popen([tool("ab"), "-q", "-s", "30", "-n", str(each), "-c", str(8 // AB_PROCESSES),
                              f"http://127.0.0.1:{port}/ONE.HTM"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=on_cpus({cpus[i % len(cpus)]}))
            for i in range(AB_PROCESSES)]
    longest = 0.0
    for run in runs:
        out, err = run.communicate(timeout=300)
        failed = re.search(r"Failed requests:\s+(\d+)", out)
        taken = re.search(r"Time taken for tests:\s+([\d.]+)", out)
        if not taken or (failed and int(failed.group(1)) > 0):
            raise RuntimeError("ab failed:\n" + out + err)
        longest = max(longest, float(taken.group(1)))
    return each * AB_PROCESSES / longest


def download_mib_per_second(port, path="/BIG.BIN"):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "120", "-w",
                          "%{size_download} %{time_total}", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, timeout=150, preexec_fn=on_cpus(CLIENT_CPUS))
    size, seconds = out.stdout.split()
    if int(size) != 64 * MIB:
        raise RuntimeError(f"download of {size} bytes, not 64 MiB")
    return int(size) / float(seconds) / MIB


def parallel_mib_per_second(port, path="/BIG.BIN", count=PARALLEL):
    """The aggregate MiB/s of `count` downloads at once: every byte over the
    time from the first start to the last end."""
    start = time.perf_counter()
    clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", "300", "-w", "%{size_download}",
                                 f"http://127.0.0.1:{port}{path}"], stdout=subprocess.PIPE, text=True,
                                preexec_fn=on_cpus(PARALLEL_CLIENT_CPUS)) for _ in range(count)]
    total = 0
    for client in clients:
        out, _ = client.communicate(timeout=330)
        if int(out or 0) != 64 * MIB:
            raise RuntimeError(f"one of the downloads at once got {out} bytes, not 64 MiB")
        total += int(out)
    return total / (time.perf_counter() - start) / MIB


def side_by_side(ports, rounds, measure):
    """`measure` of every server in turn, round after round (the order turning
    each round), so that every round compares the servers under the same load
    of this shared machine: {name: [one figure per round]}."""
    names = list(ports)
    figures = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            figures[name].append(measure(ports[name]))
    return figures


def ratio(figures, name, other):
    """The median over the rounds of name's figure / other's figure, and the range."""
    ratios = sorted(a / b for a, b in zip(figures[name], figures[other]))
    return statistics.median(ratios), ratios[0], ratios[-1]


def resident_memory_with_downloads(process, port, count=8):
    """VmRSS and VmHWM in KiB while `count` rate-limited downloads run."""
    clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", "30", "--limit-rate", "4M",
                                 f"http://127.0.0.1:{port}/BIG.BIN"]) for _ in range(count)]
    try:
        time.sleep(3)
        status = open(f"/proc/{process.process.pid}/status").read()
        rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
        hwm = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
        running = sum(1 for c in clients if c.poll() is None)
        return rss, hwm, running
    finally:
        for c in clients:
            if c.poll() is None:
                c.terminate()
            c.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("TARNWICK_BINARY_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the requests/s runs")
    parser.add_argument("--download-rounds", type=int, default=9, help="rounds of the 64 MiB downloads")
    parser.add_argument("--parallel-rounds", type=int, default=5, help="rounds of the eight downloads at once")
    parser.add_argument("--only", default="rps,download,parallel,memory",
                        help="the measurements to run, of rps, download, parallel, memory")
    parser.add_argument("--cpus", default="", help="SERVER,CLIENT: the CPUs to pin to (the last two)")
    parser.add_argument("--baseline-build", default="",
                        help="a build directory of another tarnwick, run beside (pktlen 1450) as 'baseline 1450'")
    args = parser.parse_args()
    if args.cpus:
        server_cpu, client_cpu = (int(n) for n in args.cpus.split(","))
        choose_cpus(server_cpu, client_cpu)
    only = set(args.only.split(","))
    unknown = only - {"rps", "download", "parallel", "memory"}
    if unknown:
        parser.error("unknown measurement: " + ", ".join(sorted(unknown)))

    ensure_tools()
    binary = os.path.join(args.build, "tarnwick")
    if not os.path.exists(binary):
        subprocess.run(["cmake", "-S", SOURCE, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build, "-j", str(os.cpu_count() or 2), "--target", "tarnwick"],
                       check=True)

    root = tempfile.mkdtemp(prefix="tarnwick-bench-")
    running = []
    try:
        os.makedirs(os.path.join(root, "htdocs"))
        with open(os.path.join(root, "htdocs", "ONE.HTM"), "wb") as f:
            f.write((b"<p>" + b"x" * 1017 + b"</p>\n")[:1024])
        with open(os.path.join(root, "htdocs", "BIG.BIN"), "wb") as f:
            for _ in range(64):
                f.write(os.urandom(MIB))

        nginx, nginx_port = start_nginx(root)
        running.append(nginx)
        bare, bare_port = start_nginx(root, shipped=False)
        running.append(bare)
        yardstick, yardstick_port = start_yardstick(root)
        running.append(yardstick)
        servers = {}
        for pktlen in (1450, 4096):
            tarnwick, port = start_tarnwick(binary, root, pktlen)
            running.append(tarnwick)
            servers[pktlen] = tarnwick
        ports = {"nginx": nginx_port, "nginx bare": bare_port, "yardstick": yardstick_port,
                 "tarnwick 1450": servers[1450].port, "tarnwick 4096": servers[4096].port}
        if args.baseline_build:
            baseline, baseline_port = start_tarnwick(os.path.join(args.baseline_build, "tarnwick"), root, 1450)
            running.append(baseline)
            ports["baseline 1450"] = baseline_port

        # The yardstick serves one connection at a time: it runs the single
        # downloads only.
        many_ports = {name: port for name, port in ports.items() if name != "yardstick"}
        rps, speed, parallel, memory = {}, {}, {}, {}
        if "rps" in only:
            rps = side_by_side(many_ports, args.rounds, lambda port: requests_per_second(port, args.requests))
        if "download" in only:
            speed = side_by_side(ports, args.download_rounds, download_mib_per_second)
        if "parallel" in only:
            parallel = side_by_side(many_ports, args.parallel_rounds, parallel_mib_per_second)
        if "memory" in only:
            for pktlen, tarnwick in servers.items():
                memory[pktlen] = resident_memory_with_downloads(tarnwick, tarnwick.port)

        print()
        print("medians over the rounds:")
        for name, values in rps.items():
            print(f"  {name + ' requests/s':40s} {statistics.median(values):10.1f}")
        for name, values in speed.items():
            print(f"  {name + ' MiB/s':40s} {statistics.median(values):10.1f}")
        for name, values in parallel.items():
            print(f"  {name + f' MiB/s, {PARALLEL} at once':40s} {statistics.median(values):10.1f}")
        for pktlen, (rss, hwm, clients) in memory.items():
            print(f"  tarnwick {pktlen} VmRSS KiB ({clients} downloads)      {rss:10.1f}   (peak {hwm})")
        print()
        print("ratios, median of the rounds [lowest, highest] (target):")
        # (label, figures, peer, the pktlen with a target, the target)
        rows = [("1 KiB requests/s", rps, peer, 1450, "1.2") for peer in ("nginx", "nginx bare")]
        rows += [("64 MiB", speed, peer, 1450, "0.9") for peer in ("nginx", "nginx bare")]
        rows += [("64 MiB", speed, "yardstick", 4096, "0.8")]
        rows += [(f"{PARALLEL} x 64 MiB at once", parallel, peer, 1450, "0.9") for peer in ("nginx", "nginx bare")]
        for label, figures, peer, targeted, goal in rows:
            for pktlen in (1450, 4096) if figures else ():
                m, low, high = ratio(figures, f"tarnwick {pktlen}", peer)
                target = f"   (>= {goal})" if pktlen == targeted else ""
                print(f"  {label + f', tarnwick {pktlen} / {peer}':52s} {m:5.2f} [{low:.2f}, {high:.2f}]{target}")
        for label, figures in (("1 KiB requests/s", rps), ("64 MiB", speed), (f"{PARALLEL} x 64 MiB at once", parallel)):
            if "baseline 1450" in figures:
                m, low, high = ratio(figures, "tarnwick 1450", "baseline 1450")
                print(f"  {label}, tarnwick 1450 / baseline 1450   {m:5.2f} [{low:.2f}, {high:.2f}]")
        for pktlen, (rss, hwm, clients) in memory.items():
            print(f"  resident memory, pktlen {pktlen}, {clients} downloads   {rss / 1024:5.2f} MiB   (< 8 MiB)")
    finally:
        for process in running:
            process.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
