"""The delivery history in fixed memory: a run's peak memory with HistoryFile (and with the resend
guard) does not grow with the messages of its batch, and a run that finds the files a run before
left (files without messages) again adds nothing to the history for them.

The peak is measured in a fresh Python process that runs the program and reads its children's
peak resident size, so that only that run counts. A build under a sanitizer, whose memory is the
sanitizer's, and the Windows build under wine skip the measurement."""

import os
import sqlite3
import subprocess
import sys
import unittest

from batches import SOURCE
from harness import ON_WINDOWS, E2ETestCase, command, instrumented

HISTORY = "historik.db"
PARAM = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\nHistoryFile=" + HISTORY.encode() + b"\r\n"
GUARD_PARAM = PARAM + b"SkipResentMessages=YES\r\n"
# Messages in the one source of the measured batch: the history held several times the peak
# allowed below before it was held to fixed memory (84 MB with the history, 95 MB with the guard).
MESSAGES = 100_000
# The peak allowed, in KiB: the run without the history takes about 10 MB.
PEAK_KIB = 48 * 1024
# What the history keeps of a run's report at most: its first and last 512 KiB, a part more.
REPORT_BYTES = 1024 * 1024 + 256 * 1024
LEFT_FILES = 2000
# A run over the left files under wine takes longer than the harness's usual wait.
LEFT_RUN_TIMEOUT = 180

# Runs the program given as arguments in the current folder and prints its peak resident size.
PEAK_OF_RUN = (
    "import resource, subprocess, sys\n"
    "status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
    " stderr=subprocess.DEVNULL).returncode\n"
    "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
)


def tiny_invoices(count):
    """One source file of count small invoices from 997 sellers, each with its own number."""
    return b"".join(
        b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n<Finvoice Version="3.0">'
        b"<SellerPartyDetails><SellerOrganisationName>S%d</SellerOrganisationName>"
        b"</SellerPartyDetails><InvoiceDetails><InvoiceNumber>%d</InvoiceNumber>"
        b'<InvoiceDate Format="CCYYMMDD">20261221</InvoiceDate></InvoiceDetails></Finvoice>\r\n'
        % (number % 997, number)
        for number in range(count)
    )


def query(root, sql):
    with sqlite3.connect(os.path.join(root, HISTORY)) as db:
        return db.execute(sql).fetchall()


@unittest.skipIf(ON_WINDOWS, "the peak memory of a run under wine is wine's")
class PeakMemoryWithTheHistory(E2ETestCase):
    def setUp(self):
        program = command(None)[-1]
        if instrumented(program):
            self.skipTest("a build under a sanitizer: its memory is the sanitizer's")

    def peak_of_run(self, workspace):
        """Runs the program in workspace: its exit status and peak resident size (KiB)."""
        completed = subprocess.run(
            [sys.executable, "-c", PEAK_OF_RUN, *command(None)], cwd=workspace.root,
            stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
        status, peak = completed.stdout.split()
        return int(status), int(peak)

    def test_peak_memory_stays_fixed_for_a_large_source(self):
        batch = tiny_invoices(MESSAGES)
        for name, param in (("history", PARAM), ("guard", GUARD_PARAM)):
            with self.subTest(name):
                workspace = self.new_workspace()
                workspace.write({"Param.txt": param, SOURCE + "/bank.txt": batch})
                status, peak = self.peak_of_run(workspace)
                self.assertEqual(status, 0)
                self.assertLess(peak, PEAK_KIB)
                self.assertEqual(query(workspace.root, "SELECT count(*) FROM messages"),
                                 [(MESSAGES,)])
                # The report is kept at its start and its end; what lies between is counted.
                ((report, lost),) = query(workspace.root, "SELECT report, report_lost FROM runs")
                self.assertLess(len(report.encode()), REPORT_BYTES)
                self.assertGreater(lost, 0)
                self.assertTrue(report.startswith("Behandlas Inkommet material\\bank.txt\n"))
                self.assertIn("Arkiveras Inkommet material\\Arkiv\\bank.txt\n", report[-200:])


class LeftFilesAddNothing(E2ETestCase):
    def test_a_second_run_over_left_files_adds_no_rows(self):
        workspace = self.new_workspace()
        files = {SOURCE + "/left_%04d.txt" % number: b"no message here %d\r\n" % number
                 for number in range(LEFT_FILES)}
        workspace.write({"Param.txt": PARAM, **files})
        first = workspace.run(timeout=LEFT_RUN_TIMEOUT)
        self.assertEqual(first.status, 0)
        rows = query(workspace.root, "SELECT id, run_id, outcome, sha256 IS NOT NULL FROM sources")
        self.assertEqual(len(rows), LEFT_FILES)
        self.assertEqual({row[1:] for row in rows}, {(1, "no_messages", 1)})
        size = os.path.getsize(workspace.path(HISTORY))
        second = workspace.run(timeout=LEFT_RUN_TIMEOUT)
        self.assertEqual(second.status, 0)
        self.assertEqual(second.log, first.log)  # the run log tells it all again
        self.assertEqual(
            query(workspace.root, "SELECT id, run_id, outcome, sha256 IS NOT NULL FROM sources"),
            rows)
        # The second run's row, with a report of none of the left files' lines.
        ((report,),) = query(workspace.root, "SELECT report FROM runs WHERE id = 2")
        self.assertNotIn("Behandlas", report)
        self.assertLess(os.path.getsize(workspace.path(HISTORY)) - size, 64 * 1024)

    def test_a_left_file_that_changed_gets_a_row(self):
        workspace = self.new_workspace()
        left = SOURCE + "/left.txt"
        workspace.write({"Param.txt": PARAM, left: b"no message here\r\n"})
        self.assertEqual(workspace.run().status, 0)
        cases = {
            "unchanged": (None, 1),
            "other bytes": (b"no message there\r\n", 2),
            "unchanged again": (None, 2),
            "renamed": ("moved", 3),
        }
        for name, (change, rows) in cases.items():
            with self.subTest(name):
                if change == "moved":
                    os.rename(workspace.path(left), workspace.path(SOURCE + "/moved.txt"))
                elif change is not None:
                    workspace.write({left: change})
                self.assertEqual(workspace.run().status, 0)
                self.assertEqual(query(workspace.root, "SELECT count(*) FROM sources"), [(rows,)])


if __name__ == "__main__":
    unittest.main()
