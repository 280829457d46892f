"""Runs the real finvsort program in a scratch working folder and captures what it leaves behind.

The program under test is named by the environment variable FINVSORT_EXE: either the program
file, or a command that ends in it ("wine /path/finvsort.exe"; the words are split as a shell
would). Each run gets a fresh temporary working folder, a closed standard input and no controlling
terminal (a new session), so the final wait for a key ends at once. A run gives back the exit
status, the exact console bytes, the run log (found through the FinvoiceFolder line of the
parameter file) and the whole file tree.

FINVSORT_PLATFORM=windows says that the program is the Windows build (run under wine, which takes
WINEPREFIX and WINEDEBUG from the environment): it writes the console and the run log in text
mode, so every line it writes there ends in CR LF, and the runtime's error texts are those of the
Windows runtime. Tests that cannot hold for it skip with the reason.

Console bytes carry the six Swedish letters in code page 850, the run log in ISO-8859-1; on Linux
every line ends in a line feed. Paths in reports keep their backslashes ("Inkommet material\\Arkiv"),
while on disk the folders are nested.
"""

import os
import shlex
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest
from dataclasses import dataclass, field


class _Folder:
    """Marks a folder in a file tree; every folder compares equal to the one marker."""

    def __repr__(self):
        return "<folder>"


FOLDER = _Folder()


@dataclass(frozen=True)
class Special:
    """Marks an entry of a file tree that is neither a file nor a folder, by its kind."""

    kind: str  # "fifo" or "socket"


FIFO = Special("fifo")
SOCKET = Special("socket")


@dataclass(frozen=True)
class Link:
    """Marks a symbolic link in a file tree, by the text it holds; the link is never followed."""

    target: str

ON_WINDOWS = os.environ.get("FINVSORT_PLATFORM", "").lower() == "windows"
# The line end of the console and the run log: text mode on Windows writes CR LF for each LF.
LINE_END = b"\r\n" if ON_WINDOWS else b"\n"
CLOSING = LINE_END + b"Fakturabehandlingen avslutats. Tryck ENTER" + LINE_END
PARAM = "Param.txt"
PROBE = "_T_E_S_T._X_"
RUN_TIMEOUT = 30

# The eight default folders, in the order in which they are prepared.
DEFAULT_FOLDERS = (
    "Inkommet material",
    "Inkommet material/Arkiv",
    "Fakturor",
    "Fakturor/Arkiv",
    "Returinformation om fel",
    "Returinformation om fel/Arkiv",
    "Mottagningsmeddelanden",
    "Mottagningsmeddelanden/Arkiv",
)

# The fixed texts the tool reports, as Python text.
FAULTY = "Parametern är felaktig eller saknas: "
TOO_MANY = "För många parameter: "
SAME_FOLDER = "Samma mapp får inte användas i två parameter: "
NAME_TOO_LONG = "Namnet på parameterfilen är för långt."
FOLDER_HELD_BY_FILE = "Namnet på mappen används redan av en fil."
FOLDER_CREATION_FAILED = "Mappskapelsen misslyckades"
PROBE_OPEN_FAILED = "Öppande av testfilen misslyckades"
PROCESSING = "Behandlas "
ARCHIVING = "Arkiveras "
WRITING = "Skrivs "
NO_MESSAGES = (
    "Inga Finvoice-fakturor, Finvoiceack-feedback eller",
    "FinvoiceReceiverInfo-mottagningsmeddelanden i filen.",
)
FILE_OPEN_FAILED = "Öppnande av  filen misslyckades"  # two blanks, as the tool spells it
SOURCE_FAULTY_AT = "Sourcefilen är felaktig i positionen "
INDENT = "   "
ANOTHER_RUN = "En annan körning behandlar redan källmappen."
ALREADY_WRITTEN = INDENT + "Redan skriven "
ALREADY_ARCHIVED = "Redan arkiverad "
PLACED_BY_OTHER = "Mappen tillhör en annan användare som kan ha bytt ut den."
LOCK_NAME_TAKEN = ("Namnet på låsfilen används redan av en mapp, en länk eller något annat än en "
                   "låsfil.")

# Exit statuses of a run, as the README's table gives them.
DONE = 0
CANNOT_OPEN = 6
BYTE_ZERO = 8
LOCKED = 10  # a live run of the same account holds the lock: the next run does the work
LOCK_UNUSABLE = 12  # no run will get the lock until a person acts


def console_bytes(text):
    """The bytes the console receives for a text: the Swedish letters in code page 850."""
    return text.encode("cp850")


def log_bytes(text):
    """The bytes the run log receives for a text: ISO-8859-1."""
    return text.encode("latin-1")


def console_lines(lines):
    """The console bytes of report lines, each ended by the line end, then the closing."""
    return b"".join(console_bytes(line) + LINE_END for line in lines) + CLOSING


def log_lines(lines):
    """The run log bytes of report lines (the closing never reaches the log)."""
    return b"".join(log_bytes(line) + LINE_END for line in lines)


def error_text(posix, windows=None):
    """The runtime's standard text for a failure, as the platform under test spells it."""
    return windows if ON_WINDOWS and windows is not None else posix


def skip_on_windows(reason):
    """Skips a test, or a whole class, when the program under test is the Windows build."""
    return unittest.skipIf(ON_WINDOWS, f"Windows build: {reason}")


def disk_name(text):
    """The on-disk name (as os.walk spells it) of a path whose bytes are ISO-8859-1 text. The
    POSIX program uses the bytes as they are; wine takes them as the Windows code page 1252 and
    stores the name as UTF-8, which is how Python spells a str on disk."""
    if ON_WINDOWS:
        return text
    return os.fsdecode(text.encode("latin-1"))


def folders(*paths):
    """A tree fragment of folders."""
    return {path: FOLDER for path in paths}


def default_tree(extra=None, count=8):
    """The tree of the first `count` default folders, merged with `extra` (path: bytes or FOLDER)."""
    tree = folders(*DEFAULT_FOLDERS[:count])
    tree.update(extra or {})
    return tree


def _command_words():
    exe = os.environ.get("FINVSORT_EXE")
    if not exe:
        raise AssertionError("FINVSORT_EXE must name the built finvsort program")
    # A value that names a file is the program alone, blanks and all; else it is a command.
    words = [exe] if os.path.isfile(exe) else shlex.split(exe)
    if not words or not os.path.isfile(words[-1]):
        raise AssertionError(f"FINVSORT_EXE={exe!r} does not end in the program file")
    # Wine runs a Windows program whatever its mode bits; a POSIX program must be executable.
    if len(words) == 1 and not os.access(words[0], os.X_OK):
        raise AssertionError(f"FINVSORT_EXE={exe!r} is not an executable file")
    return words


def instrumented(program):
    """Whether the program was built with a sanitizer, whose runtime its memory is mostly."""
    with open(program, "rb") as handle:
        data = handle.read()
    return b"__asan_init" in data or b"__tsan_init" in data or b"__msan_init" in data


def program():
    """The program file under test, with an absolute path."""
    return os.path.abspath(_command_words()[-1])


def command(exe=None):
    """The words that start the program under test (or `exe` in its place), e.g. wine first."""
    return [*_command_words()[:-1], exe or program()]


def _strip_blanks(data):
    return data.strip(b" \t\r\n")


def log_path_of(param):
    """Where the run log lives for a parameter file: its FinvoiceFolder followed by Log.txt, or None."""
    if param is None:
        return None
    key = b"finvoicefolder"
    for piece in param.split(b"\n"):
        line = _strip_blanks(piece)
        if line[: len(key)].lower() != key:
            continue
        rest = line[len(key) :].lstrip(b" \t\r\n")
        if not rest.startswith(b"="):
            continue
        folder = _strip_blanks(rest[1:]).replace(b"\\", b"/")
        if not folder.endswith(b"/"):
            folder += b"/"
        return os.fsdecode(folder + b"Log.txt")
    return None


@dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes
    log: bytes | None
    tree: dict = field(default_factory=dict)
    root: str = ""


LOCK_FILE = "~finvsort-lock"  # the source folder's lock file, which may stay after every run


def _entry_of(path):
    """What read_tree records for one entry that os.walk lists as a file (or a linked folder)."""
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return Link(os.readlink(path))
    if stat.S_ISFIFO(mode):
        return FIFO  # never opened: that would wait for a writer
    if stat.S_ISSOCK(mode):
        return SOCKET
    with open(path, "rb") as handle:
        return handle.read()


def read_tree(root):
    """The whole tree below root as {relative posix path: bytes, FOLDER, FIFO, SOCKET or Link}. The
    source folder's lock file, which may stay after every run, is left out."""
    tree = {}
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in subfolders:
            full = os.path.join(folder, name)
            tree[prefix + name] = _entry_of(full) if os.path.islink(full) else FOLDER
        for name in files:
            if name == LOCK_FILE:
                continue
            tree[prefix + name] = _entry_of(os.path.join(folder, name))
    return tree


def _make_socket(path):
    """Leaves a UNIX socket entry at path (it stays on disk after the socket is closed)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as bound:
        bound.bind(path)


def write_files(root, files):
    """Creates {relative path: bytes, FOLDER, FIFO, SOCKET or Link} below root, parents included."""
    for path, content in (files or {}).items():
        full = os.path.join(root, *path.split("/"))
        if content is FOLDER:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full) or root, exist_ok=True)
        if content == FIFO:
            os.mkfifo(full)
        elif content == SOCKET:
            _make_socket(full)
        elif isinstance(content, Link):
            os.symlink(content.target, full)
        else:
            with open(full, "wb") as handle:
                handle.write(content)


class Workspace:
    """A working folder that lives for one test; several runs may follow one another in it."""

    def __init__(self, test_case):
        self.root = tempfile.mkdtemp(prefix="finvsort-e2e-")
        test_case.addCleanup(self.remove)

    def remove(self):
        """Removes the working folder and all in it (also done when the test ends)."""
        # Folders left read-only by a test must become writable again before they can go.
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, stat.S_IRWXU)
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, files):
        write_files(self.root, files)

    def path(self, relative):
        return os.path.join(self.root, *relative.split("/"))

    def run(self, args=(), param=None, files=None, param_name=PARAM, prefix=(), exe=None,
            timeout=RUN_TIMEOUT):
        """Runs the program (or `exe`) here; `prefix` goes in front of it (e.g. setpriv ...)."""
        if param is not None:
            self.write({param_name: param})
        self.write(files)
        environment = dict(os.environ)
        if ON_WINDOWS:
            environment.setdefault("WINEDEBUG", "-all")  # wine's notes would fill stderr
        # The output goes to files, not pipes: under wine the first program of a session starts
        # wineserver and wine's services, which inherit its output and live on for seconds after
        # it; a pipe would stay open until they end, a file is read as soon as the program ends.
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            completed = subprocess.run(
                [*prefix, *command(exe), *args],
                cwd=self.root,
                env=environment,
                stdin=subprocess.DEVNULL,
                stdout=stdout,
                stderr=stderr,
                start_new_session=True,
                timeout=timeout,
            )
            stdout.seek(0)
            stderr.seek(0)
            console, errors = stdout.read(), stderr.read()
        log = None
        log_relative = log_path_of(param)
        if log_relative is not None:
            log_full = os.path.join(self.root, log_relative)
            if os.path.isfile(log_full) and not os.path.islink(log_full):
                with open(log_full, "rb") as handle:
                    log = handle.read()
        return Result(
            status=completed.returncode,
            stdout=console,
            stderr=errors,
            log=log,
            tree=read_tree(self.root),
            root=self.root,
        )


def run_unprivileged(test, workspace, **run_args):
    """processes.run_unprivileged, where the tests that import it from here find it."""
    from processes import run_unprivileged as run_as_nobody  # (processes imports the harness)

    return run_as_nobody(test, workspace, **run_args)


class E2ETestCase(unittest.TestCase):
    """Base of the end-to-end tests: working folders that live for the test, one-shot runs and
    exact report checks."""

    maxDiff = None

    def new_workspace(self):
        """A fresh working folder, removed when the test ends."""
        return Workspace(self)

    def run_program(self, args=(), param=None, files=None, param_name=PARAM):
        return self.new_workspace().run(args=args, param=param, files=files,
                                        param_name=param_name)

    def assertConsole(self, result, lines):
        """The console holds exactly these report lines and the closing."""
        self.assertEqual(result.stdout, console_lines(lines))

    def assertRun(self, result, status, lines, tree, log=None):
        """Exit status, exact console lines, whole tree, and the log (None: no log)."""
        self.assertEqual(result.status, status, result.stdout)
        self.assertConsole(result, lines)
        self.assertEqual(result.stderr, b"")  # the tool reports on the standard output alone
        self.assertEqual(result.tree, tree)
        self.assertEqual(result.log, None if log is None else log_lines(log))


def parents_of(path):
    """The folders in front of a relative file path, as a tree fragment."""
    parts = path.split("/")[:-1]
    return folders(*("/".join(parts[: i + 1]) for i in range(len(parts))))
