"""The lock and the run log reach their folders as every other file does: through links of root or
of the run's own account alone. A source folder behind an upload account's link gets no lock file
and is not made there (the folder step reports the link, exit 4); an invoice folder behind such a
link gets no run log, and the run reports on the console alone. Root's own links keep working,
up to the lock's name: the lock is never taken through a link, not even root's own, and such a
link at the lock's name ends the run with 12, the code that alerts.

The links are made by root and handed to nobody (65534) with lchown, as an upload account that may
write into the folders would have made them; that needs root."""

import os
import shutil
import stat
import tempfile

from batches import ACK
from harness import (
    FOLDER,
    FOLDER_CREATION_FAILED,
    FOLDER_HELD_BY_FILE,
    INDENT,
    LOCK_FILE,
    LOCK_NAME_TAKEN,
    LOCK_UNUSABLE,
    E2ETestCase,
    log_lines,
    skip_on_windows,
)
from processes import NOBODY

LOOP = "Too many levels of symbolic links"
QUICK = 10

OLD_LOG = b"the log of a run that used this folder\r\n"
ROOT_ONLY = "@"  # stands for the root-only folder a link leads to


def param(source):
    return (b"SourceFolder=" + source + b"\r\nSourceArchiveFolder=" + source + b"\\Arkiv\r\n"
            b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n")


def folder_failure(shown):
    """The report of a folder step that met another account's link on the folder's path."""
    return [LOOP, INDENT + FOLDER_CREATION_FAILED, INDENT + shown]


def held(folder):
    """Everything below folder, as {relative path: FOLDER or bytes}; links are not followed."""
    entries = {}
    for where, subfolders, files in os.walk(folder):
        relative = os.path.relpath(where, folder)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        entries.update({prefix + name: FOLDER for name in subfolders})
        for name in files:
            with open(os.path.join(where, name), "rb") as handle:
                entries[prefix + name] = handle.read()
    return entries


@skip_on_windows("wine shows a Unix link to Windows programs as the folder or file it leads to")
class LockAndLogBehindLinks(E2ETestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("not root: no link can be handed to another account (lchown)")

    def root_only_folder(self, files):
        """A folder outside the workspace that only root may enter, holding files."""
        folder = tempfile.mkdtemp(prefix="finvsort-root-only-")
        self.addCleanup(shutil.rmtree, folder, True)
        for path, content in files.items():
            full = os.path.join(folder, *path.split("/"))
            if content is FOLDER:
                os.makedirs(full, exist_ok=True)
            else:
                with open(full, "wb") as handle:
                    handle.write(content)
        os.chmod(folder, 0o700)
        return folder

    def plant(self, workspace, path, target, owner):
        full = workspace.path(path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)
        os.lchown(full, owner, owner)

    def test_folder_behind_the_uploader_s_link_is_left_alone(self):
        # (why, source folder text, {link path: link target} (ROOT_ONLY: the root-only folder),
        # what the root-only folder holds before, report)
        cases = [
            ("the source folder is the uploader's link", b"In", {"In": ROOT_ONLY}, {},
             folder_failure("In")),
            ("the source folder is missing behind the uploader's link", b"Up\\In",
             {"Up": ROOT_ONLY}, {}, folder_failure("Up\\In")),
            ("the invoice folder is the uploader's link", b"In", {"Fakturor": ROOT_ONLY}, {},
             folder_failure("Fakturor")),
            ("an old log behind the uploader's link stays", b"In", {"Fakturor": ROOT_ONLY},
             {"Log.txt": OLD_LOG}, folder_failure("Fakturor")),
        ]
        for why, source, links, before, report in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                target = self.root_only_folder(before)
                workspace.write({"In/a.xml": ACK})
                for path, link_target in links.items():
                    if path == "In":
                        shutil.rmtree(workspace.path("In"))
                    self.plant(workspace, path, target if link_target == ROOT_ONLY else link_target,
                               NOBODY)
                result = workspace.run(param=param(source), timeout=QUICK)
                self.assertEqual(result.status, 4, result.stdout)
                self.assertConsole(result, report)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(held(target), before,
                                 "no lock file, folder, probe, log or message behind the link")
                self.assertNotIn("Fakturor/Log.txt", result.tree, "no log in the workspace")

    def test_roots_own_links_keep_working(self):
        workspace = self.new_workspace()
        inbox = self.root_only_folder({"a.xml": ACK})
        invoices = self.root_only_folder({})
        self.plant(workspace, "In", inbox, 0)
        self.plant(workspace, "Fakturor", invoices, 0)
        result = workspace.run(param=param(b"In"), timeout=QUICK)
        self.assertEqual(result.status, 0, result.stdout)
        report = ["Behandlas In\\a.xml",
                  INDENT + "Skrivs Returinformation om fel\\Finvoiceack.xml",
                  "Arkiveras In\\Arkiv\\a.xml", " "]
        self.assertConsole(result, report)
        self.assertEqual(held(invoices), {"Arkiv": FOLDER, "Log.txt": log_lines(report)})
        self.assertEqual(held(inbox), {"Arkiv": FOLDER, "Arkiv/a.xml": ACK, LOCK_FILE: b""})
        # The lock file made behind root's link is root's alone, as one made in place would be.
        lock = os.lstat(os.path.join(inbox, LOCK_FILE))
        self.assertEqual((stat.S_IMODE(lock.st_mode), lock.st_uid), (0o600, 0))

    def test_link_at_the_lock_s_name_is_never_followed(self):
        # (why, the link's owner)
        cases = [
            ("root's own link to a lock file of root", 0),
            ("the uploader's link to a lock file of root", NOBODY),
        ]
        for why, owner in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                elsewhere = self.root_only_folder({LOCK_FILE: b""})
                target = os.path.join(elsewhere, LOCK_FILE)
                os.chmod(target, 0o600)
                os.utime(target, (1_000_000_000, 1_000_000_000))
                workspace.write({"In/a.xml": ACK})
                self.plant(workspace, "In/" + LOCK_FILE, target, owner)
                result = workspace.run(param=param(b"In"), timeout=QUICK)
                self.assertEqual(result.status, LOCK_UNUSABLE, result.stdout)
                self.assertConsole(result, [LOCK_NAME_TAKEN, "In\\" + LOCK_FILE])
                self.assertIn("In/a.xml", result.tree, "the source stays")
                self.assertEqual(os.lstat(target).st_mtime, 1_000_000_000,
                                 "the file the link leads to is not touched")


class SourceFolderThatCannotBeOpened(E2ETestCase):
    def test_file_in_the_source_folder_s_place_is_the_folder_step_s_to_report(self):
        # The lock step opens the source folder as the folder step does, and leaves to it what
        # keeps the folder from being opened: no lock notice comes first.
        param = b"FinvoiceFolder=Fakturor\r\nShowInfo=NO\r\n"
        result = self.run_program(param=param, files={"Inkommet material": b"x"})
        self.assertRun(result, 4, [FOLDER_HELD_BY_FILE, INDENT + FOLDER_CREATION_FAILED,
                                   INDENT + "Inkommet material"],
                       {"Param.txt": param, "Inkommet material": b"x"})


if __name__ == "__main__":
    import unittest

    unittest.main()
