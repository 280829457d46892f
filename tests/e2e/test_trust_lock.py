"""The source folder's lock cannot be got around. A run that cannot take the lock on a file of its
own at `~finvsort-lock` (a folder, a link or a FIFO stands there, or the file is another account's
or cannot be opened) says why on the console, touches nothing and ends with 10; a run whose lock
file is removed while it works stops before its next name or removal, so that a second run started
then never delivers a message the first one delivered; and a running lock file never looks old to
housekeeping that removes files by their age."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from batches import delivered, make_batch
from harness import (
    FIFO,
    FOLDER,
    INDENT,
    LINE_END,
    ON_WINDOWS,
    E2ETestCase,
    Link,
    Workspace,
    console_lines,
    read_tree,
    run_unprivileged,
)
from test_delivery import finished_problems, stage, start, wait_for

SOURCE = "Inkommet material"
LOCK = SOURCE + "/~finvsort-lock"
LOCK_SHOWN = "Inkommet material\\~finvsort-lock"
PARAM = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n"
ACK = b"<?xml version='1.0'?>\n<Finvoiceack Version='1.0'><Text>Fel</Text></Finvoiceack>"
QUICK = 10  # seconds: a run that waits on the FIFO never ends, one that does not takes well below

LOCKED = 10

LOCK_NAME_TAKEN = ("Namnet på låsfilen används redan av en mapp, en länk eller något annat än en "
                   "låsfil.")
LOCK_OF_OTHER_ACCOUNT = "Låsfilen tillhör en annan användare."
LOCK_OPEN_FAILED = "Öppnande av låsfilen misslyckades."
LOCK_LOST = INDENT + "Låsfilen har tagits bort eller bytts ut och körningen avbryts."

NOBODY = 65534
A_LONG_TIME_AGO = 1_000_000_000  # 2001: a file that housekeeping would take for a stale one


def lock_entry(root):
    """What stands at the lock's name (read_tree leaves the lock file out): (kind, owner, link)."""
    path = os.path.join(root, *LOCK.split("/"))
    if not os.path.lexists(path):
        return None
    status = os.lstat(path)
    link = os.readlink(path) if stat.S_ISLNK(status.st_mode) else None
    return stat.S_IFMT(status.st_mode), status.st_uid, link


def need_root_and_setpriv(test):
    if ON_WINDOWS:
        test.skipTest("Windows build: no other account under wine")
    if os.geteuid() != 0:
        test.skipTest("needs root to give the lock file to another account")
    if shutil.which("setpriv") is None:
        test.skipTest("setpriv is missing: cannot run as another account")


class RefusedLock(E2ETestCase):
    """Whatever keeps the run from a lock file of its own stops it before it touches anything."""

    def assertRefused(self, workspace, result, lines, before):
        self.assertEqual(result.status, LOCKED, result.stdout)
        self.assertEqual(result.stdout, console_lines(lines))
        self.assertEqual(result.stderr, b"")
        # No folder made, no probe file, no log, no message; the source stays.
        self.assertEqual(result.tree, before)
        self.assertIsNone(result.log)

    def test_entry_at_the_lock_name_stops_the_run(self):
        no_links = "wine shows a Unix link to Windows programs as the file it leads to"
        no_fifos = "a Windows folder holds no FIFO"
        cases = [
            # (why, what stands at the lock's name, skip reason on Windows)
            ("a folder", FOLDER, None),
            ("a dangling link", Link("../nowhere/lock"), no_links),
            ("a link to a file elsewhere", Link("../elsewhere"), no_links),
            ("a FIFO", FIFO, no_fifos),
        ]
        for why, planted, skip in cases:
            with self.subTest(why=why):
                if ON_WINDOWS and skip is not None:
                    self.skipTest(f"Windows build: {skip}")
                workspace = Workspace(self)
                workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK, LOCK: planted})
                if why == "a link to a file elsewhere":
                    workspace.write({"elsewhere": b"keep"})
                    os.utime(workspace.path("elsewhere"), (A_LONG_TIME_AGO, A_LONG_TIME_AGO))
                before = read_tree(workspace.root)
                entry = lock_entry(workspace.root)
                result = workspace.run(timeout=QUICK)
                self.assertRefused(workspace, result, [LOCK_NAME_TAKEN, LOCK_SHOWN], before)
                self.assertEqual(lock_entry(workspace.root), entry, "the entry stays as it was")
                self.assertFalse(os.path.lexists(workspace.path("nowhere")),
                                 "nothing is made where a link leads")
                if why == "a link to a file elsewhere":
                    self.assertEqual(os.stat(workspace.path("elsewhere")).st_mtime,
                                     A_LONG_TIME_AGO, "the file a link leads to is not touched")
                # Once the entry is gone, the next run takes the lock and does the work.
                path = workspace.path(LOCK)
                os.rmdir(path) if planted is FOLDER else os.remove(path)
                result = workspace.run(timeout=QUICK)
                self.assertEqual(result.status, 0, result.stdout)
                self.assertNotIn(SOURCE + "/a.xml", result.tree)

    def test_lock_file_of_another_account(self):
        need_root_and_setpriv(self)
        cases = [
            # (why, lock file's owner, its mode, run as nobody, report)
            ("nobody's lock file, root's run", NOBODY, 0o644, False,
             [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN]),
            ("root's lock file, closed to others, nobody's run", 0, 0o644, True,
             ["Permission denied", LOCK_OPEN_FAILED, LOCK_SHOWN]),
            ("root's lock file, open to anybody, nobody's run", 0, 0o666, True,
             [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN]),
        ]
        for why, owner, mode, as_nobody, lines in cases:
            with self.subTest(why=why):
                workspace = Workspace(self)
                workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK, LOCK: b""})
                # A source folder that anybody may write to: only the lock keeps the run out.
                os.chmod(workspace.path(SOURCE), 0o777)
                os.chown(workspace.path(LOCK), owner, owner)
                os.chmod(workspace.path(LOCK), mode)
                before = read_tree(workspace.root)
                entry = lock_entry(workspace.root)
                if as_nobody:
                    result = run_unprivileged(self, workspace, timeout=QUICK)
                else:
                    result = workspace.run(timeout=QUICK)
                self.assertRefused(workspace, result, lines, before)
                self.assertEqual(lock_entry(workspace.root), entry)


class SourceFolderMissing(E2ETestCase):
    def test_source_folder_below_a_missing_folder_is_the_preparation_s_fault(self):
        # No lock file can be made before its folder: the preparation tells why the folder cannot
        # be made, as it did before the lock was there, and no lock notice comes first.
        workspace = Workspace(self)
        param = b"SourceFolder=Post\\Inkommet\nShowInfo=NO\n"
        result = workspace.run(param=param, timeout=QUICK)
        self.assertRun(result, 4, ["No such file or directory", INDENT + "Mappskapelsen misslyckades",
                                   INDENT + "Post\\Inkommet"], {"Param.txt": param})


def _console_lines(console):
    console.seek(0)
    return console.read().decode("cp850").split(LINE_END.decode())


def _wait_for_output(process, console, size):
    """Waits until the run has written size bytes to its console; false when it ended first."""
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        if os.fstat(console.fileno()).st_size >= size:
            return True
        time.sleep(0.001)
    return False


@unittest.skipIf(ON_WINDOWS, "Windows build: the held lock file cannot be removed on Windows "
                             "(no delete sharing); a Linux process under wine would bypass that rule")
class LockFileTakenAway(unittest.TestCase):
    """Housekeeping, or a person, removes the lock file while a run works on a large batch."""

    maxDiff = None

    def test_second_run_after_the_removal_delivers_nothing_twice(self):
        batch = make_batch(file_count=2, messages_per_file=3000)
        workspace = Workspace(self)
        stage(workspace, batch)
        with tempfile.TemporaryFile() as first, tempfile.TemporaryFile() as second:
            running = start(workspace, stdout=first)
            try:
                # Well into the split of the first file: a few groups named.
                self.assertTrue(_wait_for_output(running, first, 200_000),
                                "the first run ended before the removal")
                os.remove(workspace.path(LOCK))
                following = start(workspace, stdout=second)
                statuses = [wait_for(running), wait_for(following)]
            finally:
                running.kill()
                running.wait()
            first_lines, second_lines = _console_lines(first), _console_lines(second)
        self.assertEqual(statuses, [LOCKED, 0], (first_lines[-6:], second_lines[-6:]))
        # The first run stops at its next name, with the notice and the lock's path.
        self.assertEqual(first_lines[-5:-2], [LOCK_LOST, INDENT + LOCK_SHOWN, ""],
                         first_lines[-8:])
        tree = read_tree(workspace.root)
        self.assertEqual(finished_problems(tree, batch), [])
        self.assertEqual(sorted(set(delivered(tree).values())), [1], "each message once")

    def test_housekeeping_by_age_leaves_a_running_lock_alone(self):
        if shutil.which("find") is None:
            self.skipTest("find is missing")
        batch = make_batch(file_count=2, messages_per_file=3000)
        workspace = Workspace(self)
        stage(workspace, batch)
        lock = workspace.path(LOCK)
        # A lock file left by a run long ago: taken as it is, and young again at once.
        with open(lock, "wb"):
            pass
        os.utime(lock, (A_LONG_TIME_AGO, A_LONG_TIME_AGO))
        with tempfile.TemporaryFile() as console:
            running = start(workspace, stdout=console)
            try:
                self.assertTrue(_wait_for_output(running, console, 100_000),
                                "the run ended too soon")
                # Days pass for the lock file while the run works; the next group brings it back.
                os.utime(lock, (A_LONG_TIME_AGO, A_LONG_TIME_AGO))
                self.assertTrue(_wait_for_output(running, console, 200_000),
                                "the run ended too soon")
                subprocess.run(["find", workspace.path(SOURCE), "-maxdepth", "1", "-name",
                                "~finvsort-*", "-mtime", "+1", "-delete"], check=True)
                self.assertTrue(os.path.exists(lock), "housekeeping found the lock file old")
                status = wait_for(running)
            finally:
                running.kill()
                running.wait()
        self.assertEqual(status, 0)
        self.assertEqual(finished_problems(read_tree(workspace.root), batch), [])


if __name__ == "__main__":
    unittest.main()
