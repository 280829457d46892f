"""A source file's own fault stops that file alone: a name too long for the source or archive path,
a file that cannot be opened (no read right, a write lease held by its sender) and a byte 0 are
reported, the file stays in the source folder, the files after it are handled, and the run ends
with the code of the first fault. A fault of the folders or the disk still ends the run at once."""

import errno
import os
import shutil
import signal
import subprocess
import unittest

try:
    import fcntl  # POSIX only: the lease row runs where the sender is a POSIX process
except ImportError:
    fcntl = None

from batches import (
    ARCHIVE,
    INVOICE,
    INVOICE_FILE,
    RECEIVER_INFO_FILE,
    RECEIVER_INFO_MESSAGE as RECEIVER_INFO,
    SOURCE,
)
from harness import (
    ALREADY_WRITTEN,
    ARCHIVING,
    BYTE_ZERO,
    CANNOT_OPEN,
    FAULTY,
    FILE_OPEN_FAILED,
    FOLDER,
    INDENT,
    ON_WINDOWS,
    PROCESSING,
    SOURCE_FAULTY_AT,
    WRITING,
    E2ETestCase,
    default_tree,
    error_text,
    run_unprivileged,
    skip_on_windows,
)

JOURNAL_PREFIX = SOURCE + "/~finvsort-journal-"

# The good file that comes after the faulty one in the listing.
# Every root kind stands before the byte 0, so that the search for the first message ends before
# it: the invoice is delivered, the second message's end tag search meets the byte.
BEFORE_ZERO = (INVOICE + b"\n<?xml version='1.0'?>"
               b"<Finvoice><Finvoiceack/><FinvoiceReceiverInfo/>")
WITH_ZERO = BEFORE_ZERO + b"\x00</Finvoice>"
LONG_NAME = "a" * 246 + ".txt"  # 250 bytes, before "b.txt" in the listing

BAD_PARAMETER = 3


def source(name):
    return f"{SOURCE}/{name}"


def shown(path):
    """A path as the reports spell it: with backslashes."""
    return path.replace("/", "\\")


def good_file_lines(name="b.txt", source_folder=SOURCE, archive_folder=ARCHIVE):
    return [
        PROCESSING + shown(f"{source_folder}/{name}"),
        INDENT + WRITING + shown(RECEIVER_INFO_FILE),
        ARCHIVING + shown(f"{archive_folder}/{name}"),
        " ",
    ]


def good_file_tree(name="b.txt", archive_folder=ARCHIVE):
    return {f"{archive_folder}/{name}": RECEIVER_INFO,
            RECEIVER_INFO_FILE: RECEIVER_INFO + b"\r\n"}


def without_journal(test, tree):
    """The tree less the one journal of a source file that stays; fails unless there is one."""
    journals = [path for path in tree if path.startswith(JOURNAL_PREFIX)]
    test.assertEqual(len(journals), 1, sorted(tree))
    return {path: entry for path, entry in tree.items() if path not in journals}


class OwnFaultStopsTheFileAlone(E2ETestCase):
    def test_name_too_long_for_the_paths(self):
        # The same 250-byte name fits neither the default source path, nor the archive path of a
        # short source folder with a deeper archive folder.
        cases = [
            # (why, parameter file, source folder, archive folder, report)
            ("source path", None, SOURCE, ARCHIVE, FAULTY + "SourceFolder"),
            ("archive path", b"SourceFolder=In\r\nSourceArchiveFolder=In\\Arkiv\r\n", "In",
             "In/Arkiv", FAULTY + "SourceArchiveFolder"),
        ]
        for why, param, source_folder, archive_folder, report in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                files = {f"{source_folder}/{LONG_NAME}": INVOICE,
                         f"{source_folder}/b.txt": RECEIVER_INFO}
                result = workspace.run(param=param, files=files)
                tree = default_tree({
                    f"{source_folder}/{LONG_NAME}": INVOICE,
                    **good_file_tree(archive_folder=archive_folder),
                })
                if param is not None:
                    tree = {path: entry for path, entry in tree.items()
                            if not path.startswith(SOURCE)}
                    tree.update({"Param.txt": param, source_folder: FOLDER,
                                 archive_folder: FOLDER})
                self.assertRun(result, BAD_PARAMETER, [
                    report,
                    INDENT + shown(f"{source_folder}/{LONG_NAME}")[:259],
                    " ",
                    *good_file_lines(source_folder=source_folder, archive_folder=archive_folder),
                ], tree)

    def test_byte_zero_then_a_good_file_on_every_run(self):
        # The invoice before the byte is delivered once; the journal keeps it over the runs, the
        # faulty file stays, and each run goes on with the file after it.
        workspace = self.new_workspace()
        fault_lines = [INDENT + SOURCE_FAULTY_AT + str(len(BEFORE_ZERO) + 1), " "]
        first = workspace.run(files={source("a.txt"): WITH_ZERO, source("b.txt"): RECEIVER_INFO})
        first.tree = without_journal(self, first.tree)
        self.assertRun(first, BYTE_ZERO, [
            PROCESSING + shown(source("a.txt")),
            INDENT + WRITING + shown(INVOICE_FILE),
            *fault_lines,
            *good_file_lines(),
        ], default_tree({
            source("a.txt"): WITH_ZERO,
            INVOICE_FILE: INVOICE + b"\r\n",
            **good_file_tree(),
        }))
        second = workspace.run(files={source("c.txt"): RECEIVER_INFO})
        self.assertEqual(second.status, BYTE_ZERO, second.stdout)
        self.assertConsole(second, [
            PROCESSING + shown(source("a.txt")),
            ALREADY_WRITTEN + shown(INVOICE_FILE),
            *fault_lines,
            PROCESSING + shown(source("c.txt")),
            INDENT + WRITING + shown("Mottagningsmeddelanden/Kund_FI1_OKOY_1.xml"),
            ARCHIVING + shown(ARCHIVE + "/c.txt"),
            " ",
        ])
        self.assertEqual(without_journal(self, second.tree), default_tree({
            source("a.txt"): WITH_ZERO,
            INVOICE_FILE: INVOICE + b"\r\n",
            **good_file_tree(),
            ARCHIVE + "/c.txt": RECEIVER_INFO,
            "Mottagningsmeddelanden/Kund_FI1_OKOY_1.xml": RECEIVER_INFO + b"\r\n",
        }))

    def test_unreadable_file_then_a_good_file(self):
        workspace = self.new_workspace()
        workspace.write({source("a.txt"): INVOICE, source("b.txt"): RECEIVER_INFO})
        os.chmod(workspace.path(SOURCE), 0o777)
        os.chmod(workspace.path(source("a.txt")), 0)
        result = run_unprivileged(self, workspace)
        self.assertRun(result, CANNOT_OPEN, [
            PROCESSING + shown(source("a.txt")),
            INDENT + "Permission denied",
            INDENT + FILE_OPEN_FAILED,
            " ",
            *good_file_lines(),
        ], default_tree({source("a.txt"): INVOICE, **good_file_tree()}))

    @unittest.skipIf(ON_WINDOWS, "Windows build: a POSIX lease holder is no Windows share mode")
    def test_file_under_a_write_lease_then_a_good_file(self):
        if fcntl is None:
            self.skipTest("no fcntl on this system")
        workspace = self.new_workspace()
        workspace.write({source("a.txt"): INVOICE, source("b.txt"): RECEIVER_INFO})
        # The sender holds a write lease: nobody else may open the file. An open starts a lease
        # break, which raises SIGIO here; like a sender that is told, the lease is then let go (a
        # run's open without waiting has failed by then, and reading the tree after it then need
        # not wait for the break to time out).
        descriptor = os.open(workspace.path(source("a.txt")), os.O_RDONLY)
        self.addCleanup(os.close, descriptor)
        set_lease = getattr(fcntl, "F_SETLEASE", 1024)

        def let_go(*_):
            fcntl.fcntl(descriptor, set_lease, fcntl.F_UNLCK)

        previous = signal.signal(signal.SIGIO, let_go)
        self.addCleanup(signal.signal, signal.SIGIO, previous)
        try:
            fcntl.fcntl(descriptor, set_lease, fcntl.F_WRLCK)
        except OSError as failure:
            self.skipTest(f"no write lease on this file system: {failure.strerror}")
        result = workspace.run()
        self.assertRun(result, CANNOT_OPEN, [
            PROCESSING + shown(source("a.txt")),
            INDENT + os.strerror(errno.EWOULDBLOCK),
            INDENT + FILE_OPEN_FAILED,
            " ",
            *good_file_lines(),
        ], default_tree({source("a.txt"): INVOICE, **good_file_tree()}))

    def test_first_faults_code_of_several(self):
        # A byte 0 (8), then a name too long (3), then a good file: all reported, the good file
        # handled, and the run ends with 8.
        long_b = "b" * 246 + ".txt"
        files = {source("a.txt"): WITH_ZERO, source(long_b): INVOICE,
                 source("c.txt"): RECEIVER_INFO}
        result = self.run_program(files=files)
        self.assertEqual(result.status, BYTE_ZERO, result.stdout)
        self.assertConsole(result, [
            PROCESSING + shown(source("a.txt")),
            INDENT + WRITING + shown(INVOICE_FILE),
            INDENT + SOURCE_FAULTY_AT + str(len(BEFORE_ZERO) + 1),
            " ",
            FAULTY + "SourceFolder",
            INDENT + shown(source(long_b))[:259],
            " ",
            *good_file_lines("c.txt"),
        ])
        self.assertEqual(without_journal(self, result.tree), default_tree({
            source("a.txt"): WITH_ZERO,
            source(long_b): INVOICE,
            INVOICE_FILE: INVOICE + b"\r\n",
            **good_file_tree("c.txt"),
        }))


class RunFaultStillEndsTheRun(E2ETestCase):
    @skip_on_windows("no tmpfs mount for the Windows build under wine")
    def test_archive_copy_on_a_full_disk_ends_the_run(self):
        # A write failure is the disk's, not the file's: the file after it is not handled.
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        if shutil.which("mount") is None:
            self.skipTest("mount is missing")
        workspace = self.new_workspace()
        big = INVOICE + b"\r\n" + b" " * 200_000
        workspace.write({source("a.txt"): big, source("b.txt"): RECEIVER_INFO})
        os.makedirs(workspace.path(ARCHIVE))
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=755", "tmpfs",
                                  workspace.path(ARCHIVE)], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.decode(errors='replace')}")
        self.addCleanup(subprocess.run, ["umount", "-l", workspace.path(ARCHIVE)],
                        capture_output=True)
        result = workspace.run()
        self.assertEqual(result.status, 7, result.stdout)
        lines = result.stdout.decode("cp850").splitlines()
        self.assertIn(INDENT + error_text("No space left on device"), lines)
        self.assertNotIn("b.txt", result.stdout.decode("cp850"))
        self.assertEqual(result.tree[source("a.txt")], big)
        self.assertEqual(result.tree[source("b.txt")], RECEIVER_INFO)
        self.assertEqual(result.tree[INVOICE_FILE], INVOICE + b"\r\n")


if __name__ == "__main__":
    unittest.main()
