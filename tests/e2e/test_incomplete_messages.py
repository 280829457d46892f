"""Incomplete messages: a message without its end tag before the next message starts, or at the end
of the file, is not written; a notice takes the place of its file and the split goes on."""

import unittest

from batches import ACK, FORETAG_INVOICE as INVOICE, FORETAG_INVOICE_NAME as INVOICE_NAME, SOURCE
from harness import (
    ARCHIVING,
    INDENT,
    NO_MESSAGES,
    PROCESSING,
    WRITING,
    E2ETestCase,
    default_tree,
    log_lines,
)

INCOMPLETE = "Meddelandet saknar sluttagg och skrivs inte."

# An invoice cut off inside its content, as an interrupted transfer leaves it.
CUT_INVOICE = (
    b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
    b'<Finvoice Version="1.3">\r\n<SellerPartyDetails><SellerOrganisationName>Cut'
)

PARAM = b"FinvoiceFolder=Fakturor\\\n"


def source(name):
    return f"{SOURCE}/{name}"


def archive(name):
    return f"{SOURCE}/Arkiv/{name}"


class IncompleteMessages(E2ETestCase):
    def test_incomplete_messages_are_reported_and_the_rest_is_split(self):
        # a.txt: an invoice, a cut invoice before feedback, the feedback, and a cut invoice at the
        # end. b.txt: nothing but cut messages, so it gave no message and stays.
        a = INVOICE + b"\r\n" + CUT_INVOICE + b"\r\n" + ACK + b"\r\n" + CUT_INVOICE
        b = CUT_INVOICE + b"\r\n" + CUT_INVOICE
        lines = [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + WRITING + "Fakturor\\" + INVOICE_NAME,
            INDENT + INCOMPLETE,
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            INDENT + INCOMPLETE,
            ARCHIVING + "Inkommet material\\Arkiv\\a.txt",
            " ",
            PROCESSING + "Inkommet material\\b.txt",
            INDENT + INCOMPLETE,
            INDENT + INCOMPLETE,
            INDENT + NO_MESSAGES[0],
            INDENT + NO_MESSAGES[1],
            " ",
        ]
        result = self.run_program(param=PARAM, files={source("a.txt"): a, source("b.txt"): b})
        self.assertRun(result, 0, lines, default_tree({
            "Param.txt": PARAM,
            "Fakturor/" + INVOICE_NAME: INVOICE + b"\r\n",
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
            "Fakturor/Log.txt": log_lines(lines),
            archive("a.txt"): a,
            source("b.txt"): b,
        }), log=lines)

    def test_file_of_incomplete_messages_only_is_reported_again_by_the_next_run(self):
        workspace = self.new_workspace()
        files = {source("b.txt"): CUT_INVOICE}
        lines = [
            PROCESSING + "Inkommet material\\b.txt",
            INDENT + INCOMPLETE,
            INDENT + NO_MESSAGES[0],
            INDENT + NO_MESSAGES[1],
            " ",
        ]
        for attempt in ("first run", "second run"):
            with self.subTest(attempt=attempt):
                result = workspace.run(files=files if attempt == "first run" else None)
                self.assertRun(result, 0, lines, default_tree(files))

    def test_message_of_the_same_kind_inside_the_range_is_written_alone(self):
        # The first invoice's end tag is missing, so the end tag found is the second's: the first
        # would hold the second whole. Only the second is written.
        content = CUT_INVOICE + b"\r\n" + INVOICE
        result = self.run_program(files={source("a.txt"): content})
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + INCOMPLETE,
            INDENT + WRITING + "Fakturor\\" + INVOICE_NAME,
            ARCHIVING + "Inkommet material\\Arkiv\\a.txt",
            " ",
        ], default_tree({
            "Fakturor/" + INVOICE_NAME: INVOICE + b"\r\n",
            archive("a.txt"): content,
        }))


if __name__ == "__main__":
    unittest.main()
