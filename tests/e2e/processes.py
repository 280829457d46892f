"""The processes of the end-to-end tests beyond a plain run: the program started without waiting,
waited for, and killed at a chosen moment; run as another account (nobody, through setpriv); and
run under strace with a system call held at its entry.

Workspace.run (harness.py) runs the program to its end; everything here leaves the process to
the test.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import ON_WINDOWS, RUN_TIMEOUT, command, program

# The account of the tests that need another one than the run's.
NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")


# --- Started runs ------------------------------------------------------------------------------


def start_in(folder, stdout=subprocess.DEVNULL, prefix=(), args=()):
    """Starts the program in the folder as Workspace.run does, without waiting: the test owns the
    process (it kills it, reads its console from a pipe, or starts a second one beside it)."""
    environment = dict(os.environ)
    if ON_WINDOWS:
        environment.setdefault("WINEDEBUG", "-all")  # wine's notes would fill stderr
    return subprocess.Popen([*prefix, *command(), *args], cwd=folder, env=environment,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def start(workspace, stdout=subprocess.DEVNULL, prefix=()):
    """Starts the program in the workspace, without waiting (see start_in)."""
    return start_in(workspace.root, stdout=stdout, prefix=prefix)


def wait_for(process, timeout=RUN_TIMEOUT):
    """The exit status of a started run; a run that outlives the timeout is killed first."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise


# --- Kill moments ------------------------------------------------------------------------------


class AfterTime:
    """A kill after a share of the time that an un-killed run took."""

    def __init__(self, share, run_time):
        self.share = share
        self.delay = share * run_time
        self.name = f"after {share:.0%} of a run"

    def wait(self, workspace, process, console):
        try:
            process.wait(self.delay)
        except subprocess.TimeoutExpired:
            pass


class AfterReport:
    """A kill as soon as the console has received a share of what an un-killed run reports: a
    moment by progress, which a slow or busy disk does not move."""

    def __init__(self, share, report_size, signal_number=signal.SIGKILL):
        self.share = share
        self.size = int(share * report_size)
        self.signal = signal_number
        self.name = f"after {share:.0%} of the report"
        if signal_number != signal.SIGKILL:
            self.name += f", by {signal.Signals(signal_number).name}"

    def wait(self, workspace, process, console):
        deadline = time.monotonic() + RUN_TIMEOUT
        while process.poll() is None and time.monotonic() < deadline:
            if os.fstat(console.fileno()).st_size >= self.size:
                return


class WhenSeen:
    """A kill as soon as the tree shows a state (polled in a tight loop, so that the kill comes
    within a fraction of a millisecond of the change)."""

    def __init__(self, name, seen):
        self.name = name
        self.seen = seen

    def wait(self, workspace, process, console):
        deadline = time.monotonic() + RUN_TIMEOUT
        while process.poll() is None and time.monotonic() < deadline:
            try:
                if self.seen(workspace, process):
                    return
            except FileNotFoundError:
                pass  # the folder is not made yet


# --- strace ------------------------------------------------------------------------------------


def held_at_entry(syscall, microseconds):
    """The words in front of the program that run it under strace, each call of syscall in every
    thread held for the microseconds at its entry (the thread shows as traced meanwhile)."""
    return ("strace", "-f", "-qq", "-o", os.devnull, "-e", f"trace={syscall}", "-e",
            f"inject={syscall}:delay_enter={microseconds}")


def threads_held_at(tracer, number):
    """The threads of the program that the strace process tracer runs, which stand at the entry
    of system call number now."""
    held = set()
    children = subprocess.run(["pgrep", "-P", str(tracer)], capture_output=True,
                              text=True).stdout.split()
    for pid in children:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue  # gone meanwhile
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/syscall") as syscall, \
                        open(f"/proc/{pid}/task/{task}/stat") as stat:
                    called = syscall.read().split(" ", 1)[0]
                    state = stat.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if called == str(number) and state == "t":
                held.add(task)
    return held


# --- Another account ---------------------------------------------------------------------------


def run_unprivileged(test, workspace, **run_args):
    """Runs the program in workspace as a user without the right to write everywhere: as
    nobody (65534) through setpriv when the tests run as root, else as the current user. The
    working folder is opened to everybody and the program copied where nobody can reach it.
    Skips the test, with the reason, when root cannot drop its rights."""
    if ON_WINDOWS:
        test.skipTest("Windows build: no other user and no POSIX permissions under wine")
    prefix = ()
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            test.skipTest("running as root and setpriv is missing: cannot drop the right to write")
        prefix = (setpriv, *AS_NOBODY[1:])
    os.chmod(workspace.root, 0o777)
    exe_folder = tempfile.mkdtemp(prefix="finvsort-exe-")
    test.addCleanup(shutil.rmtree, exe_folder, True)
    os.chmod(exe_folder, 0o755)
    exe = os.path.join(exe_folder, "finvsort")
    shutil.copy2(program(), exe)
    os.chmod(exe, 0o755)
    return workspace.run(prefix=prefix, exe=exe, **run_args)
