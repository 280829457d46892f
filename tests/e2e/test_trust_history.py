"""The history's folder is reached as the run's folders are: an upload account that may write where
the history lies cannot lead a run of root to make or write a database elsewhere, neither by a link
on the history's path nor by a link at the history's own name. Such a history fails the run's open
(exit 7) before any source file is touched; root's own links keep working.

The upload account is nobody (65534): it swaps folders and plants links itself (setpriv), as it
would through a transfer service; that needs root."""

import os
import shutil
import subprocess
import tempfile

from batches import ACK
from harness import INDENT, PLACED_BY_OTHER, E2ETestCase, skip_on_windows
from processes import AS_NOBODY

QUICK = 10
LOOP = "Too many levels of symbolic links"
OPEN_FAILED = "Öppnande av historiken misslyckades."
PARAM = (b"SourceFolder=In\r\nSourceArchiveFolder=In\\Arkiv\r\nShowInfo=NO\r\n"
         b"HistoryFile=%s\r\n")


def as_uploader(workspace, script):
    """Runs the shell script in the workspace as the upload account."""
    subprocess.run([*AS_NOBODY, "sh", "-c", script], cwd=workspace.root, check=True)


@skip_on_windows("wine shows a Unix link to Windows programs as the folder or file it leads to")
class HistoryBehindLinks(E2ETestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("not root: the upload account's links need another account (setpriv)")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is missing: nothing can run as the upload account")

    def root_only_folder(self):
        folder = tempfile.mkdtemp(prefix="finvsort-root-only-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o700)
        return folder

    def test_the_uploaders_link_is_never_followed(self):
        # (why, HistoryFile, what the uploader does with "@" for the root-only folder, and the
        # lines of the refusal: the history's open, or, where the history lies in a folder of the
        # run that the uploader put in place, that folder's fault, which comes first)
        opened = lambda history: (7, [LOOP, INDENT + OPEN_FAILED, INDENT + history.decode()])
        cases = [
            ("its own folder in place of the history's, a link at the history's name",
             b"In\\Arkiv\\historik.db",
             "mv In/Arkiv In/gammal && mkdir In/Arkiv && ln -s @/historik.db In/Arkiv/historik.db",
             (4, [PLACED_BY_OTHER, INDENT + "Mappskapelsen misslyckades", INDENT + "In\\Arkiv"])),
            ("a link at the history's name", b"Delad\\historik.db",
             "ln -s @/historik.db Delad/historik.db", opened(b"Delad\\historik.db")),
            ("a link in place of the history's folder", b"Delad\\Historik\\historik.db",
             "ln -s @ Delad/Historik", opened(b"Delad\\Historik\\historik.db")),
            ("its own folder as the history's folder, in a shared folder",
             b"Delad\\Historik\\historik.db", "mkdir Delad/Historik",
             (7, [PLACED_BY_OTHER, INDENT + OPEN_FAILED, INDENT + "Delad\\Historik\\historik.db"])),
        ]
        for why, history, script, (status, lines) in cases:
            with self.subTest(why=why):
                workspace = self.new_workspace()
                target = self.root_only_folder()
                workspace.write({"In/a.xml": ACK, "In/Arkiv/x": b"", "Delad/x": b""})
                os.chmod(workspace.root, 0o755)  # the upload account may reach its folders
                for shared in ("In", "Delad"):  # shared with the upload accounts
                    os.chmod(workspace.path(shared), 0o777)
                as_uploader(workspace, script.replace("@", target))
                result = workspace.run(param=PARAM % history, timeout=QUICK)
                self.assertEqual(result.status, status, result.stdout)
                self.assertConsole(result, lines)
                self.assertEqual(result.tree["In/a.xml"], ACK, "the source is not touched")
                self.assertEqual([path for path in result.tree if path.endswith(".xml")
                                  and not path.startswith("In/")], [], "nothing is delivered")
                self.assertEqual(os.listdir(target), [], "no database where the link points")

    def test_roots_own_link_at_the_history_leads_on(self):
        workspace = self.new_workspace()
        target = self.root_only_folder()
        workspace.write({"In/a.xml": ACK, "Delad/x": b""})
        os.symlink(os.path.join(target, "historik.db"), workspace.path("Delad/historik.db"))
        result = workspace.run(param=PARAM % b"Delad\\historik.db", timeout=QUICK)
        self.assertEqual(result.status, 0, result.stdout)
        self.assertIn("historik.db", os.listdir(target), "the history is made where root's link points")
        self.assertTrue(os.path.islink(workspace.path("Delad/historik.db")))
