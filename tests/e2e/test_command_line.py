"""The parameter file name taken from the command line, and a run without a parameter file."""

import unittest

from harness import (
    CLOSING,
    FAULTY,
    FILE_OPEN_FAILED,
    FOLDER,
    INDENT,
    NAME_TOO_LONG,
    E2ETestCase,
    default_tree,
    error_text,
    log_lines,
    parents_of,
)

# A parameter file that the program, once it reads it, reports at once; so the report proves which
# file was read.
TELLTALE = b"ShowInfo=JA\n"
TELLTALE_REPORT = [FAULTY + "ShowInfo"]


def long_name(length):
    """A relative file name of `length` characters whose folder parts stay below the name limit."""
    folder = "d" * 128
    return folder + "/" + "n" * (length - len(folder) - 1)


class CommandLine(E2ETestCase):
    def test_arguments_name_the_parameter_file(self):
        cases = [
            # (why, arguments, file that must be read)
            ("joined by one blank", ["my", "params.txt"], "my params.txt"),
            ("a double quote inside is dropped", ['a"b'], "ab"),
            ("a leading double quote joins without blank", ["a", '"b'], "ab"),
            ("empty first argument still gets the blank", ["", "x"], " x"),
            ("only empty and quote arguments", ["", '""'], "Param.txt"),
            ("exactly 260 characters", [long_name(260)], long_name(260)),
            ("260 characters over two arguments", [long_name(250), "123456789"],
             long_name(250) + " 123456789"),
            ("a quote is dropped before the length is tested", [long_name(260), '"'],
             long_name(260)),
        ]
        for why, args, name in cases:
            with self.subTest(why=why):
                result = self.run_program(args=args, files={name: TELLTALE})
                self.assertRun(result, 3, TELLTALE_REPORT, {**parents_of(name), name: TELLTALE})

    def test_too_long_name_is_refused_once_per_argument(self):
        cases = [
            # (why, arguments, times reported)
            ("one argument of 261", ["x" * 261], 1),
            ("two further arguments after the overflow", ["x" * 261, "a", "b"], 3),
            ("a second argument that overflows", ["x" * 260, "a"], 1),
            ("the blank alone overflows", ["x" * 259, "a", "b"], 2),
        ]
        for why, args, times in cases:
            with self.subTest(why=why):
                # Param.txt would be reported if it were read; the log path stays unknown, so
                # an old log is neither replaced nor removed.
                param = b"FinvoiceFolder=Fakturor\n" + TELLTALE
                files = {"Fakturor/Log.txt": log_lines(["old log"])}
                result = self.run_program(args=args, param=param, files=files)
                self.assertRun(result, 1, [NAME_TOO_LONG] * times,
                               {"Param.txt": param, "Fakturor": FOLDER, **files},
                               log=["old log"])

    def test_no_parameter_file_creates_the_default_folders(self):
        result = self.run_program()
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stdout, CLOSING)
        self.assertEqual(result.tree, default_tree())

    def test_missing_named_parameter_file_is_no_fault(self):
        result = self.run_program(args=["saknas.txt"], param=TELLTALE)
        self.assertRun(result, 0, [], default_tree({"Param.txt": TELLTALE}))

    def test_folder_in_the_parameter_file_place_is_a_fault(self):
        # A name that exists but cannot be read is no missing file: nothing is created.
        result = self.run_program(files={"Param.txt": FOLDER})
        self.assertRun(result, 3, [error_text("Is a directory", "Permission denied"),
                                   INDENT + FILE_OPEN_FAILED, INDENT + "Param.txt"],
                       {"Param.txt": FOLDER})


if __name__ == "__main__":
    unittest.main()
