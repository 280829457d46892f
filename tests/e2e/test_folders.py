"""Folder validation, the pattern length check, naming templates and folder preparation on disk."""

import os
import unittest

from harness import (
    FAULTY,
    FOLDER,
    FOLDER_CREATION_FAILED,
    FOLDER_HELD_BY_FILE,
    INDENT,
    PROBE,
    PROBE_OPEN_FAILED,
    SAME_FOLDER,
    E2ETestCase,
    default_tree,
    error_text,
    folders,
    run_unprivileged,
)


class FolderValidation(E2ETestCase):
    """Faults found in the folder texts end the run with 3 before any folder is created."""

    def test_faults_are_reported_with_the_right_key(self):
        cases = [
            # (why, parameter file, report)
            ("FinvoiceFolder normalised when read", b"SourceFolder=In\nFinvoiceFolder=IN\n",
             SAME_FOLDER + "SourceFolder"),
            ("both archives without separator", b"SourceArchiveFolder=Arkiv\n"
             b"FinvoiceArchiveFolder=Arkiv\n", SAME_FOLDER + "FinvoiceArchiveFolder"),
            ("later folder lacks its separator", b"SourceFolder=In\nSourceArchiveFolder=in\n",
             SAME_FOLDER + "SourceArchiveFolder"),
            ("later folder ends in a separator", b"SourceFolder=In\nSourceArchiveFolder=in\\\n",
             SAME_FOLDER + "SourceFolder"),
            ("an archive folder equal to a default", b"FinvoiceackArchiveFolder=fakturor\n",
             SAME_FOLDER + "FinvoiceackArchiveFolder"),
            ("SourceFolder of 240 without separator", b"SourceFolder=" + b"s" * 240 + b"\n",
             FAULTY + "SourceFolder"),
            ("found only after the whole file was read",
             b"SourceFolder=" + b"s" * 240 + b"\nShowInfo=JA\n", FAULTY + "ShowInfo"),
            ("archive folder of 240 without separator",
             b"FinvoiceReceiverInfoArchiveFolder=" + b"r" * 240 + b"\n",
             FAULTY + "FinvoiceReceiverInfoArchiveFolder"),
            ("folder and pattern of 260", b"SourceFolder=" + b"s" * 199 + b"\n"
             b"SourceFiles=" + b"*" * 60 + b"\n", FAULTY + "SourceFiles"),
            ("a later pattern too long", b"SourceFiles=*.txt\nSourceFiles=" + b"?" * 242 + b"\n",
             FAULTY + "SourceFiles"),
            ("folders before the pattern length", b"SourceFolder=" + b"s" * 240 + b"\n"
             b"SourceFiles=" + b"*" * 260 + b"\n", FAULTY + "SourceFolder"),
        ]
        for why, param, report in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertRun(result, 3, [report], {"Param.txt": param})

    def test_folder_and_pattern_of_259_are_accepted(self):
        param = (b"SourceFolder=" + b"s" * 199 + b"\nSourceArchiveFolder=" + b"s" * 199 +
                 b"\\Arkiv\nSourceFiles=" + b"*" * 59 + b"\n")
        result = self.run_program(param=param)
        expected = default_tree({"Param.txt": param, **folders("s" * 199, "s" * 199 + "/Arkiv")})
        del expected["Inkommet material"], expected["Inkommet material/Arkiv"]
        self.assertRun(result, 0, [], expected)


class NameTemplates(E2ETestCase):
    """A malformed template ends the run with 3 before any folder is touched."""

    def test_malformed_templates_are_reported(self):
        twelve = b" + ".join(b"P%d" % i for i in range(12))
        eleven = b" + ".join(b"P%d" % i for i in range(11))
        cases = [
            # (why, parameter file, report)
            ("two separators in a row", b"FinvoiceFileName=InvoiceDetails//InvoiceDate\n",
             "FinvoiceFileName"),
            ("blank inside a path", b"FinvoiceFileName=Invoice Details/InvoiceDate\n",
             "FinvoiceFileName"),
            ("separator at the end", b"FinvoiceFileName=InvoiceDetails/InvoiceDate/\n",
             "FinvoiceFileName"),
            ("two plus signs", b"FinvoiceReceiverInfoFileName=A + + B\n",
             "FinvoiceReceiverInfoFileName"),
            ("plus sign at the end", b"FinvoiceReceiverInfoFileName=A+\n",
             "FinvoiceReceiverInfoFileName"),
            ("twelve paths", b"FinvoiceFileName=" + twelve + b"\n", "FinvoiceFileName"),
            ("a path of 101", b"FinvoiceReceiverInfoFileName=" + b"p" * 101 + b"\n",
             "FinvoiceReceiverInfoFileName"),
            ("invoice template comes first", b"FinvoiceReceiverInfoFileName=/A\n"
             b"FinvoiceFileName=A\\\\B\n", "FinvoiceFileName"),
            ("after a sound invoice template", b"FinvoiceFileName=" + eleven + b"\n"
             b"FinvoiceReceiverInfoFileName=" + b"p" * 100 + b"/\n",
             "FinvoiceReceiverInfoFileName"),
        ]
        for why, param, key in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertRun(result, 3, [FAULTY + key], {"Param.txt": param})

    def test_sound_templates_are_accepted(self):
        eleven = b"+".join(b"Q%d\\R" % i for i in range(11))
        param = (b"FinvoiceFileName=" + eleven + b"\n"
                 b"FinvoiceReceiverInfoFileName=" + b"p" * 100 + b" \t+  InvoiceDate\n")
        result = self.run_program(param=param)
        self.assertRun(result, 0, [], default_tree({"Param.txt": param}))


def _creation_failure(error, path):
    return [error, INDENT + FOLDER_CREATION_FAILED, INDENT + path]


class FolderPreparation(E2ETestCase):
    def test_folders_that_cannot_be_created(self):
        cases = [
            # (why, parameter file or None, files beforehand, report, folders created)
            ("a file named Fakturor", None, {"Fakturor": b"x"},
             [FOLDER_HELD_BY_FILE, INDENT + FOLDER_CREATION_FAILED, INDENT + "Fakturor"], 2),
            ("a file in the fifth folder's place", None, {"Returinformation om fel": b""},
             [FOLDER_HELD_BY_FILE, INDENT + FOLDER_CREATION_FAILED,
              INDENT + "Returinformation om fel"], 4),
            ("a missing parent", b"SourceArchiveFolder=Saknas\\Arkiv\\\n", {},
             _creation_failure("No such file or directory", "Saknas\\Arkiv"), 1),
        ]
        for why, param, files, report, created in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param, files=files)
                expected = default_tree(files, count=created)
                if param is not None:
                    expected["Param.txt"] = param
                self.assertRun(result, 4, report, expected)

    def test_leftover_probe_file_is_removed(self):
        result = self.run_program(files={"Fakturor/" + PROBE: b"left behind"})
        self.assertRun(result, 0, [], default_tree())

    def test_folder_in_the_probe_file_place(self):
        files = {"Fakturor/Arkiv/" + PROBE: FOLDER}
        result = self.run_program(files=files)
        # The Windows runtime refuses to open a folder as a file with EACCES.
        self.assertRun(result, 5, [error_text("Is a directory", "Permission denied"),
                                   INDENT + PROBE_OPEN_FAILED,
                                   INDENT + "Fakturor\\Arkiv\\" + PROBE],
                       default_tree(files, count=4))

    def test_write_protected_folder(self):
        workspace = self.new_workspace()
        workspace.write({"Fakturor": FOLDER})
        os.chmod(workspace.path("Fakturor"), 0o555)
        result = run_unprivileged(self, workspace)
        self.assertRun(result, 5, ["Permission denied", INDENT + PROBE_OPEN_FAILED,
                                   INDENT + "Fakturor\\" + PROBE], default_tree(count=3))


if __name__ == "__main__":
    unittest.main()
