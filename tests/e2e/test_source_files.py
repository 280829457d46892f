"""Source files: splitting into message files, archiving, files without messages, faults."""

import os
import unittest

from batches import (
    ACK,
    ARCHIVE,
    FORETAG_INVOICE as INVOICE,
    FORETAG_INVOICE_NAME as INVOICE_NAME,
    SOURCE,
)
from harness import (
    ARCHIVING,
    FAULTY,
    FILE_OPEN_FAILED,
    FOLDER,
    INDENT,
    NO_MESSAGES,
    PROCESSING,
    SOURCE_FAULTY_AT,
    WRITING,
    E2ETestCase,
    default_tree,
    disk_name,
    folders,
    log_lines,
    run_unprivileged,
)

RECEIVER_INFO = (
    b'<?xml version="1.0" encoding="ISO-8859-15"?>\n'
    b"<FinvoiceReceiverInfo><BuyerPartyDetails><BuyerOrganisationName>K\xf6pare Ab"
    b"</BuyerOrganisationName></BuyerPartyDetails><InvoiceRecipientDetails>"
    b"<InvoiceRecipientAddress>FI123</InvoiceRecipientAddress>"
    b"<InvoiceRecipientIntermediatorAddress>BANKFIHH</InvoiceRecipientIntermediatorAddress>"
    b"</InvoiceRecipientDetails></FinvoiceReceiverInfo>"
)
RECEIVER_INFO_NAME = "K_pare_Ab_FI123_BANKFIHH.xml"
# The receiver info message as written with the encoding rewrite on (the default).
RECEIVER_INFO_REWRITTEN = RECEIVER_INFO.replace(b'"ISO-8859-15"', b'"ISO-8859-1"')
NO_MESSAGE_TEXT = b"just some text, no declaration\r\n"


def source(name):
    return f"{SOURCE}/{name}"


def archive(name):
    return f"{ARCHIVE}/{name}"


def shown(path):
    """A path as the reports spell it: with backslashes."""
    return path.replace("/", "\\")


def no_message_lines(name):
    return [PROCESSING + shown(source(name)), INDENT + NO_MESSAGES[0], INDENT + NO_MESSAGES[1], " "]


class SourceFiles(E2ETestCase):
    def test_file_with_two_messages_is_split_and_archived(self):
        content = b"leading junk\r\n" + INVOICE + b"\r\n\r\n" + ACK + b"\ntrailing junk"
        result = self.run_program(files={source("a.txt"): content})
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + WRITING + "Fakturor\\" + INVOICE_NAME,
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\a.txt",
            " ",
        ], default_tree({
            "Fakturor/" + INVOICE_NAME: INVOICE + b"\r\n",
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
            archive("a.txt"): content,
        }))

    def test_log_holds_the_same_lines_as_the_console(self):
        # A source folder named in ISO-8859-1: its letter goes to the console in code page 850.
        param = (b"SourceFolder=\xc4renden\nSourceArchiveFolder=\xc4renden\\Arkiv\n"
                 b"FinvoiceFolder=Fakturor\\\n")
        name = disk_name("Ärenden")
        lines = [
            PROCESSING + "Ärenden\\m.xml",
            INDENT + WRITING + "Mottagningsmeddelanden\\" + RECEIVER_INFO_NAME,
            ARCHIVING + "Ärenden\\Arkiv\\m.xml",
            " ",
        ]
        result = self.run_program(param=param, files={name + "/m.xml": RECEIVER_INFO})
        expected = default_tree({
            "Param.txt": param,
            **folders(name, name + "/Arkiv"),
            name + "/Arkiv/m.xml": RECEIVER_INFO,
            "Mottagningsmeddelanden/" + RECEIVER_INFO_NAME: RECEIVER_INFO_REWRITTEN + b"\r\n",
            "Fakturor/Log.txt": log_lines(lines),
        })
        del expected[SOURCE], expected[ARCHIVE]
        self.assertRun(result, 0, lines, expected, log=lines)

    def test_write_protected_log_leaves_the_messages_on_the_console(self):
        param = b"FinvoiceFolder=Fakt\nFinvoiceArchiveFolder=Fakt\\Arkiv\n"
        workspace = self.new_workspace()
        workspace.write({"Fakt/Log.txt": b"old log\n", source("a.txt"): ACK})
        for folder in ("Fakt", SOURCE):
            os.chmod(workspace.path(folder), 0o777)
        os.chmod(workspace.path("Fakt/Log.txt"), 0o444)
        result = run_unprivileged(self, workspace, param=param)
        expected = default_tree({
            "Param.txt": param,
            **folders("Fakt", "Fakt/Arkiv"),
            archive("a.txt"): ACK,
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
            "Fakt/Log.txt": b"old log\n",
        })
        del expected["Fakturor"], expected["Fakturor/Arkiv"]
        # The log was never opened, and the run's end keeps the write-protected old one.
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\a.txt",
            " ",
        ], expected, log=["old log"])

    def test_rewrite_switched_off_keeps_the_encoding(self):
        param = b"Change_ISO-8859-15_to_ISO-8859-1=NO\n"
        result = self.run_program(param=param, files={source("m.xml"): RECEIVER_INFO})
        self.assertEqual(result.status, 0, result.stdout)
        self.assertEqual(result.tree["Mottagningsmeddelanden/" + RECEIVER_INFO_NAME],
                         RECEIVER_INFO + b"\r\n")

    def test_file_without_messages_stays_and_is_handled_again(self):
        workspace = self.new_workspace()
        # "*.*" also matches a name without a dot; a percent sign is reported as it stands.
        names = ["b.txt", "c.txt", "noext", "p%s%d.txt"]
        files = {source(name): NO_MESSAGE_TEXT for name in names}
        files[source("c.txt")] = b""
        lines = [line for name in names for line in no_message_lines(name)]
        for attempt in ("first run", "second run"):
            with self.subTest(attempt=attempt):
                result = workspace.run(files=files if attempt == "first run" else None)
                self.assertRun(result, 0, lines, default_tree(files))

    def test_taken_names_are_numbered(self):
        files = {
            archive("a.txt"): b"old",
            archive("a_1.txt"): b"older",
            "Fakturor/" + INVOICE_NAME: b"taken",
            source("a.txt"): INVOICE + INVOICE,
        }
        result = self.run_program(files=files)
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + WRITING + "Fakturor\\Oy_F_retag_Ab_2006-02-08_1.xml",
            INDENT + WRITING + "Fakturor\\Oy_F_retag_Ab_2006-02-08_2.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\a_2.txt",
            " ",
        ], default_tree({
            archive("a.txt"): b"old",
            archive("a_1.txt"): b"older",
            archive("a_2.txt"): INVOICE + INVOICE,
            "Fakturor/" + INVOICE_NAME: b"taken",
            "Fakturor/Oy_F_retag_Ab_2006-02-08_1.xml": INVOICE + b"\r\n",
            "Fakturor/Oy_F_retag_Ab_2006-02-08_2.xml": INVOICE + b"\r\n",
        }))

    def test_patterns_in_turn_see_what_earlier_ones_left(self):
        param = b"SourceFiles=*.txt\nSourceFiles=A.*\nSourceFiles=n*\n"
        files = {source("a.txt"): ACK, source("n.txt"): NO_MESSAGE_TEXT}
        result = self.run_program(param=param, files=files)
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\a.txt",
            " ",
            *no_message_lines("n.txt"),
            *no_message_lines("n.txt"),
        ], default_tree({
            "Param.txt": param,
            archive("a.txt"): ACK,
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
            source("n.txt"): NO_MESSAGE_TEXT,
        }))

    def test_folders_in_the_source_folder_are_passed_over(self):
        files = {source("d.txt"): FOLDER, source("sub/x.txt"): ACK}
        result = self.run_program(files=files)
        self.assertRun(result, 0, [], default_tree({**files, source("sub"): FOLDER}))

    def test_names_too_long_for_the_source_or_archive_path(self):
        # "Inkommet material\" holds 18 characters, "Inkommet material\Arkiv\" 24.
        cases = [
            # (why, name, report)
            ("source path of 260", "a" * 242, FAULTY + "SourceFolder"),
            ("archive path of 253", "a" * 229, FAULTY + "SourceArchiveFolder"),
        ]
        for why, name, report in cases:
            with self.subTest(why=why):
                # The file stays, named after the report (cut to the room of a source path); the
                # file after it in the listing is handled, and the run ends with 3.
                files = {source(name): ACK, source("b.txt"): ACK}
                result = self.run_program(files=files)
                self.assertRun(result, 3, [
                    report, INDENT + shown(source(name))[:259], " ",
                    PROCESSING + shown(source("b.txt")),
                    INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
                    ARCHIVING + shown(archive("b.txt")),
                    " ",
                ], default_tree({
                    source(name): ACK,
                    archive("b.txt"): ACK,
                    "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
                }))

    def test_longest_names_that_fit(self):
        name = "a" * 228  # archive path of 252
        result = self.run_program(files={source(name): ACK, archive(name): b"taken"})
        self.assertRun(result, 0, [
            PROCESSING + "Inkommet material\\" + name,
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\" + name + "_1",
            " ",
        ], default_tree({
            archive(name): b"taken",
            archive(name + "_1"): ACK,
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
        }))

    def test_unreadable_source_file_stays(self):
        workspace = self.new_workspace()
        workspace.write({source("a.txt"): ACK})
        os.chmod(workspace.path(SOURCE), 0o777)
        os.chmod(workspace.path(source("a.txt")), 0)
        result = run_unprivileged(self, workspace)
        self.assertRun(result, 6, [
            PROCESSING + "Inkommet material\\a.txt",
            INDENT + "Permission denied",
            INDENT + FILE_OPEN_FAILED,
            " ",
        ], default_tree({source("a.txt"): ACK}))

    def test_zero_byte_after_two_messages(self):
        # Every root kind stands before the zero byte, so that the searches for the first two
        # messages end before it; the third message's end tag search meets it.
        before_zero = (INVOICE + b"\n" + ACK + b"\n<?xml version='1.0'?>"
                       b"<Finvoice><Finvoiceack/><FinvoiceReceiverInfo/>")
        content = before_zero + b"\x00</Finvoice>"
        result = self.run_program(files={source("z.txt"): content})
        # The journal of the file stays, so that the next run does not write the two again.
        journals = [name for name in result.tree if name.startswith(source("~finvsort-journal-"))]
        self.assertEqual(len(journals), 1, result.tree)
        del result.tree[journals[0]]
        self.assertRun(result, 8, [
            PROCESSING + "Inkommet material\\z.txt",
            INDENT + WRITING + "Fakturor\\" + INVOICE_NAME,
            INDENT + WRITING + "Returinformation om fel\\Finvoiceack.xml",
            INDENT + SOURCE_FAULTY_AT + str(len(before_zero) + 1),
            " ",
        ], default_tree({
            source("z.txt"): content,
            "Fakturor/" + INVOICE_NAME: INVOICE + b"\r\n",
            "Returinformation om fel/Finvoiceack.xml": ACK + b"\r\n",
        }))


if __name__ == "__main__":
    unittest.main()
