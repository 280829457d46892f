"""Power cuts on real file systems: the folders and the history on loop-mounted ext4 images. A run
with the history and the resend guard is held for a moment at the entry of each of its flushes
(strace delays that system call), and at each flush in turn what its devices hold is copied, as a power cut would leave
them: the history's file system first made to
write back everything the run wrote into it (the worst case for a history ahead of the folders),
the folders' file system as its own writeback left it. From the copies a run resumes the batch;
then no row may say written for a missing file, every message must be there, and the batch sent
again, under its name or another, must deliver none of its messages.

This needs root, losetup, mkfs.ext4 and strace on x86_64; it is skipped with the reason where they
cannot be had."""

import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

from batches import delivered, make_batch
from harness import ON_WINDOWS, command, instrumented, program, read_tree
from processes import held_at_entry, start_in, threads_held_at

SOURCE = "In"
HISTORY = "historik.db"
IMAGE_MB = 64
TIME_LIMIT = 60
SYNCFS = 306  # its number on x86_64, where /proc shows what a thread is held at
HOLD_MICROSECONDS = 300000  # how long the run stands at each flush: the copy is made in it


def tool_available(name):
    return shutil.which(name) is not None or os.path.exists(f"/usr/sbin/{name}") or \
        os.path.exists(f"/sbin/{name}")


class Device:
    """An ext4 image on a loop device, mounted at a folder of its own."""

    def __init__(self, folder, name):
        self.image = os.path.join(folder, name + ".img")
        self.mount = os.path.join(folder, name)
        os.makedirs(self.mount)
        with open(self.image, "wb") as image:
            image.truncate(IMAGE_MB * 1024 * 1024)
        subprocess.run(["mkfs.ext4", "-q", "-F", self.image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.loop = None
        self.attach()

    def attach(self):
        self.loop = subprocess.run(["losetup", "--find", "--show", self.image], check=True,
                                   capture_output=True, text=True).stdout.strip()
        subprocess.run(["mount", "-t", "ext4", self.loop, self.mount], check=True)

    def detach(self):
        if self.loop is not None:
            subprocess.run(["umount", self.mount], check=False)
            subprocess.run(["losetup", "-d", self.loop], check=False)
            self.loop = None

    def copy_as_cut(self, write_back):
        """What the device holds now (after writing back the file system's dirty pages when
        write_back), as the copy a power cut leaves."""
        if write_back:
            subprocess.run(["sync", "-f", self.mount], check=True)
        with open(self.image, "rb") as image:
            return image.read()

    def restore(self, copy):
        """The device after the power came back: the copy, its journal replayed at the mount."""
        self.detach()
        with open(self.image, "wb") as image:
            image.write(copy)
        self.attach()


def empty(folder):
    """Removes what folder holds but the file system's own lost+found."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name == "lost+found":
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def param(history_path):
    return (f"SourceFolder={SOURCE}\r\nSourceArchiveFolder={SOURCE}\\Arkiv\r\nShowInfo=NO\r\n"
            f"HistoryFile={history_path}\r\nSkipResentMessages=YES\r\n").encode()


@unittest.skipIf(ON_WINDOWS, "loop devices are Linux's")
class PowerCutOnImages(unittest.TestCase):
    maxDiff = None
    BATCH = make_batch(file_count=1, messages_per_file=1300, name="bank_%02d.txt")

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("not root: loop devices and mounts need root")
        if instrumented(program()):
            self.skipTest("a build under a sanitizer: its runs take longer than the cuts may")
        if os.uname().machine != "x86_64":
            self.skipTest("the flush is told by its x86_64 system call number")
        for tool in ("losetup", "mkfs.ext4", "mount", "umount", "strace", "pgrep"):
            if not tool_available(tool):
                self.skipTest(f"{tool} is missing")
        self.folder = tempfile.mkdtemp(prefix="finvsort-images-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.devices = []
        try:
            self.folders = self.device("folders")
        except subprocess.CalledProcessError as failure:
            self.skipTest(f"no loop device can be had here: {failure}")

    def device(self, name):
        device = Device(self.folder, name)
        self.devices.append(device)
        self.addCleanup(device.detach)
        return device

    def history_path(self, apart):
        return os.path.join(self.history.mount if apart else self.folders.mount, HISTORY)

    def run_program(self, history_path, timeout=TIME_LIMIT):
        with open(os.path.join(self.folders.mount, "Param.txt"), "wb") as handle:
            handle.write(param(history_path))
        completed = subprocess.run([*command(), "Param.txt"], cwd=self.folders.mount,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return completed.returncode, completed.stdout

    def stage(self, name="bank.txt"):
        os.makedirs(os.path.join(self.folders.mount, SOURCE), exist_ok=True)
        for data in self.BATCH.files.values():
            with open(os.path.join(self.folders.mount, SOURCE, name), "wb") as handle:
                handle.write(data)

    def start_traced(self, history_path):
        """Starts the run under strace, every flush (syncfs) held for a moment at its entry; gives
        the process."""
        self.stage()
        with open(os.path.join(self.folders.mount, "Param.txt"), "wb") as handle:
            handle.write(param(history_path))
        # The batch is on the disks before the run: what the run writes is all a cut can take.
        subprocess.run(["sync"], check=True)
        return start_in(self.folders.mount, prefix=held_at_entry("syncfs", HOLD_MICROSECONDS),
                        args=("Param.txt",))

    @staticmethod
    def threads_held_at_flush(tracer):
        """The threads of the traced run that stand at a flush's entry now."""
        return threads_held_at(tracer, SYNCFS)

    def follow(self, process, until=None):
        """Counts the flushes the run stands at, until the until-th (then True) or the run's end
        (then False, with the count)."""
        deadline = time.monotonic() + TIME_LIMIT
        count = 0
        before = set()
        while process.poll() is None and time.monotonic() < deadline:
            held = self.threads_held_at_flush(process.pid)
            count += len(held - before)
            before = held
            if until is not None and count >= until:
                return True, count
            time.sleep(0.001)
        return False, count

    def cut_at(self, history_path, flush, apart):
        """Runs the batch and cuts the power while the run stands at the entry of its flush-th
        flush: True; False when the run ended before it."""
        process = self.start_traced(history_path)
        held, _ = self.follow(process, flush)
        if not held:
            self.assertEqual(process.wait(TIME_LIMIT), 0)
            return False
        # A flush may take long, and the run's other threads go on meanwhile: what they write
        # while it stands is written before the power goes.
        time.sleep(HOLD_MICROSECONDS / 4e6)
        # The history's pages reach its disk first, in the worst case; the folders' stay as their
        # writeback left them. (On one file system that is the folders' writeback too.)
        copies = [(device, device.copy_as_cut(write_back=apart and device is self.history))
                  for device in self.devices]
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        time.sleep(0.05)  # the traced program, killed with its tracer, is gone
        for device, copy in copies:
            device.restore(copy)
        return True

    def written_rows(self, history_path):
        connection = sqlite3.connect(f"file:{history_path}?mode=ro", uri=True)
        try:
            if connection.execute("SELECT count(*) FROM sqlite_master WHERE name = "
                                  "'pending_messages'").fetchone()[0] == 0:
                return []  # cut before the history's tables reached its disk
            return [row[0] for row in connection.execute(
                "SELECT path FROM messages WHERE outcome IN ('written', 'already_written') "
                "UNION ALL SELECT path FROM pending_messages WHERE outcome IN ('written', "
                "'already_written')")]
        finally:
            connection.close()

    def missing_files(self, history_path):
        """The paths of rows that say written whose files are not there."""
        if not os.path.exists(history_path):
            return []
        return [path for path in self.written_rows(history_path)
                if not os.path.exists(os.path.join(self.folders.mount, path.replace("\\", "/")))]

    def check_resumed(self, history_path):
        status, output = self.run_program(history_path)
        self.assertEqual(status, 0, output.decode("cp850", "replace")[-3000:])
        self.assertEqual(self.missing_files(history_path), [],
                         "after the resume, rows say written for files that are not there")
        counts = delivered(read_tree(self.folders.mount))
        expected = {(folder, content) for folder, contents in self.BATCH.expected.items()
                    for content in contents}
        self.assertEqual(expected - set(counts), set(), "messages lost")
        for name in ("bank.txt", "again.txt"):
            self.stage(name)
            status, output = self.run_program(history_path)
            self.assertEqual(status, 0, output.decode("cp850", "replace")[-3000:])
            self.assertEqual(delivered(read_tree(self.folders.mount)), counts,
                             f"the batch sent again as {name} delivered messages twice")

    def cut_runs(self, apart):
        history_path = self.history_path(apart)
        flush = 0
        while True:
            flush += 1
            with self.subTest(apart=apart, flush=flush):
                for device in self.devices:
                    empty(device.mount)
                cut = self.cut_at(history_path, flush, apart)
                missing = self.missing_files(history_path)
                self.assertEqual(missing[:3], [], f"after the cut, {len(missing)} rows say written "
                                 "for files that are not there")
                self.check_resumed(history_path)
            if not cut:
                break  # the run ended before its flush-th flush: every flush had its cut
        self.assertGreater(flush, 4, "too few flushes to cut at")

    def test_history_on_a_file_system_of_its_own(self):
        try:
            self.history = self.device("history")
        except subprocess.CalledProcessError as failure:
            self.skipTest(f"no second loop device can be had here: {failure}")
        self.cut_runs(apart=True)

    def test_history_beside_the_folders(self):
        self.cut_runs(apart=False)


if __name__ == "__main__":
    unittest.main()
