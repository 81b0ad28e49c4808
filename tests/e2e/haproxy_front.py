"""Several tarnwick instances behind HAProxy, as scripts/scale_out sets them up:
finding (or installing) haproxy, free ports on the balancer's and the
instances' loopback addresses, the generator, and the processes, each stopped
at the end. Every wait is bounded."""
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time

import harness
from harness import SOURCE_DIR, TARNWICK

SCALE_OUT = os.path.join(SOURCE_DIR, "scripts", "scale_out")
BALANCER = "127.0.0.1"
INSTANCES = "127.0.0.2"  # another address: a passive port has the same number on the balancer


def missing_programs(*programs):
    """None when every program can run, else the reason one cannot. The
    Debian packages of the same names are installed when missing (as root)."""
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        harness.install_packages(*missing)
    still = [p for p in missing if shutil.which(p) is None]
    return f"{', '.join(still)} not installed (Debian packages of those names)" if still else None


def free_block(count, addresses=(BALANCER, INSTANCES)):
    """A base port such that base .. base + count - 1 are free on every address."""
    for _ in range(500):
        base = random.randint(20000, 32000 - count)
        sockets = []
        try:
            for address in addresses:
                for port in range(base, base + count):
                    s = socket.socket()
                    sockets.append(s)
                    s.bind((address, port))
            return base
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free block of ports")


def scale_out(*arguments):
    """Runs the generator; its output, or an AssertionError with its errors."""
    run = subprocess.run([sys.executable, SCALE_OUT, *map(str, arguments)], capture_output=True, timeout=30)
    if run.returncode != 0:
        raise AssertionError("scripts/scale_out failed:\n" + run.stderr.decode())
    return run.stdout.decode()


def wait_for_port(address, port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with socket.socket() as s:
            s.settimeout(1)
            try:
                s.connect((address, port))
                return
            except OSError:
                time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {address}:{port}")


class Process:
    """A program started in a directory, its output in a file there."""

    def __init__(self, command, directory, name):
        self.output_path = os.path.join(directory, name + ".out")
        out = open(self.output_path, "wb")
        self.process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT)
        out.close()

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for(self, text, timeout=10):
        harness.wait_for_output(self.process, self.output, text, timeout, os.path.basename(self.output_path))
        return self

    def stop(self, timeout=5):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        return self.process.returncode


def start_instance(directory):
    return Process([TARNWICK], directory, "tarnwick").wait_for("Server is listening for FTP connections")


def start_haproxy(config, directory, *ports):
    check = subprocess.run(["haproxy", "-c", "-f", config], capture_output=True, timeout=30)
    if check.returncode != 0:
        raise AssertionError("haproxy -c refuses the generated configuration:\n" + check.stdout.decode() +
                             check.stderr.decode())
    proxy = Process(["haproxy", "-db", "-f", config], directory, "haproxy")
    try:
        for port in ports:
            wait_for_port(BALANCER, port)
    except RuntimeError:
        proxy.stop()
        raise RuntimeError("haproxy did not listen:\n" + proxy.output())
    return proxy
