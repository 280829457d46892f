"""Who may have put a folder where it stands, and folders that may be written but not listed.

A folder of another account than root or the run's own is used only where no such account could
have put it there: a folder that an upload account made, or swapped in for the administrator's,
inside a folder that upload accounts may write, is that account's to empty, so the folder step
fails (exit 4) and nothing is delivered or removed. The folders are made by root and handed to
nobody (65534) with chown, as the upload account would have made them; that needs root. The
Windows build runs these under wine too, which shows another Unix account's folder as owned by
an account of no name and a folder anyone may write as one whose access list lets Everyone make
folders in it; wine has no group entries and no links of its own, so those cases are the POSIX
build's alone.

A folder that the run's account may write and search but not list (0333) is a folder to work in:
a source folder of that kind lists nothing, and an output folder takes its files. Those runs are
made as nobody through setpriv."""

import os
import stat

from batches import ACK, ACK_FILE, ARCHIVE, LOG_PARAM, SOURCE
from harness import (
    ARCHIVING,
    FOLDER,
    FOLDER_CREATION_FAILED,
    INDENT,
    ON_WINDOWS,
    PLACED_BY_OTHER,
    PROCESSING,
    WRITING,
    E2ETestCase,
    Link,
    default_tree,
    log_lines,
    run_unprivileged,
    skip_on_windows,
)
from processes import NOBODY

QUICK = 10

ACK_FOLDER = "Returinformation om fel"
BATCH = SOURCE + "/bank.txt"


def shown(path):
    return path.replace("/", "\\")


def refused(folder):
    """The report of a folder step that found another account's folder where it may be swapped."""
    return [PLACED_BY_OTHER, INDENT + FOLDER_CREATION_FAILED, INDENT + shown(folder)]


def handled(name, *message_files):
    """The report of a source file that was split into these message files and archived."""
    return [
        PROCESSING + shown(SOURCE + "/" + name),
        *(INDENT + WRITING + shown(path) for path in message_files),
        ARCHIVING + shown(ARCHIVE + "/" + name),
        " ",
    ]


class FolderOwners(E2ETestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("not root: no folder can be handed to another account (chown)")

    def layout(self, workspace, modes, owners, links=None):
        """The folders of modes ({path: mode}), then owners ({path: uid}), then root's links
        ({path: target}); the batch waits in the source folder."""
        for path in modes:
            workspace.write({path: FOLDER})
        for path, target in (links or {}).items():
            os.symlink(target, workspace.path(path))
        workspace.write({BATCH: ACK})
        for path, mode in modes.items():
            os.chmod(workspace.path(path), mode)
        for path, owner in owners.items():
            os.chown(workspace.path(path), owner, owner)

    def test_another_accounts_folder_where_it_may_have_been_put(self):
        # (why, parameter file, {folder: mode}, {folder: owner}, root's links, the folder refused,
        # whether the case holds under wine)
        cases = [
            ("the uploader's archive folder in the shared source folder", None,
             {SOURCE: 0o777, ARCHIVE: 0o755}, {ARCHIVE: NOBODY}, None, ARCHIVE, True),
            ("a sticky source folder: the uploader may make a missing archive folder", None,
             {SOURCE: 0o1777, ARCHIVE: 0o755}, {ARCHIVE: NOBODY}, None, ARCHIVE, True),
            ("a source folder whose group may write it", None,
             {SOURCE: 0o775, ARCHIVE: 0o755}, {ARCHIVE: NOBODY}, None, ARCHIVE, False),
            ("a folder in a folder that the uploader owns", b"FinvoiceFolder=Upp\\Fakturor\n",
             {"Upp": 0o755, "Upp/Fakturor": 0o755}, {"Upp": NOBODY, "Upp/Fakturor": NOBODY},
             None, "Upp/Fakturor", True),
            ("root's link to the uploader's folder in a shared folder", None,
             {SOURCE: 0o755, "Delad": 0o777, "Delad/Arkiv": 0o755}, {"Delad/Arkiv": NOBODY},
             {ARCHIVE: "../Delad/Arkiv"}, ARCHIVE, False),
        ]
        for why, param, modes, owners, links, folder, under_wine in cases:
            with self.subTest(why=why):
                if ON_WINDOWS and not under_wine:
                    self.skipTest("Windows build: wine maps no group rights and no links")
                workspace = self.new_workspace()
                self.layout(workspace, modes, owners, links)
                result = workspace.run(param=param, timeout=QUICK)
                self.assertEqual(result.status, 4, result.stdout)
                self.assertConsole(result, refused(folder))
                self.assertEqual(result.tree.get(BATCH), ACK, "the batch stays")
                self.assertFalse(any(path.endswith("bank.txt") and path != BATCH
                                     for path in result.tree), "nothing is archived")

    def test_a_folder_that_only_trusted_accounts_could_have_put_there(self):
        # (why, {folder: mode}, {folder: owner}, root's links, tree beyond the default folders)
        cases = [
            ("root's archive folder in the shared source folder",
             {SOURCE: 0o777, ARCHIVE: 0o755}, {}, None, {}),
            ("the uploader's own archive folder below root's folder that nobody else may write",
             {SOURCE: 0o755, ARCHIVE: 0o755}, {SOURCE: 0, ARCHIVE: NOBODY}, None, {}),
            ("root's link from the shared folder to the uploader's folder in root's folder",
             {SOURCE: 0o777, "Lager": 0o755, "Lager/Arkiv": 0o755}, {"Lager/Arkiv": NOBODY},
             {ARCHIVE: "../Lager/Arkiv"},
             {"Lager": FOLDER, "Lager/Arkiv": FOLDER, ARCHIVE: Link("../Lager/Arkiv")}),
        ]
        for why, modes, owners, links, more in cases:
            with self.subTest(why=why):
                if ON_WINDOWS and links is not None:
                    self.skipTest("Windows build: wine shows a Unix link as what it leads to")
                workspace = self.new_workspace()
                self.layout(workspace, modes, owners, links)
                result = workspace.run(timeout=QUICK)
                archived = (ARCHIVE if links is None else "Lager/Arkiv") + "/bank.txt"
                tree = default_tree({**more, archived: ACK, ACK_FILE: ACK + b"\r\n"})
                self.assertRun(result, 0, handled("bank.txt", ACK_FILE), tree)

    def test_the_run_accounts_own_folder_in_the_shared_source_folder(self):
        workspace = self.new_workspace()
        self.layout(workspace, {SOURCE: 0o777, ARCHIVE: 0o755}, {ARCHIVE: NOBODY})
        result = run_unprivileged(self, workspace, timeout=QUICK)
        tree = default_tree({ARCHIVE + "/bank.txt": ACK, ACK_FILE: ACK + b"\r\n"})
        self.assertRun(result, 0, handled("bank.txt", ACK_FILE), tree)

    def test_the_uploader_swaps_the_archive_folder_between_runs(self):
        workspace = self.new_workspace()
        workspace.write({SOURCE: FOLDER})
        os.chmod(workspace.path(SOURCE), 0o777)
        first = workspace.run(timeout=QUICK)
        self.assertEqual(first.status, 0, first.stdout)
        # The uploader, who may write the source folder, puts a folder of its own in the place of
        # the archive folder, then a batch of another uploader comes.
        os.rename(workspace.path(ARCHIVE), workspace.path(SOURCE + "/Gammal"))
        os.mkdir(workspace.path(ARCHIVE))
        os.chown(workspace.path(ARCHIVE), NOBODY, NOBODY)
        workspace.write({BATCH: ACK})
        result = workspace.run(timeout=QUICK)
        self.assertEqual(result.status, 4, result.stdout)
        self.assertConsole(result, refused(ARCHIVE))
        self.assertEqual(result.tree, default_tree({SOURCE + "/Gammal": FOLDER, BATCH: ACK}))


@skip_on_windows("no other account and no POSIX permissions under wine")
class FoldersWithoutTheListRight(E2ETestCase):
    def test_a_source_folder_that_cannot_be_listed_lists_nothing(self):
        workspace = self.new_workspace()
        workspace.write({**default_tree(), BATCH: ACK})
        for path in default_tree():
            os.chmod(workspace.path(path), 0o777)
        os.chmod(workspace.path(SOURCE), 0o333)
        result = run_unprivileged(self, workspace, timeout=QUICK)
        self.assertRun(result, 0, [], default_tree({BATCH: ACK}))

    def test_output_folders_that_cannot_be_listed_take_their_files(self):
        # The archive, message and log folders may be written and searched, not listed; the source
        # folder above the archive folder may be read.
        workspace = self.new_workspace()
        workspace.write({**default_tree(), BATCH: ACK})
        for path in default_tree():
            os.chmod(workspace.path(path), 0o777)
        for path in (ARCHIVE, ACK_FOLDER, "Fakturor"):
            os.chmod(workspace.path(path), 0o333)
        result = run_unprivileged(self, workspace, param=LOG_PARAM, timeout=QUICK)
        lines = handled("bank.txt", ACK_FILE)
        tree = default_tree({
            "Param.txt": LOG_PARAM,
            ARCHIVE + "/bank.txt": ACK,
            ACK_FILE: ACK + b"\r\n",
            "Fakturor/Log.txt": log_lines(lines),
        })
        self.assertRun(result, 0, lines, tree, log=lines)
        self.assertEqual(stat.S_IMODE(os.stat(workspace.path(ACK_FOLDER)).st_mode), 0o333)
