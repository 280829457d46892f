"""Links that another account plants on the way to the tool's folders or among the source files.
A run of root follows a link only when root or the run's own account owns it: a folder reached
through anyone else's link fails the folder step (exit 4) and nothing is written where the link
points; a source file that is such a link is passed over with a notice and left as it is. The
administrator's own links keep working.

The links are made by root and handed to nobody (65534) with lchown, as an upload account that
may write into the folders would have made them; that needs root."""

import os
import shutil
import stat
import tempfile

from batches import ACK, ACK_FILE, ARCHIVE, SOURCE
from harness import (
    ARCHIVING,
    FOLDER,
    FOLDER_CREATION_FAILED,
    INDENT,
    PROCESSING,
    WRITING,
    E2ETestCase,
    Link,
    default_tree,
    skip_on_windows,
)
from processes import NOBODY

FOREIGN_LINK = "Filen är en länk som en annan användare har skapat och lämnas kvar."
LOOP = "Too many levels of symbolic links"
QUICK = 10

# What the uploader would like root to write: its name and its first line are the uploader's.
EVIL = b"#!/bin/sh\n<?xml version='1.0'?>\n<Finvoiceack><Text>x</Text></Finvoiceack>"
SECRET = b"<?xml version='1.0'?>\n<Finvoiceack><Text>root only</Text></Finvoiceack>"


def shown(path):
    return path.replace("/", "\\")


def folder_failure(folder):
    """The report of a folder step that met another account's link on the folder's path."""
    return [LOOP, INDENT + FOLDER_CREATION_FAILED, INDENT + shown(folder)]


def handled(name, *message_files):
    """The report of a source file that was split into these message files and archived."""
    return [
        PROCESSING + shown(SOURCE + "/" + name),
        *(INDENT + WRITING + shown(path) for path in message_files),
        ARCHIVING + shown(ARCHIVE + "/" + name),
        " ",
    ]


@skip_on_windows("wine shows a Unix link to Windows programs as the folder or file it leads to")
class PlantedLinks(E2ETestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("not root: no link can be handed to another account (lchown)")

    def root_only_folder(self, files=None):
        """A folder outside the workspace that only root may enter, holding files (name: bytes)."""
        folder = tempfile.mkdtemp(prefix="finvsort-root-only-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name, data in (files or {}).items():
            with open(os.path.join(folder, name), "wb") as handle:
                handle.write(data)
            os.chmod(os.path.join(folder, name), 0o600)
        os.chmod(folder, 0o700)
        return folder

    def plant(self, workspace, path, target, owner=NOBODY):
        """A link at path (relative to the workspace) to target, owned by owner."""
        full = workspace.path(path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(target, full)
        os.lchown(full, owner, owner)

    def test_folder_reached_through_a_link(self):
        # (why, parameter file or None, {link path: (target, owner)} with "@" standing for the
        # root-only folder, report, exit status, what the root-only folder holds afterwards)
        cases = [
            ("the uploader's link in place of the source archive folder", None,
             {ARCHIVE: ("@", NOBODY)}, folder_failure(ARCHIVE), 4, {}),
            ("the uploader's link above a folder", b"FinvoiceArchiveFolder=Ut\\Arkiv\n",
             {"Ut": ("@", NOBODY)}, folder_failure("Ut/Arkiv"), 4, {"Arkiv": FOLDER}),
            ("root's link that leads through the uploader's link", None,
             {"Fakturor": ("Lager/Fakturor", 0), "Lager": ("@", NOBODY)},
             folder_failure("Fakturor"), 4, {"Fakturor": FOLDER}),
        ]
        for why, param, links, report, status, target_after in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                target = self.root_only_folder()
                for name in target_after:  # the folders the run would go on into
                    os.mkdir(os.path.join(target, name))
                workspace.write({SOURCE + "/evil.sh": EVIL})
                os.chown(workspace.path(SOURCE), NOBODY, NOBODY)  # the uploader's folder
                for path, (link_target, owner) in links.items():
                    self.plant(workspace, path, target if link_target == "@" else link_target,
                               owner)
                result = workspace.run(param=param, timeout=QUICK)
                self.assertEqual(result.status, status, result.stdout)
                self.assertConsole(result, report)
                self.assertEqual(result.tree.get(SOURCE + "/evil.sh"), EVIL)
                held = {}
                for folder, subfolders, files in os.walk(target):
                    relative = os.path.relpath(folder, target)
                    prefix = "" if relative == "." else relative + "/"
                    held.update({prefix + name: FOLDER for name in subfolders})
                    held.update({prefix + name: b"" for name in files})
                self.assertEqual(held, target_after, "nothing is written where the link points")

    def test_roots_own_link_to_a_folder_keeps_working(self):
        workspace = self.new_workspace()
        workspace.write({"Lager/Fakturor": FOLDER, SOURCE + "/a.xml": ACK})
        self.plant(workspace, "Returinformation om fel", "Lager/Fakturor", owner=0)
        result = workspace.run(timeout=QUICK)
        expected = default_tree({
            "Returinformation om fel": Link("Lager/Fakturor"),
            "Lager": FOLDER, "Lager/Fakturor": FOLDER, "Lager/Fakturor/Arkiv": FOLDER,
            "Lager/Fakturor/Finvoiceack.xml": ACK + b"\r\n",
            ARCHIVE + "/a.xml": ACK,
        })
        del expected["Returinformation om fel/Arkiv"]  # it lies behind the link
        self.assertRun(result, 0, handled("a.xml", ACK_FILE), expected)

    def test_source_file_that_is_a_link(self):
        secret_folder = self.root_only_folder({"secret": SECRET})
        secret = os.path.join(secret_folder, "secret")
        # (why, {link name in the source folder: (target, owner)}, more files, report, tree
        # beyond the default folders)
        cases = [
            ("the uploader's link to a root-only file is passed over",
             {"x.txt": (secret, NOBODY)}, {},
             [PROCESSING + shown(SOURCE + "/x.txt"), INDENT + FOREIGN_LINK, " "],
             {SOURCE + "/x.txt": Link(secret)}),
            ("root's link that leads through the uploader's link is passed over",
             {"x.txt": ("../Lager/x", 0)}, {"Lager/x": (secret, NOBODY)},
             [PROCESSING + shown(SOURCE + "/x.txt"), INDENT + FOREIGN_LINK, " "],
             {SOURCE + "/x.txt": Link("../Lager/x"), "Lager": FOLDER, "Lager/x": Link(secret)}),
            ("root's own link is handled as the file",
             {"x.txt": (secret, 0)}, {},
             handled("x.txt", ACK_FILE),
             {ARCHIVE + "/x.txt": SECRET, ACK_FILE: SECRET + b"\r\n"}),
        ]
        for why, links, more, report, after in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                workspace.write({SOURCE: FOLDER})
                os.chown(workspace.path(SOURCE), NOBODY, NOBODY)
                for name, (target, owner) in links.items():
                    self.plant(workspace, SOURCE + "/" + name, target, owner)
                for path, (target, owner) in more.items():
                    self.plant(workspace, path, target, owner)
                result = workspace.run(timeout=QUICK)
                self.assertRun(result, 0, report, default_tree(after))
                with open(secret, "rb") as handle:
                    self.assertEqual(handle.read(), SECRET, "the link's target is untouched")
                self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)
