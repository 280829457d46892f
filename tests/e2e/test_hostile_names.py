"""Names that another system would trip over: message names that Windows takes for a device, and
source files whose names the Windows ANSI code page cannot hold. Each row runs one batch and
compares the exit status, the console, the run log and the whole tree."""

import unittest
from dataclasses import dataclass

from batches import ARCHIVE, SOURCE
from harness import (
    ARCHIVING,
    CLOSING,
    INDENT,
    LINE_END,
    ON_WINDOWS,
    PROCESSING,
    WRITING,
    E2ETestCase,
    default_tree,
    log_lines,
)

PARAM = b"FinvoiceFolder=Fakturor\nFinvoiceFileName=SellerPartyDetails/SellerOrganisationName\n"
DECLARATION = b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
# Shown on the console and in the log in front of the source path of a file that is left alone.
NAME_UNREPRESENTABLE = "Filnamnet kan inte återges och filen lämnas kvar: "


def invoice(seller):
    return (DECLARATION + b"<Finvoice><SellerPartyDetails><SellerOrganisationName>" + seller
            + b"</SellerOrganisationName></SellerPartyDetails></Finvoice>")


@dataclass
class Case:
    why: str
    sources: dict  # source file name: bytes
    lines: list  # console and log lines
    written: dict  # message files, as {path: bytes}, and the archive copies
    kept: tuple = ()  # source files that stay in the source folder
    windows_only: str = ""  # why the row cannot hold on Linux, when it cannot


def _devices_case():
    nul, con = invoice(b"NUL"), invoice(b"con")
    content = nul + b"\r\n" + con + b"\r\n"
    return Case(
        why="a value that Windows takes for a device gets an underscore, on every platform",
        sources={"devices.txt": content},
        lines=[
            PROCESSING + "Inkommet material\\devices.txt",
            INDENT + WRITING + "Fakturor\\NUL_.xml",
            INDENT + WRITING + "Fakturor\\con_.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\devices.txt",
            " ",
        ],
        written={
            "Fakturor/NUL_.xml": nul + b"\r\n",
            "Fakturor/con_.xml": con + b"\r\n",
            ARCHIVE + "/devices.txt": content,
        },
    )


def _unrepresentable_case():
    bank, abo = invoice(b"Bank"), invoice(b"Abo")
    # Listed by upper-case name, as NTFS does: bank.txt, the letter A with ring (U+00C5), which
    # the code page holds, the letter L with stroke (U+0141), which it does not, then the Chinese.
    return Case(
        why="a name that the ANSI code page cannot hold is named with ? and passed over",
        sources={"bank.txt": bank, "Åbo.txt": abo, "請求書.txt": b"x", "Łódź.txt": b"y"},
        lines=[
            PROCESSING + "Inkommet material\\bank.txt",
            INDENT + WRITING + "Fakturor\\Bank.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\bank.txt",
            " ",
            PROCESSING + "Inkommet material\\Åbo.txt",
            INDENT + WRITING + "Fakturor\\Abo.xml",
            ARCHIVING + "Inkommet material\\Arkiv\\Åbo.txt",
            " ",
            NAME_UNREPRESENTABLE + "Inkommet material\\?ód?.txt",
            " ",
            NAME_UNREPRESENTABLE + "Inkommet material\\???.txt",
            " ",
        ],
        written={
            "Fakturor/Bank.xml": bank + b"\r\n",
            "Fakturor/Abo.xml": abo + b"\r\n",
            ARCHIVE + "/bank.txt": bank,
            ARCHIVE + "/Åbo.txt": abo,
        },
        kept=("請求書.txt", "Łódź.txt"),
        windows_only="a POSIX file name is its bytes, so every name can be opened",
    )


CASES = (_devices_case(), _unrepresentable_case())


def _console(lines):
    """The console bytes of report lines and the closing: the tool's own six letters in code page
    850, every other letter of a name as its byte in the ANSI code page 1252, unchanged."""
    out = bytearray()
    for line in lines:
        for letter in line:
            out += letter.encode("cp850" if letter in "åäöÅÄÖ" else "cp1252")
        out += LINE_END
    return bytes(out) + CLOSING


class HostileNames(E2ETestCase):
    def test_each_case(self):
        for case in CASES:
            with self.subTest(case.why):
                if case.windows_only and not ON_WINDOWS:
                    self.skipTest(f"Linux build: {case.windows_only}")
                self._check(case)

    def _check(self, case):
        files = {f"{SOURCE}/{name}": content for name, content in case.sources.items()}
        result = self.run_program(param=PARAM, files=files)
        kept = {f"{SOURCE}/{name}": case.sources[name] for name in case.kept}
        log = log_lines(case.lines)
        tree = default_tree({"Param.txt": PARAM, **case.written, **kept, "Fakturor/Log.txt": log})
        self.assertEqual(result.status, 0, result.stdout)
        self.assertEqual(result.stdout, _console(case.lines))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.log, log)
        self.assertEqual(result.tree, tree)


if __name__ == "__main__":
    unittest.main()
