"""Raw clients for the end-to-end tests: an FTP control connection read reply
by reply, a raw HTTP GET, and a reset (SO_LINGER 0) close. Every wait is
bounded."""
import socket
import struct
import time

ANY_REPLY = object()


def reset(sock):
    """Close with a reset instead of the usual end of stream."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def small_receiver(port, buffer=4096, timeout=10):
    """A connection whose receive buffer is small, so that a download stalls
    after a few kilobytes while the client does not read."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def read_until_closed(sock, timeout=10.0, limit=64 << 20):
    """(bytes, how): how is "closed", "reset" or "timeout"."""
    sock.settimeout(0.5)
    data = bytearray()
    deadline = time.time() + timeout
    while time.time() < deadline and len(data) < limit:
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return bytes(data), "reset"
        if not chunk:
            return bytes(data), "closed"
        data += chunk
    return bytes(data), "timeout"


def http_get(port, path, host=None, timeout=10.0, raw_request=None):
    """(status line, headers text, body) of one GET; status line "" when nothing came."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        request = raw_request if raw_request is not None else (
            b"GET " + path + b" HTTP/1.1\r\n" + (b"Host: " + host + b"\r\n" if host else b"") + b"\r\n")
        s.sendall(request)
        data, _ = read_until_closed(s, timeout)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    return lines[0].decode("latin-1"), b"\r\n".join(lines[1:]).decode("latin-1"), body


def content_length(headers):
    for line in headers.split("\r\n"):
        if line.lower().startswith("content-length:"):
            return int(line.split(":", 1)[1])
    return None


def passive_port(reply):
    """The port a "227 =h1,h2,h3,h4,p1,p2" reply names."""
    numbers = [int(n) for n in reply.split("=", 1)[1].split(",")]
    return numbers[4] * 256 + numbers[5]


class RawFtp:
    """An FTP control connection. reply() gives one whole reply (its lines
    joined by CR LF), so multi-line replies such as the greeting come whole.
    With greet=False the greeting is left for the test to read (or not)."""

    def __init__(self, port, user=None, password=None, timeout=10, greet=True):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        if not greet:
            return
        self.greeting = self.reply(timeout=timeout)
        if not self.greeting.split("\r\n")[-1].startswith("220 "):
            raise AssertionError("no greeting: %r" % self.greeting)
        if user is not None:
            self.login(user, password)

    def read_greeting(self, timeout=5):
        """The greeting as sent, its last CR LF included (b"" when none came)."""
        text = self.reply(timeout)
        return (text + "\r\n").encode("latin-1") if text else b""

    def ask(self, line, timeout=5):
        """The reply to `line` as sent, its last CR LF included ("" when none came)."""
        text = self.command(line, timeout)
        return text + "\r\n" if text else ""

    def closed(self, timeout=5.0):
        """Whether the server closes the connection (what it still sends is read and dropped)."""
        self.sock.settimeout(timeout)
        deadline = time.time() + timeout
        try:
            while time.time() < deadline:
                if not self.sock.recv(65536):
                    return True
        except (socket.timeout, ConnectionResetError):
            return False
        return False

    def login(self, user, password):
        reply = self.command("USER " + user)
        assert reply.startswith("331"), reply
        reply = self.command("PASS " + password)
        assert reply.startswith("230"), reply

    def line(self, timeout=10):
        deadline = time.time() + timeout
        while b"\r\n" not in self.buffer:
            remaining = deadline - time.time()
            if remaining <= 0:
                return None
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\r\n", 1)
        return text.decode("latin-1")

    def reply(self, timeout=10):
        """One whole reply, or "" when none came in time (or the server closed)."""
        lines = []
        while True:
            text = self.line(timeout)
            if text is None:
                return "\r\n".join(lines)
            lines.append(text)
            if len(text) >= 4 and text[:3].isdigit() and text[3] == " ":
                return "\r\n".join(lines)

    def send(self, text):
        if isinstance(text, str):
            text = text.encode("latin-1")
        self.sock.sendall(text + b"\r\n")

    def command(self, text, timeout=10):
        self.send(text)
        return self.reply(timeout)

    def pasv(self, buffer=None, source=None):
        """PASV and a connected data socket (with a small receive buffer when
        given, from the address `source` when given); the 227 reply stays in
        pasv_reply."""
        reply = self.command("PASV")
        assert reply.startswith("227"), reply
        self.pasv_reply = reply
        port = passive_port(reply)
        if buffer:
            return small_receiver(port, buffer)
        return socket.create_connection(("127.0.0.1", port), timeout=10,
                                        source_address=(source, 0) if source else None)

    def retr(self, name, timeout=20):
        """(first reply, data, last reply) of a passive RETR read whole."""
        data_sock = self.pasv()
        with data_sock:
            first = self.command("RETR " + name)
            if not first.startswith("150"):
                return first, b"", ""
            data, _ = read_until_closed(data_sock, timeout)
        return first, data, self.reply(timeout)

    def active_stor(self, name, payload, verb="STOR", timeout=10):
        """(first reply, last reply) of an active upload (PORT): the server
        connects only when it takes the upload, so a refused one leaves
        nothing behind."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(timeout)
        with listener:
            port = listener.getsockname()[1]
            reply = self.command("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256))
            assert reply.startswith("200"), reply
            first = self.command(verb + " " + name)
            if not first.startswith("150"):
                return first, ""
            try:
                data, _ = listener.accept()
            except socket.timeout:
                return first, self.reply(timeout)
            with data:
                try:
                    data.sendall(payload)
                except OSError:
                    pass
        return first, self.reply(timeout)

    def stor(self, name, payload, verb="STOR", timeout=20):
        """(first reply, last reply) of a passive upload."""
        data_sock = self.pasv()
        first = self.command(verb + " " + name)
        if not first.startswith("150"):
            data_sock.close()
            return first, ""
        try:
            data_sock.sendall(payload)
        except OSError:
            pass
        data_sock.close()
        return first, self.reply(timeout)

    def list(self, argument="", timeout=20, verb="LIST"):
        """(first reply, listing text, last reply) of a passive LIST (or
        another listing verb: NLST, MLSD)."""
        data_sock = self.pasv()
        with data_sock:
            first = self.command(verb + (" " + argument if argument else ""), timeout)
            if not first.startswith("150"):
                return first, "", ""
            data, _ = read_until_closed(data_sock, timeout)
        return first, data.decode("latin-1"), self.reply(timeout)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
