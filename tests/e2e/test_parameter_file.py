"""Reading the parameter file: faulty values, repeated keys, switches, ignored lines, long lines."""

import unittest

from harness import (
    CLOSING,
    FAULTY,
    TOO_MANY,
    E2ETestCase,
    default_tree,
    folders,
)


class ParameterFaults(E2ETestCase):
    """Each fault ends the run with 3 before any folder is created."""

    def test_faulty_lines_are_reported_and_stop_the_run(self):
        six_patterns = b"".join(b"SourceFiles=*.%d\n" % i for i in range(6))
        cases = [
            # (why, parameter file, report)
            ("empty template value", b"FinvoiceFileName=\n", FAULTY + "FinvoiceFileName"),
            ("value of blanks only", b"FinvoiceFileName=  \t \n", FAULTY + "FinvoiceFileName"),
            ("folder of 241", b"SourceFolder=" + b"a" * 241 + b"\n", FAULTY + "SourceFolder"),
            ("archive folder of 241", b"FinvoiceArchiveFolder=" + b"a" * 240 + b"\\\n",
             FAULTY + "FinvoiceArchiveFolder"),
            ("pattern of 261", b"SourceFiles=" + b"*" * 261 + b"\n", FAULTY + "SourceFiles"),
            ("template of 501", b"FinvoiceFileName=" + b"A" * 501 + b"\n",
             FAULTY + "FinvoiceFileName"),
            ("same key twice, same value", b"SourceFolder=In\nSourceFolder=In\n",
             TOO_MANY + "SourceFolder"),
            ("key named in the program's spelling", b"sourcefolder=In\nSOURCEFOLDER = Ut\n",
             TOO_MANY + "SourceFolder"),
            ("sixth SourceFiles line", six_patterns, TOO_MANY + "SourceFiles"),
            ("ShowInfo too short", b"ShowInfo=Y\n", FAULTY + "ShowInfo"),
            ("ShowInfo neither yes nor no", b"ShowInfo=JA\n", FAULTY + "ShowInfo"),
            ("ShowInfo too long", b"ShowInfo=YESS\n", FAULTY + "ShowInfo"),
            ("rewrite switch neither", b"Change_ISO-8859-15_to_ISO-8859-1=ja\n",
             FAULTY + "Change_ISO-8859-15_to_ISO-8859-1"),
            ("ShowInfo repeated", b"ShowInfo=YES\nShowInfo=NO\n", TOO_MANY + "ShowInfo"),
            ("ShowInfo repeated, too long second value", b"ShowInfo=NO\nShowInfo=YESS\n",
             FAULTY + "ShowInfo"),
            ("FinvoiceFolder of 240 without separator", b"FinvoiceFolder=" + b"f" * 240 + b"\n",
             FAULTY + "FinvoiceFolder"),
            ("FinvoiceackFolder of 240 without separator",
             b"FinvoiceackFolder=" + b"f" * 240 + b"\n", FAULTY + "FinvoiceackFolder"),
            ("FinvoiceReceiverInfoFolder of 240 without separator",
             b"FinvoiceReceiverInfoFolder=" + b"f" * 240 + b"\n",
             FAULTY + "FinvoiceReceiverInfoFolder"),
            ("reported while reading, before a later fault",
             b"FinvoiceFolder=" + b"f" * 240 + b"\nShowInfo=JA\n", FAULTY + "FinvoiceFolder"),
            ("only the first fault", b"ShowInfo=JA\nSourceFolder=\n", FAULTY + "ShowInfo"),
            ("the 2nd piece of a long line is a line", b"#" * 1999 + b"ShowInfo=JA\n",
             FAULTY + "ShowInfo"),
            ("the 2nd piece of 501 is read whole",
             b"#" * 1999 + b"SourceFiles=" + b"a" * 489 + b"\n", FAULTY + "SourceFiles"),
        ]
        for why, param, report in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertRun(result, 3, [report], {"Param.txt": param})


class ParameterValues(E2ETestCase):
    """Lines that are accepted or ignored: the run goes on and nothing is reported."""

    def test_accepted_or_ignored_lines_change_nothing(self):
        cases = [
            # (why, parameter file)
            ("yes", b"ShowInfo=yes\n"),
            ("YES", b"ShowInfo=YES\n"),
            ("no", b"ShowInfo=no\n"),
            ("No", b"ShowInfo=No\n"),
            ("NOT", b"ShowInfo=NOT\n"),
            ("no.", b"ShowInfo=no.\n"),
            ("rewrite switch", b"Change_ISO-8859-15_to_ISO-8859-1 = No\n"),
            ("empty file", b""),
            ("comment lines", b"# ShowInfo=JA\n; SourceFolder=\n"),
            ("no equals sign", b"ShowInfo: JA\nShowInfo JA\n"),
            ("longer key", b"ShowInfos=JA\nSourceFolders=\n"),
            ("byte order mark before the key", b"\xef\xbb\xbfShowInfo=JA\n"),
            ("a long line's first piece is 1999 characters", b"#" * 1998 + b"ShowInfo=JA\n"),
            ("a 1999-character line then its line end", b"#" * 1999 + b"\nShowInfo=NO\n"),
        ]
        for why, param in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertEqual(result.status, 0)
                self.assertEqual(result.stdout, CLOSING)
                self.assertEqual(result.tree, default_tree({"Param.txt": param}))

    def test_values_are_stored_whole(self):
        cases = [
            # (why, parameter file, the source folders created instead of the default two)
            ("case-blind key, blanks and tabs around", b" \t sourcefolder \t=\t Eget \t\r\n"
             b"SOURCEARCHIVEFOLDER=Eget\\Arkiv\r\n", ["Eget", "Eget/Arkiv"]),
            ("blanks and equals signs in the value", b"SourceFolder = Mina a=b  \n"
             b"SourceArchiveFolder=Mina a=b/Arkiv\n", ["Mina a=b", "Mina a=b/Arkiv"]),
            ("folder value of 240 with its separator", b"SourceFolder=" + b"s" * 239 + b"/\n"
             b"SourceArchiveFolder=Arkiv\n", ["s" * 239, "Arkiv"]),
        ]
        for why, param, sources in cases:
            with self.subTest(why=why):
                result = self.run_program(param=param)
                self.assertEqual(result.status, 0, result.stdout)
                self.assertEqual(result.stdout, CLOSING)
                expected = default_tree({"Param.txt": param, **folders(*sources)})
                del expected["Inkommet material"], expected["Inkommet material/Arkiv"]
                self.assertEqual(result.tree, expected)


if __name__ == "__main__":
    unittest.main()
