"""One folder is one folder: two folder settings that differ as text but lead to one folder on disk
(a dot step in front, a parent step, a link back to the source folder, a link from an output folder
into it, letter case that the file system ignores) end every run with 3 once the folders are
prepared, before any source file is opened. Run after run the source files stay where they are and
no message is delivered, let alone twice."""

from batches import ACK, INVOICE, SOURCE
from harness import (
    ARCHIVING,
    DEFAULT_FOLDERS,
    FOLDER,
    INDENT,
    ON_WINDOWS,
    PROCESSING,
    SAME_FOLDER,
    WRITING,
    E2ETestCase,
    Link,
    folders,
    log_lines,
    log_path_of,
)

RUNS = 3


def batch(folder):
    """Two source files in a folder: one invoice and one feedback message."""
    return {folder + "/a.xml": INVOICE, folder + "/b.xml": ACK}


def made(*indexes, source=None):
    """The default folders of these numbers (0 to 7, in the order of preparation) as a tree
    fragment, with the source folder of the row when it is not the default one."""
    tree = folders(*(DEFAULT_FOLDERS[index] for index in indexes))
    tree.update(folders(source) if source else {})
    return tree


class OneFolderUnderTwoNames(E2ETestCase):
    def test_two_settings_of_one_folder_end_every_run_before_the_sources(self):
        cases = [
            # (why, parameter file, files beforehand, key reported, folders the run makes, why
            # the row cannot hold on Linux or None)
            ("the source archive folder is the source folder with a dot step in front",
             b"FinvoiceFolder=Fakturor\nSourceFolder=In\nSourceArchiveFolder=.\\In\n",
             batch("In"), "SourceArchiveFolder", made(2, 3, 4, 5, 6, 7, source="In"), None),
            ("the source archive folder is a link back to the source folder",
             b"FinvoiceFolder=Fakturor\nSourceFolder=In\nSourceArchiveFolder=In\\Arkiv\n",
             {**batch("In"), "In/Arkiv": Link(".")}, "SourceArchiveFolder",
             made(2, 3, 4, 5, 6, 7, source="In"), None),
            ("the invoice folder is a link to the source folder", None,
             {**batch(SOURCE), "Fakturor": Link(SOURCE)}, "FinvoiceFolder",
             made(0, 1, 4, 5, 6, 7), None),
            ("the feedback archive folder is the invoice archive folder through a parent step",
             b"FinvoiceackArchiveFolder=Fakturor\\..\\Fakturor/Arkiv\n", batch(SOURCE),
             "FinvoiceackArchiveFolder", made(0, 1, 2, 3, 4, 6, 7), None),
            ("the source archive folder is the source folder in other letter case (beyond ASCII, "
             "which the text comparison leaves to the file system)",
             b"SourceFolder=\xc4renden\nSourceArchiveFolder=\xe4renden\n", batch("Ärenden"),
             "SourceArchiveFolder", made(2, 3, 4, 5, 6, 7, source="Ärenden"),
             "a Linux file system keeps letter case apart: two names are two folders"),
        ]
        for why, param, planted, key, made_folders, linux_skip in cases:
            with self.subTest(why=why):
                if not ON_WINDOWS and linux_skip is not None:
                    self.skipTest(linux_skip)
                workspace = self.new_workspace()
                workspace.write(planted)
                report = [SAME_FOLDER + key]
                expected = {**made_folders, **planted}
                log = None
                if param is not None:
                    expected["Param.txt"] = param
                    if log_path_of(param) is not None:
                        log = report
                        expected[log_path_of(param)] = log_lines(report)
                for run in range(1, RUNS + 1):
                    result = workspace.run(param=param)
                    with self.subTest(run=run):
                        self.assertRun(result, 3, report, expected, log=log)


class FoldersOfTheirOwn(E2ETestCase):
    def test_a_link_to_a_folder_of_its_own_is_used(self):
        """A link is refused for where it leads, not for being a link: one to a folder that no
        other setting names is an archive folder like any other."""
        param = b"SourceFolder=In\nSourceArchiveFolder=In\\Arkiv\n"
        result = self.new_workspace().run(
            param=param, files={**batch("In"), "In/Arkiv": Link("../Arkivet"),
                                "Arkivet": FOLDER})
        self.assertRun(result, 0, [
            PROCESSING + "In\\a.xml", INDENT + WRITING + "Fakturor\\Oy_Ab_2026-12-23.xml",
            ARCHIVING + "In\\Arkiv\\a.xml", " ",
            PROCESSING + "In\\b.xml", INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            ARCHIVING + "In\\Arkiv\\b.xml", " ",
        ], {
            **made(2, 3, 4, 5, 6, 7, source="In"), "Param.txt": param,
            "In/Arkiv": Link("../Arkivet"), "Arkivet": FOLDER,
            "Arkivet/a.xml": INVOICE, "Arkivet/b.xml": ACK,
            "Fakturor/Oy_Ab_2026-12-23.xml": INVOICE + b"\r\n",
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
        })
