"""The final wait for one key, on a pseudo-terminal that is the program's controlling terminal."""

import os
import pty
import select
import time
import unittest

from harness import CLOSING, PARAM, Workspace, program

STILL_RUNNING_AFTER = 0.5  # seconds the program must keep waiting without a key
DEADLINE = 10.0  # seconds allowed for any expected output or exit


class PtyRun:
    """The program started on a new pseudo-terminal in a fresh working folder."""

    def __init__(self, test, args=(), param=None):
        workspace = Workspace(test)
        if param is not None:
            workspace.write({PARAM: param})
        exe = program()
        try:
            self.pid, self.master = pty.fork()
        except OSError as error:
            test.skipTest(f"no pseudo-terminal can be made here: {error}")
        if self.pid == 0:  # the child: the pty is its controlling terminal and standard streams
            try:
                os.chdir(workspace.root)
                os.execv(exe, [exe, *args])
            finally:
                os._exit(127)
        test.addCleanup(self._finish)
        self.output = b""
        self.status = None

    def _finish(self):
        if self.status is None:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.master)

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:  # EIO: the child closed the terminal
            data = b""
        self.output += data
        return bool(data)

    def text(self):
        """The output with the terminal's CR LF line ends turned back into LF."""
        return self.output.replace(b"\r\n", b"\n")

    def read_until_closing(self):
        end = time.monotonic() + DEADLINE
        while CLOSING not in self.text() and time.monotonic() < end:
            if not self._read_some(end - time.monotonic()) and self.exited():
                break
        return CLOSING in self.text()

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def wait_for_exit(self):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            self._read_some(0.05)
            if self.exited():
                while self._read_some(0.05):
                    pass
                return True
        return False

    def press(self, key):
        os.write(self.master, key)


class KeyWait(unittest.TestCase):
    maxDiff = None

    def test_waits_for_one_key_without_echo(self):
        cases = [
            # (why, parameter file, key)
            ("no ShowInfo line, a letter", None, b"k"),
            ("an arrow key's sequence is one key", None, b"\x1b[A"),
            ("ShowInfo yes", b"ShowInfo=yes\n", b"\n"),
        ]
        for why, param, key in cases:
            with self.subTest(why=why):
                run = PtyRun(self, param=param)
                self.assertTrue(run.read_until_closing(), run.output)
                time.sleep(STILL_RUNNING_AFTER)
                self.assertFalse(run.exited(), "the program did not wait for a key")
                run.press(key)
                self.assertTrue(run.wait_for_exit(), "the program did not end after one key")
                self.assertEqual(run.status, 0)
                # Nothing after the closing line: the key is not echoed.
                self.assertEqual(run.text(), CLOSING)

    def test_no_wait_when_switched_off(self):
        for value in (b"NO", b"no.", b"NOT"):
            with self.subTest(value=value):
                run = PtyRun(self, param=b"ShowInfo=" + value + b"\n")
                self.assertTrue(run.wait_for_exit(), "the program waited although ShowInfo=NO")
                self.assertEqual(run.status, 0)
                self.assertEqual(run.text(), CLOSING)

    def test_too_long_name_waits_since_the_switch_was_never_read(self):
        run = PtyRun(self, args=["x" * 261], param=b"ShowInfo=NO\n")
        self.assertTrue(run.read_until_closing(), run.output)
        time.sleep(STILL_RUNNING_AFTER)
        self.assertFalse(run.exited(), "the program did not wait for a key")
        run.press(b" ")
        self.assertTrue(run.wait_for_exit())
        self.assertEqual(run.status, 1)
        self.assertTrue(run.text().startswith(b"Namnet p"), run.output)
        self.assertTrue(run.text().endswith(CLOSING), run.output)


if __name__ == "__main__":
    unittest.main()
