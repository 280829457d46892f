"""Real public sample messages, all in one batch file: every message file written is a whole
message cut from the batch, byte for byte, in batch order."""

import os
import re
import unittest

from harness import (
    ARCHIVING,
    INDENT,
    LINE_END,
    PROCESSING,
    WRITING,
    E2ETestCase,
    console_bytes,
)

SAMPLES = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                        "samples"))
OUTPUT_FOLDERS = {
    "Fakturor\\": (b"</Finvoice>", "Fakturor/"),
    "Returinformation om fel\\": (b"</Finvoiceack>", "Returinformation om fel/"),
    "Mottagningsmeddelanden\\": (b"</FinvoiceReceiverInfo>", "Mottagningsmeddelanden/"),
}


def _samples():
    if not os.path.isdir(SAMPLES):
        return []
    names = sorted(name for name in os.listdir(SAMPLES) if name.endswith(".xml"))
    contents = []
    for name in names:
        with open(os.path.join(SAMPLES, name), "rb") as handle:
            contents.append(handle.read())
    return contents


@unittest.skipUnless(os.path.isdir(SAMPLES), f"no sample messages at {SAMPLES}")
class Samples(E2ETestCase):
    def test_batch_of_samples_is_cut_into_whole_messages(self):
        batch = b"\r\n".join(_samples())
        param = b"Change_ISO-8859-15_to_ISO-8859-1=NO\nShowInfo=NO\n"
        result = self.run_program(param=param, files={"Inkommet material/batch.xml": batch})
        self.assertEqual(result.status, 0, result.stdout)
        self.assertEqual(result.stderr, b"")

        lines = result.stdout.split(LINE_END)
        self.assertEqual(lines[0], console_bytes(PROCESSING + "Inkommet material\\batch.xml"))
        written = [line[len(INDENT + WRITING):] for line in lines
                   if line.startswith(console_bytes(INDENT + WRITING))]
        self.assertGreater(len(written), 0)
        self.assertIn(console_bytes(ARCHIVING + "Inkommet material\\Arkiv\\batch.xml"), lines)

        # Each message file is a piece of the batch from a declaration to its root's end tag,
        # followed by CR LF; the pieces follow one another without overlapping.
        position = 0
        for path in written:
            text = path.decode("cp850")
            folder = next(f for f in OUTPUT_FOLDERS if text.startswith(f))
            end_tag, disk_folder = OUTPUT_FOLDERS[folder]
            self.assertRegex(text[len(folder):], r"^[A-Za-z0-9_-]*\.xml$")
            content = result.tree[disk_folder + text[len(folder):]]
            self.assertTrue(content.startswith(b"<?xml"), text)
            self.assertTrue(content.endswith(end_tag + b"\r\n"), text)
            message = content[:-2]
            found = batch.find(message, position)
            self.assertGreaterEqual(found, 0, f"{text} is not a piece of the batch after {position}")
            # No declaration stands between the message's own one and its root start tag.
            root = re.search(rb"<Finvoice(ack|ReceiverInfo)?[\s>/]", message)
            self.assertIsNotNone(root, text)
            self.assertIsNone(re.search(rb"<\?xml[\s?]", message[5:root.start()]), text)
            position = found + len(message)

        message_files = [path for path, value in result.tree.items()
                         if any(path.startswith(f) for _, f in OUTPUT_FOLDERS.values())
                         and "/Arkiv" not in path and isinstance(value, bytes)]
        self.assertEqual(len(message_files), len(written))
        self.assertEqual(result.tree["Inkommet material/Arkiv/batch.xml"], batch)
        self.assertNotIn("Inkommet material/batch.xml", result.tree)


if __name__ == "__main__":
    unittest.main()
