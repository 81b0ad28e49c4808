"""Runs the real tarnwick in a temporary directory on free 127.0.0.1 ports.

Every end-to-end test builds its own configuration with TarnwickServer, talks
to the server with real clients and stops it at the end. Every wait is bounded.
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BINARY_DIR = os.environ.get("TARNWICK_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("TARNWICK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TARNWICK = os.path.join(BINARY_DIR, "tarnwick")
INSTALL_PACKAGES = os.path.join(SOURCE_DIR, "scripts", "install_packages")


def install_packages(*packages, timeout=600):
    """Installs the Debian packages that are missing (as root; otherwise
    names them); whether every one is there afterwards."""
    try:
        return subprocess.run([INSTALL_PACKAGES, *packages], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def can_bind(address):
    """Whether a socket can be bound to `address` (127.0.0.2 on a host
    without it, say)."""
    with socket.socket() as s:
        try:
            s.bind((address, 0))
            return True
        except OSError:
            return False


def wait_for_output(process, output, text, timeout, name):
    """Waits until `text` stands in what output() returns; raises, with the
    output, when `process` ends first or the time runs out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in output():
            return
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended at start-up:\n" + output())
        time.sleep(0.02)
    raise RuntimeError(f"{name} did not start ({text!r} did not appear):\n" + output())


def free_port():
    """A port from 20000 to 32000 that nothing listens on (configured ports are 16-bit signed)."""
    for _ in range(500):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def free_port_range(count):
    """A base port such that base .. base + count - 1 are all free."""
    for _ in range(500):
        base = random.randint(20000, 32000 - count)
        sockets = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                sockets.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free port range")


def free_ports():
    """(HTTP port, FTP port, base of 8 data ports), all free and apart from one
    another, as start-up requires: a port drawn twice or one inside the data
    range would end start-up."""
    for _ in range(100):
        data = free_port_range(8)
        http, ftp = free_port(), free_port()
        if http != ftp and not any(data <= p < data + 8 for p in (http, ftp)):
            return http, ftp, data
    raise RuntimeError("no free set of ports")


class TarnwickServer:
    """A tarnwick process in its own directory.

    settings: extra TARNWICK.INI lines (dict or list of lines); files: {relative path: bytes or str}
    written before start; args: command-line switches.
    """

    def __init__(self, settings=None, files=None, args=(), users=None, vhosts=None, mimes=None,
                 message=None, env=None, directory=None):
        self.dir = directory or tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.http_port, self.ftp_port, self.data_port = free_ports()
        self.args = list(args)
        self.env = dict(os.environ)
        if env:
            self.env.update(env)
        lines = [f"porthttp {self.http_port}", f"portftp {self.ftp_port}", f"portdata {self.data_port}",
                 "myip 127.0.0.1", "bindip 127.0.0.1", "docroot htdocs"]
        if isinstance(settings, dict):
            lines += [f"{k} {v}" for k, v in settings.items()]
        elif settings:
            lines += list(settings)
        self.write("TARNWICK.INI", "\r\n".join(lines) + "\r\n")
        if users is not None:
            self.write("ftpusers.ini", "".join(u + "\r\n" for u in users))
        if vhosts is not None:
            self.write("vhosts.ini", "".join(v + "\r\n" for v in vhosts))
        if mimes is not None:
            self.write("MIMES.INI", "".join(m + "\r\n" for m in mimes))
        if message is not None:
            self.write("MESSAGE.FTP", message)
        os.makedirs(os.path.join(self.dir, "htdocs"), exist_ok=True)
        for name, content in (files or {}).items():
            self.write(name, content)
        self.process = None
        # Outside the server's directory, which a test may make read-only.
        handle, self.output_path = tempfile.mkstemp(prefix="tarnwick-e2e-out-", suffix=".txt")
        os.close(handle)

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def write(self, relative, content):
        target = self.path(relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(target, mode, **({} if mode == "wb" else {"newline": ""})) as f:
            f.write(content)

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def output(self):
        try:
            with open(self.output_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def start(self, wait_for="Server is listening for FTP connections", timeout=10, preexec=None, command=None):
        out = open(self.output_path, "wb")
        self.process = subprocess.Popen(command or [TARNWICK] + self.args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                        preexec_fn=preexec)
        out.close()
        if wait_for is None:
            return self
        wait_for_output(self.process, self.output, wait_for, timeout, "tarnwick")
        return self

    def stop(self, timeout=5):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        return self.process.returncode if self.process else None

    def cleanup(self):
        self.stop()
        subprocess.run(["chattr", "-R", "-i", self.dir], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
        try:
            os.unlink(self.output_path)
        except FileNotFoundError:
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


def recv_until(sock, marker, timeout=5.0):
    """Bytes from sock until `marker` arrives (included), the peer closes, or the time runs out."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.time() + timeout
    while marker not in data and time.time() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def recv_all(sock, timeout=10.0):
    """Everything until the peer closes (or the time runs out)."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


# The unprivileged user a server runs as where root would read any file.
NOBODY = 65534


def is_root():
    return os.geteuid() == 0


def setpriv_works():
    """Whether the server can be run without privileges (as nobody, no capabilities)."""
    if not is_root() or shutil.which("setpriv") is None:
        return False
    result = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                             "--inh-caps=-all", "true"], capture_output=True)
    return result.returncode == 0


def unprivileged(command):
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--inh-caps=-all"] + command


def hand_to_nobody(directory):
    """The server directory made the unprivileged server's own."""
    os.chmod(directory, 0o755)
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), NOBODY, NOBODY)
    os.lchown(directory, NOBODY, NOBODY)
