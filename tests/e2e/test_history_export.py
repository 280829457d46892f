"""finvsort --history made safe to open: a cell that a spreadsheet program would take for a
formula keeps an apostrophe in front, control bytes show as '?', and an account that may only read
the history (and not write its folder) can export it, also while a run writes it.
"""

import csv
import io
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

from batches import make_batch
from harness import (
    INDENT,
    LINE_END,
    ON_WINDOWS,
    RUN_TIMEOUT,
    E2ETestCase,
    command,
    program,
    read_tree,
)
from processes import AS_NOBODY, start, wait_for
from test_history import CSV_COLUMNS, HISTORY, HISTORY_PARAM, NO_HISTORY_YET, SOURCE

BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def invoice(seller, number, date, total):
    """One invoice whose four values are the bytes given."""
    return (b'<?xml version="1.0" encoding="ISO-8859-15"?>\r\n<Finvoice><SellerPartyDetails>'
            b"<SellerOrganisationName>" + seller + b"</SellerOrganisationName>"
            b"</SellerPartyDetails><InvoiceDetails><InvoiceNumber>" + number + b"</InvoiceNumber>"
            b"<InvoiceDate>" + date + b"</InvoiceDate><InvoiceTotalVatIncludedAmount>" + total
            + b"</InvoiceTotalVatIncludedAmount></InvoiceDetails></Finvoice>\r\n")


def csv_rows(stdout):
    """The export's rows below its header, each a list of cells."""
    if not stdout.startswith(BYTE_ORDER_MARK):
        raise AssertionError(f"no byte order mark: {stdout[:40]!r}")
    rows = list(csv.reader(io.StringIO(stdout[3:].decode("utf-8"), newline=""), delimiter=";"))
    if rows[0] != CSV_COLUMNS:
        raise AssertionError(f"header {rows[0]}")
    return rows[1:]


def reader_prefix(test):
    """The words that run a program as nobody, or a skip with the reason."""
    if ON_WINDOWS:
        test.skipTest("Windows build: no other account and no POSIX permissions under wine")
    if os.geteuid() != 0:
        test.skipTest("not root: cannot run the export as another account")
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        test.skipTest("setpriv is missing: cannot run the export as another account")
    return (setpriv, *AS_NOBODY[1:])


def reader_program(test):
    """A copy of the program where nobody can run it (the build folder may be closed to it)."""
    folder = tempfile.mkdtemp(prefix="finvsort-exe-")
    test.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    exe = os.path.join(folder, "finvsort")
    shutil.copy2(program(), exe)
    os.chmod(exe, 0o755)
    return exe


def open_to_readers(workspace):
    """Every folder readable and searchable by all, writable by root alone; every file readable."""
    for folder, _, files in os.walk(workspace.root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)


def export(workspace, prefix=(), exe=None):
    """One export in the workspace: (status, stdout, stderr), the tree not read."""
    completed = subprocess.run([*prefix, *command(exe), "--history"], cwd=workspace.root,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               start_new_session=True, timeout=RUN_TIMEOUT)
    return completed.returncode, completed.stdout, completed.stderr


class SafeCells(E2ETestCase):
    """Values that a sender chooses reach the CSV as text that neither a spreadsheet program
    evaluates nor a terminal obeys."""

    maxDiff = None

    def test_formulas_get_an_apostrophe_and_control_bytes_show_as_question_marks(self):
        workspace = self.new_workspace()
        # (seller, invoice number, invoice date, total) as the messages hold them, and the cells
        # the export must give for them.
        cases = [
            ((b'=HYPERLINK("http://x";"y")', b"-5", b"@SUM(1)", b"-12,50"),
             ["'=HYPERLINK(\"http://x\";\"y\")", "'-5", "'@SUM(1)", "-12,50"]),
            ((b"+SUM(1;2)", b"=1+1", b"2026\x1b[2J1218", b"-7.25"),
             ["'+SUM(1;2)", "'=1+1", "2026?[2J1218", "-7.25"]),
            ((b"-Oy\x1b]0;titel\x07", b"@A1", b"\t=1", b"+3"),
             ["'-Oy?]0;titel?", "'@A1", "'?=1", "'+3"]),
            # An invoice number always begins with the apostrophe; a real date is an ISO date.
            ((b"Oy \"Bolag\"\x7f Ab", b"100231", b"20261218", b"=1+1"),
             ['Oy "Bolag"? Ab', "'100231", "2026-12-18", "'=1+1"]),
            # An entity decoded into a formula's sign is neutralised as the sign itself is.
            ((b"&#61;1+1", b"&#x2D;5", b"20261318", b"&#43;3"),
             ["'=1+1", "'-5", "20261318", "'+3"]),
        ]
        files = {f"{SOURCE}/bank_{index}.txt": invoice(*values)
                 for index, (values, _) in enumerate(cases)}
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=files).status, 0)
        status, stdout, stderr = export(workspace)
        self.assertEqual((status, stderr), (0, b""))
        # No control byte anywhere but the CR LF that end the rows.
        self.assertIsNone(re.search(rb"[\x00-\x1f\x7f]", stdout.replace(b"\r\n", b"")))
        self.assertTrue(stdout.endswith(b"\r\n"))
        rows = csv_rows(stdout)
        self.assertEqual(sorted(row[10:] for row in rows), sorted(cells for _, cells in cases))
        for row in rows:
            self.assertEqual(len(row), len(CSV_COLUMNS))
            # The run, position and length stay numbers.
            self.assertTrue(all(re.fullmatch(r"\d+", cell) for cell in (row[1], row[3], row[4])))


class ReaderAccount(E2ETestCase):
    """An account with the right to read the history and its folder, and no right to write
    either, exports it."""

    maxDiff = None

    def test_a_reader_exports_a_history_closed_by_its_run(self):
        prefix = reader_prefix(self)
        exe = reader_program(self)
        workspace = self.new_workspace()
        batch = make_batch(file_count=2, messages_per_file=20)
        files = {SOURCE + "/" + name: data for name, data in batch.files.items()}
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=files).status, 0)
        open_to_readers(workspace)
        before = read_tree(workspace.root)
        status, stdout, stderr = export(workspace, prefix, exe)
        self.assertEqual((status, stderr), (0, b""), stdout)
        self.assertEqual(len(csv_rows(stdout)), batch.message_count)
        # Not a byte of any file changed, the history's journal and index included.
        self.assertEqual(read_tree(workspace.root), before)
        # The same export as the owner's.
        self.assertEqual(export(workspace), (0, stdout, b""))
        self.assertEqual(read_tree(workspace.root), before)

    def test_a_reader_is_told_when_there_is_no_history_yet(self):
        prefix = reader_prefix(self)
        exe = reader_program(self)
        workspace = self.new_workspace()
        workspace.write({"Param.txt": HISTORY_PARAM})
        open_to_readers(workspace)
        # The report goes to the standard error: the standard output holds data alone.
        self.assertEqual(export(workspace, prefix, exe), (
            3, b"", b"".join(line.encode("cp850") + LINE_END
                             for line in [NO_HISTORY_YET, INDENT + HISTORY])))
        self.assertEqual(read_tree(workspace.root), {"Param.txt": HISTORY_PARAM})

    def test_a_reader_exports_while_a_run_writes(self):
        # The history closed by a first run, then a long second run: every export before and
        # beside it holds each row that was committed when it began (the write-ahead journal is
        # read, not only the database file), and each row it holds is the row the history keeps.
        prefix = reader_prefix(self)
        exe = reader_program(self)
        workspace = self.new_workspace()
        first = make_batch(file_count=1, messages_per_file=10, name="first_%02d.txt")
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files={
            SOURCE + "/" + name: data for name, data in first.files.items()}).status, 0)
        batch = make_batch(file_count=6, messages_per_file=1500)
        workspace.write({SOURCE + "/" + name: data for name, data in batch.files.items()})
        open_to_readers(workspace)
        history = workspace.path(HISTORY)
        status, stdout, stderr = export(workspace, prefix, exe)
        self.assertEqual((status, stderr), (0, b""), stdout)
        exports = [(first.message_count, status, stdout, stderr, False)]
        with open(os.devnull, "wb") as console:
            process = start(workspace, stdout=console)
            try:
                while process.poll() is None:
                    connection = sqlite3.connect(f"file:{history}?mode=ro", uri=True, timeout=30)
                    try:
                        committed = connection.execute("SELECT count(*) FROM messages").fetchone()[0]
                    finally:
                        connection.close()
                    status, stdout, stderr = export(workspace, prefix, exe)
                    exports.append((committed, status, stdout, stderr, process.poll() is None))
                    time.sleep(0.01)
            finally:
                self.assertEqual(wait_for(process), 0)
        during = [entry for entry in exports if entry[4]]
        self.assertGreater(len(during), 0, "no export ended while the run wrote")
        status, stdout, stderr = export(workspace, prefix, exe)
        self.assertEqual((status, stderr), (0, b""))
        final = csv_rows(stdout)
        self.assertEqual(len(final), first.message_count + batch.message_count)
        kept = {tuple(row) for row in final}
        for committed, status, stdout, stderr, _ in exports:
            self.assertEqual((status, stderr), (0, b""), stdout[-500:])
            rows = csv_rows(stdout)
            self.assertGreaterEqual(len(rows), committed)
            self.assertEqual([row for row in rows if tuple(row) not in kept], [])
        # At least one export saw the run part way, with rows beyond the first run's.
        self.assertTrue(any(first.message_count < len(csv_rows(entry[2])) < len(final)
                            for entry in during), [len(csv_rows(entry[2])) for entry in exports])


if __name__ == "__main__":
    unittest.main()
