"""What others leave in the tool's folders: links, FIFOs and sockets planted where the tool opens or
creates a file, uploads still being written, and a parameter file that cannot be read. Whatever is
planted, the run ends within seconds, never writes through a link, and loses no message."""

import os
import stat
import tempfile
import unittest

try:
    import fcntl  # POSIX only: the lease test runs where the writer is a POSIX process
except ImportError:
    fcntl = None

from batches import (
    ACK,
    ACK_FILE,
    INVOICE,
    INVOICE_FILE,
    LOG_PARAM,
    RECEIVER_INFO_FILE,
    RECEIVER_INFO_MESSAGE as RECEIVER_INFO,
)
from harness import (
    ARCHIVING,
    FIFO,
    FILE_OPEN_FAILED,
    INDENT,
    ON_WINDOWS,
    PROBE,
    PROBE_OPEN_FAILED,
    PROCESSING,
    SOCKET,
    WRITING,
    E2ETestCase,
    Link,
    default_tree,
    log_lines,
    run_unprivileged,
)

BEING_WRITTEN = "Filen skrivs fortfarande och lämnas till nästa körning."
LOOP = "Too many levels of symbolic links"
NO_DEVICE = "No such device or address"
QUICK = 10  # seconds: a run that waits on a FIFO never ends, one that does not takes well below

SECRET = b"root only\n"


def source(name):
    return "Inkommet material/" + name


def archive(name):
    return "Inkommet material/Arkiv/" + name


def shown(path):
    return path.replace("/", "\\")


def handled(name, *message_files):
    """The report of a source file that was split into these message files and archived."""
    return [
        PROCESSING + shown(source(name)),
        *(INDENT + WRITING + shown(path) for path in message_files),
        ARCHIVING + shown(archive(name)),
        " ",
    ]


class PlantedEntries(E2ETestCase):
    """Links, FIFOs and sockets planted by anyone who may write into one of the folders."""

    def secret_file(self):
        """A file outside the tool's folders, readable by its owner alone, for links to aim at."""
        folder = tempfile.mkdtemp(prefix="finvsort-secret-")
        self.addCleanup(lambda: (os.remove(os.path.join(folder, "secret")), os.rmdir(folder)))
        path = os.path.join(folder, "secret")
        with open(path, "wb") as handle:
            handle.write(SECRET)
        os.chmod(path, 0o600)
        return path

    def test_planted_entries(self):
        secret = self.secret_file()
        link = Link(secret)
        ack_run = handled("a.xml", ACK_FILE)
        ack_tree = {ACK_FILE: ACK + b"\r\n", archive("a.xml"): ACK}
        no_links = "wine shows a Unix link to Windows programs as the file it leads to"
        no_fifos = "a Windows folder holds no FIFO or socket"
        cases = [
            # (why, parameter file, planted files, status, report, tree after the run beyond the
            # default folders, number of default folders made, log lines or None, skip reason)
            ("a link at a probe file fails the write test", None,
             {"Fakturor/" + PROBE: link}, 5,
             [LOOP, INDENT + PROBE_OPEN_FAILED, INDENT + "Fakturor\\" + PROBE],
             {"Fakturor/" + PROBE: link}, 3, None, no_links),
            ("a link at the log is replaced by the log", LOG_PARAM,
             {"Fakturor/Log.txt": link, source("a.xml"): ACK}, 0, ack_run,
             {**ack_tree, "Fakturor/Log.txt": log_lines(ack_run)}, 8, ack_run, None),
            ("a link at the temporary log name keeps the log closed", LOG_PARAM,
             {"Fakturor/~finvsort-log": link, "Fakturor/Log.txt": b"old\n",
              source("a.xml"): ACK}, 0, ack_run,
             {**ack_tree, "Fakturor/~finvsort-log": link}, 8, None, no_links),
            ("a temporary log left by a killed run is replaced", LOG_PARAM,
             {"Fakturor/~finvsort-log": b"half a li", source("a.xml"): ACK}, 0, ack_run,
             {**ack_tree, "Fakturor/Log.txt": log_lines(ack_run)}, 8, ack_run, None),
            ("a FIFO among the source files is passed over", None,
             {source("a.xml"): ACK, source("b.xml"): FIFO, source("c.xml"): INVOICE}, 0,
             ack_run + handled("c.xml", INVOICE_FILE),
             {**ack_tree, source("b.xml"): FIFO, INVOICE_FILE: INVOICE + b"\r\n",
              archive("c.xml"): INVOICE}, 8, None, no_fifos),
            ("a socket among the source files is passed over", None,
             {source("a.xml"): ACK, source("b.xml"): SOCKET}, 0, ack_run,
             {**ack_tree, source("b.xml"): SOCKET}, 8, None, no_fifos),
            ("a FIFO in place of the parameter file is a fault", None,
             {"Param.txt": FIFO}, 3,
             [NO_DEVICE, INDENT + FILE_OPEN_FAILED, INDENT + "Param.txt"],
             {"Param.txt": FIFO}, 0, None, no_fifos),
            ("a FIFO in place of the log is replaced by the log", LOG_PARAM,
             {"Fakturor/Log.txt": FIFO, source("a.xml"): ACK}, 0, ack_run,
             {**ack_tree, "Fakturor/Log.txt": log_lines(ack_run)}, 8, ack_run, no_fifos),
            ("a FIFO at a probe file fails the write test", None,
             {"Fakturor/Arkiv/" + PROBE: FIFO}, 5,
             [NO_DEVICE, INDENT + PROBE_OPEN_FAILED, INDENT + "Fakturor\\Arkiv\\" + PROBE],
             {"Fakturor/Arkiv/" + PROBE: FIFO}, 4, None, no_fifos),
            ("the tool's own names are never source files", None,
             {source("~finvsort-other"): b"", source("~finvsort-a.xml"): ACK}, 0, [],
             {source("~finvsort-other"): b"", source("~finvsort-a.xml"): ACK}, 8, None, None),
        ]
        for why, param, planted, status, report, after, made, log, skip in cases:
            with self.subTest(why=why):
                if ON_WINDOWS and skip is not None:
                    self.skipTest(f"Windows build: {skip}")
                result = self.new_workspace().run(param=param, files=planted, timeout=QUICK)
                expected = default_tree(after, count=made)
                if param is not None:
                    expected["Param.txt"] = param
                self.assertRun(result, status, report, expected, log=log)
                with open(secret, "rb") as handle:
                    self.assertEqual(handle.read(), SECRET, "the link's target is untouched")
                self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)


def why_no_lease(path):
    """Why no read lease can be taken on the file (Linux), or None when one can."""
    if fcntl is None:
        return "no fcntl on this system"
    set_lease = getattr(fcntl, "F_SETLEASE", 1024)
    descriptor = os.open(path, os.O_RDONLY)
    try:
        fcntl.fcntl(descriptor, set_lease, fcntl.F_RDLCK)
        fcntl.fcntl(descriptor, set_lease, fcntl.F_UNLCK)
        return None
    except OSError as error:
        return f"no read lease on this file system: {error.strerror}"
    finally:
        os.close(descriptor)


class UnfinishedUploads(E2ETestCase):
    @unittest.skipIf(ON_WINDOWS, "Windows build: a writer outside wine holds no Windows share "
                                 "mode; the unit tests show the sharing rule under wine")
    def test_upload_held_open_for_writing_is_left_for_the_next_run(self):
        workspace = self.new_workspace()
        workspace.write({source("b.xml"): ACK})
        why = why_no_lease(workspace.path(source("b.xml")))
        if why is not None:
            self.skipTest(why)
        # The sender has written the first message and stalls with the file open.
        upload = open(workspace.path(source("a.xml")), "wb")
        self.addCleanup(upload.close)
        upload.write(INVOICE + b"\r\n")
        upload.flush()
        first = workspace.run(timeout=QUICK)
        self.assertRun(first, 0, [
            PROCESSING + shown(source("a.xml")), INDENT + BEING_WRITTEN, " ",
            *handled("b.xml", ACK_FILE),
        ], default_tree({
            source("a.xml"): INVOICE + b"\r\n",
            ACK_FILE: ACK + b"\r\n",
            archive("b.xml"): ACK,
        }))
        upload.write(RECEIVER_INFO)
        upload.close()
        second = workspace.run(timeout=QUICK)
        whole = INVOICE + b"\r\n" + RECEIVER_INFO
        self.assertRun(second, 0, handled("a.xml", INVOICE_FILE, RECEIVER_INFO_FILE),
                       default_tree({
                           ACK_FILE: ACK + b"\r\n",
                           archive("b.xml"): ACK,
                           INVOICE_FILE: INVOICE + b"\r\n",
                           RECEIVER_INFO_FILE: RECEIVER_INFO + b"\r\n",
                           archive("a.xml"): whole,
                       }))


class UnreadableParameterFile(E2ETestCase):
    def test_parameter_file_without_read_right_is_a_fault(self):
        workspace = self.new_workspace()
        param = b"SourceFolder=In\n"
        workspace.write({"Param.txt": param})
        os.chmod(workspace.path("Param.txt"), 0)
        result = run_unprivileged(self, workspace, timeout=QUICK)
        # Nothing is created: not the default folders, not the ones the file would name.
        self.assertRun(result, 3, ["Permission denied", INDENT + FILE_OPEN_FAILED,
                                   INDENT + "Param.txt"], {"Param.txt": param})


if __name__ == "__main__":
    unittest.main()
