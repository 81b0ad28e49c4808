"""Installing, the systemd units and the Debian package: `cmake --install`
into a temporary prefix lays out the programs, the demo site, the example
settings, the manual page and the units; the units pass systemd-analyze
verify, and their ExecStart line, run as the unit runs it (an unprivileged
user holding only CAP_NET_BIND_SERVICE, no terminal), serves HTTP and FTP on
ports below 1024; cpack builds a package of it all that runs from an
unpacked root."""
import ftplib
import http.client
import os
import pwd
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness

BUILD_DIR = os.path.abspath(harness.BINARY_DIR)
SOURCE_DIR = os.path.abspath(harness.SOURCE_DIR)
UNITS = ("tarnwick.service", "tarnwick@.service")
UNIT_DIR = "lib/systemd/system"
TOOL_TIMEOUT = 110  # each tool run well inside the two minutes a package test may take


def ensure_program(test, program, package):
    """Installs `package` from Debian when `program` is missing (as root); skips when it is still missing."""
    if shutil.which(program) is None and not harness.install_packages(package, timeout=TOOL_TIMEOUT):
        test.skipTest(f"{program} is missing: install the Debian package {package}")
    if shutil.which(program) is None:
        test.skipTest(f"{program} is missing although {package} is installed")


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=TOOL_TIMEOUT, **options)


def install_into(prefix):
    result = run(["cmake", "--install", BUILD_DIR, "--prefix", prefix])
    if result.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + result.stdout + result.stderr)
    # mkdtemp makes the prefix private to root; the service user must reach the programs.
    os.chmod(prefix, 0o755)


def unit_settings(path):
    """The unit file's [Service] and [Unit] entries as {key: [values]}."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", ";", "[")) and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, name), root) for d, _, names in os.walk(root) for name in names)


class InstalledTree(unittest.TestCase):
    """One install into a temporary prefix, shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tarnwick-prefix-")
        install_into(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def installed(self, relative):
        return os.path.join(self.prefix, relative)


class InstallLayout(InstalledTree):

    def test_files_land_where_the_install_puts_them(self):
        for program in ("bin/tarnwick", "bin/dirlist"):
            with self.subTest(program):
                self.assertTrue(os.access(self.installed(program), os.X_OK), program)
        demo = os.path.join(SOURCE_DIR, "demo")
        self.assertEqual(files_under(self.installed("share/tarnwick/demo")), files_under(demo))
        for name in files_under(demo):
            with open(os.path.join(demo, name), "rb") as a, open(self.installed("share/tarnwick/demo/" + name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        for relative in ("share/tarnwick/TARNWICK.INI", "share/man/man1/tarnwick.1",
                         *(f"{UNIT_DIR}/{unit}" for unit in UNITS)):
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.installed(relative)), relative)

    def test_units_start_the_installed_program(self):
        for unit in UNITS:
            with self.subTest(unit):
                settings = unit_settings(self.installed(f"{UNIT_DIR}/{unit}"))
                self.assertEqual(settings["ExecStart"], [self.installed("bin/tarnwick") + " /FAST"])
                self.assertIn(self.installed("share/tarnwick/TARNWICK.INI"), settings["ExecStartPre"][0])

    def test_example_settings_serve_this_machine_only(self):
        with open(self.installed("share/tarnwick/TARNWICK.INI")) as f:
            lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
        settings = {words[0].lower(): words[1] for words in lines}
        self.assertEqual((settings["bindip"], settings["myip"]), ("127.0.0.1", "127.0.0.1"))

    def test_manual_page_renders_and_documents_every_setting(self):
        ensure_program(self, "man", "man-db")
        result = run(["man", "--warnings", "-E", "UTF-8", "-l", self.installed("share/man/man1/tarnwick.1")],
                     env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        page = result.stdout
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            table = re.search(r"^\| key +\| default +\| meaning \|\n((?:\|.*\n)+)", f.read(), re.MULTILINE)
        keys = re.findall(r"^\| (\w+) ", table[1], re.MULTILINE)
        self.assertIn("porthttp", keys)
        for word in keys + ["bindip", "/FAST", "/LOG", "/DEBUG", "--hash-password",
                                                       "SIGTERM", "SIGHUP", "EXIT STATUS", "ESC", "TAB"]:
            with self.subTest(word):
                self.assertIn(word, page)
        exit_status = page[page.index("EXIT STATUS"):]
        for code in ("0", "1", "2"):
            self.assertRegex(exit_status, rf"\n +{code} +\S", code)


def low_ports(count):
    """`count` distinct ports from 600 to 999 that nothing listens on, the last two adjacent."""
    for _ in range(200):
        ports = random.sample(range(600, 999), count - 1)
        ports.append(ports[-1] + 1)
        if len(set(ports)) != count:
            continue
        try:
            for port in ports:
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
        except OSError:
            continue
        return ports
    raise RuntimeError("no free ports below 1024")


class ServiceUnits(InstalledTree):
    """The units as systemd reads them, and their command lines run the way the unit runs them."""

    def unit(self, name="tarnwick.service"):
        return unit_settings(self.installed(f"{UNIT_DIR}/{name}"))

    def test_systemd_analyze_verify_passes(self):
        ensure_program(self, "systemd-analyze", "systemd")
        # The template is checked through an instance; the manual page named in
        # Documentation= is looked up in the install.
        env = dict(os.environ, MANPATH=self.installed("share/man"))
        for unit in ("tarnwick.service", "tarnwick@site1.service"):
            with self.subTest(unit):
                result = run(["systemd-analyze", "verify", self.installed(f"{UNIT_DIR}/{unit}")], env=env)
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_units_are_sandboxed(self):
        wanted = {"NoNewPrivileges": "yes", "ProtectSystem": "strict", "PrivateTmp": "yes",
                  "Restart": "on-failure", "StandardOutput": "journal", "DynamicUser": "yes",
                  "AmbientCapabilities": "CAP_NET_BIND_SERVICE", "CapabilityBoundingSet": "CAP_NET_BIND_SERVICE"}
        for name, directory in (("tarnwick.service", "tarnwick"), ("tarnwick@.service", "tarnwick-%i")):
            settings = self.unit(name)
            for key, value in wanted.items():
                with self.subTest(unit=name, key=key):
                    self.assertEqual(settings.get(key), [value])
            self.assertEqual(settings["StateDirectory"], [directory])
            self.assertEqual(settings["WorkingDirectory"], ["/var/lib/" + directory])

    def setpriv(self, settings, capabilities=True):
        """The setpriv line that puts a command where the unit puts it: the unprivileged user
        (nobody stands in for the dynamic one), the unit's capabilities, no new privileges."""
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("running a command as another user needs root and setpriv (util-linux)")
        nobody = pwd.getpwnam("nobody")
        caps = ",".join("+" + c.lower().removeprefix("cap_") for c in settings["AmbientCapabilities"][0].split())
        bounding = ",".join("+" + c.lower().removeprefix("cap_") for c in settings["CapabilityBoundingSet"][0].split())
        line = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                f"--bounding-set=-all,{bounding}"]
        if capabilities:
            line += [f"--inh-caps=-all,{caps}", f"--ambient-caps=-all,{caps}"]
        else:
            line += ["--inh-caps=-all"]
        if settings["NoNewPrivileges"] == ["yes"]:
            line.append("--no-new-privs")
        return line, nobody

    def working_directory(self, nobody, files=()):
        directory = tempfile.mkdtemp(prefix="tarnwick-service-")
        self.addCleanup(shutil.rmtree, directory, True)
        for name, content in dict(files).items():
            path = os.path.join(directory, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content)
        for d, names, more in os.walk(directory):
            for name in [d] + [os.path.join(d, n) for n in names + more]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        return directory

    def run_first_start(self, settings, line, directory):
        """The unit's ExecStartPre, as the unit runs it in its working directory."""
        result = run(line + shlex.split(settings["ExecStartPre"][0]), cwd=directory, stdin=subprocess.DEVNULL)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_first_start_copies_the_example_settings_only_when_there_are_none(self):
        settings = self.unit()
        line, nobody = self.setpriv(settings)
        with open(self.installed("share/tarnwick/TARNWICK.INI")) as f:
            example = f.read()
        for present, wanted in (({}, {"TARNWICK.INI": example}),
                                ({"Tarnwick.Ini": "porthttp 8080\n"}, {"Tarnwick.Ini": "porthttp 8080\n"})):
            with self.subTest(present=list(present)):
                directory = self.working_directory(nobody, present)
                self.run_first_start(settings, line, directory)
                found = {}
                for name in os.listdir(directory):
                    with open(os.path.join(directory, name)) as f:
                        found[name] = f.read()
                self.assertEqual(found, wanted)

    def start_service(self, line, settings, directory):
        handle, output = tempfile.mkstemp(prefix="tarnwick-service-out-")
        self.addCleanup(os.unlink, output)
        with os.fdopen(handle, "wb") as out:
            process = subprocess.Popen(line + shlex.split(settings["ExecStart"][0]), cwd=directory,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait(5)))

        def text():
            with open(output, "rb") as f:
                return f.read().decode("utf-8", "replace")
        return process, text

    def service_directory(self, line, settings, nobody):
        """A working directory after the first start, with the example settings moved to free ports."""
        http_port, ftp_port, data_port, _ = low_ports(4)
        directory = self.working_directory(nobody, {"htdocs/INDEX.HTM": "<p>served by the unit</p>\n",
                                                    "pub/FILE.TXT": "a file over FTP\n",
                                                    "ftpusers.ini": "test,secret,r,pub\n"})
        self.run_first_start(settings, line, directory)
        with open(os.path.join(directory, "TARNWICK.INI"), "a") as f:
            f.write(f"porthttp {http_port}\nportftp {ftp_port}\nportdata {data_port}\nmaxftp 2\nmaxhttp 2\n")
        return directory, http_port, ftp_port

    def test_exec_start_serves_http_and_ftp_below_1024(self):
        settings = self.unit()
        line, nobody = self.setpriv(settings)
        directory, http_port, ftp_port = self.service_directory(line, settings, nobody)
        process, output = self.start_service(line, settings, directory)
        deadline = time.time() + 10
        while "Server is listening for FTP connections" not in output() and process.poll() is None:
            self.assertLess(time.time(), deadline, output())
            time.sleep(0.05)
        self.assertIsNone(process.poll(), output())

        connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
        connection.request("GET", "/")
        response = connection.getresponse()
        self.assertEqual((response.status, response.read()), (200, b"<p>served by the unit</p>\n"))
        connection.close()

        ftp = ftplib.FTP(timeout=10)
        ftp.connect("127.0.0.1", ftp_port)
        ftp.login("test", "secret")
        listing = []
        ftp.retrlines("LIST", listing.append)
        self.assertTrue(any(entry.endswith(" FILE.TXT") for entry in listing), listing)
        received = []
        ftp.retrbinary("RETR FILE.TXT", received.append)
        self.assertEqual(b"".join(received), b"a file over FTP\n")
        ftp.quit()

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(10), 0, output())
        # Without a terminal every message is a plain line, as the journal takes them.
        self.assertIn(f"Server is listening for HTTP connections on port {http_port}.", output().splitlines())
        self.assertNotIn("\x1b", output())

    def test_exec_start_without_the_capability_cannot_bind(self):
        settings = self.unit()
        line, nobody = self.setpriv(settings)
        directory, http_port, _ = self.service_directory(line, settings, nobody)
        line, _ = self.setpriv(settings, capabilities=False)
        process, output = self.start_service(line, settings, directory)
        self.assertEqual(process.wait(10), 1, output())
        self.assertIn(f"tarnwick: port {http_port}: permission denied", output())


class DebianPackage(unittest.TestCase):
    """cpack -G DEB on the build, its contents, and its tarnwick run from an unpacked root."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnwick-deb-")
        cls.deb = None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def package(self):
        ensure_program(self, "dpkg-deb", "dpkg")
        ensure_program(self, "dpkg-shlibdeps", "dpkg-dev")
        if DebianPackage.deb is None:
            # Built outside the build directory, so nothing is left there.
            result = run(["cpack", "-G", "DEB", "-B", self.work, "--config",
                          os.path.join(BUILD_DIR, "CPackConfig.cmake")])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            debs = [name for name in os.listdir(self.work) if name.endswith(".deb")]
            self.assertEqual(len(debs), 1, debs)
            DebianPackage.deb = os.path.join(self.work, debs[0])
        return DebianPackage.deb

    def field(self, name):
        return run(["dpkg-deb", "-f", self.package(), name]).stdout.strip()

    def test_holds_the_install_under_usr(self):
        listing = run(["dpkg-deb", "-c", self.package()]).stdout
        paths = {line.split()[-1] for line in listing.splitlines()}
        for path in ("./usr/bin/tarnwick", "./usr/bin/dirlist", "./usr/share/man/man1/tarnwick.1",
                     "./usr/share/tarnwick/TARNWICK.INI", "./usr/share/tarnwick/demo/htdocs/INDEX.HTM",
                     "./usr/share/tarnwick/demo/ftpusers.ini",
                     *(f"./usr/{UNIT_DIR}/{unit}" for unit in UNITS)):
            with self.subTest(path):
                self.assertIn(path, paths)
        owners = {line.split()[1] for line in listing.splitlines()}
        self.assertEqual(owners, {"root/root"})

    def test_depends_on_runtime_libraries_only(self):
        depends = [entry.split()[0] for entry in self.field("Depends").split(", ")]
        self.assertIn("libc6", depends)
        for package in depends:
            with self.subTest(package):
                self.assertRegex(package, r"^lib[a-z0-9+.-]+$")
                self.assertFalse(package.endswith("-dev"))

    def test_runs_from_an_unpacked_root(self):
        root = os.path.join(self.work, "root")
        shutil.rmtree(root, ignore_errors=True)
        result = run(["dpkg", "-x", self.package(), root])
        self.assertEqual(result.returncode, 0, result.stderr)
        version = run([os.path.join(root, "usr/bin/tarnwick"), "--version"])
        self.assertEqual(version.returncode, 0)
        match = re.fullmatch(r"TARNWICK v(\d+\.\d+) RC(\d+) \(built \d\d-\d\d-\d{4}\)\n", version.stdout)
        self.assertIsNotNone(match, version.stdout)
        # The package's version is the program's: v1.1 RC1 is 1.1~rc1.
        self.assertEqual(self.field("Version"), f"{match[1]}~rc{match[2]}")
        settings = unit_settings(os.path.join(root, f"usr/{UNIT_DIR}/tarnwick.service"))
        self.assertEqual(settings["ExecStart"], ["/usr/bin/tarnwick /FAST"])


if __name__ == "__main__":
    unittest.main()
