"""A stop is a stop, not a crash: SIGTERM (systemd, a shutdown) and SIGINT (Ctrl-C) end a run
before its next name or removal, with a line on the console and in the run log and exit 13,
within 2 s of the signal; what the run leaves is what a kill would leave, less the one message a
kill may name twice, so the next run finishes the batch with every message once and one history
row each. A run that waits (for the history another run holds, for a key) stops as soon."""

import hashlib
import os
import signal
import sqlite3
import tempfile
import time
import unittest

from batches import OUTPUT_FOLDERS, make_batch
from harness import (
    CLOSING,
    INDENT,
    LINE_END,
    Workspace,
    console_bytes,
    log_bytes,
    read_tree,
    skip_on_windows,
)
from processes import start, wait_for
from test_delivery import after_kill_problems, finished_problems
from test_history import GUARD_PARAM, HISTORY, history_problems, tables
from test_key_wait import PtyRun

SOURCE = "Inkommet material"
STOPPED = INDENT + "En begäran om att stoppa har kommit och körningen avbryts."
STOPPED_STATUS = 13
# How soon after the signal the run must have ended.
STOP_WITHIN = 2.0
SIGNALS = [signal.SIGTERM, signal.SIGINT]


def stage(workspace, batch, param):
    workspace.write({"Param.txt": param,
                     **{SOURCE + "/" + name: data for name, data in batch.files.items()}})


def names_given(workspace):
    """The message files named so far."""
    count = 0
    for folder in OUTPUT_FOLDERS:
        try:
            count += sum(1 for name in os.listdir(workspace.path(folder)) if name.endswith(".xml"))
        except FileNotFoundError:
            pass
    return count


def stop_after_first_names(test, workspace, signal_number):
    """Starts a run, sends the signal once its first names are there, and gives back the exit
    status, the seconds from the signal to the end, and the console bytes."""
    with tempfile.TemporaryFile() as console:
        process = start(workspace, stdout=console)
        try:
            deadline = time.monotonic() + 30
            while names_given(workspace) == 0 and process.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.001)
            test.assertIsNone(process.poll(), "the run ended before the signal")
            process.send_signal(signal_number)
            sent = time.monotonic()
            status = wait_for(process)
            took = time.monotonic() - sent
        finally:
            process.kill()
            process.wait()
        console.seek(0)
        return status, took, console.read()


@skip_on_windows("a signal to wine's process is no console event of the program")
class StopSignals(unittest.TestCase):
    maxDiff = None

    def test_a_stopped_run_ends_with_13_and_the_next_run_finishes_each_message_once(self):
        # Several groups of 512 per file and several files, with a history and the resend guard,
        # so that the signal meets the run while a group is named or the next one is staged.
        batch = make_batch(file_count=6, messages_per_file=3000)
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                workspace = Workspace(self)
                stage(workspace, batch, GUARD_PARAM)
                status, took, console = stop_after_first_names(self, workspace, signal_number)
                self.assertEqual(status, STOPPED_STATUS, console[-2000:])
                self.assertLess(took, STOP_WITHIN)
                line = console_bytes(STOPPED) + LINE_END
                self.assertEqual(console.count(line), 1, console[-2000:])
                # The last line of the report, as that of a lost lock.
                self.assertTrue(console.endswith(line + CLOSING), console[-500:])
                with open(workspace.path("Fakturor/Log.txt"), "rb") as log:
                    self.assertTrue(log.read().endswith(log_bytes(STOPPED) + LINE_END))
                # Nothing torn, each source whole in one place; the run's row says 13.
                self.assertEqual(after_kill_problems(read_tree(workspace.root), batch), [])
                self.assertEqual([row["result"] for row in tables(workspace.root)["runs"]],
                                 [STOPPED_STATUS])

                result = workspace.run()
                self.assertEqual(result.status, 0, result.stdout[-2000:])
                # Not even the one message a kill may deliver twice.
                self.assertEqual(finished_problems(result.tree, batch), [])
                self.assertEqual(history_problems(workspace.root, result.tree), [])
                recorded = tables(workspace.root)
                self.assertEqual(len(recorded["messages"]), batch.message_count)
                # One row per source: none for the handling that the stop cut short.
                sources = sorted((row["path"], row["outcome"]) for row in recorded["sources"])
                self.assertEqual(sources, sorted((SOURCE + "\\" + name, "archived")
                                                 for name in batch.files))
                workspace.remove()

    def test_a_second_signal_ends_the_process_as_before(self):
        batch = make_batch(file_count=6, messages_per_file=3000)
        workspace = Workspace(self)
        # Stopped while it waits for the history, so that the first signal cannot end it at once.
        holder = hold_history(self, workspace)
        stage(workspace, batch, GUARD_PARAM)
        process = start(workspace)
        try:
            time.sleep(0.5)
            process.send_signal(signal.SIGTERM)
            # Within the history's wait of about a second, before the run looks at the first.
            time.sleep(0.1)
            process.send_signal(signal.SIGTERM)
            status = wait_for(process)
        finally:
            process.kill()
            process.wait()
            holder.close()
        self.assertEqual(status, -signal.SIGTERM)

    def test_a_run_waiting_for_the_history_stops(self):
        batch = make_batch(file_count=1, messages_per_file=10)
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                workspace = Workspace(self)
                holder = hold_history(self, workspace)
                stage(workspace, batch, GUARD_PARAM)
                try:
                    with tempfile.TemporaryFile() as console:
                        process = start(workspace, stdout=console)
                        try:
                            # Past the notice of the wait (2 s), while the run waits on.
                            time.sleep(2.5)
                            self.assertIsNone(process.poll(), "the run did not wait")
                            process.send_signal(signal_number)
                            sent = time.monotonic()
                            status = wait_for(process)
                            took = time.monotonic() - sent
                        finally:
                            process.kill()
                            process.wait()
                        console.seek(0)
                        output = console.read()
                finally:
                    holder.close()
                self.assertEqual(status, STOPPED_STATUS, output)
                self.assertLess(took, STOP_WITHIN)
                # Before any source: the line stands on its own, not under a file.
                stopped = console_bytes(STOPPED.lstrip()) + LINE_END
                self.assertTrue(output.endswith(stopped + CLOSING), output)
                # No source was touched.
                tree = read_tree(workspace.root)
                self.assertEqual({name: tree.get(SOURCE + "/" + name) for name in batch.files},
                                 batch.files)
                workspace.remove()

    def test_a_run_waiting_for_another_runs_claim_stops(self):
        batch = make_batch(file_count=1, messages_per_file=3)
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                workspace = Workspace(self)
                claimed_elsewhere(self, workspace, batch)
                stage(workspace, batch, GUARD_PARAM)
                with tempfile.TemporaryFile() as console:
                    process = start(workspace, stdout=console)
                    try:
                        time.sleep(1.5)
                        self.assertIsNone(process.poll(), "the run did not wait for the claim")
                        process.send_signal(signal_number)
                        sent = time.monotonic()
                        status = wait_for(process)
                        took = time.monotonic() - sent
                    finally:
                        process.kill()
                        process.wait()
                    console.seek(0)
                    output = console.read()
                self.assertEqual(status, STOPPED_STATUS, output)
                self.assertLess(took, STOP_WITHIN)
                self.assertTrue(output.endswith(console_bytes(STOPPED) + LINE_END + CLOSING),
                                output)
                # Nothing named: the messages are the other run's to name.
                self.assertEqual(names_given(workspace), 0)
                self.assertEqual(after_kill_problems(read_tree(workspace.root), batch), [])
                workspace.remove()


def claimed_elsewhere(test, workspace, batch):
    """Makes the history by a run over no sources, then claims every message of the batch for a
    run at work elsewhere (a live lease, another holder), as a run of another channel that shares
    the history would while it names them."""
    made = workspace.run(param=GUARD_PARAM)
    test.assertEqual(made.status, 0, made.stdout)
    connection = sqlite3.connect(workspace.path(HISTORY), isolation_level=None)
    other_run = 1000
    connection.execute("INSERT INTO claimants (run_id, holder, committed, lease_until) "
                       "VALUES (?, 'elsewhere:/In', 0, unixepoch() + 3600)", (other_run,))
    for contents in batch.expected.values():
        for content in contents:
            key = hashlib.sha256(content).digest()[:16]
            connection.execute("INSERT INTO claims (kind, key, run_id, seq) VALUES (1, ?, ?, 1)",
                               (key, other_run))
    connection.close()


def hold_history(test, workspace):
    """Makes the history by a run over no sources, then holds it in an exclusive transaction, as
    another run would that moves a large source's rows; the connection is given back, to be
    closed."""
    made = workspace.run(param=GUARD_PARAM)
    test.assertEqual(made.status, 0, made.stdout)
    connection = sqlite3.connect(workspace.path(HISTORY), isolation_level=None, timeout=0)
    connection.execute("BEGIN EXCLUSIVE")
    return connection


@skip_on_windows("the key is read from the Windows console, which a pseudo-terminal is not")
class StopAtTheKeyWait(unittest.TestCase):
    def test_a_signal_ends_the_key_wait_with_the_runs_own_status(self):
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                run = PtyRun(self)
                self.assertTrue(run.read_until_closing(), run.output)
                time.sleep(0.3)
                self.assertFalse(run.exited(), "the program did not wait for a key")
                run.process.send_signal(signal_number)
                sent = time.monotonic()
                self.assertTrue(run.wait_for_exit())
                self.assertLess(time.monotonic() - sent, STOP_WITHIN)
                # The run's work was done: its own status, and no stop line after the closing.
                self.assertEqual(run.status, 0)
                self.assertEqual(run.text(), CLOSING)


if __name__ == "__main__":
    unittest.main()
