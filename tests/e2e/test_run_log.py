"""The run log: FinvoiceFolder followed by Log.txt, opened by the first report, replaced or removed."""

import unittest

from harness import (
    CLOSING,
    FAULTY,
    SAME_FOLDER,
    E2ETestCase,
    default_tree,
    folders,
    log_lines,
)

OLD_LOG = b"a much longer log left behind by an earlier run\n" * 5

# The invoice folder and its archive move together, so that the defaults elsewhere stay sound.
OWN_INVOICE_FOLDER = b"FinvoiceFolder=Fakt\nFinvoiceArchiveFolder=Fakt\\Arkiv\n"


def _own_invoice_tree(extra):
    tree = default_tree(extra)
    del tree["Fakturor"], tree["Fakturor/Arkiv"]
    tree.update(folders("Fakt", "Fakt/Arkiv"))
    return tree


class RunLog(E2ETestCase):
    def test_report_before_the_folder_exists_is_on_the_console_only(self):
        param = b"FinvoiceFolder=Fakt\nShowInfo=JA\n"
        result = self.run_program(param=param)
        self.assertRun(result, 3, [FAULTY + "ShowInfo"], {"Param.txt": param})

    def test_log_of_an_earlier_run_is_replaced(self):
        cases = [
            # (why, parameter file, report)
            ("a fault while reading", b"FinvoiceFolder=Fakt/\nShowInfo=JA\n", FAULTY + "ShowInfo"),
            ("a fault found by validation", b"FinvoiceFolder=Fakt\nSourceFolder=fakt\n",
             SAME_FOLDER + "SourceFolder"),
        ]
        for why, param, report in cases:
            with self.subTest(why=why):
                files = {"Fakt/Log.txt": OLD_LOG}
                result = self.run_program(param=param, files=files)
                self.assertRun(result, 3, [report], {"Param.txt": param, **folders("Fakt"),
                                                     "Fakt/Log.txt": log_lines([report])},
                               log=[report])
                self.assertIn(b"\xe4", result.log)
                self.assertIn(b"\x84", result.stdout)

    def test_stale_log_is_removed_when_nothing_is_reported(self):
        result = self.run_program(param=OWN_INVOICE_FOLDER, files={"Fakt/Log.txt": OLD_LOG})
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stdout, CLOSING)
        self.assertIsNone(result.log)
        self.assertEqual(result.tree, _own_invoice_tree({"Param.txt": OWN_INVOICE_FOLDER}))

    def test_default_invoice_folder_keeps_no_log(self):
        # Without a FinvoiceFolder line there is no log path, so even an old log is left alone.
        files = {"Fakturor/Log.txt": OLD_LOG}
        result = self.run_program(param=b"ShowInfo=NO\n", files=files)
        self.assertRun(result, 0, [], default_tree({"Param.txt": b"ShowInfo=NO\n", **files}))


if __name__ == "__main__":
    unittest.main()
