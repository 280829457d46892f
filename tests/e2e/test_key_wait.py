"""The final wait for one key, on a pseudo-terminal that is the program's controlling terminal."""

import fcntl
import os
import select
import subprocess
import termios
import time
import unittest

from harness import CLOSING, PARAM, Workspace, program, skip_on_windows

STILL_RUNNING_AFTER = 0.5  # seconds the program must keep waiting without a key
DEADLINE = 10.0  # seconds allowed for any expected output or exit


class PtyRun:
    """The program started in a fresh working folder with a new pseudo-terminal as its
    controlling terminal and standard streams. The test keeps the terminal's own end open too,
    so that it can look for input the program left unread."""

    def __init__(self, test, args=(), param=None, files=None, env=None):
        workspace = Workspace(test)
        if param is not None:
            workspace.write({PARAM: param})
        if files:
            workspace.write(files)
        try:
            self.master, self.terminal = os.openpty()
        except OSError as error:
            test.skipTest(f"no pseudo-terminal can be made here: {error}")
        self.process = subprocess.Popen(
            [program(), *args],
            cwd=workspace.root,
            stdin=self.terminal,
            stdout=self.terminal,
            stderr=self.terminal,
            start_new_session=True,
            env=None if env is None else {**os.environ, **env},
            # Runs after the new session began: the pty becomes its controlling terminal.
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
        )
        test.addCleanup(self._finish)
        self.output = b""
        self.status = None

    def unread_input(self):
        """What the program left in the terminal's input queue after it ended."""
        attributes = termios.tcgetattr(self.terminal)
        attributes[3] &= ~termios.ICANON
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(self.terminal, termios.TCSANOW, attributes)
        try:
            return os.read(self.terminal, 4096)
        except BlockingIOError:
            return b""

    def _finish(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)
        os.close(self.terminal)

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:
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
        self.status = self.process.poll()
        return self.status is not None

    def wait_for_exit(self):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            self._read_some(0.05)
            if self.exited():
                # The terminal stays open on this side, so read what is left, not up to its end.
                while self._read_some(0.2):
                    pass
                return True
        return False

    def press(self, key):
        os.write(self.master, key)


@skip_on_windows("the key is read from the Windows console, which a pseudo-terminal is not")
class KeyWait(unittest.TestCase):
    maxDiff = None

    def test_waits_for_one_key_without_echo(self):
        cases = [
            # (why, parameter file, key)
            ("no ShowInfo line, a letter", None, b"k"),
            ("an arrow key's sequence is one key", None, b"\x1b[A"),
            ("ShowInfo yes", b"ShowInfo=yes\n", b"\n"),
            ("Ctrl+C ends the wait like any key", None, b"\x03"),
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
                # The terminal is back in the mode it had: echo and line editing on.
                local_modes = termios.tcgetattr(run.terminal)[3]
                self.assertTrue(local_modes & termios.ECHO and local_modes & termios.ICANON)
                # The whole key was taken: no part of it is left for the next program.
                self.assertEqual(run.unread_input(), b"")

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


@skip_on_windows("the console's own code page shows the letters there")
class TerminalLetters(unittest.TestCase):
    """On a terminal whose locale uses UTF-8 the Swedish letters of the messages are shown as
    UTF-8, and a name that is UTF-8 already is shown as it is."""

    maxDiff = None

    def run_on_terminal(self, locale, param, files=None):
        run = PtyRun(self, param=b"ShowInfo=NO\n" + param, files=files, env={"LC_ALL": locale})
        self.assertTrue(run.wait_for_exit())
        return run.text()

    def test_message_letters(self):
        param = b"FinvoiceFileName =\n"
        faulty = b"Parametern %sr felaktig eller saknas: FinvoiceFileName\n" + CLOSING
        self.assertEqual(self.run_on_terminal("C.UTF-8", param), faulty % b"\xc3\xa4")
        self.assertEqual(self.run_on_terminal("C", param), faulty % b"\x84")

    def test_utf8_name_is_shown_unchanged(self):
        folder = "\u00c4renden"  # A-umlaut: C3 84 in UTF-8, whose 0x84 is no letter of its own
        output = self.run_on_terminal(
            "C.UTF-8",
            b"SourceFolder = %s\nSourceArchiveFolder = %s\\Arkiv\n" % (folder.encode(), folder.encode()),
            files={folder + "/a.txt": b"no messages"},
        )
        self.assertTrue(output.startswith(b"Behandlas \xc3\x84renden\\a.txt\n"), output)


if __name__ == "__main__":
    unittest.main()
