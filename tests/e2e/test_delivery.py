"""Delivery: whole files only and each message exactly once, whatever happens to a run: a kill at
any moment, a second run at the same time, runs that fail again and again, a reader that takes each
message file as soon as it appears, and a console that is closed early or not there at all.

The batches come from batches.py; every message differs from every other, so each message file is
checked byte for byte against the messages the batch holds.
"""

import concurrent.futures
import ctypes
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from batches import ARCHIVE, OUTPUT_FOLDERS, SOURCE, delivered, make_batch
from harness import (
    ALREADY_ARCHIVED,
    ALREADY_WRITTEN,
    ANOTHER_RUN,
    ARCHIVING,
    BYTE_ZERO,
    CLOSING,
    DONE,
    INDENT,
    LINE_END,
    LOCKED,
    ON_WINDOWS,
    PROBE,
    PROCESSING,
    RUN_TIMEOUT,
    WRITING,
    E2ETestCase,
    console_lines,
    error_text,
    read_tree,
    skip_on_windows,
)
# (Files that came before processes.py import these from here.)
from processes import AfterReport, AfterTime, WhenSeen, run_unprivileged, start, wait_for

RESERVED = "~finvsort-"
LOCK = RESERVED + "lock"
# The invoice folder is named, so that the run log Log.txt is written there.
PARAM = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n"

NOT_REMOVED = INDENT + "Filen kunde inte tas bort ur källmappen."

# The result codes of a run.
FAULTY_SOURCE = 7
NOT_REMOVABLE = 11

# Every line of a run log over a batch has one of these shapes.
LOG_LINE = re.compile(
    r"(Behandlas|Arkiveras|Redan arkiverad) [^\r\n]+|   (Skrivs|Redan skriven) [^\r\n]+| "
)


def shown(path):
    """A path as the reports spell it: with backslashes."""
    return path.replace("/", "\\")


def stage(workspace, batch, folders_present=True):
    """Lays out what a run starts from: the parameter file, the batch in the source folder and,
    when asked, the other folders (a reader watches the output folders from the start)."""
    workspace.write({"Param.txt": PARAM,
                     **{SOURCE + "/" + name: data for name, data in batch.files.items()}})
    for folder in (*OUTPUT_FOLDERS, ARCHIVE) if folders_present else ():
        os.makedirs(workspace.path(folder), exist_ok=True)


def console_text(result_stdout):
    """The console bytes as lines of Python text (the Swedish letters are in code page 850)."""
    return result_stdout.decode("cp850").split(LINE_END.decode())


def reserved_files(tree):
    """Every file of the tool's own (temporary, journal) in a tree, the lock file left out."""
    return sorted(
        path for path in tree
        if path.rpartition("/")[2].startswith(RESERVED) and path != SOURCE + "/" + LOCK
    )


def torn_message_files(tree, batch):
    """Message files that hold anything but one whole message of the batch for their folder."""
    return sorted(
        f"{path}: {len(content)} bytes" for path, content in tree.items()
        if path.endswith(".xml") and path.rpartition("/")[0] in OUTPUT_FOLDERS
        and content not in batch.expected[path.rpartition("/")[0]]
    )


def archive_files(tree):
    """The archive copies under final names: {path: bytes}."""
    return {
        path: content for path, content in tree.items()
        if path.startswith(ARCHIVE + "/") and isinstance(content, bytes)
        and not path.rpartition("/")[2].startswith(RESERVED) and not path.endswith(PROBE)
    }


def in_archive(tree):
    """Every name in the archive folder, the tool's own temporary files included."""
    return sorted(path for path in tree if path.startswith(ARCHIVE + "/"))


def source_problems(tree, batch):
    """Each source file must be whole in the source folder or whole in the archive, and every
    archive copy must be a whole source file."""
    problems = []
    copies = archive_files(tree)
    sources = set(batch.files.values())
    problems += [f"torn archive copy {path}: {len(content)} bytes"
                 for path, content in copies.items() if content not in sources]
    for name, content in batch.files.items():
        left = tree.get(SOURCE + "/" + name)
        if left is not None and left != content:
            problems.append(f"source {name} changed: {len(left)} bytes")
        if left is None and content not in copies.values():
            problems.append(f"source {name} neither in the source folder nor whole in the archive")
    return problems


def after_kill_problems(tree, batch):
    return [f"torn message file in {entry}" for entry in torn_message_files(tree, batch)] + \
        source_problems(tree, batch)


def finished_problems(tree, batch, duplicates_allowed=0):
    """After a run that finished the batch: every message present, at most `duplicates_allowed`
    delivered twice, one archive copy of each source, nothing of the tool's own left but the lock
    file, and the source folder empty."""
    problems = after_kill_problems(tree, batch)
    counts = delivered(tree)
    missing = sum(1 for folder, contents in batch.expected.items()
                  for content in contents if counts[folder, content] == 0)
    extra = sum(count - 1 for count in counts.values())
    if missing:
        problems.append(f"{missing} messages missing")
    if extra > duplicates_allowed:
        problems.append(f"{extra} message files too many (at most {duplicates_allowed} allowed)")
    copies = list(archive_files(tree).values())
    for name, content in batch.files.items():
        if copies.count(content) != 1:
            problems.append(f"{copies.count(content)} archive copies of {name}")
    if len(copies) != len(batch.files):
        problems.append(f"{len(copies)} archive files for {len(batch.files)} sources")
    left = sorted(path for path in tree
                  if path.startswith(SOURCE + "/") and not path.startswith(ARCHIVE)
                  and not path.rpartition("/")[2].startswith(RESERVED))
    if left:
        problems.append(f"left in the source folder: {left}")
    if reserved_files(tree):
        problems.append(f"files of the tool left: {reserved_files(tree)}")
    return problems


def log_problems(log, tree, batch):
    """The run log of a run that handled the whole batch at once: every line well formed, one
    "Skrivs" line for each message file, in the folder and under the name it has, and each
    source reported and archived."""
    if log is None:
        return ["no run log"]
    text = log.decode("latin-1")
    if not text.endswith(LINE_END.decode()):
        return [f"the run log ends in a torn line: {text[-80:]!r}"]
    lines = text.split(LINE_END.decode())[:-1]
    problems = [f"torn line in the run log: {line!r}" for line in lines
                if not LOG_LINE.fullmatch(line)]
    written = sorted(line[len(INDENT + WRITING):] for line in lines
                     if line.startswith(INDENT + WRITING))
    files = sorted(shown(path) for path in tree
                   if path.rpartition("/")[0] in OUTPUT_FOLDERS and path.endswith(".xml"))
    if written != files:
        problems.append(f"{len(written)} Skrivs lines for {len(files)} message files")
    for name in batch.files:
        for line in (PROCESSING + shown(SOURCE + "/" + name),
                     ARCHIVING + shown(ARCHIVE + "/" + name)):
            if lines.count(line) != 1:
                problems.append(f"{lines.count(line)} times {line!r} in the run log")
    return problems


# --- Kill moments ------------------------------------------------------------------------------


def _archive_copies(workspace):
    return sum(1 for name in os.listdir(workspace.path(ARCHIVE))
               if not name.startswith(RESERVED) and name != PROBE)


def _sources_gone(workspace, batch):
    left = set(os.listdir(workspace.path(SOURCE)))
    return sum(1 for name in batch.files if name not in left)


def _reserved_in_source(workspace, process):
    return any(name.startswith(RESERVED) and name != LOCK
               for name in os.listdir(workspace.path(SOURCE)))


def _writing_archive(workspace, process):
    """Whether the process holds a file of the archive folder open, named or not (an unnamed
    file shows as the folder's path with a number), the probe file left out."""
    folder = workspace.path(ARCHIVE) + "/"
    descriptors = f"/proc/{process.pid}/fd"
    for descriptor in os.listdir(descriptors):
        try:
            target = os.readlink(os.path.join(descriptors, descriptor))
        except OSError:
            continue  # closed meanwhile
        if target.startswith(folder) and not target.startswith(folder + PROBE):
            return True
    return False


def watched_moments(batch):
    """Moments seen in the tree or in the process's open files; with several source files they
    come once for each."""
    moments = [
        WhenSeen("as soon as the lock file is there",
                 lambda workspace, process: LOCK in os.listdir(workspace.path(SOURCE))),
        WhenSeen("as soon as a file of the tool's own is in the source folder",
                 _reserved_in_source),
    ]
    for count in range(1, len(batch.files) + 1):
        done = count - 1
        moments += [
            WhenSeen(f"while archive copy {count} is written",
                     lambda workspace, process, done=done: _archive_copies(workspace) == done
                     and _writing_archive(workspace, process)),
            WhenSeen(f"as soon as archive copy {count} has its name",
                     lambda workspace, process, count=count: _archive_copies(workspace) >= count),
            WhenSeen(f"as soon as source file {count} is removed",
                     lambda workspace, process, count=count:
                     _sources_gone(workspace, batch) >= count),
        ]
    return moments


@skip_on_windows("a kill of wine's process is no kill of the program at a known moment")
class KilledRuns(E2ETestCase):
    """SIGKILL (and a few times SIGTERM) at many moments of a run over a few thousand messages;
    after each kill the tree is checked, then a second run finishes the batch."""

    maxDiff = None
    # Moments by progress of the report and by elapsed time (the latter spread over the part
    # of the run that even a faster run still has), then those seen in the tree.
    REPORT_KILLS = 16
    TIMED_KILLS = 10
    WORKERS = 4

    def test_kill_at_any_moment_tears_nothing_and_delivers_each_message_once(self):
        batch = make_batch(file_count=4, messages_per_file=500)
        # An un-killed run: the measure of the kill moments, and proof that the batch goes through.
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present=False)
        began = time.monotonic()
        result = workspace.run()
        run_time = time.monotonic() - began
        self.assertEqual(result.status, DONE, result.stdout[-2000:])
        self.assertEqual(finished_problems(result.tree, batch), [])
        workspace.remove()

        moments = [
            *(AfterReport((index + 0.5) / self.REPORT_KILLS, len(result.stdout))
              for index in range(self.REPORT_KILLS)),
            *(AfterTime(0.9 * (index + 0.5) / self.TIMED_KILLS, run_time)
              for index in range(self.TIMED_KILLS)),
            *watched_moments(batch),
            # A terminal's or a service manager's stop, which the run may catch.
            *(AfterReport(share, len(result.stdout), signal.SIGTERM)
              for share in (0.15, 0.4, 0.65, 0.9)),
        ]
        with concurrent.futures.ThreadPoolExecutor(self.WORKERS) as pool:
            outcomes = list(pool.map(lambda moment: self._kill_and_finish(batch, moment), moments))

        killed = 0
        for moment, (was_killed, problems) in zip(moments, outcomes):
            killed += was_killed
            with self.subTest(moment=moment.name):
                self.assertEqual(problems, [])
        # A run that ended before its moment came was not killed; enough others were.
        self.assertGreaterEqual(killed, 30, f"{killed} kills landed (run of {run_time:.2f} s)")

    def test_messages_taken_away_after_a_kill_are_not_written_again(self):
        # A consumer takes every message file away between the killed run and the next one: what
        # the next run knows of the delivered messages cannot rest on their files.
        batch = make_batch(file_count=2, messages_per_file=500)
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present=False)
        reference = self.new_workspace()
        stage(reference, batch, folders_present=False)
        report = reference.run().stdout
        reference.remove()
        with tempfile.TemporaryFile() as console:
            process = start(workspace, stdout=console)
            try:
                AfterReport(0.5, len(report)).wait(workspace, process, console)
                self.assertIsNone(process.poll(), "the run ended before half of its report")
            finally:
                process.kill()
                process.wait()
        taken = {}
        for folder in OUTPUT_FOLDERS:
            for name in os.listdir(workspace.path(folder)):
                if name.endswith(".xml"):
                    path = os.path.join(workspace.path(folder), name)
                    with open(path, "rb") as handle:
                        taken[folder + "/" + name] = handle.read()
                    os.remove(path)
        self.assertGreater(len(taken), 0)
        result = workspace.run()
        self.assertEqual(result.status, DONE, result.stdout[-2000:])
        # The taken files, put back beside the new ones (under names of their own), make the
        # whole batch, with at most the one message named at the kill twice.
        tree = dict(result.tree)
        tree.update({folder + "/taken-" + name: content
                     for path, content in taken.items()
                     for folder, _, name in [path.rpartition("/")]})
        self.assertEqual(finished_problems(tree, batch, duplicates_allowed=1), [])

    def test_runs_killed_one_after_another(self):
        # Each run resumes what the killed one before it left, and is killed in its turn further
        # on (a resumed run reports the messages delivered before, so its report runs ahead of
        # the batch a little); the last run finishes. No kill costs a message twice.
        batch = make_batch(file_count=2, messages_per_file=500)
        reference = self.new_workspace()
        stage(reference, batch, folders_present=False)
        report_size = len(reference.run().stdout)
        reference.remove()
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present=False)
        kills = 0
        for share in (0.2, 0.4, 0.6, 0.8):
            with tempfile.TemporaryFile() as console:
                process = start(workspace, stdout=console)
                try:
                    AfterReport(share, report_size).wait(workspace, process, console)
                    kills += process.poll() is None
                finally:
                    process.kill()
                    process.wait()
            with self.subTest(kill=f"after {share:.0%} of the report"):
                self.assertEqual(after_kill_problems(read_tree(workspace.root), batch), [])
        self.assertGreater(kills, 0)
        result = workspace.run()
        self.assertEqual(result.status, DONE, result.stdout[-2000:])
        self.assertEqual(finished_problems(result.tree, batch), [])

    def _kill_and_finish(self, batch, moment):
        """Kills one run at the moment, checks the tree, runs again and checks the end state.
        Gives (whether the kill came while the run was going on, the problems found)."""
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present=False)
        with tempfile.TemporaryFile() as console:
            process = start(workspace, stdout=console)
            try:
                moment.wait(workspace, process, console)
                was_killed = process.poll() is None
                if was_killed:
                    process.send_signal(getattr(moment, "signal", signal.SIGKILL))
                wait_for(process)
            finally:
                process.kill()
                process.wait()
        problems = [f"after the kill: {problem}"
                    for problem in after_kill_problems(read_tree(workspace.root), batch)]
        result = workspace.run()
        if result.status != DONE:
            problems.append(f"the run after the kill ended with {result.status}")
        # Not even the message that was being named when the process died comes twice: the next
        # run finds the name that the journal says was being given holding the staged file.
        problems += [f"after the next run: {problem}"
                     for problem in finished_problems(result.tree, batch)]
        workspace.remove()  # at once: dozens of batches would fill the page cache
        return was_killed, problems


# --- Overlapping runs --------------------------------------------------------------------------


class OverlappingRuns(E2ETestCase):
    """Two runs started together, as a scheduled job that overlaps itself: one does the work, the
    other finds the source folder taken and touches nothing."""

    maxDiff = None

    def test_two_runs_at_once(self):
        batch = make_batch(file_count=2, messages_per_file=300 if ON_WINDOWS else 1500)
        for folders_present in (True, False):
            with self.subTest(folders="present" if folders_present else "absent"):
                self._two_runs(batch, folders_present)

    @skip_on_windows("a lock taken by a Linux process is not seen by wine's LockFileEx")
    def test_folder_held_by_another_run_is_left_untouched(self):
        # The test itself holds the lock, as a run would, so that the tree can be compared whole.
        batch = make_batch(file_count=1, messages_per_file=20)
        for folders_present in (True, False):
            with self.subTest(folders="present" if folders_present else "absent"):
                workspace = self.new_workspace()
                stage(workspace, batch, folders_present)
                with open(workspace.path(SOURCE + "/" + LOCK), "wb") as lock:
                    fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    before = read_tree(workspace.root)
                    result = workspace.run()
                self.assertEqual(result.status, LOCKED, result.stdout)
                self.assertEqual(result.stdout, console_lines([ANOTHER_RUN, shown(SOURCE) + "\\"]))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.tree, before)
                # Once the lock is free, the next run does the work.
                result = workspace.run()
                self.assertEqual(result.status, DONE, result.stdout)
                self.assertEqual(finished_problems(result.tree, batch), [])

    def _two_runs(self, batch, folders_present):
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present)
        with tempfile.TemporaryFile() as first, tempfile.TemporaryFile() as second:
            processes = [start(workspace, stdout=first), start(workspace, stdout=second)]
            statuses = [wait_for(process) for process in processes]
            consoles = []
            for output in (first, second):
                output.seek(0)
                consoles.append(output.read())
        self.assertEqual(sorted(statuses), [DONE, LOCKED], consoles)
        winner = statuses.index(DONE)
        other = consoles[1 - winner]
        # The other run names the source folder (as its setting reads, with the separator).
        self.assertEqual(other, console_lines([ANOTHER_RUN, shown(SOURCE) + "\\"]))
        tree = read_tree(workspace.root)
        self.assertEqual(finished_problems(tree, batch), [])
        log = tree.get("Fakturor/Log.txt")
        self.assertEqual(log_problems(log, tree, batch), [])
        # The log is the winner's report alone: the other run never opened it.
        self.assertTrue(consoles[winner].endswith(CLOSING))
        self.assertEqual(log.decode("latin-1").encode("cp850"), consoles[winner][: -len(CLOSING)])


# --- Failed runs repeated ----------------------------------------------------------------------


class FailedRunsRepeated(E2ETestCase):
    """A source file that cannot be finished is tried by every run, but its messages are written by
    the first one only."""

    maxDiff = None
    RUNS = 3

    def _runs(self, workspace, status, run=None, count=RUNS):
        """Runs the program `count` times; each must end with `status`. Gives the results."""
        results = []
        for attempt in range(count):
            result = run() if run else workspace.run()
            self.assertEqual(result.status, status, f"run {attempt + 1}: {result.stdout[-3000:]}")
            results.append(result)
        return results

    def assertWrittenOnce(self, results, batch, complete=True):
        """The first run writes the messages (all of them when `complete`), the later ones none;
        every message written has exactly one file, after every run. Gives the count written."""
        first = [line for line in console_text(results[0].stdout)
                 if line.startswith(INDENT + WRITING)]
        self.assertGreater(len(first), 0)
        if complete:
            self.assertEqual(len(first), batch.message_count)
        for attempt, result in enumerate(results):
            with self.subTest(run=attempt + 1):
                if attempt > 0:
                    self.assertEqual([line for line in console_text(result.stdout)
                                      if line.startswith(INDENT + WRITING)], [])
                self.assertEqual(torn_message_files(result.tree, batch), [])
                self.assertEqual(sorted(delivered(result.tree).values()), [1] * len(first))
        return len(first)

    def test_byte_zero_at_the_end_of_a_batch(self):
        # The scanner meets the byte 0 as soon as a search for a root runs to the end of the
        # file, that is at the first message after which one of the three kinds is missing: the
        # messages before it are written, those after it never.
        batch = make_batch(file_count=1, messages_per_file=82, trailer=b"\x00")
        workspace = self.new_workspace()
        stage(workspace, batch)
        results = self._runs(workspace, BYTE_ZERO)
        count = self.assertWrittenOnce(results, batch, complete=False)
        for result in results[1:]:
            already = [line for line in console_text(result.stdout)
                       if line.startswith(ALREADY_WRITTEN)]
            self.assertEqual(len(already), count)
        tree = results[-1].tree
        self.assertEqual(tree[SOURCE + "/bank_00.txt"], batch.files["bank_00.txt"])
        self.assertEqual(in_archive(tree), [])

    @skip_on_windows("no tmpfs mount for the Windows build under wine")
    def test_archive_folder_on_a_full_disk(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        if shutil.which("mount") is None:
            self.skipTest("mount is missing")
        batch = make_batch(file_count=1, messages_per_file=40)
        workspace = self.new_workspace()
        stage(workspace, batch)
        archive = workspace.path(ARCHIVE)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=755", "tmpfs",
                                  archive], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.decode(errors='replace')}")
        self.addCleanup(subprocess.run, ["umount", "-l", archive], capture_output=True)
        filler = os.path.join(archive, "filler")
        with open(filler, "wb", buffering=0) as handle:
            try:
                while True:
                    handle.write(b"\xff" * 4096)
                    handle.flush()
            except OSError as failure:
                self.assertEqual(failure.errno, errno.ENOSPC)
        results = self._runs(workspace, FAULTY_SOURCE)
        self.assertWrittenOnce(results, batch)
        for result in results:
            self.assertIn(INDENT + error_text("No space left on device"),
                          console_text(result.stdout))
            # No archive copy under a final name, whole or not; the source stays whole.
            self.assertEqual(in_archive(result.tree), [ARCHIVE + "/filler"])
            self.assertEqual(result.tree[SOURCE + "/bank_00.txt"], batch.files["bank_00.txt"])
        # With room again the next run makes the archive copy and writes nothing more.
        os.remove(filler)
        final = workspace.run()
        self.assertEqual(final.status, DONE, final.stdout[-3000:])
        lines = console_text(final.stdout)
        self.assertEqual([line for line in lines if line.startswith(INDENT + WRITING)], [])
        self.assertIn(ARCHIVING + shown(ARCHIVE + "/bank_00.txt"), lines)
        self.assertEqual(finished_problems(final.tree, batch), [])

    def test_source_that_cannot_be_removed(self):
        # A sticky source folder whose files belong to root: another user may read them and add
        # files beside them, but not remove them.
        if ON_WINDOWS:
            self.skipTest("Windows build: no other user and no POSIX permissions under wine")
        if os.geteuid() != 0:
            self.skipTest("needs root to give the source files to another user than the run's")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing: cannot run as another user")
        batch = make_batch(file_count=1, messages_per_file=40)
        workspace = self.new_workspace()
        stage(workspace, batch, folders_present=False)
        os.chmod(workspace.path(SOURCE), 0o1777)
        source_path = shown(SOURCE + "/bank_00.txt")
        archive_path = shown(ARCHIVE + "/bank_00.txt")
        removal_failure = [INDENT + error_text("Operation not permitted"), NOT_REMOVED,
                           INDENT + source_path]
        results = self._runs(workspace, NOT_REMOVABLE,
                             run=lambda: run_unprivileged(self, workspace))
        self.assertWrittenOnce(results, batch)
        for attempt, result in enumerate(results):
            lines = console_text(result.stdout)
            with self.subTest(run=attempt + 1):
                self.assertTrue(any(lines[index:index + 3] == removal_failure
                                    for index in range(len(lines))), lines[-8:])
                if attempt == 0:
                    self.assertIn(ARCHIVING + archive_path, lines)
                else:
                    # Only the removal is tried again: no new archive copy.
                    self.assertIn(ALREADY_ARCHIVED + archive_path, lines)
                    self.assertNotIn(ARCHIVING + archive_path, lines)
                self.assertEqual(list(archive_files(result.tree).values()),
                                 [batch.files["bank_00.txt"]])
        # A run that may remove the file ends the matter, still without writing anything: the
        # same account, once the file is given to it (the journal is trusted only by the account
        # that wrote it, and a change of owner leaves the bytes and so the journal as they were).
        os.chown(workspace.path(SOURCE + "/bank_00.txt"), 65534, 65534)
        final = run_unprivileged(self, workspace)
        self.assertEqual(final.status, DONE, final.stdout[-3000:])
        lines = console_text(final.stdout)
        self.assertEqual([line for line in lines if line.startswith(INDENT + WRITING)], [])
        self.assertEqual(finished_problems(final.tree, batch), [])


# --- A reader beside the run -------------------------------------------------------------------


class _Inotify:
    """The names created in or moved into some folders, through the kernel's inotify."""

    IN_MOVED_TO = 0x80
    IN_CREATE = 0x100

    def __init__(self, paths):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for path in paths:
            watch = libc.inotify_add_watch(self.fd, os.fsencode(path),
                                           self.IN_CREATE | self.IN_MOVED_TO)
            if watch < 0:
                os.close(self.fd)
                raise OSError(ctypes.get_errno(), "inotify_add_watch")
            self.folders[watch] = path

    def names(self, timeout):
        """The paths that appeared since the last call (waits at most `timeout` for one)."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return []
        paths, offset = [], 0
        while offset < len(data):
            # struct inotify_event: int wd; uint32 mask, cookie, len; char name[len]
            watch, _, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
            paths.append(os.path.join(self.folders[watch], os.fsdecode(name)))
            offset += 16 + length
        return paths

    def close(self):
        os.close(self.fd)


class _Polling:
    """The names that appeared in some folders, by listing them again and again (where inotify
    cannot be had)."""

    def __init__(self, paths):
        self.paths = paths
        self.seen = set()

    def names(self, timeout):
        found = [entry.path for path in self.paths for entry in os.scandir(path)
                 if entry.path not in self.seen]
        self.seen.update(found)
        return found

    def close(self):
        pass


class EagerReader(threading.Thread):
    """Reads each .xml file of the output folders as soon as its name appears."""

    def __init__(self, folders):
        super().__init__(daemon=True)
        try:
            self.watch = _Inotify(folders)
        except OSError:
            self.watch = _Polling(folders)
        self.stop = threading.Event()
        self.read = {}  # path: the bytes read at once

    def run(self):
        while True:
            stopping = self.stop.is_set()
            paths = self.watch.names(0.05)
            for path in paths:
                if path.endswith(".xml") and path not in self.read:
                    with open(path, "rb") as handle:
                        self.read[path] = handle.read()
            if stopping and not paths:
                break  # the run has ended and every name it made was read
        self.watch.close()


class Readers(E2ETestCase):
    maxDiff = None

    def test_reader_never_gets_a_partial_file(self):
        batch = make_batch(file_count=2, messages_per_file=100 if ON_WINDOWS else 1500)
        workspace = self.new_workspace()
        stage(workspace, batch)
        reader = EagerReader([workspace.path(folder) for folder in OUTPUT_FOLDERS])
        reader.start()
        process = start(workspace)
        try:
            status = wait_for(process)
        finally:
            # The names of the last moments are still to be read; then the reader stops.
            reader.stop.set()
            reader.join(RUN_TIMEOUT)
        self.assertEqual(status, DONE)
        partial = sorted(f"{os.path.relpath(path, workspace.root)}: {len(content)} bytes"
                         for path, content in reader.read.items()
                         if content not in batch.expected[os.path.basename(os.path.dirname(path))])
        self.assertEqual(partial, [])
        self.assertEqual(len(reader.read), batch.message_count)
        self.assertEqual(finished_problems(read_tree(workspace.root), batch), [])


# --- The console -------------------------------------------------------------------------------


@skip_on_windows("the console of the Windows build under wine is no POSIX pipe")
class ClosedConsole(E2ETestCase):
    """The console is only a view of the run: a reader that goes away, or no console at all, stops
    nothing, and the run log holds the whole report."""

    maxDiff = None

    def _check_finished(self, workspace, batch, status):
        self.assertEqual(status, DONE)
        tree = read_tree(workspace.root)
        self.assertEqual(finished_problems(tree, batch), [])
        self.assertEqual(log_problems(tree.get("Fakturor/Log.txt"), tree, batch), [])
        return tree

    def test_console_read_by_head(self):
        # As `finvsort | head -c 100`: the pipe is closed after 100 bytes, long before the report
        # ends (the report is far longer than a pipe holds).
        batch = make_batch(file_count=2, messages_per_file=1000)
        workspace = self.new_workspace()
        stage(workspace, batch)
        process = start(workspace, stdout=subprocess.PIPE)
        head = process.stdout.read(100)
        process.stdout.close()
        tree = self._check_finished(workspace, batch, wait_for(process))
        self.assertEqual(head, tree["Fakturor/Log.txt"][:100])

    def test_console_closed(self):
        # The standard output is not open at all (`finvsort >&-`): nothing the run opens may take
        # its place and receive the report.
        batch = make_batch(file_count=2, messages_per_file=200)
        workspace = self.new_workspace()
        stage(workspace, batch)
        process = start(workspace, prefix=("sh", "-c", 'exec "$@" >&-', "sh"))
        self._check_finished(workspace, batch, wait_for(process))


if __name__ == "__main__":
    unittest.main()
