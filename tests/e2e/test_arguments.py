"""An argument the program does not know ends it with exit status 2 and the
usage on standard error, before it makes a file or opens a port."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import TARNWICK


class UnknownArguments(unittest.TestCase):
    def test_an_unknown_argument_in_an_empty_directory_exits_2_and_makes_nothing(self):
        for arguments in (["-v"], ["/FAST", "--port=80"], ["serve"]):
            with self.subTest(arguments=arguments):
                directory = tempfile.mkdtemp(prefix="tarnwick-e2e-args-")
                self.addCleanup(shutil.rmtree, directory, True)
                run = subprocess.run([TARNWICK] + arguments, cwd=directory, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=10)
                self.assertEqual(run.returncode, 2, run)
                self.assertEqual(run.stdout, b"")
                self.assertIn(f'tarnwick: unknown argument "{arguments[-1]}"\n'.encode(), run.stderr)
                self.assertIn(b"Usage: tarnwick [/FAST] [/LOG] [/DEBUG]", run.stderr)
                self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    unittest.main()
