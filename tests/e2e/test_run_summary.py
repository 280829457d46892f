"""How a run went: the summary lines with RunSummary = YES, the JSON summary of SummaryFile and the
Prometheus metrics of MetricsFile, each file written whole under a temporary name and moved over
the old one."""

import fcntl
import json
import os
import re
import unittest

from harness import (
    CLOSING,
    FIFO,
    FOLDER,
    INDENT,
    ON_WINDOWS,
    E2ETestCase,
    Workspace,
    console_lines,
    error_text,
    log_lines,
    run_unprivileged,
)

INVOICE = (
    b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
    b'<Finvoice Version="1.3">\r\n'
    b"<SellerPartyDetails><SellerOrganisationName>Oy Summa Ab</SellerOrganisationName>"
    b"</SellerPartyDetails>\r\n"
    b'<InvoiceDetails><InvoiceDate Format="CCYY-MM-DD">2026-12-18</InvoiceDate></InvoiceDetails>\r\n'
    b"</Finvoice>"
)
CUT_INVOICE = (
    b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
    b'<Finvoice Version="1.3">\r\n<SellerPartyDetails><SellerOrganisationName>Cut'
)
ACK = b"<?xml version='1.0'?>\n<Finvoiceack Version='1.0'><Text>Fel</Text></Finvoiceack>"
# An invoice, one cut off before the feedback that follows it, and the feedback.
MIXED = INVOICE + b"\r\n" + CUT_INVOICE + b"\r\n" + ACK + b"\r\n"
NO_MESSAGE = b"no message in here\r\n"
ZERO_BYTE = b"<?xml a\0b"

BASE = b"ShowInfo=NO\nFinvoiceFolder=Fakturor\nHistoryFile=history.db\nSkipResentMessages=YES\n"
SUMMARY_ON = b"RunSummary=YES\n"
FILES_ON = b"SummaryFile=summary.json\nMetricsFile=metrics/finvsort.prom\n"
SOURCE = "Inkommet material/"

TITLE = "Sammanfattning av körningen:"
NO_MESSAGES_LEFT = INDENT * 2 + "Filen innehåller inga meddelanden och lämnas kvar."
ZERO_WORDS = "En källfil innehåller ett nolltecken."


def sources(handled, archived, left):
    return f"{INDENT}Källfiler behandlade: {handled}, arkiverade: {archived}, kvar: {left}"


def left(name):
    return f"{INDENT}Kvar i källmappen: Inkommet material\\{name}"


def kinds(invoices=(0, 0, 0, 0), feedback=(0, 0, 0, 0), receipts=(0, 0, 0, 0)):
    """The three lines of the message counts: written, already written, resent, incomplete."""
    return [
        f"{INDENT}{kind}: skrivna {counts[0]}, redan skrivna {counts[1]}, levererade tidigare "
        f"{counts[2]}, utan sluttagg {counts[3]}"
        for kind, counts in (("Finvoice", invoices), ("Finvoiceack", feedback),
                             ("FinvoiceReceiverInfo", receipts))
    ]


def status(code, words):
    return f"{INDENT}Slutstatus {code}: {words}"


def parse_metrics(text):
    """The samples of a Prometheus text file: {(name, frozenset of labels): value}; every line
    that is no comment must be a sample of a metric whose TYPE came before."""
    samples, typed = {}, set()
    sample = re.compile(r'^([a-z_]+)(?:\{([^}]*)\})? (-?[0-9]+(?:\.[0-9]+)?)$')
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            typed.add(line.split()[2])
            continue
        if line.startswith("#") or not line:
            continue
        match = sample.match(line)
        assert match is not None, line
        name, labels, value = match.groups()
        assert name in typed, line
        pairs = frozenset(re.findall(r'([a-z_]+)="([^"]*)"', labels or ""))
        samples[name, pairs] = float(value)
    return samples


def leftover_temporaries(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, name) for name in names if ".~finvsort-" in name]
    return found


class RunSummary(E2ETestCase):
    def run_twice(self, param, files, runs):
        """Runs param + files (then each later dict of files) in one workspace, once with the
        summary lines and once without: gives both results of each run."""
        results = []
        for extra in (SUMMARY_ON, b""):
            workspace = Workspace(self)
            results.append([workspace.run(param=param + extra, files=files)])
            for later in runs:
                results[-1].append(workspace.run(param=param + extra, files=later))
        return list(zip(*results))

    def assertSummaryAppended(self, with_summary, without, status_code, summary):
        """The run with the summary reports what the run without it reports, then the summary,
        on the console and in the run log, and ends the same way."""
        self.assertEqual(with_summary.status, status_code, with_summary.stdout)
        self.assertEqual(without.status, status_code)
        self.assertTrue(without.stdout.endswith(CLOSING))
        self.assertEqual(with_summary.stdout,
                         without.stdout[: -len(CLOSING)] + console_lines(summary))
        self.assertEqual(with_summary.log, (without.log or b"") + log_lines(summary))

    def test_summary_lines_follow_the_reports(self):
        first_files = {SOURCE + "a.txt": MIXED, SOURCE + "empty.txt": NO_MESSAGE}
        # The same invoice again (skipped by the guard) and a file the run cannot split.
        second_files = {SOURCE + "b.txt": INVOICE, SOURCE + "zero.txt": ZERO_BYTE}
        first, second = self.run_twice(BASE, first_files, [second_files])
        self.assertSummaryAppended(*first, 0, [
            TITLE,
            sources(2, 1, 1),
            left("empty.txt"),
            NO_MESSAGES_LEFT,
            *kinds(invoices=(1, 0, 0, 1), feedback=(1, 0, 0, 0)),
            status(0, "Behandlingen lyckades."),
        ])
        self.assertSummaryAppended(*second, 8, [
            TITLE,
            sources(3, 1, 2),
            left("empty.txt"),
            NO_MESSAGES_LEFT,
            left("zero.txt"),
            INDENT * 2 + "Fel 8: " + ZERO_WORDS,
            *kinds(invoices=(0, 0, 1, 0)),
            INDENT + "Fel 8, antal 1: " + ZERO_WORDS,
            status(8, ZERO_WORDS),
        ])

    def test_left_files_beyond_the_bound_are_counted(self):
        files = {f"{SOURCE}empty{number:02d}.txt": NO_MESSAGE for number in range(18)}
        (with_summary, without), = self.run_twice(BASE, files, [])
        named = []
        for number in range(16):
            named += [left(f"empty{number:02d}.txt"), NO_MESSAGES_LEFT]
        self.assertSummaryAppended(with_summary, without, 0, [
            TITLE, sources(18, 0, 18), *named, INDENT + "Fler filer kvar: 2", *kinds(),
            status(0, "Behandlingen lyckades."),
        ])

    def test_exit_status_in_words(self):
        cases = [
            # (why, parameter file lines after the summary's key, status, its words)
            ("a faulty parameter", b"ShowInfo=JA\nFinvoiceFolder=Fakturor\n", 3,
             "En parameter är felaktig."),
            ("a byte 0", BASE, 8, ZERO_WORDS),
        ]
        for why, param, code, words in cases:
            with self.subTest(why=why):
                result = Workspace(self).run(param=SUMMARY_ON + param,
                                             files={SOURCE + "zero.txt": ZERO_BYTE})
                self.assertEqual(result.status, code)
                self.assertTrue(result.stdout.endswith(console_lines([
                    INDENT + f"Fel {code}, antal 1: {words}", status(code, words)])))

    def test_without_the_keys_nothing_changes(self):
        files = {SOURCE + "a.txt": MIXED, SOURCE + "zero.txt": ZERO_BYTE}
        plain = Workspace(self).run(param=BASE, files=files)
        switched_off = Workspace(self).run(param=BASE + b"RunSummary=NO\n", files=files)
        self.assertEqual(switched_off.status, plain.status)
        self.assertEqual(switched_off.stdout, plain.stdout)
        self.assertEqual(switched_off.log, plain.log)
        self.assertNotIn(TITLE.encode("cp850"), plain.stdout)


class SummaryFiles(E2ETestCase):
    def test_json_summary_reads_back(self):
        workspace = Workspace(self)
        workspace.run(param=BASE, files={SOURCE + "a.txt": MIXED})
        result = workspace.run(param=BASE + FILES_ON, files={
            SOURCE + "b.txt": INVOICE, SOURCE + "empty.txt": NO_MESSAGE,
            SOURCE + "zero.txt": ZERO_BYTE})
        self.assertEqual(result.status, 8)
        with open(workspace.path("summary.json"), encoding="utf-8") as handle:
            summary = json.load(handle)
        self.assertEqual(summary["program"], "finvsort")
        self.assertRegex(summary["version"], r"^[0-9]+\.[0-9]+\.[0-9]+")
        self.assertRegex(summary["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertLessEqual(summary["started"], summary["ended"])
        self.assertEqual(summary["exit_status"], 8)
        self.assertEqual(summary["exit_status_text"], ZERO_WORDS)
        self.assertEqual(summary["source_files"], {"handled": 3, "archived": 1, "left": 2})
        self.assertEqual(summary["left_files"], [
            {"path": "Inkommet material\\empty.txt", "reason": "no_messages", "code": 0,
             "text": "Filen innehåller inga meddelanden och lämnas kvar."},
            {"path": "Inkommet material\\zero.txt", "reason": "fault", "code": 8,
             "text": ZERO_WORDS},
        ])
        self.assertEqual(summary["left_files_not_listed"], 0)
        nothing = {"written": 0, "already_written": 0, "resent": 0, "incomplete": 0}
        self.assertEqual(summary["messages"], {
            "Finvoice": {**nothing, "resent": 1}, "Finvoiceack": nothing,
            "FinvoiceReceiverInfo": nothing})
        self.assertEqual(summary["faults"], [{"code": 8, "count": 1, "text": ZERO_WORDS}])

    def test_metrics_keep_the_last_success_across_runs(self):
        workspace = Workspace(self)
        os.makedirs(workspace.path("metrics"))
        workspace.run(param=BASE + FILES_ON, files={SOURCE + "a.txt": MIXED})
        with open(workspace.path("metrics/finvsort.prom"), encoding="ascii") as handle:
            first = parse_metrics(handle.read())
        ended = first["finvsort_last_run_end_timestamp_seconds", frozenset()]
        self.assertEqual(first["finvsort_last_success_timestamp_seconds", frozenset()], ended)
        self.assertEqual(first["finvsort_last_run_exit_status", frozenset()], 0)
        self.assertEqual(first["finvsort_last_run_messages",
                               frozenset({("kind", "Finvoice"), ("outcome", "incomplete")})], 1)
        result = workspace.run(param=BASE + FILES_ON, files={
            SOURCE + "b.txt": INVOICE, SOURCE + "zero.txt": ZERO_BYTE})
        self.assertEqual(result.status, 8)
        with open(workspace.path("metrics/finvsort.prom"), encoding="ascii") as handle:
            second = parse_metrics(handle.read())
        self.assertEqual(second["finvsort_last_success_timestamp_seconds", frozenset()], ended)
        self.assertEqual(second["finvsort_last_run_exit_status", frozenset()], 8)
        self.assertEqual(second["finvsort_last_run_success", frozenset()], 0)
        self.assertGreaterEqual(second["finvsort_last_run_end_timestamp_seconds", frozenset()],
                                ended)
        self.assertEqual(second["finvsort_last_run_messages",
                                frozenset({("kind", "Finvoice"), ("outcome", "resent")})], 1)
        self.assertEqual(second["finvsort_last_run_source_files",
                                frozenset({("state", "left")})], 1)
        self.assertEqual(second["finvsort_last_run_faults", frozenset({("code", "8")})], 1)
        self.assertEqual(leftover_temporaries(workspace.root), [])

    def test_metrics_of_a_run_that_never_succeeded_say_so(self):
        workspace = Workspace(self)
        workspace.run(param=FILES_ON + b"ShowInfo=JA\n",
                      files={"metrics/finvsort.prom": b"# an unreadable old file\nfoo{\n"})
        with open(workspace.path("metrics/finvsort.prom"), encoding="ascii") as handle:
            metrics = parse_metrics(handle.read())
        self.assertEqual(metrics["finvsort_last_success_timestamp_seconds", frozenset()], 0)
        self.assertEqual(metrics["finvsort_last_run_exit_status", frozenset()], 3)

    def test_a_failed_write_leaves_the_old_files(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: no other user and no POSIX permissions under wine")
        workspace = Workspace(self)
        old_summary, old_metrics = b'{"old": true}\n', b"finvsort_last_run_exit_status 0\n"
        # The run's account may write its folders, but not the one that holds the two files.
        workspace.write({"out/summary.json": old_summary, "out/finvsort.prom": old_metrics,
                         SOURCE + "a.txt": INVOICE})
        os.chmod(workspace.path("out"), 0o755)
        os.chmod(workspace.path(SOURCE), 0o777)
        os.chmod(workspace.path(SOURCE + "a.txt"), 0o666)
        param = BASE + b"SummaryFile=out/summary.json\nMetricsFile=out/finvsort.prom\n"
        result = run_unprivileged(self, workspace, param=param)
        self.assertEqual(result.status, 0, result.stdout)
        denied = error_text("Permission denied")
        self.assertTrue(result.stdout.endswith(console_lines([
            denied, INDENT + "Sammanfattningen kan inte skrivas.", INDENT + "out/summary.json",
            denied, INDENT + "Sammanfattningen kan inte skrivas.", INDENT + "out/finvsort.prom",
        ])), result.stdout)
        with open(workspace.path("out/summary.json"), "rb") as handle:
            self.assertEqual(handle.read(), old_summary)
        with open(workspace.path("out/finvsort.prom"), "rb") as handle:
            self.assertEqual(handle.read(), old_metrics)
        self.assertEqual(leftover_temporaries(workspace.root), [])

    def test_no_fifo_or_folder_is_replaced(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: no FIFO under wine")
        workspace = Workspace(self)
        workspace.write({"summary.json": FOLDER, "metrics.prom": FIFO})
        result = workspace.run(param=BASE + b"SummaryFile=summary.json\nMetricsFile=metrics.prom\n",
                               files={SOURCE + "a.txt": INVOICE})
        self.assertEqual(result.status, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(console_lines([
            error_text("File exists"), INDENT + "Sammanfattningen kan inte skrivas.",
            INDENT + "summary.json",
            error_text("File exists"), INDENT + "Sammanfattningen kan inte skrivas.",
            INDENT + "metrics.prom",
        ])), result.stdout)
        self.assertEqual(result.tree["summary.json"], FOLDER)
        self.assertEqual(result.tree["metrics.prom"], FIFO)
        self.assertEqual(leftover_temporaries(workspace.root), [])

    def test_a_run_refused_by_the_lock_writes_no_file(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: the lock is held through POSIX record locks here")
        workspace = Workspace(self)
        workspace.write({SOURCE + "~finvsort-lock": b"", SOURCE + "a.txt": INVOICE,
                         "summary.json": b"{}\n"})
        with open(workspace.path(SOURCE + "~finvsort-lock"), "r+b") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = workspace.run(param=BASE + SUMMARY_ON + FILES_ON)
        words = "En annan körning behandlar redan källmappen."
        self.assertEqual(result.status, 10)
        self.assertEqual(result.stdout, console_lines([
            words, "Inkommet material\\", TITLE, sources(0, 0, 0), *kinds(),
            INDENT + "Fel 10, antal 1: " + words, status(10, words)]))
        self.assertIsNone(result.log)
        with open(workspace.path("summary.json"), "rb") as handle:
            self.assertEqual(handle.read(), b"{}\n")
        self.assertFalse(os.path.exists(workspace.path("metrics")))


if __name__ == "__main__":
    unittest.main()
