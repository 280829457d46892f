"""The bundled example: examples/batch with examples/Param.txt, run as examples/run-example.sh
runs it, and every byte it leaves on the console, in the run log and on disk."""

import os
import unittest

from batches import ARCHIVE, SOURCE
from harness import (
    ARCHIVING,
    DEFAULT_FOLDERS,
    FOLDER,
    INDENT,
    NO_MESSAGES,
    PROCESSING,
    WRITING,
    E2ETestCase,
    folders,
    log_lines,
)

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
BANK = "bank_20261221.txt"
REPORT = "leveransrapport.txt"
FEEDBACK = "feedback_20261221.xml"
RECEIVER_INFO = "receiverinfo_20261221.xml"

# examples/Param.txt names the eight default folders, so the run makes exactly those.
MADE_FOLDERS = folders(*DEFAULT_FOLDERS)

# The three invoices in the bank file. Each is named after the seller and the invoice date; the
# letters of Oy Företag Ab and Åbo Trä och Bygg Ab (ISO-8859-1 in the file) and the blanks become
# underscores, and the third invoice, from the same seller on the same day, gets the number 1.
INVOICE_1 = "Oy_F_retag_Ab_20261218.xml"
INVOICE_2 = "_bo_Tr__och_Bygg_Ab_20261219.xml"
INVOICE_3 = "Oy_F_retag_Ab_20261218_1.xml"
# Feedback has its fixed name; receiver info is named after the buyer and the two addresses.
FEEDBACK_NAME = "Finvoiceack.xml"
RECEIVER_INFO_NAME = "Kommunen_i_Esbo_FI4819503000000010_NDEAFIHH.xml"

# Bank file first and the report second (pattern *.txt, in name order), then the two *.xml files.
LINES = [
    PROCESSING + "Inkommet material\\" + BANK,
    INDENT + WRITING + "Fakturor\\" + INVOICE_1,
    INDENT + WRITING + "Fakturor\\" + INVOICE_2,
    INDENT + WRITING + "Fakturor\\" + INVOICE_3,
    ARCHIVING + "Inkommet material\\Arkiv\\" + BANK,
    " ",
    PROCESSING + "Inkommet material\\" + REPORT,
    INDENT + NO_MESSAGES[0],
    INDENT + NO_MESSAGES[1],
    " ",
    PROCESSING + "Inkommet material\\" + FEEDBACK,
    INDENT + WRITING + "Returinformation om fel\\" + FEEDBACK_NAME,
    ARCHIVING + "Inkommet material\\Arkiv\\" + FEEDBACK,
    " ",
    PROCESSING + "Inkommet material\\" + RECEIVER_INFO,
    INDENT + WRITING + "Mottagningsmeddelanden\\" + RECEIVER_INFO_NAME,
    ARCHIVING + "Inkommet material\\Arkiv\\" + RECEIVER_INFO,
    " ",
]

DECLARATION_15 = b'<?xml version="1.0" encoding="ISO-8859-15"?>'
DECLARATION_1 = b'<?xml version="1.0" encoding="ISO-8859-1"?>'


def _read(path):
    with open(path, "rb") as handle:
        return handle.read()


def _example_files():
    """The example batch and its parameter file as {relative path: bytes}."""
    files = {"Param.txt": _read(os.path.join(EXAMPLES, "Param.txt"))}
    folder = os.path.join(EXAMPLES, "batch", SOURCE)
    for name in sorted(os.listdir(folder)):
        files[SOURCE + "/" + name] = _read(os.path.join(folder, name))
    return files


def _lines(content, first, last):
    """Lines first to last (counted from 1) of a file, each with its own line end."""
    return b"".join(content.splitlines(keepends=True)[first - 1 : last])


def _rewritten(message):
    """A message as written with the encoding rewrite on: its ISO-8859-15 declaration becomes
    ISO-8859-1; nothing else in the example messages holds the value."""
    assert message.count(b'"ISO-8859-15"') <= 1
    return message.replace(DECLARATION_15, DECLARATION_1)


class ExampleBatch(E2ETestCase):
    def setUp(self):
        self.files = _example_files()
        self.bank = self.files[SOURCE + "/" + BANK]
        self.feedback = self.files[SOURCE + "/" + FEEDBACK]
        self.receiver_info = self.files[SOURCE + "/" + RECEIVER_INFO]

    def test_example_files_are_as_the_expectations_assume(self):
        # The bank file: CR LF lines; a SOAP envelope in front of each invoice, with its own
        # declaration, and a style sheet instruction between each invoice's declaration and root.
        bank_lines = self.bank.splitlines(keepends=True)
        self.assertEqual(len(bank_lines), 162)
        self.assertTrue(all(line.endswith(b"\r\n") for line in bank_lines))
        for declaration, invoice_end in ((20, 58), (78, 110), (130, 162)):
            self.assertTrue(bank_lines[declaration - 1].startswith(b"<?xml version="))
            self.assertTrue(bank_lines[declaration].startswith(b"<?xml-stylesheet "))
            self.assertEqual(bank_lines[declaration + 1], b'<Finvoice Version="3.0">\r\n')
            self.assertEqual(bank_lines[invoice_end - 1], b"</Finvoice>\r\n")
        self.assertEqual(bank_lines[77], DECLARATION_1 + b"\r\n")
        self.assertIn(b"<SellerOrganisationName>Oy F\xf6retag Ab<", self.bank)
        self.assertIn(b"<SellerOrganisationName>\xc5bo Tr\xe4 och Bygg Ab<", self.bank)
        # The two XML files: LF lines, each one message that ends the file.
        self.assertTrue(self.feedback.endswith(b"</Finvoiceack>\n"))
        self.assertTrue(self.receiver_info.startswith(DECLARATION_15 + b"\n"))
        self.assertTrue(self.receiver_info.endswith(b"</FinvoiceReceiverInfo>\n"))
        self.assertNotIn(b"<?xml", self.files[SOURCE + "/" + REPORT])

    def test_example_batch_is_sorted_as_expected(self):
        result = self.run_program(param=self.files["Param.txt"], files=self.files)
        # A message ends at its end tag's ">", and the tool adds CR LF: for the CR LF lines of
        # the bank file that is the message's lines as they stand; for the LF files it is the
        # file without its last LF, then CR LF.
        expected = {
            **MADE_FOLDERS,
            "Param.txt": self.files["Param.txt"],
            SOURCE + "/" + REPORT: self.files[SOURCE + "/" + REPORT],
            ARCHIVE + "/" + BANK: self.bank,
            ARCHIVE + "/" + FEEDBACK: self.feedback,
            ARCHIVE + "/" + RECEIVER_INFO: self.receiver_info,
            "Fakturor/" + INVOICE_1: _rewritten(_lines(self.bank, 20, 58)),
            "Fakturor/" + INVOICE_2: _lines(self.bank, 78, 110),
            "Fakturor/" + INVOICE_3: _rewritten(_lines(self.bank, 130, 162)),
            "Returinformation om fel/" + FEEDBACK_NAME: self.feedback[:-1] + b"\r\n",
            "Mottagningsmeddelanden/" + RECEIVER_INFO_NAME:
                _rewritten(self.receiver_info[:-1] + b"\r\n"),
            "Fakturor/Log.txt": log_lines(LINES),
        }
        self.assertRun(result, 0, LINES, expected, log=LINES)
        # The rewrite takes one byte out of a message: the CR LF file's message is one byte
        # shorter than its lines; the LF file's message, with CR LF added, as long as the file.
        self.assertEqual(len(result.tree["Fakturor/" + INVOICE_1]),
                         len(_lines(self.bank, 20, 58)) - 1)
        self.assertEqual(len(result.tree["Mottagningsmeddelanden/" + RECEIVER_INFO_NAME]),
                         len(self.receiver_info))

    def test_second_run_handles_only_the_file_left_behind(self):
        workspace = self.new_workspace()
        first = workspace.run(param=self.files["Param.txt"], files=self.files)
        self.assertEqual(first.status, 0, first.stdout)
        second = workspace.run(param=self.files["Param.txt"])
        lines = LINES[6:10]
        expected = dict(first.tree)
        expected["Fakturor/Log.txt"] = log_lines(lines)  # replaced, not extended
        self.assertRun(second, 0, lines, expected, log=lines)
        self.assertIs(expected[SOURCE], FOLDER)


if __name__ == "__main__":
    unittest.main()
