"""finvsort --history for spreadsheets: the options before the parameter file, the errors on
standard error, the workbook read back cell by cell, and the CSV and workbook opened in
LibreOffice Calc where it is installed.
"""

import csv
import datetime
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from harness import LINE_END, ON_WINDOWS, RUN_TIMEOUT, E2ETestCase
from test_history import CSV_COLUMNS, HISTORY, HISTORY_PARAM, SOURCE, tables
from test_history_export import BYTE_ORDER_MARK, csv_rows, invoice

# (seller, invoice number, invoice date, total) as the messages hold them.
VALUES = [
    (b"Kauppa &amp; Co Oy", b"000123", b"20261218", b"-12,50"),
    (b'=HYPERLINK("http://x";"y")', b"12345678901234567890", b"20261201", b"1234,50"),
    (b"Oy F\xf6retag Ab", b"1/2", b"20260230", b"+3"),
]
FILES = {f"{SOURCE}/bank_{index}.txt": invoice(*values) for index, values in enumerate(VALUES)}
# The CSV's last four cells of each: entities decoded, the invoice number kept as text, a real
# invoice date in ISO form (a day that is none stays as it is).
CSV_CELLS = sorted([
    ["Kauppa & Co Oy", "'000123", "2026-12-18", "-12,50"],
    ["'=HYPERLINK(\"http://x\";\"y\")", "'12345678901234567890", "2026-12-01", "1234,50"],
    ["Oy Företag Ab", "'1/2", "20260230", "'+3"],
])


def openpyxl_or_skip(test):
    """openpyxl, from Debian's python3-openpyxl when the interpreter running the tests is not
    Debian's own; or a skip with the reason."""
    try:
        import openpyxl  # pylint: disable=import-outside-toplevel
        return openpyxl
    except ImportError:
        pass
    debian = "/usr/lib/python3/dist-packages"
    if os.path.isdir(os.path.join(debian, "openpyxl")) and debian not in sys.path:
        sys.path.append(debian)
        try:
            import openpyxl  # pylint: disable=import-outside-toplevel
            return openpyxl
        except ImportError:
            pass
    test.skipTest("openpyxl is missing (apt-get install python3-openpyxl)")
    return None


def soffice_or_skip(test):
    soffice = shutil.which("soffice")
    if soffice is None:
        test.skipTest("LibreOffice Calc is missing (apt-get install libreoffice-calc)")
    return soffice


def convert(test, soffice, source, target_format, infilter=None):
    """source converted by LibreOffice headless into a file of target_format beside it."""
    profile = tempfile.mkdtemp(prefix="finvsort-lo-")
    test.addCleanup(shutil.rmtree, profile, True)
    out = tempfile.mkdtemp(prefix="finvsort-lo-out-")
    test.addCleanup(shutil.rmtree, out, True)
    words = [soffice, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}"]
    if infilter is not None:
        words.append(f"--infilter={infilter}")
    words += ["--convert-to", target_format, "--outdir", out, source]
    subprocess.run(words, capture_output=True, timeout=180, check=False,
                   env={**os.environ, "HOME": profile})
    name = os.path.splitext(os.path.basename(source))[0] + "." + target_format.split(":")[0]
    converted = os.path.join(out, name)
    test.assertTrue(os.path.exists(converted), f"LibreOffice made no {name}")
    return converted


def formula_elements(path):
    """The workbook's sheets that hold a formula element (<f>), by name."""
    with zipfile.ZipFile(path) as workbook:
        return [name for name in workbook.namelist()
                if name.startswith("xl/worksheets/") and b"<f>" in workbook.read(name)
                or name.startswith("xl/worksheets/") and b"<f " in workbook.read(name)]


def export(workspace, *words):
    return workspace.run(args=["--history", *words])


class CommandLine(E2ETestCase):
    """The options come before the parameter file; each error goes to standard error alone."""

    maxDiff = None

    def test_the_parameter_file_after_history_names_the_export_s_file(self):
        workspace = self.new_workspace()
        param = HISTORY_PARAM.replace(HISTORY.encode(), b"andra.db")
        self.assertEqual(workspace.run(param=param, param_name="Param2.txt", args=["Param2.txt"],
                                       files=FILES).status, 0)
        before = workspace.run(args=["--version"]).tree
        result = export(workspace, "Param2.txt")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(len(csv_rows(result.stdout)), len(VALUES))
        self.assertEqual(result.tree, before)  # an export, not a run: nothing made

    def test_a_period_and_a_run_choose_the_rows(self):
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files={
            key: data for key, data in FILES.items() if key.endswith("_0.txt")}).status, 0)
        self.assertEqual(workspace.run(files={
            key: data for key, data in FILES.items() if not key.endswith("_0.txt")}).status, 0)
        rows = tables(workspace.root)["messages"]
        days = {row["recorded"][:10] for row in rows}
        self.assertEqual(len(days), 1, "the runs crossed midnight (UTC)")
        day = datetime.date.fromisoformat(days.pop())
        before, after = str(day - datetime.timedelta(days=1)), str(day + datetime.timedelta(days=1))
        runs = sorted({row["run_id"] for row in rows})
        cases = [
            ([], 3),
            (["--since", str(day)], 3),  # the first day included
            (["--until", str(day)], 3),  # the last day included
            (["--since", after], 0),
            (["--until=" + before], 0),
            (["--since", before, "--until", after], 3),
            (["--run", str(runs[0])], 1),
            (["--run", str(runs[1]), "--since", str(day)], 2),
            (["--run", "999"], 0),
        ]
        for words, count in cases:
            with self.subTest(words=words):
                result = export(workspace, *words)
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertEqual(len(csv_rows(result.stdout)), count)

    def test_the_usage_text_names_the_options_and_their_days(self):
        result = self.new_workspace().run(args=["--help"])
        text = result.stdout.decode("cp850")
        for needed in ("finvsort --history [val] [parameterfil]", "--since ÅÅÅÅ-MM-DD",
                       "från och med den dagen (UTC)", "--until ÅÅÅÅ-MM-DD",
                       "till och med den dagen (UTC)", "--run N", "--xlsx FIL"):
            self.assertIn(needed, text)

    def test_a_faulty_word_is_told_on_standard_error(self):
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)
        before = workspace.run(args=["--version"]).tree
        cases = [
            (["--sinse", "2026-12-01"], "Okänt val för --history: --sinse"),
            (["-v"], "Okänt val för --history: -v"),
            (["--since"], "Valet saknar sitt värde: --since"),
            (["--run", "1", "--run=2"], "Valet anges två gånger: --run"),
            (["--since", "1.12.2026"], "Datumet ska skrivas ÅÅÅÅ-MM-DD: 1.12.2026"),
            (["--until", "2026-02-30"], "Datumet ska skrivas ÅÅÅÅ-MM-DD: 2026-02-30"),
            (["--run", "0"], "Körningen anges med sitt nummer, 1 eller större: 0"),
            (["--xlsx="], "Valet saknar sitt värde: --xlsx"),
        ]
        for words, line in cases:
            with self.subTest(words=words):
                result = export(workspace, *words)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (3, b"", line.encode("cp850") + LINE_END))
                self.assertEqual(result.tree, before)


class Cells(E2ETestCase):
    """What each cell holds, in the CSV and in the workbook."""

    maxDiff = None

    def test_the_csv_cells(self):
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)
        result = export(workspace)
        self.assertEqual((result.status, result.stderr), (0, b""))
        rows = csv_rows(result.stdout)
        self.assertEqual(sorted(row[10:] for row in rows), CSV_CELLS)
        recorded = {row["recorded"] for row in tables(workspace.root)["messages"]}
        self.assertEqual({row[0] for row in rows},
                         {value.replace("T", " ").rstrip("Z") for value in recorded})

    def test_the_workbook_read_back(self):
        openpyxl = openpyxl_or_skip(self)
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)
        result = export(workspace, "--xlsx", "historik.xlsx")
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""))
        path = workspace.path("historik.xlsx")
        self.assertEqual(formula_elements(path), [])
        sheet = openpyxl.load_workbook(path).active
        self.assertEqual(sheet.freeze_panes, "A2")
        self.assertEqual([cell.value for cell in sheet[1]], CSV_COLUMNS)
        self.assertTrue(all(cell.font.b for cell in sheet[1]))
        rows = list(sheet.iter_rows(min_row=2))
        self.assertEqual(len(rows), len(VALUES))
        for row in rows:
            self.assertTrue(all(cell.data_type != "f" for cell in row))
            self.assertIsInstance(row[0].value, datetime.datetime)
            self.assertTrue(all(isinstance(row[index].value, int) for index in (1, 3, 4)))
        cells = sorted([[cell.value for cell in row[10:]] for row in rows], key=str)
        self.assertEqual(cells, sorted([
            ["Kauppa & Co Oy", "000123", datetime.datetime(2026, 12, 18), -12.5],
            ['=HYPERLINK("http://x";"y")', "12345678901234567890", datetime.datetime(2026, 12, 1),
             1234.5],
            ["Oy Företag Ab", "1/2", "20260230", "+3"],
        ], key=str))
        for row in rows:
            self.assertEqual(row[11].data_type, "s")  # the invoice number: text, always
        widths = [sheet.column_dimensions[letter].width for letter in "ABCDEFGHIJKLMN"]
        self.assertGreater(widths[7], 60)  # the digest: 64 characters
        self.assertGreater(widths[0], 18)  # a time: 19 characters

    def test_a_workbook_that_cannot_be_written_is_told_and_leaves_nothing(self):
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)
        workspace.write({"mapp/kvar.txt": b"kvar"})
        before = workspace.run(args=["--version"]).tree
        # A missing folder, and a folder at the workbook's name (which is never replaced).
        for name in ("saknas/historik.xlsx", "mapp"):
            with self.subTest(name=name):
                result = export(workspace, "--xlsx", name)
                self.assertEqual((result.status, result.stdout), (7, b""))
                self.assertTrue(result.stderr.endswith(
                    "   Skrivning av arbetsboken misslyckades.".encode("cp850") + LINE_END
                    + b"   " + name.encode() + LINE_END), result.stderr)
                self.assertEqual(result.tree, before)

    def test_an_old_workbook_is_replaced_whole(self):
        openpyxl = openpyxl_or_skip(self)
        workspace = self.new_workspace()
        self.assertEqual(workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)
        workspace.write({"historik.xlsx": b"old"})
        result = export(workspace, "--xlsx", "historik.xlsx")
        self.assertEqual((result.status, result.stderr), (0, b""))
        sheet = openpyxl.load_workbook(workspace.path("historik.xlsx")).active
        self.assertEqual(sheet.max_row, 1 + len(VALUES))
        self.assertNotIn("historik.xlsx.part", os.listdir(workspace.root))


@unittest.skipIf(ON_WINDOWS, "LibreOffice runs on the host, the export under wine: the CSV and "
                 "workbook checks of the Linux build suffice")
class LibreOfficeCalc(E2ETestCase):
    """The export opened as Calc opens it: the CSV in a Finnish and an English locale, and the
    workbook."""

    maxDiff = None

    def setUp(self):
        self.openpyxl = openpyxl_or_skip(self)
        self.soffice = soffice_or_skip(self)
        self.workspace = self.new_workspace()
        self.assertEqual(self.workspace.run(param=HISTORY_PARAM, files=FILES).status, 0)

    def test_the_csv_keeps_invoice_numbers_as_text_and_reads_dates_as_dates(self):
        result = export(self.workspace)
        self.assertEqual(result.status, 0)
        self.assertTrue(result.stdout.startswith(BYTE_ORDER_MARK))
        folder = tempfile.mkdtemp(prefix="finvsort-csv-")
        self.addCleanup(shutil.rmtree, folder, True)
        source = os.path.join(folder, "historik.csv")
        with open(source, "wb") as out:
            out.write(result.stdout)
        # Semicolon, double quote, UTF-8 (76), from the first line, in the locale given.
        for locale in ("1035", "1033"):  # Finnish, English (US)
            with self.subTest(locale=locale):
                converted = convert(self, self.soffice, source, "xlsx",
                                    f"CSV:59,34,76,1,,{locale}")
                self.assertEqual(formula_elements(converted), [])
                rows = list(self.openpyxl.load_workbook(converted).active.iter_rows(min_row=2))
                self.assertEqual(len(rows), len(VALUES))
                numbers = sorted(row[11].value for row in rows)
                self.assertEqual(numbers, sorted(["'000123", "'12345678901234567890", "'1/2"]))
                for row in rows:
                    self.assertIsInstance(row[0].value, datetime.datetime)
                    self.assertTrue(all(cell.data_type != "f" for cell in row))
                dates = sorted(str(row[12].value) for row in rows)
                self.assertEqual(dates, sorted(["20260230", "2026-12-01 00:00:00",
                                                "2026-12-18 00:00:00"]))
                if locale == "1035":  # the decimal comma of the Finnish locale
                    totals = sorted((row[13].value for row in rows), key=str)
                    self.assertEqual(totals, sorted([-12.5, 1234.5, "'+3"], key=str))

    def test_the_workbook_opens(self):
        result = export(self.workspace, "--xlsx", "historik.xlsx")
        self.assertEqual(result.status, 0)
        pdf = convert(self, self.soffice, self.workspace.path("historik.xlsx"), "pdf")
        with open(pdf, "rb") as document:
            self.assertTrue(document.read(5) == b"%PDF-")
        again = convert(self, self.soffice, self.workspace.path("historik.xlsx"), "csv")
        with open(again, encoding="utf-8", errors="replace") as text:
            rows = list(csv.reader(io.StringIO(text.read())))
        self.assertEqual(len(rows), 1 + len(VALUES))


if __name__ == "__main__":
    unittest.main()
