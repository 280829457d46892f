"""The usage text of --help and the man page come from one source, man/usage.txt: --help prints
its lines, and the page built beside the program holds every option of --help, every exit code
and every key the parameter file reader knows, as do the example parameter files."""

import os
import re
import unittest

from harness import LINE_END, E2ETestCase, Workspace, program

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def repo_text(relative):
    with open(os.path.join(REPO, *relative.split("/")), encoding="utf-8") as handle:
        return handle.read()


def usage_records():
    """The records of man/usage.txt as (kind, first field, second field)."""
    records = []
    for line in repo_text("man/usage.txt").split("\n"):
        if not line or line.startswith("#") or line[0] in " \t":
            continue
        kind, _, rest = line.partition(" |")
        first, _, second = rest.removeprefix(" ").partition(" | ")
        records.append((kind, first, second))
    return records


def usage_from_source():
    """The usage text as the source says it, in the console's code page 850."""
    lines = []
    for kind, first, second in usage_records():
        if kind == "line":
            lines.append(first)
        elif kind == "option":
            lines.append(f"  {first:<14}  {second}")
        elif kind == "code":
            lines.append(f"{first:>4}  {second}")
    return b"".join(line.encode("cp850") + LINE_END for line in lines)


def parameter_keys():
    """The keys of the parameter file reader's table, in its order."""
    source = repo_text("src/config/parameter_file.cc")
    table = source.split("constexpr KeyRule kKeyRules[] = {", 1)[1].split("};", 1)[0]
    return re.findall(r'^\s*\{"([^"]+)",', table, re.MULTILINE)


def roff(word):
    return word.replace("-", "\\-")


class OneSource(E2ETestCase):
    def setUp(self):
        page = os.path.join(os.path.dirname(program()), "finvsort.1")
        if not os.path.isfile(page):
            self.skipTest(f"no man page was built beside the program ({page})")
        with open(page, encoding="utf-8") as handle:
            self.page = handle.read()

    def section(self, name):
        return self.page.split(f".SH {name}\n", 1)[1].split("\n.SH ", 1)[0]

    def help_text(self):
        result = Workspace(self).run(args=["--help"])
        self.assertEqual(result.status, 0)
        return result.stdout

    def test_help_prints_the_lines_of_the_source(self):
        self.assertEqual(self.help_text(), usage_from_source())

    def test_every_option_of_help_is_in_the_page(self):
        text = self.help_text().decode("cp850").replace("\r", "")
        options = text.split("Flaggor", 1)[1].split("\n\n", 1)[0].split("\n")[1:]
        words = [word for line in options for word in re.findall(r"(?<!\S)(-[-\w]+)", line)]
        self.assertGreaterEqual(len(words), 4, options)
        for expected in ["--help", "-h", "--version", "--history"]:
            self.assertIn(expected, words)
        section = self.section("OPTIONS")
        for word in words:
            with self.subTest(word=word):
                # (An option that takes a value is followed by it.)
                self.assertRegex(section, rf"(?m)^\.B \".*{re.escape(roff(word))}(,|\"| )")

    def test_every_exit_code_of_help_is_in_the_page(self):
        text = self.help_text().decode("cp850")
        codes = re.findall(r"(?m)^ *(\d+)  ", text)
        self.assertIn("12", codes)
        section = self.section("EXIT STATUS")
        for code in codes:
            with self.subTest(code=code):
                self.assertIn(f".TP\n.B {code}\n", section)

    def test_every_key_is_in_the_page_and_the_example_parameter_files(self):
        keys = parameter_keys()
        self.assertIn("ConsoleEncoding", keys)
        section = self.section("PARAMETER FILE")
        examples = {name: repo_text(name).lower()
                    for name in ["examples/Param.txt", "docs/scheduled/Param.txt"]}
        for key in keys:
            with self.subTest(key=key):
                self.assertIn(f".TP\n.B {roff(key)}\n", section)
                for name, text in examples.items():
                    self.assertRegex(text, rf"(?m)^#? *{re.escape(key.lower())} *=", name)

    def test_the_page_is_filled_in(self):
        self.assertNotRegex(self.page, r"@[A-Z_]+@")
        self.assertIn("finvsort 1.", self.page)


if __name__ == "__main__":
    unittest.main()
