"""The words that ask the tool about itself: --help, -h, /? (Windows) and --version alone answer
on the console and exit 0 without reading or touching anything; among other words they are part
of the parameter file name as every word is."""

import os
import re
import unittest

from harness import (
    CLOSING,
    FAULTY,
    LINE_END,
    ON_WINDOWS,
    PARAM,
    E2ETestCase,
    console_bytes,
    default_tree,
    parents_of,
    read_tree,
    skip_on_windows,
)
from test_key_wait import PtyRun

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
HELP_WORDS = ["--help", "-h", *(["/?"] if ON_WINDOWS else [])]
USAGE_FIRST_LINE = "Användning: finvsort [parameterfil]"

# A parameter file that the program, once it reads it, reports at once.
TELLTALE = b"ShowInfo=JA\n"
TELLTALE_REPORT = [FAULTY + "ShowInfo"]


def read_repo_file(relative):
    with open(os.path.join(REPO, *relative.split("/")), "rb") as handle:
        return handle.read()


def project_version():
    """The version that CMake's project() gives the build."""
    found = re.search(rb"project\(finvsort VERSION (\d+\.\d+\.\d+)", read_repo_file("CMakeLists.txt"))
    assert found, "CMakeLists.txt names no project version"
    return found.group(1).decode()


def documented_exit_codes():
    """The codes of the README's exit status table."""
    section = read_repo_file("README.md").decode("utf-8").split("## Exit status", 1)[1]
    section = section.split("\n## ", 1)[0]
    return [int(code) for code in re.findall(r"^\| (\d+) \|", section, re.MULTILINE)]


def example_batch():
    """The bundled example batch and its parameter file: a run would split it and make folders."""
    files = {PARAM: read_repo_file("examples/Param.txt")}
    batch = os.path.join(REPO, "examples", "batch")
    for relative, content in read_tree(batch).items():
        if isinstance(content, bytes):
            files[relative] = content
    return files


class HelpAndVersion(E2ETestCase):
    def answer(self, word, files):
        """Runs the word alone in a folder holding files; checks that nothing there changed."""
        workspace = self.new_workspace()
        workspace.write(files)
        before = read_tree(workspace.root)
        result = workspace.run(args=[word])
        self.assertEqual(result.status, 0, result.stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.tree, before)
        # Neither the closing line of a run nor a report of the parameter file.
        self.assertNotIn(CLOSING.strip(), result.stdout)
        return result.stdout

    def test_each_word_alone_answers_and_touches_nothing(self):
        expected_version = b"finvsort " + project_version().encode() + LINE_END
        cases = [
            ("the example batch, which a run would split", example_batch()),
            ("a faulty parameter file, which a run would report", {PARAM: TELLTALE}),
        ]
        for word in [*HELP_WORDS, "--version"]:
            for why, files in cases:
                with self.subTest(word=word, files=why):
                    console = self.answer(word, files)
                    if word == "--version":
                        self.assertEqual(console, expected_version)
                    else:
                        self.assertTrue(
                            console.startswith(console_bytes(USAGE_FIRST_LINE) + LINE_END), console)

    def test_usage_text(self):
        usage = self.answer("--help", {})
        for word in HELP_WORDS:
            with self.subTest(word=word):
                self.assertEqual(self.answer(word, {}), usage)
        lines = usage.split(LINE_END)
        self.assertEqual(lines[-1], b"", "the text ends with a line end")
        for line in lines:
            # Every line ends in the console's line end, and no line is too wide for a console.
            self.assertNotIn(b"\n", line.replace(b"\r", b""))
            self.assertLessEqual(len(line), 80, line)
        # The Swedish letters come in code page 850, as in every other console line.
        text = usage.decode("cp850")
        self.assertNotIn("\ufffd", text)
        self.assertEqual(usage, text.encode("cp850"))
        for needed in ["Param.txt", "./--help", "Resultatkoder:", "finvsort(1)", "README"]:
            self.assertIn(needed, text)
        listed = [int(code) for code in re.findall(r"^ *(\d+)  ", text, re.MULTILINE)]
        # Every documented code, and the two codes of overlapping runs and failed removals.
        for code in sorted({*documented_exit_codes(), 10, 11}):
            self.assertIn(code, listed)

    def test_words_among_other_words_name_the_parameter_file(self):
        cases = [
            # (why, arguments, file that must be read)
            ("help word before another word", ["--help", "x"], "--help x"),
            ("version word after another word", ["x", "--version"], "x --version"),
            ("the help word twice", ["-h", "-h"], "-h -h"),
            ("an empty word after the version word", ["--version", ""], "--version"),
            ("the word in double quotes", ['"--help"'], "--help"),
            ("another letter case", ["--HELP"], "--HELP"),
            ("a path to a file called --help", ["./--help"], "--help"),
        ]
        for why, args, name in cases:
            with self.subTest(why=why):
                result = self.run_program(args=args, files={name: TELLTALE})
                self.assertRun(result, 3, TELLTALE_REPORT, {**parents_of(name), name: TELLTALE})

    @skip_on_windows("there /? asks for the usage text")
    def test_slash_question_mark_is_a_path_elsewhere(self):
        # "/?" names a parameter file that does not exist: a run with every default.
        result = self.run_program(args=["/?"], param=TELLTALE)
        self.assertRun(result, 0, [], default_tree({PARAM: TELLTALE}))


@skip_on_windows("the key would be read from the Windows console, which a pseudo-terminal is not")
class OnATerminal(unittest.TestCase):
    """On a terminal, where a run would wait for a key, the answers end at once."""

    def test_no_key_wait(self):
        for word in [*HELP_WORDS, "--version"]:
            with self.subTest(word=word):
                # No ShowInfo line: a run would wait for a key at the end.
                run = PtyRun(self, args=[word], param=b"SourceFolder = In\n")
                self.assertTrue(run.wait_for_exit(), "the program waited for a key")
                self.assertEqual(run.status, 0)
                self.assertNotIn(CLOSING.strip(), run.text())

    def test_letters_on_a_utf8_terminal(self):
        run = PtyRun(self, args=["--help"], env={"LC_ALL": "C.UTF-8"})
        self.assertTrue(run.wait_for_exit())
        self.assertTrue(run.text().startswith(USAGE_FIRST_LINE.encode() + b"\n"), run.output)


if __name__ == "__main__":
    unittest.main()
