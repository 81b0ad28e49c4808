"""A real browser renders a page of the demo site served by tarnwick."""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

DEMO = os.path.join(harness.SOURCE_DIR, "demo")


def find_chromium():
    """The browser's path and None, or None and why it is missing (scripts/test installs it)."""
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name), None
    return None, "chromium is not installed (scripts/test installs the Debian package chromium)"


def site():
    """A copy of the demo site, or a small site of our own where there is none."""
    directory = tempfile.mkdtemp(prefix="tarnwick-browser-")
    if os.path.isdir(os.path.join(DEMO, "htdocs")):
        shutil.copytree(DEMO, directory, dirs_exist_ok=True)
        return directory, "TARNWICK demo", "STYLE.CSS"
    os.makedirs(os.path.join(directory, "htdocs"))
    with open(os.path.join(directory, "htdocs", "INDEX.HTM"), "w") as f:
        f.write('<!DOCTYPE html><html><head><title>TARNWICK demo</title>'
                '<link rel="stylesheet" href="STYLE.CSS"></head><body><h1>It works</h1></body></html>')
    with open(os.path.join(directory, "htdocs", "STYLE.CSS"), "w") as f:
        f.write("h1 { color: teal }")
    with open(os.path.join(directory, "MIMES.INI"), "w") as f:
        f.write("HTM,text/html\r\nCSS,text/css\r\n")
    return directory, "TARNWICK demo", "STYLE.CSS"


def browser_flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


# A page whose stylesheet and script name files with blanks, which the
# browser asks for with %20 in the path.
BLANKS_PAGE = (b'<!DOCTYPE html><html><head><title>blanks</title><link rel="stylesheet" href="my style.css">'
               b'</head><body><p id="notes">?</p><script>var x = new XMLHttpRequest();'
               b'x.open("GET", "my notes.txt", false); x.send();'
               b'document.getElementById("notes").textContent = x.status + " " + x.responseText;'
               b'</script></body></html>')


class HttpBrowserTest(unittest.TestCase):

    def test_headless_chromium_renders_the_demo_page(self):
        chromium, reason = find_chromium()
        if chromium is None:
            self.skipTest(reason)
        directory, title, stylesheet = site()
        profile = tempfile.mkdtemp(prefix="tarnwick-chromium-")
        server = harness.TarnwickServer(directory=directory)
        try:
            server.start()
            url = f"http://127.0.0.1:{server.http_port}/"
            flags = browser_flags(profile)
            dom = subprocess.run([chromium, *flags, "--dump-dom", url], capture_output=True, timeout=120)
            self.assertIn(f"<title>{title}</title>".encode(), dom.stdout, dom.stderr[-2000:])
            self.assertIn(b"<h1>", dom.stdout)
            picture = os.path.join(profile, "page.png")
            shot = subprocess.run([chromium, *flags, "--window-size=1024,700", f"--screenshot={picture}", url],
                                  capture_output=True, timeout=120)
            self.assertTrue(os.path.exists(picture), shot.stderr[-2000:])
            with open(picture, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            if os.environ.get("TARNWICK_KEEP_SCREENSHOT"):
                shutil.copy(picture, os.environ["TARNWICK_KEEP_SCREENSHOT"])
            # The page's stylesheet was fetched through the server too.
            self.assertIn(f"GET htdocs\\{stylesheet}", server.output())
        finally:
            server.cleanup()
            shutil.rmtree(profile, ignore_errors=True)

    def test_headless_chromium_fetches_names_with_blanks(self):
        chromium, reason = find_chromium()
        if chromium is None:
            self.skipTest(reason)
        profile = tempfile.mkdtemp(prefix="tarnwick-chromium-")
        server = harness.TarnwickServer(files={"htdocs/INDEX.HTM": BLANKS_PAGE, "htdocs/my notes.txt": b"my notes",
                                               "htdocs/my style.css": b"p { color: teal }"},
                                        mimes=["HTM,text/html", "TXT,text/plain", "CSS,text/css"])
        try:
            server.start()
            url = f"http://127.0.0.1:{server.http_port}/"
            dom = subprocess.run([chromium, *browser_flags(profile), "--dump-dom", url], capture_output=True,
                                 timeout=120)
            self.assertIn(b'<p id="notes">200 my notes</p>', dom.stdout, dom.stderr[-2000:])
            self.assertIn("GET htdocs\\MY STYLE.CSS (17 bytes)", server.output())
        finally:
            server.cleanup()
            shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
