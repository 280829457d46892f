"""Small promises that others can break from outside: a name that could forge report lines, a
parameter file name under which no file can stand, and a run log that its owner write-protected.
Each row runs the real program and compares the exit status, the console, the run log and the
whole tree."""

import fcntl
import os
import stat

from batches import ACK, ACK_FILE, LOG_PARAM
from harness import (
    ANOTHER_RUN,
    ARCHIVING,
    FAULTY,
    FILE_OPEN_FAILED,
    FOLDER,
    INDENT,
    NAME_TOO_LONG,
    ON_WINDOWS,
    PROCESSING,
    WRITING,
    E2ETestCase,
    console_lines,
    default_tree,
    error_text,
    folders,
    log_lines,
    read_tree,
    run_unprivileged,
)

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
            # (why, source file name on disk, the name as the reports show it, whether a Windows
            # name can hold it)
            ("a line feed cannot forge an archive line", "a.xml\nArkiveras Inkommet material",
             "a.xml?Arkiveras Inkommet material", False),
            ("a carriage return cannot hide the line on the console", "evil\r   Skrivs x.xml",
             "evil?   Skrivs x.xml", False),
            ("an escape byte cannot steer the terminal", "\x1b[2J\x1b]0;owned\x07.xml",
             "?[2J?]0;owned?.xml", False),
            ("tab and the other low bytes", "t\tu\x01v\x1fw.xml", "t?u?v?w.xml", False),
            ("DEL, which a Windows name may hold", "w\x7f.xml", "w?.xml", True),
        ]
        for why, name, as_shown, on_windows in cases:
            with self.subTest(why=why):
                if ON_WINDOWS and not on_windows:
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
        workspace = self.new_workspace()
        workspace.write({"Param.txt": param, folder: FOLDER})
        with open(workspace.path(folder + "/~finvsort-lock"), "wb") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            before = read_tree(workspace.root)
            result = workspace.run()
        self.assertEqual(result.status, 10, result.stdout)
        self.assertEqual(result.stdout, console_lines([ANOTHER_RUN, "In?[1A?kom\\"]))
        self.assertEqual(result.tree, before)


class ParameterFileNamesThatCannotExist(E2ETestCase):
    """A parameter file name under which no file can stand is a missing parameter file: the run
    takes the defaults. Only a file that is there and cannot be read ends the run with 3."""

    def test_names(self):
        param = b"SourceFolder=In\n"  # would make the run use "In", were it read
        cases = [
            # (why, the command line words, planted files, status, report, number of default
            # folders made)
            ("a missing file", ["Param2.txt"], {}, 0, [], 8),
            ("a file where the name needs a folder", ["Param.txt/x"], {"Param.txt": param}, 0,
             [], 8),
            ("a missing folder on the way", ["none/Param.txt"], {}, 0, [], 8),
            *((f"a name of {length} characters, longer than a file name may be",
               ["p" * length], {}, 0, [], 8) for length in (256, 258, 260)),
            ("a name of 255 characters may be a file, and is read", ["p" * 255],
             {"p" * 255: b"ShowInfo=JA\n"}, 3, [FAULTY + "ShowInfo"], 0),
            ("a name of 261 characters is refused before any look", ["p" * 261], {}, 1,
             [NAME_TOO_LONG], 0),
            ("a folder under the name is there and cannot be read", ["Param.txt"],
             {"Param.txt": FOLDER}, 3,
             [error_text("Is a directory", "Permission denied"), INDENT + FILE_OPEN_FAILED,
              INDENT + "Param.txt"], 0),
        ]
        for why, args, planted, status, report, made in cases:
            with self.subTest(why=why):
                result = self.run_program(args=args, files=planted)
                self.assertRun(result, status, report, default_tree(planted, count=made))


OLD_LOG = ["gammal logg från en tidigare körning"]
OWNER_ONLY = "wine marks a file read-only only when nobody may write it"


class WriteProtectedRunLog(E2ETestCase):
    """A Log.txt that its owner write-protected is kept, and the run reports on the console alone;
    under root as well, which the permission bits alone would not stop (CI runs these as root).
    A run that reports nothing keeps it too. A log its owner may write is replaced or removed."""

    def test_modes(self):
        cases = [
            # (why, mode of the old log, kept, why the row cannot hold on Windows or None)
            ("nobody may write it", 0o444, True, None),
            ("its owner may not write it, others may", 0o464, True, OWNER_ONLY),
            ("no right at all", 0o000, True, None),
            ("its owner may write it", 0o644, False, None),
        ]
        for why, mode, kept, not_on_windows in cases:
            for reporting in (True, False):
                with self.subTest(why=why, reporting=reporting):
                    if ON_WINDOWS and not_on_windows is not None:
                        self.skipTest(f"Windows build: {not_on_windows}")
                    self._check(mode, kept, reporting)

    def _check(self, mode, kept, reporting):
        workspace = self.new_workspace()
        sources = {source("a.xml"): ACK} if reporting else {}
        workspace.write({"Fakturor/Log.txt": log_lines(OLD_LOG), **sources})
        os.chmod(workspace.path("Fakturor/Log.txt"), mode)
        result = workspace.run(param=LOG_PARAM)
        lines = handled("a.xml", ACK_FILE) if reporting else []
        made = {archive("a.xml"): ACK, ACK_FILE: ACK + b"\r\n"} if reporting else {}
        log = OLD_LOG if kept else lines if reporting else None
        tree = default_tree({"Param.txt": LOG_PARAM, **made})
        if log is not None:
            tree["Fakturor/Log.txt"] = log_lines(log)
        self.assertRun(result, 0, lines, tree, log=log)
        if kept:
            self.assertEqual(stat.S_IMODE(os.stat(workspace.path("Fakturor/Log.txt")).st_mode),
                             mode, "the protection stays as its owner set it")

    def test_log_of_another_owner_is_kept_for_a_user_who_may_not_write_it(self):
        workspace = self.new_workspace()
        workspace.write({"Fakturor/Log.txt": log_lines(OLD_LOG), source("a.xml"): ACK})
        for folder in ("Fakturor", "Inkommet material"):
            os.chmod(workspace.path(folder), 0o777)
        os.chmod(workspace.path("Fakturor/Log.txt"), 0o644)
        result = run_unprivileged(self, workspace, param=LOG_PARAM)
        lines = handled("a.xml", ACK_FILE)
        self.assertRun(result, 0, lines, default_tree({
            "Param.txt": LOG_PARAM,
            archive("a.xml"): ACK,
            ACK_FILE: ACK + b"\r\n",
            "Fakturor/Log.txt": log_lines(OLD_LOG),
        }), log=OLD_LOG)
