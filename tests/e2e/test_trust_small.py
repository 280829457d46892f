"""Small promises that others can break from outside: a name that could forge report lines, a
parameter file name under which no file can stand, and a run log that its owner write-protected.
Each row runs the real program and compares the exit status, the console, the run log and the
whole tree."""

import fcntl
import os
import stat

from harness import (
    ARCHIVING,
    FILE_OPEN_FAILED,
    INDENT,
    ON_WINDOWS,
    PROCESSING,
    WRITING,
    FOLDER,
    E2ETestCase,
    Workspace,
    console_lines,
    default_tree,
    folders,
    log_lines,
    read_tree,
)

ACK = b"<?xml version='1.0'?>\n<Finvoiceack Version='1.0'><Text>Fel</Text></Finvoiceack>"
ACK_FILE = "Returinformation om fel/Finvoiceack.xml"
LOG_PARAM = b"FinvoiceFolder=Fakturor\n"
ANOTHER_RUN = "En annan körning behandlar redan källmappen."
NO_CONTROL_NAMES = "a Windows file name holds no control characters"


def source(name):
    return "Inkommet material/" + name


def archive(name):
    return "Inkommet material/Arkiv/" + name


def shown(path):
    return path.replace("/", "\\")


def handled(shown_name, *message_files):
    """The report of a source file split into these message files and archived, its name as the
    report shows it."""
    return [
        PROCESSING + shown(source(shown_name)),
        *(INDENT + WRITING + shown(path) for path in message_files),
        ARCHIVING + shown(archive(shown_name)),
        " ",
    ]


class ControlBytesInNames(E2ETestCase):
    """A control byte in a name is shown as "?" on the console and in the run log, so that a name
    never starts a report line of its own; the name on disk stays as it is."""

    def test_source_names(self):
        cases = [
            # (why, source file name on disk, the name as the reports show it)
            ("a line feed cannot forge an archive line", "a.xml\nArkiveras Inkommet material",
             "a.xml?Arkiveras Inkommet material"),
            ("a carriage return cannot hide the line on the console", "evil\r   Skrivs x.xml",
             "evil?   Skrivs x.xml"),
            ("an escape byte cannot steer the terminal", "\x1b[2J\x1b]0;owned\x07.xml",
             "?[2J?]0;owned?.xml"),
            ("tab, the other low bytes and DEL", "t\tu\x01v\x1fw\x7f.xml", "t?u?v?w?.xml"),
        ]
        for why, name, as_shown in cases:
            with self.subTest(why=why):
                if ON_WINDOWS:
                    self.skipTest(f"Windows build: {NO_CONTROL_NAMES}")
                result = self.run_program(param=LOG_PARAM, files={source(name): ACK})
                lines = handled(as_shown, ACK_FILE)
                self.assertRun(result, 0, lines, default_tree({
                    "Param.txt": LOG_PARAM,
                    archive(name): ACK,
                    ACK_FILE: ACK + b"\r\n",
                    "Fakturor/Log.txt": log_lines(lines),
                }), log=lines)

    def test_parameter_file_name(self):
        if ON_WINDOWS:
            self.skipTest(f"Windows build: {NO_CONTROL_NAMES}")
        name = "Param\nBehandlas x.txt"
        result = self.run_program(args=[name], files={name: FOLDER})
        self.assertRun(result, 3, ["Is a directory", INDENT + FILE_OPEN_FAILED,
                                   INDENT + "Param?Behandlas x.txt"], folders(name))

    def test_folder_shown_on_the_console_alone(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: a lock taken by a Linux process is not seen by wine")
        folder = "In\x1b[1A\rkom"
        param = f"SourceFolder={folder}\n".encode()
        workspace = Workspace(self)
        workspace.write({"Param.txt": param, folder: FOLDER})
        with open(workspace.path(folder + "/~finvsort-lock"), "wb") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            before = read_tree(workspace.root)
            result = workspace.run()
        self.assertEqual(result.status, 10, result.stdout)
        self.assertEqual(result.stdout, console_lines([ANOTHER_RUN, "In?[1A?kom\\"]))
        self.assertEqual(result.tree, before)
