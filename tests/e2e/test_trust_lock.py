"""The source folder's lock cannot be got around, nor held by anyone else. A run that cannot take
the lock on a file of its own at `~finvsort-lock` (a folder, a link or a FIFO stands there, or the
file is another account's or cannot be opened) says why on the console, touches nothing and ends
with 12, which monitoring takes for a failure; only a live run of the same account that holds the
lock makes a run end with 10. A run whose lock file is removed while it works stops before its next
name or removal with 12, so that a second run started then never delivers a message the first one
delivered; a running lock file never looks old to housekeeping that removes files by their age; and
the lock file is the run's account's alone, so that an upload account that may write into the
source folder cannot open it, and so cannot hold it to keep every run out."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from batches import ACK, SOURCE, delivered, make_batch
from harness import (
    ANOTHER_RUN,
    FIFO,
    FOLDER,
    INDENT,
    LINE_END,
    LOCKED,
    LOCK_NAME_TAKEN,
    LOCK_UNUSABLE,
    ON_WINDOWS,
    E2ETestCase,
    Link,
    console_lines,
    read_tree,
    run_unprivileged,
)
from processes import AS_NOBODY, NOBODY, start, wait_for
from test_delivery import finished_problems, stage

LOCK = SOURCE + "/~finvsort-lock"
LOCK_SHOWN = "Inkommet material\\~finvsort-lock"
PARAM = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n"
QUICK = 10  # seconds: a run that waits on the FIFO never ends, one that does not takes well below

LOCK_OF_OTHER_ACCOUNT = "Låsfilen tillhör en annan användare."
LOCK_OPEN_FAILED = "Öppnande av låsfilen misslyckades."
LOCK_LOST = INDENT + "Låsfilen har tagits bort eller bytts ut och körningen avbryts."

A_LONG_TIME_AGO = 1_000_000_000  # 2001: a file that housekeeping would take for a stale one

# Opens the lock file and locks it as a run would see it held (a read lock needs only the right to
# read, a write lock the right to write), then keeps it until its standard input closes. Its first
# line says "held", or "refused" and the error's name.
HOLDER = r"""
import errno, fcntl, os, sys
exclusive = sys.argv[2] == "exclusive"
try:
    descriptor = os.open(sys.argv[1], os.O_RDWR if exclusive else os.O_RDONLY)
    fcntl.lockf(descriptor, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
except OSError as error:
    print("refused", errno.errorcode[error.errno], flush=True)
    sys.exit(0)
print("held", flush=True)
sys.stdin.read()
"""


class Holder:
    """A process that tries to open and lock the lock file (as another account with prefix) and,
    when it could, holds the lock until the block ends."""

    def __init__(self, path, exclusive=False, prefix=()):
        # Another account may not reach this interpreter (under root's home): the system's one.
        python = SYSTEM_PYTHON if prefix else sys.executable
        self.process = subprocess.Popen(
            [*prefix, python, "-c", HOLDER, path, "exclusive" if exclusive else "shared"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.answer = self.process.stdout.readline().decode().split()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(QUICK)
        self.process.stdout.close()


def lock_entry(root):
    """What stands at the lock's name (read_tree leaves the lock file out): (kind, owner, link)."""
    path = os.path.join(root, *LOCK.split("/"))
    if not os.path.lexists(path):
        return None
    status = os.lstat(path)
    link = os.readlink(path) if stat.S_ISLNK(status.st_mode) else None
    return stat.S_IFMT(status.st_mode), status.st_uid, link


SYSTEM_PYTHON = "/usr/bin/python3"


def need_root_and_setpriv(test):
    if ON_WINDOWS:
        test.skipTest("Windows build: no other account under wine")
    if os.geteuid() != 0:
        test.skipTest("needs root to give the lock file to another account")
    if shutil.which("setpriv") is None:
        test.skipTest("setpriv is missing: cannot run as another account")
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        test.skipTest(f"{SYSTEM_PYTHON} is missing: nothing can try the lock as another account")


class RefusedLock(E2ETestCase):
    """Whatever keeps the run from a lock file of its own stops it before it touches anything."""

    def assertRefused(self, workspace, result, lines, before, status=LOCK_UNUSABLE):
        self.assertEqual(result.status, status, result.stdout)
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
                workspace = self.new_workspace()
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
            # (Another account's file is not opened at all: its owner is told, not the open's fault.)
            ("root's lock file of an earlier version, nobody's run", 0, 0o644, True,
             [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN]),
            ("root's lock file as a root run leaves it, nobody's run", 0, 0o600, True,
             [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN]),
            ("root's lock file, open to anybody, nobody's run", 0, 0o666, True,
             [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN]),
        ]
        for why, owner, mode, as_nobody, lines in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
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

    def test_service_account_after_a_root_run(self):
        # Root ran by hand once, then the scheduled runs of the service account come: each of them
        # meets root's lock file, and ends with the code that alerts, not the one that waits.
        need_root_and_setpriv(self)
        workspace = self.new_workspace()
        workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK})
        os.chmod(workspace.path(SOURCE), 0o777)
        result = workspace.run(timeout=QUICK)
        self.assertEqual(result.status, 0, result.stdout)
        workspace.write({SOURCE + "/b.xml": ACK})
        for _ in range(2):
            before = read_tree(workspace.root)
            result = run_unprivileged(self, workspace, timeout=QUICK)
            self.assertRefused(workspace, result, [LOCK_OF_OTHER_ACCOUNT, LOCK_SHOWN], before)

    def test_lock_file_that_cannot_be_made(self):
        # The service account may not write into the source folder: no lock file can be made, and
        # no later run of it will do better.
        need_root_and_setpriv(self)
        workspace = self.new_workspace()
        workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK})
        os.chmod(workspace.path(SOURCE), 0o755)
        before = read_tree(workspace.root)
        result = run_unprivileged(self, workspace, timeout=QUICK)
        self.assertRefused(workspace, result, ["Permission denied", LOCK_OPEN_FAILED, LOCK_SHOWN],
                           before)

    def test_only_a_live_run_of_the_same_account_is_waited_for(self):
        # The lock held by a live process of the run's own account is another run at work: the
        # run ends with 10, and once that run is over the next one does the work.
        cases = [
            # (why, run as nobody)
            ("root's run, root's lock held", False),
            ("nobody's run, nobody's lock held", True),
        ]
        for why, as_nobody in cases:
            with self.subTest(why=why):
                if as_nobody:
                    need_root_and_setpriv(self)
                workspace = self.new_workspace()
                workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK, LOCK: b""})
                os.chmod(workspace.root, 0o755)
                os.chmod(workspace.path(SOURCE), 0o777)
                if as_nobody:
                    os.chown(workspace.path(LOCK), NOBODY, NOBODY)
                    os.chmod(workspace.path(LOCK), 0o600)
                before = read_tree(workspace.root)
                run = (lambda: run_unprivileged(self, workspace, timeout=QUICK)) if as_nobody \
                    else (lambda: workspace.run(timeout=QUICK))
                with Holder(workspace.path(LOCK), exclusive=True,
                            prefix=AS_NOBODY if as_nobody else ()) as holder:
                    self.assertEqual(holder.answer, ["held"])
                    result = run()
                self.assertRefused(workspace, result, [ANOTHER_RUN, SOURCE + "\\"], before,
                                   status=LOCKED)
                result = run()
                self.assertEqual(result.status, 0, result.stdout)
                self.assertNotIn(SOURCE + "/a.xml", result.tree)


class LockFileClosedToOthers(E2ETestCase):
    """The source folder is shared with upload accounts that may write into it; a root run's lock
    file is root's alone, so no upload account can open it and hold it to keep the runs out."""

    def test_another_account_cannot_hold_the_lock(self):
        need_root_and_setpriv(self)
        cases = [
            # (why, source folder's mode, lock file before the first run: None or its mode)
            ("a folder anybody may write to", 0o777, None),
            ("a sticky folder", 0o1777, None),
            ("a lock file of an earlier version, open to reading", 0o777, 0o644),
            ("a lock file open to anybody", 0o1777, 0o666),
        ]
        for why, folder_mode, old_mode in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                workspace.write({"Param.txt": PARAM, SOURCE + "/a.xml": ACK})
                os.chmod(workspace.root, 0o755)
                os.chmod(workspace.path(SOURCE), folder_mode)
                lock = workspace.path(LOCK)
                if old_mode is not None:
                    workspace.write({LOCK: b""})
                    os.chmod(lock, old_mode)
                result = workspace.run(timeout=QUICK)
                self.assertEqual(result.status, 0, result.stdout)
                status = os.lstat(lock)
                self.assertEqual((stat.S_IMODE(status.st_mode), status.st_uid), (0o600, 0),
                                 "the lock file is for the run's account alone")
                # The upload account tries to take the lock between the runs, for reading and
                # for writing, and keeps whatever it got while the next root run comes.
                workspace.write({SOURCE + "/b.xml": ACK})
                with Holder(lock, prefix=AS_NOBODY) as shared, \
                        Holder(lock, exclusive=True, prefix=AS_NOBODY) as exclusive:
                    self.assertEqual(shared.answer, ["refused", "EACCES"])
                    self.assertEqual(exclusive.answer, ["refused", "EACCES"])
                    result = workspace.run(timeout=QUICK)
                self.assertEqual(result.status, 0, result.stdout)
                self.assertNotIn(SOURCE + "/b.xml", result.tree, "the root run did the work")

    def test_running_lock_file_is_closed_to_others(self):
        # While a root run works, its lock file cannot be opened by another account either.
        need_root_and_setpriv(self)
        batch = make_batch(file_count=1, messages_per_file=3000)
        workspace = self.new_workspace()
        stage(workspace, batch)
        os.chmod(workspace.root, 0o755)
        os.chmod(workspace.path(SOURCE), 0o1777)
        with tempfile.TemporaryFile() as console:
            running = start(workspace, stdout=console)
            try:
                self.assertTrue(_wait_for_output(running, console, 100_000),
                                "the run ended too soon")
                with Holder(workspace.path(LOCK), prefix=AS_NOBODY) as holder:
                    self.assertEqual(holder.answer, ["refused", "EACCES"])
                status = wait_for(running)
            finally:
                running.kill()
                running.wait()
        self.assertEqual(status, 0)
        self.assertEqual(finished_problems(read_tree(workspace.root), batch), [])


SCHEDULED = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "docs",
                                          "scheduled"))


class ScheduledExamplesAlert(unittest.TestCase):
    """The shipped schedules let 10 pass (a run at work does the job) and fail on 12, which every
    later run would meet too."""

    def test_systemd_unit_takes_only_0_and_10_for_success(self):
        with open(os.path.join(SCHEDULED, "finvsort.service"), encoding="utf-8") as unit:
            settings = [line.split("=", 1) for line in unit.read().splitlines()
                        if line and not line.startswith("#") and "=" in line]
        success = [value.split() for key, value in settings if key == "SuccessExitStatus"]
        self.assertEqual(success, [["10"]])

    def test_cron_line_reports_12_and_not_10(self):
        if ON_WINDOWS or shutil.which("sh") is None:
            self.skipTest("the cron line needs a POSIX shell")
        with open(os.path.join(SCHEDULED, "finvsort.cron"), encoding="utf-8") as table:
            lines = [line for line in table.read().splitlines()
                     if line and not line.startswith("#") and not line.startswith("SHELL=")]
        self.assertEqual(len(lines), 1, lines)
        command = lines[0].split(None, 6)[6]  # after the five time fields and the user
        for status, reported in [(0, False), (10, False), (11, True), (12, True)]:
            with self.subTest(status=status):
                folder = tempfile.mkdtemp(prefix="finvsort-cron-")
                self.addCleanup(shutil.rmtree, folder, True)
                # Stand-ins for the program (ending with status) and for logger (noting its words).
                program = os.path.join(folder, "finvsort")
                logger = os.path.join(folder, "logger")
                with open(program, "w", encoding="ascii") as script:
                    script.write(f"#!/bin/sh\nexit {status}\n")
                with open(logger, "w", encoding="ascii") as script:
                    script.write('#!/bin/sh\necho "$@" >> "$(dirname "$0")/logged"\n')
                os.chmod(program, 0o755)
                os.chmod(logger, 0o755)
                line = command.replace("/srv/finvoice", folder).replace("/usr/bin/finvsort",
                                                                        program)
                environment = {**os.environ, "PATH": folder + os.pathsep + os.environ["PATH"]}
                subprocess.run(["sh", "-c", line], env=environment, check=True, timeout=QUICK)
                logged = os.path.join(folder, "logged")
                self.assertEqual(os.path.exists(logged), reported)
                if reported:
                    with open(logged, encoding="ascii") as words:
                        self.assertIn(f"result {status}", words.read())


class SourceFolderMissing(E2ETestCase):
    def test_source_folder_below_a_missing_folder_is_the_preparation_s_fault(self):
        # No lock file can be made before its folder: the preparation tells why the folder cannot
        # be made, as it did before the lock was there, and no lock notice comes first.
        workspace = self.new_workspace()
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
class LockFileTakenAway(E2ETestCase):
    """Housekeeping, or a person, removes the lock file while a run works on a large batch."""

    maxDiff = None

    def test_second_run_after_the_removal_delivers_nothing_twice(self):
        batch = make_batch(file_count=2, messages_per_file=3000)
        workspace = self.new_workspace()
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
        self.assertEqual(statuses, [LOCK_UNUSABLE, 0], (first_lines[-6:], second_lines[-6:]))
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
        workspace = self.new_workspace()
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
