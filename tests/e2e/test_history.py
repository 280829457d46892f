"""The delivery history: HistoryFile records every run, source file and message in SQLite, the
resend guard (SkipResentMessages) keeps a message delivered before from being written again, and
finvsort --history exports the messages as CSV. Checked against the files the runs leave, read
with Python's own sqlite3 and csv modules.
"""

import concurrent.futures
import csv
import hashlib
import io
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from batches import ARCHIVE, CRLF, OUTPUT_FOLDERS, SOURCE, Batch, make_batch, message, written
from harness import (
    CLOSING,
    FAULTY,
    INDENT,
    LINE_END,
    ON_WINDOWS,
    PROCESSING,
    WRITING,
    E2ETestCase,
    console_lines,
    read_tree,
    skip_on_windows,
)
from processes import AfterReport, AfterTime, start, wait_for
from test_delivery import finished_problems

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
HISTORY = "historik.db"
BASE_PARAM = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n"
HISTORY_PARAM = BASE_PARAM + b"HistoryFile=" + HISTORY.encode() + b"\r\n"
GUARD_PARAM = HISTORY_PARAM + b"SkipResentMessages=YES\r\n"

RESENT = INDENT + "Meddelandet har levererats tidigare och skrivs inte: "
OPEN_FAILED = "Öppnande av historiken misslyckades."
WRITE_FAILED = "Inskrivning i historiken misslyckades."
TOO_NEW = "Historiken är gjord av en nyare version av programmet."
NO_HISTORY_FILE = "Parameterfilen anger ingen historik (HistoryFile)."
NO_HISTORY_YET = "Historiken finns inte ännu."
CSV_COLUMNS = ["Tidpunkt (UTC)", "Körning", "Källfil", "Position", "Längd", "Typ",
               "Meddelandefil", "SHA-256", "Utfall", "Upprepar", "Säljare", "Fakturanummer",
               "Fakturadatum", "Summa inkl. moms"]
# Runs of a batch whose removed source the next file may get the inode of.
TRIES_FOR_THE_FREED_INODE = 6
SHOWN_OUTCOMES = {"written": "Skriven", "already_written": "Redan skriven",
                  "incomplete": "Saknar sluttagg", "resent": "Levererad tidigare"}

def sha256(data):
    return hashlib.sha256(data).hexdigest()


def example_files():
    """examples/batch: the source folder and its four files, as {relative path: bytes}."""
    files = {}
    root = os.path.join(EXAMPLES, "batch")
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as handle:
                files[os.path.relpath(full, root).replace(os.sep, "/")] = handle.read()
    return files


def tables(root, name=HISTORY):
    """Every row of the three tables, as lists of dicts."""
    connection = sqlite3.connect(os.path.join(root, name))
    connection.row_factory = sqlite3.Row
    try:
        return {table: [dict(row) for row in connection.execute(f"SELECT * FROM {table} ORDER BY id")]
                for table in ("runs", "sources", "messages")}
    finally:
        connection.close()


def tree_key(path):
    """The read_tree key of a path as the history stores it (backslashes, UTF-8 of the name)."""
    return path.replace("\\", "/")


def invoice_values(message):
    """Seller, number, date and total of an invoice, as the history must store them (UTF-8 text
    of the ISO-8859-15 bytes), or None for each missing one."""
    def value(pattern):
        found = re.search(pattern, message, re.S)
        return found.group(1).decode("iso-8859-15").replace("\r", "").replace("\n", "") \
            if found else None
    details = re.search(rb"<InvoiceDetails>(.*?)</InvoiceDetails>", message, re.S)
    inside = details.group(1) if details else b""
    return (value(rb"<SellerPartyDetails>.*?<SellerOrganisationName>(.*?)</SellerOrganisationName>"),
            *(re.search(pattern, inside, re.S).group(1).decode("iso-8859-15")
              if re.search(pattern, inside, re.S) else None
              for pattern in (rb"<InvoiceNumber>(.*?)</InvoiceNumber>",
                              rb"<InvoiceDate[^>]*>(.*?)</InvoiceDate>",
                              rb"<InvoiceTotalVatIncludedAmount[^>]*>(.*?)"
                              rb"</InvoiceTotalVatIncludedAmount>")))


def message_files(tree):
    return {path: content for path, content in tree.items()
            if path.rpartition("/")[0] in OUTPUT_FOLDERS and path.endswith(".xml")}


def history_problems(root, tree, duplicates_allowed=0):
    """The rows of delivered messages against the message files of the tree: one row per file, its
    path and SHA-256 those of the file, no row without its file; a file without a row only as the
    second copy of a message (the one a kill may leave), at most duplicates_allowed of them."""
    problems = []
    rows = [row for row in tables(root)["messages"]
            if row["outcome"] in ("written", "already_written")]
    files = message_files(tree)
    paths = [tree_key(row["path"]) for row in rows]
    problems += [f"{paths.count(path)} rows for {path}" for path in set(paths) if paths.count(path) > 1]
    for row in rows:
        content = files.get(tree_key(row["path"]))
        if content is None:
            problems.append(f"row {row['id']} names {row['path']}, which is not there")
        elif row["sha256"] != sha256(content):
            problems.append(f"row {row['id']}: SHA-256 differs from {row['path']}")
    recorded = {sha256(files[path]) for path in paths if path in files}
    without = [path for path in files if path not in paths]
    problems += [f"{path} has no row and is no second copy" for path in without
                 if sha256(files[path]) not in recorded]
    if len(without) > duplicates_allowed:
        problems.append(f"{len(without)} message files without a row")
    return problems


class HistoryOfTheExampleBatch(E2ETestCase):
    """The bundled example batch with HistoryFile: what the history holds after one run."""

    maxDiff = None

    def run_example(self, param):
        workspace = self.new_workspace()
        workspace.write({"Param.txt": param, **example_files()})
        return workspace, workspace.run(param=param)

    def test_one_run_row_and_a_row_per_source_and_message(self):
        workspace, result = self.run_example(HISTORY_PARAM)
        self.assertEqual(result.status, 0, result.stdout)
        recorded = tables(workspace.root)
        [run] = recorded["runs"]
        self.assertEqual(run["result"], 0)
        self.assertRegex(run["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertRegex(run["ended"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertLessEqual(run["started"], run["ended"])
        self.assertTrue(run["parameter_file"].replace("\\", "/").endswith("/Param.txt"))
        self.assertTrue(run["version"])
        # The run's whole report as the log holds it, every line in UTF-8.
        self.assertEqual(run["report"],
                         result.log.decode("latin-1").replace(LINE_END.decode(), "\n"))
        self.assertEqual(run["report_lost"], 0)

        sources = {row["path"]: row for row in recorded["sources"]}
        self.assertEqual(sorted(sources), sorted(
            SOURCE.replace("/", "\\") + "\\" + name for name in
            ("bank_20261221.txt", "leveransrapport.txt", "feedback_20261221.xml",
             "receiverinfo_20261221.xml")))
        originals = example_files()
        for path, row in sources.items():
            with self.subTest(source=path):
                content = originals[tree_key(path)]
                self.assertEqual((row["size"], row["sha256"]), (len(content), sha256(content)))
                if path.endswith("leveransrapport.txt"):
                    self.assertEqual((row["outcome"], row["archive_path"]), ("no_messages", None))
                else:
                    self.assertEqual(row["outcome"], "archived")
                    self.assertEqual(result.tree[tree_key(row["archive_path"])], content)

        messages = recorded["messages"]
        self.assertEqual(history_problems(workspace.root, result.tree), [])
        self.assertEqual(len(messages), len(message_files(result.tree)))
        by_id = {row["id"]: row for row in recorded["sources"]}
        for row in messages:
            with self.subTest(message=row["path"]):
                source = originals[tree_key(by_id[row["source_id"]]["path"])]
                framed = source[row["position"]:row["position"] + row["length"]]
                self.assertTrue(framed.startswith(b"<?xml"))
                self.assertEqual(row["outcome"], "written")
                self.assertEqual(row["run_id"], run["id"])
                values = (row["seller"], row["invoice_number"], row["invoice_date"], row["total"])
                if row["kind"] == "Finvoice":
                    self.assertEqual(values, invoice_values(framed))
                else:
                    self.assertEqual(values, (None,) * 4)
        self.assertEqual(sorted(row["kind"] for row in messages),
                         ["Finvoice"] * 3 + ["FinvoiceReceiverInfo", "Finvoiceack"])
        sellers = sorted(row["seller"] for row in messages if row["kind"] == "Finvoice")
        self.assertEqual(sellers, ["Oy Företag Ab", "Oy Företag Ab", "Åbo Trä och Bygg Ab"])

    def test_without_the_keys_the_run_is_as_before(self):
        # The same batch with and without the history: the same console, log and tree, but for
        # the history file itself and SQLite's journal (kept empty) and its index beside it.
        _, plain = self.run_example(BASE_PARAM)
        _, recorded = self.run_example(HISTORY_PARAM)
        self.assertEqual((recorded.status, recorded.stdout, recorded.log),
                         (plain.status, plain.stdout, plain.log))
        tree = dict(recorded.tree)
        self.assertIn(HISTORY, tree)
        self.assertEqual(tree.pop(HISTORY + "-wal"), b"")
        self.assertIn(HISTORY + "-shm", tree)
        del tree[HISTORY], tree[HISTORY + "-shm"]
        tree["Param.txt"] = plain.tree["Param.txt"]
        self.assertEqual(tree, plain.tree)


class ResendGuard(E2ETestCase):
    """SkipResentMessages = YES: a message whose file would have the bytes of one written before is
    not written again, within a source, across the sources of a run and across runs."""

    maxDiff = None

    def first_run(self, workspace, files, param=GUARD_PARAM):
        result = workspace.run(param=param, files={SOURCE + "/" + name: data
                                                   for name, data in files.items()})
        self.assertEqual(result.status, 0, result.stdout)
        return result

    def test_the_same_batch_again_writes_nothing(self):
        batch = make_batch(file_count=1, messages_per_file=12)
        [(name, data)] = batch.files.items()
        for again in (name, "bank_resent.txt"):
            with self.subTest(second_name=again):
                workspace = self.new_workspace()
                first = self.first_run(workspace, batch.files)
                delivered = message_files(first.tree)
                second = self.first_run(workspace, {again: data})
                self.assertEqual(message_files(second.tree), delivered)
                lines = second.stdout.decode("cp850").split(LINE_END.decode())
                notices = [line for line in lines if line.startswith(RESENT)]
                self.assertEqual(len(notices), 12)
                self.assertFalse(any(line.startswith(INDENT + WRITING) for line in lines))
                # Each notice names a file that holds the message, and the day it was written.
                rows = tables(workspace.root)["messages"]
                written = {row["id"]: row for row in rows if row["outcome"] == "written"}
                for notice in notices:
                    shown, _, day = notice[len(RESENT):].rpartition(" ")
                    self.assertIn(tree_key(shown), delivered)
                    self.assertRegex(day, r"^\d{4}-\d\d-\d\d$")
                resent = [row for row in rows if row["outcome"] == "resent"]
                self.assertEqual(len(resent), 12)
                for row in resent:
                    self.assertIsNone(row["path"])
                    self.assertEqual(row["sha256"], written[row["repeats"]]["sha256"])
                # Nothing is lost: the source is archived (numbered beside the first copy) and gone.
                copies = [path for path in second.tree if path.startswith(ARCHIVE + "/")
                          and second.tree[path] == data]
                self.assertEqual(len(copies), 2)
                self.assertNotIn(SOURCE + "/" + again, second.tree)

    def test_a_resend_on_the_freed_inode_is_no_earlier_self(self):
        # The sender sends the batch again, its time kept, and the file system gives the new file
        # the number the archived and removed one had: device, inode, size and time all alike.
        batch = make_batch(file_count=1, messages_per_file=12)
        [(name, data)] = batch.files.items()
        # Other programs making files beside the test may take the freed inode first.
        for _ in range(TRIES_FOR_THE_FREED_INODE):
            workspace = self.new_workspace()
            source = workspace.path(SOURCE + "/" + name)
            workspace.write({"Param.txt": GUARD_PARAM, SOURCE + "/" + name: data})
            before = os.stat(source)
            first = workspace.run()
            self.assertEqual(first.status, 0, first.stdout)
            self.assertNotIn(SOURCE + "/" + name, first.tree)
            recorded = tables(workspace.root)
            if self.resend_on_inode(os.path.dirname(source), name, data, before):
                break
            workspace.remove()
        else:
            self.skipTest(f"in {TRIES_FOR_THE_FREED_INODE} tries the file system gave no new "
                          "file the inode of the removed source again")
        delivered = message_files(first.tree)
        self.assertEqual(len(delivered), 12)
        second = workspace.run()
        self.assertEqual(second.status, 0, second.stdout)
        lines = second.stdout.decode("cp850").split(LINE_END.decode())
        self.assertEqual(sum(line.startswith(RESENT) for line in lines), 12)
        self.assertFalse(any(line.startswith(INDENT + WRITING) for line in lines))
        self.assertEqual(message_files(second.tree), delivered)
        # The first delivery's rows are as they were; the second has rows of its own source.
        after = tables(workspace.root)
        self.assertEqual(after["messages"][:12], recorded["messages"])
        # The finished handling's row let its identity go to the new one, and kept all else.
        [earlier] = recorded["sources"]
        [kept, again] = after["sources"]
        self.assertEqual(kept, {**earlier, "identity": None})
        self.assertEqual(again["identity"], earlier["identity"])
        self.assertEqual(again["outcome"], "archived")
        first_ids = {row["id"] for row in recorded["messages"]}
        resent = after["messages"][12:]
        self.assertEqual([row["outcome"] for row in resent], ["resent"] * 12)
        self.assertEqual({row["source_id"] for row in resent}, {again["id"]})
        self.assertEqual({row["repeats"] for row in resent}, first_ids)

    @staticmethod
    def resend_on_inode(folder, name, data, before):
        """Writes data as folder/name with the time of before, on before's inode when the file
        system gives it to one of a few new files (the others are removed again)."""
        made = []
        try:
            for attempt in range(64):
                probe = os.path.join(folder, f"resend_{attempt}.tmp")
                with open(probe, "wb") as handle:
                    handle.write(data)
                made.append(probe)
                if os.stat(probe).st_ino == before.st_ino:
                    os.utime(probe, ns=(before.st_atime_ns, before.st_mtime_ns))
                    os.rename(probe, os.path.join(folder, name))
                    made.pop()
                    return True
            return False
        finally:
            for probe in made:
                os.remove(probe)

    def test_a_message_changed_by_one_byte_is_written(self):
        batch = make_batch(file_count=1, messages_per_file=6)
        [(name, data)] = batch.files.items()
        workspace = self.new_workspace()
        first = self.first_run(workspace, batch.files)
        # One byte of the second invoice's number, inside the message.
        at = data.index(b"<InvoiceNumber>1</InvoiceNumber>") + len(b"<InvoiceNumber>")
        changed = data[:at] + b"7" + data[at + 1:]
        second = self.first_run(workspace, {"changed.txt": changed})
        new = set(message_files(second.tree)) - set(message_files(first.tree))
        self.assertEqual(len(new), 1)
        [path] = new
        self.assertIn(b"<InvoiceNumber>7</InvoiceNumber>", second.tree[path])
        lines = second.stdout.decode("cp850").split(LINE_END.decode())
        self.assertEqual(sum(line.startswith(RESENT) for line in lines), 5)

    def test_guard_off_delivers_again_as_before(self):
        batch = make_batch(file_count=1, messages_per_file=6)
        for param in (HISTORY_PARAM, HISTORY_PARAM + b"SkipResentMessages=NO\r\n"):
            with self.subTest(param=param):
                workspace = self.new_workspace()
                first = self.first_run(workspace, batch.files, param)
                second = self.first_run(workspace, batch.files, param)
                self.assertEqual(len(message_files(second.tree)),
                                 2 * len(message_files(first.tree)))
                self.assertNotIn(RESENT.encode("cp850"), second.stdout)

    def test_within_one_source_and_across_the_sources_of_a_run(self):
        batch = make_batch(file_count=1, messages_per_file=4)
        [(name, data)] = batch.files.items()
        # The file twice over, and a second file with the same messages again.
        files = {"a.txt": data + data, "b.txt": data}
        workspace = self.new_workspace()
        result = self.first_run(workspace, files)
        self.assertEqual(len(message_files(result.tree)), 4)
        lines = result.stdout.decode("cp850").split(LINE_END.decode())
        self.assertEqual(sum(line.startswith(RESENT) for line in lines), 8)
        self.assertEqual(history_problems(workspace.root, result.tree), [])
        self.assertEqual(sorted(path for path in result.tree if path.startswith(SOURCE + "/")
                                and not path.startswith(ARCHIVE)), [])

    def test_repeats_among_tables_named_while_the_next_is_staged(self):
        # Delivery groups are 512 messages: the third group of a.txt is named while its second
        # group's rows are recorded, so its repeats are of a message recorded just before it
        # (1300), of one earlier in its own group whose row still waits (1400 and 1450), and of
        # the message of 0.txt, the source handled first, which the history's index holds (1500).
        numbers = list(range(1700))
        numbers[1300] = numbers[900]
        numbers[1400] = numbers[1450] = numbers[1350]
        numbers[1500] = 2000
        files = {name: b"".join(front + content + CRLF for (_, content, front) in map(message, of))
                 for name, of in (("a.txt", numbers), ("0.txt", [2000]))}
        workspace = self.new_workspace()
        result = self.first_run(workspace, files)
        lines = result.stdout.decode("cp850").split(LINE_END.decode())
        notices = [line for line in lines if line.startswith(RESENT)]
        self.assertEqual(len(notices), 4)
        self.assertEqual(len(message_files(result.tree)), 1700 - 3)
        self.assertEqual(history_problems(workspace.root, result.tree), [])
        # Each notice names the file of the message it repeats, and the day its row holds.
        rows = tables(workspace.root)["messages"]
        by_id = {row["id"]: row for row in rows}
        resent = [row for row in rows if row["outcome"] == "resent"]
        self.assertEqual(len(resent), 4)
        files_now = message_files(result.tree)
        for notice, row in zip(notices, resent):
            shown, _, day = notice[len(RESENT):].rpartition(" ")
            earlier = by_id[row["repeats"]]
            self.assertEqual(tree_key(shown), tree_key(earlier["path"]))
            self.assertEqual(sha256(files_now[tree_key(shown)]), row["sha256"])
            self.assertEqual(day, earlier["recorded"][:10])


class HistoryFaults(E2ETestCase):
    """A history that cannot be opened or written ends the run with 7 before any further message
    is named; the next run goes on and completes the record. Faulty keys end the run with 3."""

    maxDiff = None

    def test_a_history_that_cannot_be_opened(self):
        batch = make_batch(file_count=1, messages_per_file=3)
        cases = {
            "in a folder that does not exist": (b"Saknas/historik.db", {}),
            "a folder": (b"Historik", {"Historik/x": b""}),
            "not a database": (b"historik.db", {"historik.db": b"Detta \xe4r ingen databas.\n" * 200}),
        }
        for case, (history, extra) in cases.items():
            with self.subTest(case=case):
                workspace = self.new_workspace()
                workspace.write({SOURCE + "/" + name: data for name, data in batch.files.items()})
                workspace.write(extra)
                result = workspace.run(param=BASE_PARAM + b"HistoryFile=" + history + b"\r\n")
                self.assertEqual(result.status, 7, result.stdout)
                lines = result.stdout.decode("cp850").split(LINE_END.decode())
                self.assertEqual(lines[1:3], [INDENT + OPEN_FAILED, INDENT + history.decode()])
                self.assertEqual(message_files(result.tree), {})
                for name, data in batch.files.items():
                    self.assertEqual(result.tree[SOURCE + "/" + name], data)

    def test_a_history_of_a_newer_program_is_refused(self):
        workspace = self.new_workspace()
        connection = sqlite3.connect(workspace.path(HISTORY))
        connection.execute("PRAGMA user_version = 2")
        connection.execute("CREATE TABLE later (x)")
        connection.commit()
        connection.close()
        batch = make_batch(file_count=1, messages_per_file=3)
        result = workspace.run(param=HISTORY_PARAM, files={
            SOURCE + "/" + name: data for name, data in batch.files.items()})
        self.assertEqual(result.status, 3, result.stdout)
        self.assertEqual(result.stdout, console_lines([TOO_NEW, INDENT + HISTORY]))
        self.assertEqual(message_files(result.tree), {})
        # Refused, not changed.
        connection = sqlite3.connect(workspace.path(HISTORY))
        self.assertEqual(connection.execute("PRAGMA user_version").fetchone()[0], 2)
        connection.close()

    def test_faulty_keys(self):
        cases = {
            "guard without a history": (BASE_PARAM + b"SkipResentMessages=YES\r\n",
                                        "SkipResentMessages"),
            "guard neither YES nor NO": (HISTORY_PARAM + b"SkipResentMessages=JA\r\n",
                                         "SkipResentMessages"),
            "guard given twice": (GUARD_PARAM + b"skipresentmessages = no\r\n",
                                  "SkipResentMessages"),
            "history in the source folder": (BASE_PARAM + b"HistoryFile=" + SOURCE.encode()
                                             + b"/historik.db\r\n", "HistoryFile"),
            "history path too long": (BASE_PARAM + b"HistoryFile=" + b"h" * 241 + b"\r\n",
                                      "HistoryFile"),
        }
        for case, (param, key) in cases.items():
            with self.subTest(case=case):
                workspace = self.new_workspace()
                workspace.write({SOURCE + "/a.txt": b"<?xml?><Finvoice></Finvoice>"})
                result = workspace.run(param=param)
                self.assertEqual(result.status, 3, result.stdout)
                text = result.stdout.decode("cp850")
                self.assertTrue(FAULTY + key in text or "För många parameter: " + key in text,
                                text)
                self.assertEqual(message_files(result.tree), {})

    @skip_on_windows("no file system of its own to fill under wine")
    def test_a_history_on_a_full_file_system(self):
        # With the guard too: its rows and lookups go beside the naming as well.
        for guard in (b"", b"SkipResentMessages=YES\r\n"):
            with self.subTest(guard=bool(guard)):
                self.fill_the_history(guard)

    def fill_the_history(self, guard):
        if os.geteuid() != 0:
            self.skipTest("not root: cannot mount a small tmpfs for the history")
        workspace = self.new_workspace()
        small = workspace.path("liten")
        os.makedirs(small)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", small],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", small], capture_output=True)
        # Files of more than two delivery groups: the rows of a group named in the delivery's
        # second thread are recorded while the next group's flush runs.
        batch = make_batch(file_count=2, messages_per_file=1300)
        param = BASE_PARAM + b"HistoryFile=liten/historik.db\r\n" + guard
        workspace.write({SOURCE + "/" + name: data for name, data in batch.files.items()})
        result = workspace.run(param=param)
        self.assertEqual(result.status, 7, result.stdout[-3000:])
        lines = result.stdout.decode("cp850").split(LINE_END.decode())
        at = lines.index(INDENT + WRITE_FAILED)
        self.assertEqual(lines[at + 1], INDENT + "liten/historik.db")
        # Nothing is named after the failure, and the source stays for the next run.
        self.assertFalse(any(line.startswith(INDENT + WRITING) for line in lines[at:]))
        self.assertTrue(any(path.startswith(SOURCE + "/bank_") for path in result.tree))
        # With room again the next run finishes the batch and completes the record.
        subprocess.run(["mount", "-o", "remount,size=16m", small], check=True)
        result = workspace.run(param=param)
        self.assertEqual(result.status, 0, result.stdout[-3000:])
        tree = {path: content for path, content in result.tree.items()
                if not path.startswith("liten")}
        self.assertEqual(finished_problems(tree, batch), [])
        connection = sqlite3.connect(workspace.path("liten/historik.db"))
        rows = connection.execute("SELECT path, sha256 FROM messages").fetchall()
        connection.close()
        self.assertEqual(sorted((tree_key(path), digest) for path, digest in rows),
                         sorted((path, sha256(content))
                                for path, content in message_files(result.tree).items()))


def iso_date(value):
    """An invoice date as the export shows it: CCYYMMDD as 2026-12-18, anything else as it is."""
    if value and len(value) == 8 and value.isdigit():
        return f"{value[:4]}-{value[4:6]}-{value[6:]}"
    return value or ""


class CsvExport(E2ETestCase):
    """finvsort --history: the history's messages, newest first, as semicolon-separated UTF-8."""

    maxDiff = None

    def test_export_read_back(self):
        workspace = self.new_workspace()
        batch = make_batch(file_count=1, messages_per_file=5)
        files = {SOURCE + "/" + name: data for name, data in batch.files.items()}
        self.assertEqual(workspace.run(param=GUARD_PARAM, files=files).status, 0)
        # The same batch again: every message skipped as delivered before.
        self.assertEqual(workspace.run(files={SOURCE + "/again.txt": batch.files["bank_00.txt"]})
                         .status, 0)
        before = read_tree(workspace.root)
        result = workspace.run(args=["--history"])
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(read_tree(workspace.root), before)  # the export touches nothing
        self.assertTrue(result.stdout.startswith(b"\xef\xbb\xbf"))
        text = result.stdout[3:].decode("utf-8")
        rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))
        self.assertEqual(rows[0], CSV_COLUMNS)
        self.assertTrue(text.endswith("\r\n"))
        recorded = tables(workspace.root)
        sources = {row["id"]: row["path"] for row in recorded["sources"]}
        paths = {row["id"]: row["path"] for row in recorded["messages"]}
        # The times and dates in ISO form, the invoice numbers kept as text by the apostrophe.
        expected = [[row["recorded"].replace("T", " ").rstrip("Z"), str(row["run_id"]),
                     sources[row["source_id"]], str(row["position"]), str(row["length"]),
                     row["kind"], row["path"] or "", row["sha256"] or "",
                     SHOWN_OUTCOMES[row["outcome"]], paths.get(row["repeats"], ""),
                     row["seller"] or "", "'" + row["invoice_number"] if row["invoice_number"] else "",
                     iso_date(row["invoice_date"]), row["total"] or ""]
                    for row in sorted(recorded["messages"],
                                      key=lambda row: (row["recorded"], row["id"]), reverse=True)]
        self.assertEqual(rows[1:], expected)
        self.assertEqual(len(rows) - 1, 10)
        self.assertEqual(sum(row[8] == "Levererad tidigare" for row in rows[1:]), 5)

    def test_a_field_with_a_semicolon_or_quote_is_quoted(self):
        workspace = self.new_workspace()
        invoice = (b'<?xml version="1.0"?>\r\n<Finvoice><SellerPartyDetails><SellerOrganisationName>'
                   b'Oy "Bolag"; Ab</SellerOrganisationName></SellerPartyDetails><InvoiceDetails>'
                   b'<InvoiceNumber>12;3</InvoiceNumber></InvoiceDetails></Finvoice>\r\n')
        self.assertEqual(workspace.run(param=HISTORY_PARAM,
                                       files={SOURCE + "/a.txt": invoice}).status, 0)
        result = workspace.run(args=["--history"])
        self.assertEqual(result.status, 0)
        rows = list(csv.reader(io.StringIO(result.stdout[3:].decode(), newline=""), delimiter=";"))
        self.assertEqual(rows[1][10:12], ['Oy "Bolag"; Ab', "'12;3"])

    def test_without_a_history(self):
        cases = {
            "no HistoryFile": (BASE_PARAM, [NO_HISTORY_FILE]),
            "no history yet": (HISTORY_PARAM, [NO_HISTORY_YET, INDENT + HISTORY]),
        }
        for case, (param, lines) in cases.items():
            with self.subTest(case=case):
                workspace = self.new_workspace()
                result = workspace.run(args=["--history"], param=param)
                self.assertEqual(result.status, 3)
                # Like --version: no closing line, no log, nothing made; the report on the
                # standard error, where no reader of the CSV takes it for a row.
                self.assertEqual((result.stdout, result.stderr), (b"", b"".join(
                    line.encode("cp850") + LINE_END for line in lines)))
                self.assertEqual(result.tree, {"Param.txt": param})


@skip_on_windows("a kill of wine's process is no kill of the program at a known moment")
class KilledRunsWithHistory(E2ETestCase):
    """SIGKILL at moments of a run with the history on; after the next run the rows equal the
    message files, one each, and no message is delivered twice."""

    maxDiff = None
    REPORT_KILLS = 8
    TIMED_KILLS = 6

    def test_kill_and_rerun_leaves_one_row_per_delivered_file(self):
        # More than two delivery groups per file, so that kills land while one group is named
        # in the delivery's second thread and the rows of the one before are recorded.
        self.kill_at_moments(make_batch(file_count=2, messages_per_file=1300), HISTORY_PARAM, 2600)

    def test_kill_and_rerun_with_the_guard_writes_each_message_once(self):
        # Repeats within a group, of a group before and of the other file: a kill may cut the
        # run while a repeat's row, or the row of the message it repeats, still waits.
        first = list(range(1300))
        first[700] = first[650]
        first[1100] = first[1090] = first[90]
        second = list(range(1300, 2600))
        second[20] = 5
        second[900] = second[899] = 1200
        batch = Batch()
        for name, numbers in (("bank_00.txt", first), ("bank_01.txt", second)):
            parts = []
            for folder, content, front in map(message, numbers):
                parts += [front, content, CRLF]
                batch.expected[folder].add(written(content))
            batch.files[name] = b"".join(parts)
        self.kill_at_moments(batch, GUARD_PARAM, len(first) + len(second))

    def kill_at_moments(self, batch, param, messages):
        reference = self.staged(batch, param)
        began = time.monotonic()
        result = reference.run()
        run_time = time.monotonic() - began
        self.assertEqual(result.status, 0, result.stdout[-2000:])
        self.assertEqual(history_problems(reference.root, result.tree), [])
        report_size = len(result.stdout)
        reference.remove()
        moments = [*(AfterReport((index + 0.5) / self.REPORT_KILLS, report_size)
                     for index in range(self.REPORT_KILLS)),
                   *(AfterTime(0.9 * (index + 0.5) / self.TIMED_KILLS, run_time)
                     for index in range(self.TIMED_KILLS))]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(
                lambda moment: self.kill_and_finish(batch, moment, param, messages), moments))
        killed = 0
        for moment, (was_killed, problems) in zip(moments, outcomes):
            killed += was_killed
            with self.subTest(moment=moment.name):
                self.assertEqual(problems, [])
        self.assertGreaterEqual(killed, 8, f"{killed} kills landed")

    def staged(self, batch, param):
        workspace = self.new_workspace()
        workspace.write({"Param.txt": param,
                         **{SOURCE + "/" + name: data for name, data in batch.files.items()}})
        return workspace

    def kill_and_finish(self, batch, moment, param, messages):
        workspace = self.staged(batch, param)
        with tempfile.TemporaryFile() as console:
            process = start(workspace, stdout=console)
            try:
                moment.wait(workspace, process, console)
                was_killed = process.poll() is None
                if was_killed:
                    process.send_signal(signal.SIGKILL)
                wait_for(process)
            finally:
                process.kill()
                process.wait()
        result = workspace.run()
        problems = [] if result.status == 0 else [f"the next run ended with {result.status}"]
        # No second copy: the message being named at the kill is found under its name.
        problems += finished_problems(result.tree, batch)
        problems += history_problems(workspace.root, result.tree)
        recorded = tables(workspace.root)
        # One row per source file's handling, archived, its copy the source's bytes.
        sources = sorted((row["path"], row["outcome"]) for row in recorded["sources"])
        expected = sorted((SOURCE + "\\" + name, "archived") for name in batch.files)
        if sources != expected:
            problems.append(f"source rows {sources}")
        if [row["result"] for row in recorded["runs"]][-1:] != [0]:
            problems.append("the last run's row has no result 0")
        # A row for every message, and each re-sent one repeats a delivered row of its bytes.
        if len(recorded["messages"]) != messages:
            problems.append(f"{len(recorded['messages'])} message rows for {messages} messages")
        by_id = {row["id"]: row for row in recorded["messages"]}
        for row in recorded["messages"]:
            if row["outcome"] == "resent":
                earlier = by_id.get(row["repeats"])
                if earlier is None or earlier["sha256"] != row["sha256"] \
                        or earlier["outcome"] not in ("written", "already_written"):
                    problems.append(f"row {row['id']} repeats {row['repeats']}, no delivered row")
            elif row["outcome"] not in ("written", "already_written"):
                problems.append(f"row {row['id']} is {row['outcome']}")
        workspace.remove()
        return was_killed, problems


if __name__ == "__main__":
    unittest.main()
