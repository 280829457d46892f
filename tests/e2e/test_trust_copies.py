"""What the copies of an upload and the limits of the process can give away or lose: the archive
copy keeps its source's permission bits, a file-size limit is a failed write like any other, and
a source file with a second name (a hard link, which may be any file of the file system) is left
alone. Each row runs the real program and compares the exit status, the console and the tree."""

import os
import shutil
import stat

from batches import ACK, ARCHIVE, SOURCE
from harness import (
    ARCHIVING,
    FOLDER,
    INDENT,
    ON_WINDOWS,
    PROCESSING,
    WRITING,
    E2ETestCase,
    default_tree,
    error_text,
)
from processes import NOBODY

MORE_NAMES = "Filen har flera namn (en hård länk) och lämnas kvar."
WRITE_FAILED = "Inskrivning i filen misslyckades."


def ack(text):
    return b"<?xml version='1.0'?>\n<Finvoiceack Version='1.0'><Text>" + text + b"</Text></Finvoiceack>"


def shown(path):
    return path.replace("/", "\\")


def ack_file(number):
    return "Returinformation om fel/Finvoiceack" + ("" if number == 0 else f"_{number}") + ".xml"


def umask_prefix(mask):
    """Words that run the program under the given umask."""
    return ("/bin/sh", "-c", f'umask {mask:03o}; exec "$@"', "sh")


def mode_of(workspace, relative):
    return stat.S_IMODE(os.lstat(workspace.path(relative)).st_mode)


class ArchiveCopyPermissions(E2ETestCase):
    """An upload that its owner keeps to itself stays so in the archive: the copy gets the
    source's permission bits (never more; its owner, the run's account, may read it), within what
    the umask leaves. A message file follows the umask alone."""

    def test_modes(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: the copy inherits its folder's ACL; no POSIX bits under wine")
        if os.geteuid() != 0:
            self.skipTest("needs root to give the upload to another account (65534)")
        # (why, source mode, umask, archive copy's mode, message file's mode)
        cases = [
            ("another account's private upload stays private", 0o600, 0o022, 0o600, 0o644),
            ("group read stays group read", 0o640, 0o022, 0o640, 0o644),
            ("a readable upload stays readable, within the umask", 0o644, 0o027, 0o640, 0o640),
            ("execute bits are never given", 0o755, 0o022, 0o644, 0o644),
            ("the run's account may read back its copy", 0o000, 0o022, 0o400, 0o644),
            ("a umask of 077 keeps every copy to the run's account", 0o644, 0o077, 0o600, 0o600),
        ]
        for why, source_mode, mask, archive_mode, message_mode in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                workspace.write({SOURCE + "/a.xml": ACK})
                upload = workspace.path(SOURCE + "/a.xml")
                os.chown(upload, NOBODY, NOBODY)
                os.chmod(upload, source_mode)
                result = workspace.run(prefix=umask_prefix(mask))
                lines = [PROCESSING + shown(SOURCE + "/a.xml"),
                         INDENT + WRITING + shown(ack_file(0)),
                         ARCHIVING + shown(ARCHIVE + "/a.xml"), " "]
                self.assertEqual(result.status, 0, result.stdout)
                self.assertConsole(result, lines)
                self.assertEqual(result.tree[ARCHIVE + "/a.xml"], ACK)
                self.assertEqual(oct(mode_of(workspace, ARCHIVE + "/a.xml")), oct(archive_mode))
                self.assertEqual(oct(mode_of(workspace, ack_file(0))), oct(message_mode))


class FileSizeLimit(E2ETestCase):
    """A file-size limit (ulimit -f) makes a write fail like a full disk: reported with the
    system's text and the tool's own, exit 7, the source kept; a second run without the limit
    finishes the file without writing any message twice."""

    def test_limits(self):
        if ON_WINDOWS:
            self.skipTest("Windows build: no file-size limit of the process")
        if shutil.which("bash") is None:
            self.skipTest("bash is missing: no ulimit to set")
        # About 10 KiB in all, in messages few enough that their journal stays far below the limit.
        small = [ack(b"%04d" % i + b"x" * 450) for i in range(20)]
        large = ack(b"y" * 20000)
        too_large = INDENT + error_text("File too large")
        # (why, the source's messages, how many are written before the failure, the failing
        # write's report lines)
        cases = [
            ("the archive copy outgrows the limit", small, len(small),
             [ARCHIVING + shown(ARCHIVE + "/a.xml"), too_large, INDENT + WRITE_FAILED,
              INDENT + shown(ARCHIVE + "/a.xml")]),
            ("a message file outgrows the limit", [ACK, large], 1,
             [INDENT + WRITING + shown(ack_file(1)), too_large, INDENT + WRITE_FAILED]),
        ]
        for why, messages, written, failure in cases:
            with self.subTest(why=why):
                batch = b"".join(messages)
                workspace = self.new_workspace()
                workspace.write({SOURCE + "/a.xml": batch})
                result = workspace.run(prefix=("bash", "-c", 'ulimit -f 8; exec "$@"', "bash"))
                self.assertEqual(result.status, 7, result.stdout)
                lines = [PROCESSING + shown(SOURCE + "/a.xml"),
                         *(INDENT + WRITING + shown(ack_file(n)) for n in range(written)),
                         *failure]
                self.assertConsole(result, lines)
                self.assertEqual(result.tree[SOURCE + "/a.xml"], batch, "the source stays whole")
                self.assertNotIn(ARCHIVE + "/a.xml", result.tree)
                again = workspace.run()
                self.assertEqual(again.status, 0, again.stdout)
                for n, message in enumerate(messages):
                    self.assertEqual(again.tree[ack_file(n)], message + b"\r\n")
                self.assertNotIn(ack_file(len(messages)), again.tree, "no message written twice")
                self.assertEqual(again.tree[ARCHIVE + "/a.xml"], batch)
                self.assertNotIn(SOURCE + "/a.xml", again.tree)


class SourceWithMoreNames(E2ETestCase):
    """A source file with a second name may be any file of the file system that an uploader could
    link into the source folder: neither name is read, copied or removed, and the run goes on."""

    def test_hard_links(self):
        other = ack(b"Annan")
        # (why, {second name: first name}, the files that are handled)
        cases = [
            ("a second name outside the folders", {"Lager/hemlig.xml": SOURCE + "/a.xml"}, []),
            ("both names in the source folder", {SOURCE + "/b.xml": SOURCE + "/a.xml"}, []),
            ("the file beside it is still handled", {"Lager/hemlig.xml": SOURCE + "/a.xml"},
             ["c.xml"]),
        ]
        for why, links, handled in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                files = {SOURCE + "/a.xml": ACK, "Lager": FOLDER}
                files.update({SOURCE + "/" + name: other for name in handled})
                workspace.write(files)
                for second, first in links.items():
                    os.link(workspace.path(first), workspace.path(second))
                result = workspace.run()
                self.assertEqual(result.status, 0, result.stdout)
                left = sorted(name for name in [*links, *links.values()] if name.startswith(SOURCE))
                lines = []
                for name in sorted([*(path.split("/")[-1] for path in left), *handled]):
                    lines.append(PROCESSING + shown(SOURCE + "/" + name))
                    if name in handled:
                        lines += [INDENT + WRITING + shown(ack_file(0)),
                                  ARCHIVING + shown(ARCHIVE + "/" + name)]
                    else:
                        lines.append(INDENT + MORE_NAMES)
                    lines.append(" ")
                self.assertConsole(result, lines)
                expected = {SOURCE + "/a.xml": ACK, "Lager": FOLDER,
                            **{second: ACK for second in links}}
                for name in handled:
                    expected[ARCHIVE + "/" + name] = other
                    expected[ack_file(0)] = other + b"\r\n"
                self.assertEqual(result.tree, default_tree(expected))
