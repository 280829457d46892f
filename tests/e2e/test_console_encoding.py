"""ConsoleEncoding = UTF-8 or CP850 sets the console's bytes for every receiver, a file, a pipe, a
terminal or a service's journal; without the key the console is what it always was. The run log
stays ISO-8859-1 whatever the console gets."""

import os
import unittest

from harness import (
    CLOSING,
    FAULTY,
    LINE_END,
    ON_WINDOWS,
    PARAM,
    TOO_MANY,
    E2ETestCase,
    Workspace,
    folders,
    log_lines,
    skip_on_windows,
)
from test_key_wait import PtyRun

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))

# A line with a Swedish letter, reported at once: the value of SkipResentMessages is no YES or NO.
# No key wait follows it, also on a terminal.
A_UMLAUT_LINE = FAULTY + "SkipResentMessages"
FAULTY_LINES = b"ShowInfo = NO\nSkipResentMessages = JA\n"


def closing_after(line_bytes):
    return line_bytes + LINE_END + CLOSING


class ConsoleBytes(E2ETestCase):
    def test_each_encoding_of_a_line_with_a_umlaut(self):
        cases = [
            # (why, ConsoleEncoding line, the console's bytes of the line)
            ("no key: code page 850, as always", b"", A_UMLAUT_LINE.encode("cp850")),
            ("UTF-8", b"ConsoleEncoding = UTF-8\n", A_UMLAUT_LINE.encode("utf-8")),
            ("utf-8 in small letters", b"consoleencoding=utf-8\n", A_UMLAUT_LINE.encode("utf-8")),
            ("CP850", b"ConsoleEncoding = CP850\n", A_UMLAUT_LINE.encode("cp850")),
            ("cp850 with blanks and a tab", b" ConsoleEncoding\t= cp850 \n",
             A_UMLAUT_LINE.encode("cp850")),
        ]
        for why, key_line, expected in cases:
            with self.subTest(why=why):
                param = key_line + FAULTY_LINES
                result = self.run_program(param=param)
                self.assertEqual(result.status, 3, result.stdout)
                self.assertEqual(result.stdout, closing_after(expected))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.tree, {PARAM: param})

    def test_run_log_stays_iso_8859_1(self):
        for value in [b"UTF-8", b"CP850"]:
            with self.subTest(value=value):
                param = b"ConsoleEncoding = " + value + b"\nFinvoiceFolder = Fakturor\n"
                param += FAULTY_LINES
                workspace = Workspace(self)
                workspace.write(folders("Fakturor"))
                result = workspace.run(param=param)
                self.assertEqual(result.status, 3, result.stdout)
                self.assertEqual(result.log, log_lines([A_UMLAUT_LINE]))

    def test_a_whole_run_differs_only_in_the_letters(self):
        # The example batch, once as always and once with UTF-8: the same files, the same run
        # log, and a console whose code page 850 bytes became UTF-8.
        files = {}
        batch = os.path.join(EXAMPLES, "batch")
        for folder, _, names in os.walk(batch):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as handle:
                    files[os.path.relpath(path, batch).replace(os.sep, "/")] = handle.read()
        # A source file with a byte 0, whose report holds a Swedish letter.
        files["Inkommet material/noll.txt"] = files["Inkommet material/feedback_20261221.xml"] + b"\0"
        with open(os.path.join(EXAMPLES, "Param.txt"), "rb") as handle:
            param = handle.read()
        plain = Workspace(self).run(param=param, files=files)
        utf8_param = b"ConsoleEncoding = UTF-8\r\n" + param
        utf8 = Workspace(self).run(param=utf8_param, files=files)
        self.assertEqual(plain.status, 8, plain.stdout)
        self.assertEqual(utf8.status, 8, utf8.stdout)
        self.assertIn("Sourcefilen är felaktig".encode("cp850"), plain.stdout)
        self.assertEqual(utf8.stdout, plain.stdout.decode("cp850").encode("utf-8"))
        self.assertEqual(utf8.log, plain.log)
        self.assertEqual({**utf8.tree, PARAM: param}, plain.tree)

    def test_a_wrong_value_is_a_faulty_parameter(self):
        cases = [
            ("another encoding", b"ConsoleEncoding = latin1\n"),
            ("UTF8 without its hyphen", b"ConsoleEncoding = UTF8\n"),
            ("one character more", b"ConsoleEncoding = UTF-8x\n"),
            ("empty", b"ConsoleEncoding =\n"),
        ]
        for why, param in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertRun(result, 3, [FAULTY + "ConsoleEncoding"], {PARAM: param})

    def test_given_twice(self):
        param = b"ShowInfo = NO\nConsoleEncoding = UTF-8\nConsoleEncoding = CP850\n"
        result = self.run_program(param=param)
        self.assertEqual(result.status, 3)
        # The second line is reported in the form the first one set.
        self.assertEqual(result.stdout,
                         closing_after((TOO_MANY + "ConsoleEncoding").encode("utf-8")))


@skip_on_windows("the console of the Windows build is no pseudo-terminal")
class OnAUtf8Terminal(unittest.TestCase):
    """A terminal whose locale uses UTF-8 shows the letters as UTF-8 without the key; the key
    sets the bytes on a terminal too."""

    def run_on_terminal(self, key_line):
        run = PtyRun(self, param=key_line + FAULTY_LINES, env={"LC_ALL": "C.UTF-8"})
        self.assertTrue(run.wait_for_exit(), "the program did not end")
        self.assertEqual(run.status, 3)
        return run.text()

    def test_each_setting(self):
        cases = [
            ("no key: UTF-8 as the locale says", b"", A_UMLAUT_LINE.encode("utf-8")),
            ("UTF-8", b"ConsoleEncoding = UTF-8\n", A_UMLAUT_LINE.encode("utf-8")),
            ("CP850 even here", b"ConsoleEncoding = CP850\n", A_UMLAUT_LINE.encode("cp850")),
        ]
        for why, key_line, expected in cases:
            with self.subTest(why=why):
                self.assertTrue(self.run_on_terminal(key_line).startswith(expected + b"\n"))


if __name__ == "__main__":
    unittest.main()
