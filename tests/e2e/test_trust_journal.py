"""The journal of a source file is trusted only as far as it deserves: a source is handled only with
a journal of the run's own that is open and written, a journal that cannot be had leaves the file
with a notice, a change of the file's status alone (chmod, an access time) costs nothing, a change
of its time or bytes during a run costs the next run only the messages new or different, and a
forged journal never makes the tool delete an upload.

Full disks come from small tmpfs mounts, other accounts from setpriv (nobody, 65534); both need
root, and the rows that need them skip with the reason otherwise.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from batches import ARCHIVE, CRLF, INVOICES, SOURCE, delivered, make_batch, message, written
from harness import (
    ALREADY_ARCHIVED,
    ALREADY_WRITTEN,
    CANNOT_OPEN,
    DONE,
    INDENT,
    PROCESSING,
    WRITING,
    E2ETestCase,
    Workspace,
    read_tree,
    skip_on_windows,
)
from processes import AS_NOBODY, NOBODY, AfterReport, start, wait_for
from test_delivery import finished_problems, stage

NOT_WRITTEN = INDENT + "Journalen kan inte skrivas och filen lämnas kvar."
OTHER_ACCOUNT = INDENT + "Journalen tillhör ett annat konto och filen lämnas kvar."
OTHER_FILE = INDENT + "Journalen gäller en annan fil och tas bort."
CHANGED = INDENT + "Filen har ändrats under behandlingen och lämnas kvar."
MESSAGE_CHANGED = INDENT + "Meddelandet har ändrats sedan det skrevs och skrivs på nytt."

# The result codes of a run.
IO_FAILED = 7


def journal_name(source_name):
    """The journal's name for a source name: FNV-1a over its bytes, as the tool names it."""
    value = 14695981039346656037
    for byte in source_name.encode("latin-1"):
        value ^= byte
        value = (value * 1099511628211) % (1 << 64)
    return f"~finvsort-journal-{value:016x}"


def lines_of(result):
    """The console as lines of text."""
    return result.stdout.decode("cp850").splitlines()


def need_root(test, what):
    if os.geteuid() != 0:
        test.skipTest(f"not root: {what} needs root")


def need_setpriv(test):
    need_root(test, "another account")
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        test.skipTest("setpriv is missing: no other account can be had")
    return (setpriv, *AS_NOBODY[1:])


def mount_tmpfs(test, folder, options):
    """Mounts a tmpfs with the options on folder, unmounted when the test ends."""
    need_root(test, "a tmpfs mount")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                             capture_output=True)
    if mounted.returncode != 0:
        test.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    test.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)


def fill(folder):
    """Fills the file system of folder until nothing more fits; gives the filler's path."""
    filler = os.path.join(folder, "filler")
    with open(filler, "wb", buffering=0) as handle:
        try:
            while True:
                handle.write(b"\0" * 4096)
        except OSError:
            pass
    return filler


def forged_journal(workspace, name, archive_line):
    """A journal that names the source file as it stands, with one archive line."""
    status = os.stat(workspace.path(SOURCE + "/" + name))
    return (f"finvsort-journal 2\nS {status.st_dev} {status.st_ino} {status.st_size} "
            f"{status.st_mtime_ns}\nN {name}\nB forged\nA {archive_line}\n").encode("latin-1")


def killed_halfway(test, workspace, batch):
    """Runs the program over the staged batch and kills it halfway through its report, so that
    the journal of the first source stands as the tool wrote it."""
    reference = Workspace(test)
    stage(reference, batch)
    report = len(reference.run().stdout)
    reference.remove()
    with tempfile.TemporaryFile() as console:
        process = start(workspace, stdout=console)
        AfterReport(0.5, report).wait(workspace, process, console)
        test.assertIsNone(process.poll(), "the run ended before half of its report")
        process.kill()
        process.wait()


@skip_on_windows("no tmpfs mounts, other accounts or kills at a known moment under wine")
class JournalFailsClosed(E2ETestCase):
    maxDiff = None

    def test_full_disk_leaves_the_file_and_the_next_run_delivers_each_message_once(self):
        # A disk full from the start (no room, or no inode) and disks that fill up at some point
        # of the run: whatever the first run managed, the run after the space is freed has the
        # whole batch, each message once.
        batch = make_batch(file_count=1, messages_per_file=11)
        cases = [("full from the start", "size=1m", True)]
        # Sizes and inode counts at which the disk fills while the messages are delivered.
        cases += [(f"a disk of {size}k", f"size={size}k", False) for size in range(68, 101, 8)]
        cases += [(f"{count} inodes", f"size=4m,nr_inodes={count}", False)
                  for count in range(17, 26, 2)]
        for name, options, full in cases:
            with self.subTest(name):
                workspace = self.new_workspace()
                mount_tmpfs(self, workspace.root, options)
                stage(workspace, batch)
                filler = fill(workspace.root) if full else None
                first = workspace.run()
                self.assertIn(first.status, (DONE, CANNOT_OPEN, IO_FAILED), first.stdout)
                if full:
                    self.assertEqual(IO_FAILED, first.status, first.stdout)
                    self.assertIn(NOT_WRITTEN, lines_of(first))
                    self.assertIn(batch.files["bank_00.txt"], first.tree.values())
                    self.assertEqual([], [p for p in first.tree if p.endswith(".xml")],
                                     "nothing is delivered without a journal")
                if filler is not None:
                    os.remove(filler)
                subprocess.run(["mount", "-o", "remount,size=16m,nr_inodes=10000", workspace.root],
                               check=True)
                second = workspace.run()
                self.assertEqual(DONE, second.status, second.stdout[-2000:])
                self.assertEqual([], finished_problems(second.tree, batch))
                self.assertNotIn(OTHER_FILE, lines_of(second))

    def test_journal_owned_by_another_account_leaves_the_file(self):
        need_setpriv(self)
        batch = make_batch(file_count=2, messages_per_file=3)
        workspace = self.new_workspace()
        stage(workspace, batch)
        journal = workspace.path(SOURCE + "/" + journal_name("bank_00.txt"))
        with open(journal, "wb") as handle:
            handle.write(forged_journal(workspace, "bank_00.txt", ARCHIVE.replace("/", "\\")
                                        + "\\bank_00.txt"))
        os.chown(journal, NOBODY, NOBODY)
        os.chmod(journal, 0o666)
        result = workspace.run()
        self.assertEqual(CANNOT_OPEN, result.status, result.stdout)
        lines = lines_of(result)
        at = lines.index(PROCESSING + "Inkommet material\\bank_00.txt")
        self.assertEqual(OTHER_ACCOUNT, lines[at + 1])
        self.assertEqual(batch.files["bank_00.txt"], result.tree[SOURCE + "/bank_00.txt"])
        self.assertIn(journal_name("bank_00.txt"), os.listdir(workspace.path(SOURCE)))
        # The next file is handled whole.
        self.assertNotIn(SOURCE + "/bank_01.txt", result.tree)
        self.assertEqual(batch.files["bank_01.txt"], result.tree[ARCHIVE + "/bank_01.txt"])

    def test_folder_at_the_journal_name_leaves_the_file_and_stays(self):
        batch = make_batch(file_count=2, messages_per_file=3)
        workspace = self.new_workspace()
        stage(workspace, batch)
        planted = SOURCE + "/" + journal_name("bank_00.txt")
        os.mkdir(workspace.path(planted))
        result = workspace.run()
        self.assertEqual(CANNOT_OPEN, result.status, result.stdout)
        lines = lines_of(result)
        at = lines.index(PROCESSING + "Inkommet material\\bank_00.txt")
        self.assertEqual([INDENT + "Is a directory", NOT_WRITTEN], lines[at + 1:at + 3])
        self.assertEqual(batch.files["bank_00.txt"], result.tree[SOURCE + "/bank_00.txt"])
        self.assertTrue(os.path.isdir(workspace.path(planted)), "the folder stays")
        self.assertEqual(batch.files["bank_01.txt"], result.tree[ARCHIVE + "/bank_01.txt"])
        self.assertFalse(any(p.startswith("Fakturor/Oy_F_retag_0_") for p in result.tree),
                         "nothing of the file left is delivered")

    def test_root_journal_left_by_a_killed_run_stops_a_service_account_run(self):
        # A root run stopped by SIGTERM, then a run as the service account: it cannot use root's
        # journal and leaves the file; root's next run finishes it, nothing repeated beyond the
        # message being named at the kill.
        prefix = need_setpriv(self)
        batch = make_batch(file_count=1, messages_per_file=2000)
        workspace = self.new_workspace()
        stage(workspace, batch)
        reference = self.new_workspace()
        stage(reference, batch)
        report = len(reference.run().stdout)
        reference.remove()
        with tempfile.TemporaryFile() as console:
            process = start(workspace, stdout=console)
            AfterReport(0.5, report).wait(workspace, process, console)
            self.assertIsNone(process.poll(), "the run ended before half of its report")
            process.send_signal(signal.SIGTERM)
            wait_for(process)
        for folder, subfolders, files in os.walk(workspace.root):
            os.chmod(folder, 0o777)
            for name in files:
                if not name.startswith("~finvsort-journal-"):
                    os.chmod(os.path.join(folder, name), 0o666)
        # Root's lock file is refused to the service account too: whoever changes the account of
        # the runs removes it once, as the README says; the journal is what is left to refuse.
        os.remove(os.path.join(workspace.root, "Inkommet material", "~finvsort-lock"))
        before = read_tree(workspace.root)
        service = workspace.run(prefix=prefix)
        self.assertEqual(CANNOT_OPEN, service.status, service.stdout[-2000:])
        self.assertIn(NOT_WRITTEN, lines_of(service))
        self.assertEqual(sorted(p for p in before if p.endswith(".xml")),
                         sorted(p for p in service.tree if p.endswith(".xml")),
                         "the service account wrote nothing again")
        # And back to root: the service account's lock file goes the same way.
        os.remove(os.path.join(workspace.root, "Inkommet material", "~finvsort-lock"))
        result = workspace.run()
        self.assertEqual(DONE, result.status, result.stdout[-2000:])
        self.assertEqual([], finished_problems(result.tree, batch, duplicates_allowed=1))


@skip_on_windows("chmod and access times are POSIX status changes; kills at a known moment")
class StatusChangesCostNothing(E2ETestCase):
    maxDiff = None

    def test_chmod_during_a_run_changes_nothing(self):
        batch = make_batch(file_count=1, messages_per_file=3000)
        workspace = self.new_workspace()
        stage(workspace, batch)
        source = workspace.path(SOURCE + "/bank_00.txt")
        process = start(workspace)
        while process.poll() is None:
            try:
                os.chmod(source, 0o644)
            except FileNotFoundError:
                break
        self.assertEqual(DONE, wait_for(process))
        result = workspace.run()
        self.assertEqual(DONE, result.status)
        self.assertEqual([], finished_problems(result.tree, batch))

    def test_status_change_between_a_kill_and_the_rerun_repeats_nothing(self):
        batch = make_batch(file_count=1, messages_per_file=2000)
        changes = {
            "touch -a": lambda path: os.utime(path, ns=(time.time_ns(), os.stat(path).st_mtime_ns)),
            "chmod to the same mode": lambda path: os.chmod(path, os.stat(path).st_mode & 0o7777),
        }
        for name, change in changes.items():
            with self.subTest(name):
                workspace = self.new_workspace()
                stage(workspace, batch)
                killed_halfway(self, workspace, batch)
                change(workspace.path(SOURCE + "/bank_00.txt"))
                result = workspace.run()
                self.assertEqual(DONE, result.status, result.stdout[-2000:])
                self.assertNotIn(OTHER_FILE, lines_of(result))
                self.assertEqual([], finished_problems(result.tree, batch, duplicates_allowed=1))


@skip_on_windows("no sticky folders or other accounts under wine")
class ForgedJournals(E2ETestCase):
    maxDiff = None

    def test_archive_line_pointing_at_a_pad_file_never_removes_the_upload(self):
        # A second account pads a file of the upload's size (even its very bytes) in the sticky
        # source folder and adds an archive line pointing at it to the upload's journal. Whether
        # the journal then is the other account's or still the run's own, the line must not let
        # the upload go unread.
        batch = make_batch(file_count=1, messages_per_file=2000)
        upload = batch.files["bank_00.txt"]
        pad_line = f"A {SOURCE}\\~finvsort-pad\n".replace("/", "\\").encode("latin-1")
        rows = [
            ("the journal taken over by another account", NOBODY, upload, CANNOT_OPEN),
            ("the run's own journal, a pad of other bytes", 0, b"x" * len(upload), DONE),
            ("the run's own journal, a pad of the upload's bytes", 0, upload, DONE),
        ]
        for name, owner, pad, status in rows:
            with self.subTest(name):
                need_root(self, "a sticky folder with another account's files")
                workspace = self.new_workspace()
                stage(workspace, batch)
                os.chmod(workspace.path(SOURCE), 0o1777)
                killed_halfway(self, workspace, batch)
                journal = workspace.path(SOURCE + "/" + journal_name("bank_00.txt"))
                self.assertTrue(os.path.isfile(journal), "the killed run left its journal")
                with open(workspace.path(SOURCE + "/~finvsort-pad"), "wb") as handle:
                    handle.write(pad)
                with open(journal, "ab") as handle:
                    handle.write(pad_line)
                os.chown(workspace.path(SOURCE + "/~finvsort-pad"), NOBODY, NOBODY)
                if owner != 0:
                    os.chown(journal, owner, owner)
                result = workspace.run()
                self.assertEqual(status, result.status, result.stdout[-2000:])
                lines = lines_of(result)
                self.assertFalse(any(line.startswith(ALREADY_ARCHIVED) for line in lines),
                                 [line for line in lines if not line.startswith(INDENT)])
                self.assertEqual(pad, result.tree[SOURCE + "/~finvsort-pad"])
                if status == DONE:
                    # Resumed, split and archived: its own copy, every message (one repeated at
                    # most, the one being named at the kill).
                    tree = {path: content for path, content in result.tree.items()
                            if not path.endswith("~finvsort-pad")}
                    self.assertEqual([], finished_problems(tree, batch, duplicates_allowed=1))
                else:
                    self.assertEqual(upload, result.tree[SOURCE + "/bank_00.txt"],
                                     "the upload stays")
                    self.assertIn(OTHER_ACCOUNT, lines)


def changed_halfway(test, workspace, batch, change):
    """Runs the program over the staged batch, stops it (SIGSTOP) halfway through its report,
    changes the first source file while it stands still, and lets it finish; gives its console."""
    reference = Workspace(test)
    stage(reference, batch)
    report = len(reference.run().stdout)
    reference.remove()
    with tempfile.TemporaryFile() as console:
        process = start(workspace, stdout=console)
        AfterReport(0.5, report).wait(workspace, process, console)
        os.kill(process.pid, signal.SIGSTOP)
        try:
            test.assertIsNone(process.poll(), "the run ended before half of its report")
            change(workspace.path(SOURCE + "/bank_00.txt"))
        finally:
            os.kill(process.pid, signal.SIGCONT)
        test.assertEqual(DONE, wait_for(process))
        console.seek(0)
        return console.read().decode("cp850").splitlines()


def set_time(path):
    """touch -m: what an SFTP client does after an upload, the bytes untouched."""
    status = os.stat(path)
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns - 3_600_000_000_000))


def append_message(path):
    """One message more at the end, as a sender that appends to its file."""
    _, content, front = message(APPENDED)
    with open(path, "ab") as handle:
        handle.write(front + content + CRLF)


def rewrite_first_message(path):
    """The first message rewritten in place, of the same length: one of its values changed."""
    with open(path, "r+b") as handle:
        data = handle.read()
        at = data.index(FIRST_VALUE)
        handle.seek(at)
        handle.write(FIRST_VALUE_CHANGED)


APPENDED = 3000  # the number of the message appended: one past the batch of 3000
FIRST_VALUE = b"<ArticleIdentifier>0-0</ArticleIdentifier>"
FIRST_VALUE_CHANGED = b"<ArticleIdentifier>0-9</ArticleIdentifier>"


@skip_on_windows("a run stopped at a known moment with SIGSTOP")
class ChangedSourcesCostOnlyWhatChanged(E2ETestCase):
    """A source changed during the run stays with its notice, and the next run writes only the
    messages that are new or different: the journal's digests prove the others."""

    maxDiff = None

    def test_next_run_writes_only_what_is_new_or_different(self):
        first = message(0)[1]
        rewritten = (INVOICES, written(first.replace(FIRST_VALUE, FIRST_VALUE_CHANGED)))
        rows = [
            # name, change, the message written by the next run alone (folder, bytes) or None,
            # whether that run is killed halfway and a third one finishes
            ("touch -m", set_time, None, False),
            ("a message appended", append_message,
             (message(APPENDED)[0], written(message(APPENDED)[1])), False),
            ("the first message rewritten in place", rewrite_first_message, rewritten, False),
            ("rewritten, and the run that writes it anew killed", rewrite_first_message, rewritten,
             True),
        ]
        batch = make_batch(file_count=1, messages_per_file=3000)
        for name, change, new, killed in rows:
            with self.subTest(name):
                workspace = self.new_workspace()
                stage(workspace, batch)
                first_run = changed_halfway(self, workspace, batch, change)
                self.assertIn(CHANGED, first_run)
                changed_source = workspace.path(SOURCE + "/bank_00.txt")
                with open(changed_source, "rb") as handle:
                    now = handle.read()
                self.assertIn(journal_name("bank_00.txt"), os.listdir(workspace.path(SOURCE)),
                              "the journal stays with the changed source")
                if killed:
                    # Its message written anew is in the journal twice: both lines are asked.
                    killed_halfway(self, workspace, batch)
                second = workspace.run()
                self.assertEqual(DONE, second.status, second.stdout[-2000:])
                lines = lines_of(second)
                writes = [at for at, line in enumerate(lines) if line.startswith(INDENT + WRITING)]
                self.assertEqual(0 if new is None or killed else 1, len(writes),
                                 writes and lines[writes[0]])
                self.assertNotIn(OTHER_FILE, lines)
                if change is rewrite_first_message and not killed:
                    self.assertEqual(MESSAGE_CHANGED, lines[writes[0] - 1])
                else:
                    self.assertNotIn(MESSAGE_CHANGED, lines)
                self.assertGreaterEqual(sum(line.startswith(ALREADY_WRITTEN) for line in lines),
                                        3000 - 1)
                # Every message once, the new or changed one too; the old bytes of a rewritten
                # message stay delivered as the first run wrote them.
                counts = delivered(second.tree)
                expected = [(folder, content) for folder, contents in batch.expected.items()
                            for content in contents]
                if new is not None:
                    expected.append(new)
                self.assertEqual(sorted(expected), sorted(counts.elements()))
                # The source is archived as it stands now, and the source folder is left empty.
                self.assertNotIn(SOURCE + "/bank_00.txt", second.tree)
                copies = [content for path, content in second.tree.items()
                          if path.startswith(ARCHIVE + "/")]
                self.assertEqual(1, copies.count(now))
                self.assertEqual([], [name for name in os.listdir(workspace.path(SOURCE))
                                      if name.startswith("~finvsort-journal-")])


if __name__ == "__main__":
    unittest.main()
