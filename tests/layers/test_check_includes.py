#!/usr/bin/env python3
"""The include checker on small trees of its own: what it refuses and what it lets pass."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).with_name("check_includes.py")

TABLE = """# Map

## Layers

| Folder | Its job | May include |
|---|---|---|
| `core/` | words | nothing of the tool |
| `platform/` | the system | `core/` |
| `history/` | rows | `core/`, `platform/` |
| `split/` | splitting | `core/`, `platform/`, `history/` |
| `run/` | the run | `core/`, `platform/`, `history/`, `split/` |

## Next section
"""

GOOD_FILES = {
    "core/words.h": "#pragma once\n#include <cstdint>\n",
    "platform/files.cc": '#include <unistd.h>\n#include "core/words.h"\n',
    "history/store_rows.cc": '#include <sqlite3.h>\n#include "platform/files.cc"\n',
    "split/delivery/naming.cc": '#include "history/store_rows.cc"\n#include "split/scan.h"\n',
    "split/scan.h": "#pragma once\n#include <thread>\n",
    "main.cc": "",
    "run/command_words.cc": '#include "usage_lines.inc"\n',
}


class CheckIncludesTest(unittest.TestCase):
    def run_checker(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            base = pathlib.Path(root)
            (base / "docs").mkdir()
            (base / "docs" / "ARCHITECTURE.md").write_text(table, encoding="utf-8")
            for name, text in files.items():
                path = base / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECKER), root], capture_output=True,
                                  text=True, check=False)
            return done.returncode, done.stdout

    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = self.run_checker(GOOD_FILES)
        self.assertEqual(0, code, out)
        self.assertIn("0 faults", out)

    def test_each_broken_rule_is_named(self):
        cases = [
            ("core/words.h", '#include "platform/files.cc"\n', 'core/ may not include "platform/'),
            ("history/facts.h", '#include "split/scan.h"\n', 'history/ may not include "split/'),
            ("split/scan.cc", "#include <unistd.h>\n", "<unistd.h> outside platform/"),
            ("history/history.cc", "#include <sqlite3.h>\n", "<sqlite3.h> outside platform/"),
            ("split/scan.cc", '#include "scan.h"\n', '"scan.h" is not a file of src/'),
            ("main.cc", '#include "split/scan.h"\n', "main.cc includes"),
            ("run/driver.cc", '#include "usage_lines.inc"\n', '"usage_lines.inc" is not a file'),
            ("tools/driver.cc", "", "src/tools/ has no row"),
            ("split/long.cc", "//\n" * 401, "split/long.cc: 401 lines"),
        ]
        for name, text, fault in cases:
            with self.subTest(fault):
                files = dict(GOOD_FILES)
                files[name] = text
                code, out = self.run_checker(files)
                self.assertEqual(1, code, out)
                self.assertIn(fault, out)

    def test_a_row_that_names_a_folder_below_it_is_refused(self):
        table = TABLE.replace("| `core/` | words | nothing of the tool |",
                              "| `core/` | words | `platform/` |")
        code, out = self.run_checker(GOOD_FILES, table)
        self.assertEqual(1, code, out)
        self.assertIn("core/ may include platform/, which is not above it", out)


if __name__ == "__main__":
    unittest.main()
