"""Runs side by side: several channels, each with its own source folder and parameter file, started
at once and delivering into the same output folders and the same history. Each run probes the
shared folders under the one probe name and opens the one history while the others write it; all
of them must end with 0, every message delivered as often as the batches hold it and recorded
once per delivery.
"""

import os
import sqlite3
import subprocess
import time
import unittest
from collections import Counter

from batches import OUTPUT_FOLDERS, delivered, make_batch, message, written
from harness import ON_WINDOWS, E2ETestCase, command, read_tree

RUNS = 6
TRIALS = 3
HISTORY = "historik.db"
TIME_LIMIT = 60
IN_USE = "Historiken används av en annan körning och körningen väntar."


def channel_param(index, history):
    """The parameter file of channel index: its own source folder, the shared output folders."""
    lines = [
        f"SourceFolder=Kanal{index}",
        f"SourceArchiveFolder=Kanal{index}\\Arkiv",
        "ShowInfo=NO",
    ]
    if history:
        lines.append(f"HistoryFile={HISTORY}")
    return ("\r\n".join(lines) + "\r\n").encode()


def channel_batch(index):
    """Two source files of about 1 MB each; the message numbers of the channels do not overlap,
    apart from the first three messages, which every channel's batch holds (a resend)."""
    batch = make_batch(file_count=2, messages_per_file=170, name=f"k{index}_%02d.txt")
    shared = [message(number) for number in range(3)]
    batch.files["k_shared.txt"] = b"".join(front + content + b"\r\n"
                                           for _, content, front in shared)
    return batch, [(folder, written(content)) for folder, content, _ in shared]


def start_all(workspace, params):
    """Starts one run per parameter file at once; gives their (exit status, console) in order."""
    environment = dict(os.environ)
    processes = []
    for name in params:
        processes.append(subprocess.Popen(
            [*command(), name], cwd=workspace.root, env=environment, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True))
    outcomes = []
    for process in processes:
        output, _ = process.communicate(timeout=TIME_LIMIT)
        outcomes.append((process.returncode, output.decode("cp850", "replace")))
    return outcomes


@unittest.skipIf(ON_WINDOWS, "six programs at once under wine take longer than the test allows")
class ChannelsSideBySide(E2ETestCase):
    maxDiff = None

    def trial(self, history):
        workspace = self.new_workspace()
        expected = Counter()
        params = []
        for index in range(RUNS):
            batch, shared = channel_batch(index)
            workspace.write({f"Kanal{index}/{name}": data for name, data in batch.files.items()})
            for folder, contents in batch.expected.items():
                expected.update((folder, content) for content in contents)
            expected.update(shared)
            name = f"Kanal{index}.txt"
            workspace.write({name: channel_param(index, history)})
            params.append(name)
        outcomes = start_all(workspace, params)
        for index, (status, console) in enumerate(outcomes):
            self.assertEqual(status, 0, f"run {index}:\n{console}")
        tree = read_tree(workspace.root)
        self.assertEqual(delivered(tree), expected)
        for index in range(RUNS):
            left = [path for path in tree if path.startswith(f"Kanal{index}/")
                    and path.endswith(".txt") and "/Arkiv/" not in path]
            self.assertEqual(left, [], f"every source of channel {index} is archived")
        for folder in OUTPUT_FOLDERS:
            self.assertNotIn(folder + "/_T_E_S_T._X_", tree)
        if history:
            connection = sqlite3.connect(workspace.path(HISTORY))
            try:
                runs = connection.execute("SELECT count(*), sum(result) FROM runs "
                                          "WHERE ended IS NOT NULL").fetchone()
                written_rows = connection.execute(
                    "SELECT count(*) FROM messages WHERE outcome = 'written'").fetchone()[0]
            finally:
                connection.close()
            self.assertEqual(runs, (RUNS, 0))
            self.assertEqual(written_rows, sum(expected.values()))

    def test_six_runs_sharing_the_output_folders(self):
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                self.trial(history=False)

    def test_six_runs_sharing_one_history(self):
        started = time.monotonic()
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                self.trial(history=True)
        self.assertLess(time.monotonic() - started, TIME_LIMIT)

    def test_a_run_waits_for_a_history_held_by_another(self):
        workspace = self.new_workspace()
        param = channel_param(0, history=True)
        self.assertEqual(workspace.run(param=param).status, 0)  # the history is made
        batch, shared = channel_batch(0)
        workspace.write({f"Kanal0/{name}": data for name, data in batch.files.items()})
        holder = sqlite3.connect(workspace.path(HISTORY), isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")  # another program writes the history for a while
        process = subprocess.Popen([*command(), "Param.txt"], cwd=workspace.root,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        time.sleep(3.5)
        holder.execute("ROLLBACK")
        holder.close()
        output, _ = process.communicate(timeout=TIME_LIMIT)
        lines = output.decode("cp850").split("\n")
        self.assertEqual(process.returncode, 0, output)
        self.assertEqual(lines[0], IN_USE)
        self.assertEqual(lines.count(IN_USE), 1, "told once")
        self.assertEqual(sum(delivered(read_tree(workspace.root)).values()),
                         batch.message_count + len(shared))


def guard_param(index):
    """Channel index with the resend guard on the shared history."""
    return channel_param(index, history=True) + b"SkipResentMessages=YES\r\n"


def console_of(workspace, index):
    """What channel index's run printed, as the console shows it."""
    with open(workspace.path(f"console{index}.txt"), "rb") as console:
        return console.read().decode("cp850", "replace")


def wait_for_lines(process_output, lines, limit=TIME_LIMIT):
    """Waits until the file process_output holds at least lines lines; false when the run ended or
    the limit passed first."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(process_output, "rb") as output:
            if output.read().count(b"\n") >= lines:
                return True
        time.sleep(0.01)
    return False


@unittest.skipIf(ON_WINDOWS, "two programs at once and a kill under wine take longer than allowed")
class OneBatchIntoTwoChannels(E2ETestCase):
    """The same batch reaches two channels at once, the second run starting a moment after the
    first; with the guard and one history every message is delivered once, also when either run
    is killed and its channel run again."""

    maxDiff = None
    BATCH = make_batch(file_count=2, messages_per_file=1200, name="bank_%02d.txt")

    def channels(self):
        workspace = self.new_workspace()
        for index in range(2):
            workspace.write({f"Kanal{index}/{name}": data
                             for name, data in self.BATCH.files.items()})
            workspace.write({f"Kanal{index}.txt": guard_param(index)})
        return workspace

    def start(self, workspace, index):
        console = open(workspace.path(f"console{index}.txt"), "wb")
        self.addCleanup(console.close)
        return subprocess.Popen([*command(), f"Kanal{index}.txt"], cwd=workspace.root,
                                stdin=subprocess.DEVNULL, stdout=console,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def check_once(self, workspace):
        tree = read_tree(workspace.root)
        counts = delivered(tree)
        expected = Counter()
        for folder, contents in self.BATCH.expected.items():
            expected.update((folder, content) for content in set(contents))
        twice = [key for key, count in counts.items() if count > 1]
        self.assertEqual(len(twice), 0, f"{len(twice)} messages delivered more than once")
        self.assertEqual(set(counts), set(expected), "every message is delivered")
        for index in range(2):
            left = [path for path in tree if path.startswith(f"Kanal{index}/")
                    and path.endswith(".txt") and "/Arkiv/" not in path]
            self.assertEqual(left, [], f"every source of channel {index} is archived")

    def test_both_at_once_deliver_each_message_once(self):
        for trial in range(3):
            with self.subTest(trial=trial):
                workspace = self.channels()
                first = self.start(workspace, 0)
                time.sleep(0.05)
                second = self.start(workspace, 1)
                self.assertEqual(first.wait(TIME_LIMIT), 0, console_of(workspace, 0))
                self.assertEqual(second.wait(TIME_LIMIT), 0, console_of(workspace, 1))
                self.check_once(workspace)

    def test_either_run_killed_and_run_again_delivers_each_message_once(self):
        for killed in range(2):
            for lines in (40, 400, 900):
                with self.subTest(killed=killed, after_lines=lines):
                    workspace = self.channels()
                    runs = [self.start(workspace, 0)]
                    time.sleep(0.05)
                    runs.append(self.start(workspace, 1))
                    if wait_for_lines(workspace.path(f"console{killed}.txt"), lines) and \
                            runs[killed].poll() is None:
                        os.killpg(runs[killed].pid, 9)
                    runs[killed].wait(TIME_LIMIT)
                    again = self.start(workspace, killed)  # its channel's next run
                    self.assertEqual(again.wait(TIME_LIMIT), 0,
                                     console_of(workspace, killed))
                    other = 1 - killed
                    self.assertEqual(runs[other].wait(TIME_LIMIT), 0,
                                     console_of(workspace, other))
                    self.check_once(workspace)


if __name__ == "__main__":
    unittest.main()
