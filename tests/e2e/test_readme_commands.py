"""The README's set-up and test commands are what CI runs: .ci/run runs the README's test command
as it stands, and the set-up line installs what the README's own examples use."""

import os
import re
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def read(relative):
    with open(os.path.join(REPO, *relative.split("/")), encoding="utf-8") as handle:
        return handle.read()


class ReadmeCommands(unittest.TestCase):
    def setUp(self):
        self.readme = read("README.md")
        setup = self.readme.split("## Set-up on a fresh machine", 1)[1].split("\n## ", 1)[0]
        self.install = re.search(r"(?m)^    apt-get update && apt-get install -y (.*)$", setup)
        self.test_command = re.search(r"(?m)^    (cmake -S \. -B build-test .*ctest .*)$", setup)

    def test_ci_runs_the_test_command_of_the_readme(self):
        self.assertIsNotNone(self.test_command)
        command = self.test_command.group(1)
        self.assertIn('-j"$(nproc)"', command.split("ctest", 1)[1], "the tests run side by side")
        self.assertIn("\n" + command + "\n", read(".ci/run"))

    def test_set_up_installs_what_the_examples_use(self):
        self.assertIsNotNone(self.install)
        packages = self.install.group(1).split()
        # The history's questions are asked in the sqlite3 shell, the packages checked by lintian,
        # the speed measured with GNU time.
        used = {"sqlite3 historik.db": "sqlite3", "lintian": "lintian", "GNU `time`": "time"}
        for example, package in used.items():
            with self.subTest(package=package):
                self.assertIn(example, self.readme)
                self.assertIn(package, packages)


if __name__ == "__main__":
    unittest.main()
