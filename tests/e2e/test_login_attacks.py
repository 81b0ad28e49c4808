"""Clients that attack the FTP login while others are served: password
guesses against a hashed password, sessions that never log in, and guesses
that reconnect to get round the limit per session. Every attacker is
scripted here, on 127.0.0.1 (and 127.0.0.2), bounded in count and time."""
import socket
import subprocess
import threading
import time
import unittest

import harness
from ftp_raw import http_get
from harness import TarnwickServer, recv_until

GREETING_END = b" minutes of inactivity.\r\n"


def hash_of(password):
    done = subprocess.run([harness.TARNWICK, "--hash-password"], input=password.encode() + b"\n",
                          capture_output=True, timeout=30, check=True)
    return done.stdout.decode().strip()


def replies_in(data):
    """The number of final reply lines ("ddd text") in data."""
    return sum(1 for line in data.split(b"\r\n") if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ")


class Guesser(threading.Thread):
    """Guesses passwords of one account as fast as the server answers:
    USER, then PASS after PASS, each sent once the last was answered; a
    new connection whenever the server closes one. Stops when told, after
    `most` guesses, or at its deadline."""

    def __init__(self, port, user, source="127.0.0.1", most=2000, seconds=20):
        super().__init__(daemon=True)
        self.port, self.user, self.source = port, user, source
        self.most, self.deadline = most, time.time() + seconds
        self.stop = threading.Event()
        self.answered = 0  # PASS replies received
        self.replies = []  # the final line of every PASS reply
        self.delays = []  # seconds from each PASS to its reply

    def running(self):
        return not self.stop.is_set() and self.answered < self.most and time.time() < self.deadline

    def run(self):
        while self.running():
            try:
                self.session()
            except OSError:
                time.sleep(0.01)

    def session(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5,
                                      source_address=(self.source, 0)) as sock:
            if GREETING_END not in recv_until(sock, GREETING_END, 5):
                return
            sock.sendall(b"USER " + self.user.encode() + b"\r\n")
            if b"331 " not in recv_until(sock, b"\r\n", 5):
                return
            guess = 0
            while self.running():
                guess += 1
                sent = time.time()
                sock.sendall(b"PASS wrong%d\r\n" % guess)
                reply = recv_until(sock, b"\r\n", 10)
                if not reply:
                    return
                self.answered += 1
                self.delays.append(time.time() - sent)
                self.replies.append(reply.split(b"\r\n")[0].decode("latin-1"))
                # The third failure ends the session.
                if guess == 3 or not reply.startswith(b"530"):
                    return


def start_guessers(count, port, user, **kwargs):
    guessers = [Guesser(port, user, **kwargs) for _ in range(count)]
    for g in guessers:
        g.start()
    return guessers


def stop_guessers(guessers):
    for g in guessers:
        g.stop.set()
    for g in guessers:
        g.join(10)


class HashedPasswordGuesses(unittest.TestCase):
    def test_http_is_answered_promptly_while_hashed_passwords_are_guessed(self):
        server = TarnwickServer(settings={"loginfailures": 0},
                                users=[f"victim,{hash_of('the right one')},r,pub"],
                                files={"htdocs/INDEX.HTM": "hello", "pub/README": "x"})
        self.addCleanup(server.cleanup)
        server.start()
        guessers = start_guessers(8, server.ftp_port, "victim")
        self.addCleanup(stop_guessers, guessers)
        # The attack is under way before anything is measured.
        deadline = time.time() + 10
        while sum(g.answered for g in guessers) < 16 and time.time() < deadline:
            time.sleep(0.02)
        before = sum(g.answered for g in guessers)
        self.assertGreaterEqual(before, 16, "the guesses were not answered")
        latencies = []
        for _ in range(20):
            time.sleep(0.05)  # spread over a second of guessing
            started = time.time()
            status, _, body = http_get(server.http_port, b"/INDEX.HTM", timeout=5)
            latencies.append(time.time() - started)
            self.assertIn("200", status)
            self.assertEqual(body, b"hello")
        guessed = sum(g.answered for g in guessers) - before
        stop_guessers(guessers)
        self.assertGreater(guessed, 10, "the guessing stopped while HTTP was measured")
        self.assertLess(max(latencies), 0.2, f"HTTP latencies {latencies} while {guessed} guesses ran")
        for g in guessers:
            for reply in g.replies:
                self.assertEqual(reply, "530 Login authentication failed.")
        # The right password still logs in, and is never logged.
        with socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5) as sock:
            recv_until(sock, GREETING_END)
            sock.sendall(b"USER victim\r\nPASS the right one\r\nPWD\r\nQUIT\r\n")
            got = recv_until(sock, b"221 Goodbye.\r\n", 10)
        self.assertEqual(got.split(b"\r\n")[1:4], [b"230 OK. Current directory is /", b'257 "/"',
                                                   b"221 Goodbye."], got)


class SessionsThatNeverLogIn(unittest.TestCase):
    def test_slots_held_by_talkers_that_never_log_in_free_at_the_login_limit(self):
        login_limit = 2
        server = TarnwickServer(settings={"timeoutlogin": login_limit, "timeoutftp": 1})
        self.addCleanup(server.cleanup)
        server.start()
        holders = []
        self.addCleanup(lambda: [h.close() for h in holders])
        for _ in range(8):
            sock = socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5)
            holders.append(sock)
            self.assertIn(GREETING_END, recv_until(sock, GREETING_END))
        # The ninth waits for a slot while the eight talk (a NOOP every
        # quarter second, each restarting the idle clock).
        waiting = socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5)
        self.addCleanup(waiting.close)
        waiting.setblocking(False)
        started = time.time()
        greeting, goodbyes = b"", 0
        while GREETING_END not in greeting and time.time() - started < login_limit + 4:
            for sock in holders:
                try:
                    sock.sendall(b"NOOP\r\n")
                except OSError:
                    pass
            time.sleep(0.25)
            try:
                greeting += waiting.recv(4096)
            except BlockingIOError:
                pass
        waited = time.time() - started
        self.assertIn(GREETING_END, greeting, f"no greeting in {waited:.1f} s")
        self.assertGreater(waited, login_limit - 1)
        for sock in holders:
            got = recv_until(sock, b"421 ", 2) + recv_until(sock, b"\r\n", 1)
            if b"421 " in got:
                goodbyes += 1
                self.assertIn(b"421 Login time exceeded. Closing control connection.\r\n", got)
        self.assertGreaterEqual(goodbyes, 1)
        self.assertIn("Login time exceeded", server.output())


class ReconnectingGuesses(unittest.TestCase):
    def test_an_address_that_fails_too_often_is_refused_slowly_while_others_log_in(self):
        server = TarnwickServer(users=["victim,right,r,pub"], files={"pub/README": "x"})
        self.addCleanup(server.cleanup)
        server.start()
        seconds = 3
        # Six sessions from 127.0.0.2, three wrong passwords each, then a new
        # connection; two slots stay for others.
        guessers = start_guessers(6, server.ftp_port, "victim", source="127.0.0.2", seconds=seconds)
        self.addCleanup(stop_guessers, guessers)
        time.sleep(0.5)
        started = time.time()
        with socket.create_connection(("127.0.0.1", server.ftp_port), timeout=5) as sock:
            recv_until(sock, GREETING_END)
            sock.sendall(b"USER victim\r\nPASS right\r\n")
            got = recv_until(sock, b"230 OK. Current directory is /\r\n", 5)
        self.assertIn(b"230 OK. Current directory is /\r\n", got)
        self.assertLess(time.time() - started, 1, "127.0.0.1 waited for its login")
        for g in guessers:
            g.join(seconds + 5)
        answered = sum(g.answered for g in guessers)
        # Five failures, then at most one refusal per session every 2 s.
        self.assertLessEqual(answered, 5 + 6 * (seconds // 2 + 1), f"{answered} guesses in {seconds} s")
        delays = sorted(d for g in guessers for d in g.delays)
        self.assertGreaterEqual(len(delays), 6)
        self.assertGreater(delays[5], 1.9, f"refusals came at once: {delays}")
        for g in guessers:
            for reply in g.replies:
                self.assertEqual(reply, "530 Login authentication failed.")
        output = server.output()
        self.assertEqual(output.count("FTP logins from 127.0.0.2 refused for "), 1, output[-2000:])
        self.assertIn(" refused for 300 s after 5 failures", output)
        self.assertNotIn("wrong", output)


if __name__ == "__main__":
    unittest.main()
