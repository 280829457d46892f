"""The README's questions for the sqlite3 shell, taken from the README as they stand there and
asked of a real history: a batch with invoices, feedback and receipt messages, one invoice number
delivered twice, and the batch sent again, which the resend guard skips.
"""

import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import unittest

from batches import _invoice, make_batch
from harness import E2ETestCase
from test_history import ARCHIVE, GUARD_PARAM, HISTORY, SOURCE, tables, tree_key

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
EXAMPLE_PATH = "Fakturor\\Oy_F_retag_Ab_20261218.xml"
EXAMPLE_DIGEST = "<what sha256sum printed>"


def readme_queries():
    """The SQL of each `sqlite3 historik.db "..."` line of the README, in its order."""
    with open(README, encoding="utf-8") as readme:
        return re.findall(r'^    sqlite3 historik\.db "(.*)"$', readme.read(), re.MULTILINE)


def ask(test, root, sql):
    """The rows of sql on the history in root: through the sqlite3 shell where it is installed
    (as the README runs it), else through Python's sqlite3 module; each row a tuple of texts."""
    shell = shutil.which("sqlite3")
    if shell is not None:
        completed = subprocess.run([shell, HISTORY, sql], cwd=root, capture_output=True,
                                   timeout=60, check=False)
        test.assertEqual((completed.returncode, completed.stderr), (0, b""))
        return [tuple(line.split("|")) for line in completed.stdout.decode().splitlines()]
    connection = sqlite3.connect(os.path.join(root, HISTORY))
    try:
        return [tuple("" if value is None else str(value) for value in row)
                for row in connection.execute(sql)]
    finally:
        connection.close()


class ReadmeQueries(E2ETestCase):
    """Each README query answers what the README says it answers."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.queries = readme_queries()

    def setUp(self):
        self.assertEqual(len(self.queries), 4, "the README's history section has four queries")
        self.workspace = self.new_workspace()
        # 42 messages: invoices, a feedback and a receipt message among them.
        batch = make_batch(file_count=1, messages_per_file=42)
        # Invoice 5 once more with other rows: the same number and seller, other bytes.
        again = _invoice(5).replace(b"vecka 1<", b"vecka 9<") + b"\r\n"
        files = {SOURCE + "/bank_00.txt": batch.files["bank_00.txt"],
                 SOURCE + "/bank_01.txt": again}
        self.assertEqual(self.workspace.run(param=GUARD_PARAM, files=files).status, 0)
        # The first file sent again: every message skipped as delivered before.
        resent = {SOURCE + "/resent.txt": batch.files["bank_00.txt"]}
        self.assertEqual(self.workspace.run(files=resent).status, 0)
        self.rows = tables(self.workspace.root)
        self.assertEqual(len(self.rows["messages"]), 2 * 42 + 1)
        kinds = {row["kind"] for row in self.rows["messages"]}
        self.assertGreaterEqual(len(kinds), 3, kinds)

    def ask(self, index, replacements=()):
        sql = self.queries[index]
        for old, new in replacements:
            self.assertIn(old, sql)
            sql = sql.replace(old, new)
        return ask(self, self.workspace.root, sql)

    def written(self):
        return [row for row in self.rows["messages"] if row["outcome"] == "written"]

    def test_where_a_message_file_came_from(self):
        sources = {row["id"]: row for row in self.rows["sources"]}
        runs = {row["id"]: row for row in self.rows["runs"]}
        for row in self.written()[:3]:
            source = sources[row["source_id"]]
            self.assertEqual(self.ask(0, [(EXAMPLE_PATH, row["path"])]), [
                (source["path"], source["archive_path"] or "", str(row["position"]),
                 runs[row["run_id"]]["started"])])
            self.assertTrue(source["archive_path"].startswith(ARCHIVE.replace("/", "\\")))

    def test_the_file_of_a_digest_is_the_delivered_one_alone(self):
        for row in self.written()[:3]:
            with open(self.workspace.path(tree_key(row["path"])), "rb") as delivered:
                digest = hashlib.sha256(delivered.read()).hexdigest()
            # The re-sent copy has the same digest and no file: it is no answer.
            self.assertEqual(len([other for other in self.rows["messages"]
                                  if other["sha256"] == digest]), 2)
            self.assertEqual(self.ask(1, [(EXAMPLE_DIGEST, digest)]),
                             [(row["path"], row["recorded"])])

    def test_duplicate_invoices_are_the_invoice_delivered_twice(self):
        seller = next(row["seller"] for row in self.written() if row["invoice_number"] == "5")
        self.assertEqual(self.ask(2), [("5", seller, "2")])

    def test_the_skipped_resends_with_the_file_they_repeat(self):
        paths = {row["id"]: row["path"] for row in self.rows["messages"]}
        sources = {row["id"]: row["path"] for row in self.rows["sources"]}
        expected = [(row["recorded"], sources[row["source_id"]], str(row["position"]),
                     paths[row["repeats"]])
                    for row in self.rows["messages"] if row["outcome"] == "resent"]
        self.assertEqual(len(expected), 42)
        self.assertTrue(all(path for *_, path in expected))
        self.assertEqual(self.ask(3), expected)


if __name__ == "__main__":
    unittest.main()
