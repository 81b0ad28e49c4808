"""The status screen's repaint pace: a terminal is repainted at most about
30 times a second, and a screen held back by that pace is painted as soon as
the pace allows, even on an idle server that otherwise sleeps until the
clock's next second."""
import shutil
import time
import unittest

from harness import TarnwickServer
from test_core import FTP_SEPARATOR, HTTP_SEPARATOR, start_on_terminal

# Into a second when the keys go (the tick's repaint well behind), and how
# long after them the screen is looked at: far less than the rest of the
# second an idle server would otherwise sleep.
KEYS_AT = 0.15
LOOK_AFTER = 0.3


def sleep_until_fraction(fraction):
    now = time.time()
    wait = (fraction - (now % 1.0)) % 1.0
    time.sleep(wait if wait > 0.05 else wait + 1.0)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class RepaintPace(unittest.TestCase):
    def test_a_second_tab_right_after_the_first_shows_within_the_second(self):
        server = TarnwickServer()
        self.addCleanup(server.cleanup)
        tmux, exit_file, _ = start_on_terminal(self, server)
        rows = tmux.wait_for(lambda r: r[9] == HTTP_SEPARATOR)
        self.assertIsNotNone(rows, "no status screen:\n" + "\n".join(tmux.fail_screen))

        # The first Tab's FTP table is painted at once; the second Tab's
        # HTTP table follows within the repaint pace, so it is held back.
        for attempt in range(3):
            sleep_until_fraction(KEYS_AT)
            tmux.keys("Tab", "Tab")
            time.sleep(LOOK_AFTER)
            rows = tmux.screen()
            self.assertEqual(rows[9], HTTP_SEPARATOR, f"attempt {attempt}: the second Tab is not shown yet")

        # The keys were read: one more Tab shows the FTP table.
        tmux.keys("Tab")
        self.assertIsNotNone(tmux.wait_for(lambda r: r[9] == FTP_SEPARATOR, timeout=3), "\n".join(tmux.screen()))
        tmux.keys("Escape")


if __name__ == "__main__":
    unittest.main()
