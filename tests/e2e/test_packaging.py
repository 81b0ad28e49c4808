"""Installing: `cmake --install` into a temporary prefix lays out the
programs, the demo site, the example settings and the manual page."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

BUILD_DIR = os.path.abspath(harness.BINARY_DIR)
SOURCE_DIR = os.path.abspath(harness.SOURCE_DIR)
TOOL_TIMEOUT = 110  # each tool run well inside the two minutes a package test may take


def ensure_program(test, program, package):
    """Installs `package` from Debian when `program` is missing and we are root; skips otherwise."""
    if shutil.which(program):
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        test.skipTest(f"{program} is missing: install the Debian package {package}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=100"]  # another test may be installing at the same time
    subprocess.run(["apt-get", *lock, "update", "-qq"], env=env, capture_output=True, timeout=TOOL_TIMEOUT)
    result = subprocess.run(["apt-get", *lock, "install", "-y", "-qq", "--no-install-recommends", package],
                            env=env, capture_output=True, text=True, timeout=TOOL_TIMEOUT)
    if not shutil.which(program):
        test.skipTest(f"installing {package} for {program} failed: {result.stderr.strip()[-300:]}")


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=TOOL_TIMEOUT, **options)


def install_into(prefix):
    result = run(["cmake", "--install", BUILD_DIR, "--prefix", prefix])
    if result.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + result.stdout + result.stderr)
    # mkdtemp makes the prefix private to root; the service user must reach the programs.
    os.chmod(prefix, 0o755)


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
        for relative in ("share/tarnwick/TARNWICK.INI", "share/man/man1/tarnwick.1"):
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.installed(relative)), relative)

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


if __name__ == "__main__":
    unittest.main()
