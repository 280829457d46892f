"""Deterministic batches of many messages, shaped as a bank delivers them, for the delivery tests.

A batch is a set of source files. Each file holds a run of messages with CR LF line ends: mostly
invoices, each behind a SOAP envelope with its own declaration, and between them now and then a
feedback message and a receiver info message. Every message differs from every other one (its
number is in it), so a message file tells by its bytes alone which message it holds; groups of
three invoices share seller and date, so their names are numbered, as in real traffic.

Beside the files the batch knows what each message file must hold: the message from the "<" of
its own declaration through the ">" of its end tag, with the encoding value ISO-8859-15 of the
declaration rewritten to ISO-8859-1 (the default), followed by CR LF.
"""

from collections import Counter
from dataclasses import dataclass, field

CRLF = b"\r\n"
INVOICES = "Fakturor"
FEEDBACK = "Returinformation om fel"
RECEIVER_INFO = "Mottagningsmeddelanden"
OUTPUT_FOLDERS = (INVOICES, FEEDBACK, RECEIVER_INFO)

DECLARATION_15 = b'<?xml version="1.0" encoding="ISO-8859-15"?>'
DECLARATION_1 = b'<?xml version="1.0" encoding="ISO-8859-1"?>'

# Every 29th message is feedback and every 41st receiver info; the rest are invoices.
FEEDBACK_EVERY = 29
RECEIVER_INFO_EVERY = 41
ROWS_PER_INVOICE = 6


def _lines(*lines):
    return b"".join(line + CRLF for line in lines)


def _envelope(number):
    """The SOAP envelope a bank puts in front of each invoice: a declaration of its own."""
    message_id = b"20261221-%06d" % number
    return _lines(
        DECLARATION_15,
        b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
        b'xmlns:eb="http://www.oasis-open.org/committees/ebxml-msg/schema/msg-header-2_0.xsd">',
        b"<SOAP-ENV:Header>",
        b'<eb:MessageHeader SOAP-ENV:mustUnderstand="1" eb:version="2.0">',
        b"<eb:From><eb:PartyId>003712345671</eb:PartyId><eb:Role>Sender</eb:Role></eb:From>",
        b"<eb:To><eb:PartyId>FI4819503000000010</eb:PartyId><eb:Role>Receiver</eb:Role></eb:To>",
        b"<eb:CPAId>yoursandmycpa</eb:CPAId>",
        b"<eb:Service>Routing</eb:Service>",
        b"<eb:Action>ProcessInvoice</eb:Action>",
        b"<eb:MessageData><eb:MessageId>" + message_id + b"</eb:MessageId>"
        b"<eb:Timestamp>2026-12-21T08:00:01+02:00</eb:Timestamp></eb:MessageData>",
        b"</eb:MessageHeader>",
        b"</SOAP-ENV:Header>",
        b"<SOAP-ENV:Body>",
        b'<eb:Manifest eb:id="Manifest" eb:version="2.0">',
        b'<eb:Reference eb:id="Finvoice" xlink:href="' + message_id + b'"/>',
        b"</eb:Manifest>",
        b"</SOAP-ENV:Body>",
        b"</SOAP-ENV:Envelope>",
    )


def _invoice(number):
    """An invoice without its last line end; seller and date are shared by groups of three."""
    group = number // 3
    seller = b"Oy F\xf6retag %d Ab" % group
    date = b"202612%02d" % (1 + group % 28)
    rows = [
        line
        for row in range(ROWS_PER_INVOICE)
        for line in (
            b"<InvoiceRow>",
            b"<ArticleIdentifier>%d-%d</ArticleIdentifier>" % (number, row),
            b"<ArticleName>St\xe4dning, vecka %d</ArticleName>" % (row + 1),
            b'<DeliveredQuantity QuantityUnitCode="h">%d</DeliveredQuantity>' % (row + 2),
            b'<UnitPriceAmount AmountCurrencyIdentifier="EUR">42,00</UnitPriceAmount>',
            b"<RowVatRatePercent>24</RowVatRatePercent>",
            b"</InvoiceRow>",
        )
    ]
    body = _lines(
        DECLARATION_15 if number % 2 == 0 else DECLARATION_1,
        b'<?xml-stylesheet type="text/xsl" href="Finvoice.xsl"?>',
        b'<Finvoice Version="3.0">',
        b"<MessageTransmissionDetails>",
        b"<MessageDetails><MessageIdentifier>%d</MessageIdentifier></MessageDetails>" % number,
        b"</MessageTransmissionDetails>",
        b"<SellerPartyDetails>",
        b"<SellerPartyIdentifier>0371234-5</SellerPartyIdentifier>",
        b"<SellerOrganisationName>" + seller + b"</SellerOrganisationName>",
        b"<SellerPostalAddressDetails><SellerStreetName>Hamngatan 3</SellerStreetName>"
        b"<SellerTownName>Helsingfors</SellerTownName></SellerPostalAddressDetails>",
        b"</SellerPartyDetails>",
        b"<BuyerPartyDetails><BuyerOrganisationName>Kommunen i Esbo</BuyerOrganisationName>"
        b"</BuyerPartyDetails>",
        b"<InvoiceDetails>",
        b"<InvoiceTypeCode>INV01</InvoiceTypeCode>",
        b"<InvoiceNumber>%d</InvoiceNumber>" % number,
        b'<InvoiceDate Format="CCYYMMDD">' + date + b"</InvoiceDate>",
        b"</InvoiceDetails>",
        *rows,
    )
    return body + b"</Finvoice>"


def _feedback(number):
    return _lines(
        DECLARATION_1,
        b'<Finvoiceack Version="1.0">',
        b"<MessageDetails><MessageIdentifier>%d</MessageIdentifier></MessageDetails>" % number,
        b"<Text>Fakturan %d kunde inte levereras.</Text>" % number,
    ) + b"</Finvoiceack>"


def _receiver_info(number):
    return _lines(
        DECLARATION_15,
        b"<FinvoiceReceiverInfo>",
        b"<BuyerPartyDetails><BuyerOrganisationName>K\xf6pare %d Ab</BuyerOrganisationName>"
        b"</BuyerPartyDetails>" % number,
        b"<InvoiceRecipientDetails>",
        b"<InvoiceRecipientAddress>FI48195030%08d</InvoiceRecipientAddress>" % number,
        b"<InvoiceRecipientIntermediatorAddress>NDEAFIHH</InvoiceRecipientIntermediatorAddress>",
        b"</InvoiceRecipientDetails>",
    ) + b"</FinvoiceReceiverInfo>"


def message(number):
    """Message `number` of a batch: (its output folder, its bytes in the source, and the
    bytes in front of it in the source)."""
    if number % FEEDBACK_EVERY == FEEDBACK_EVERY - 1:
        return FEEDBACK, _feedback(number), b""
    if number % RECEIVER_INFO_EVERY == RECEIVER_INFO_EVERY - 1:
        return RECEIVER_INFO, _receiver_info(number), b""
    return INVOICES, _invoice(number), _envelope(number)


def written(content):
    """What the message file of a message holds: the encoding value rewritten, then CR LF."""
    return content.replace(b'"ISO-8859-15"', b'"ISO-8859-1"') + CRLF


@dataclass
class Batch:
    # Source file name: its bytes.
    files: dict = field(default_factory=dict)
    # Output folder: the set of the message file contents it must receive.
    expected: dict = field(default_factory=lambda: {folder: set() for folder in OUTPUT_FOLDERS})

    @property
    def message_count(self):
        return sum(len(contents) for contents in self.expected.values())


def make_batch(file_count, messages_per_file, trailer=b"", name="bank_%02d.txt"):
    """A batch of `file_count` source files of `messages_per_file` messages each; `trailer` ends
    every file (after the CR LF of its last message)."""
    batch = Batch()
    number = 0
    for index in range(file_count):
        parts = []
        for _ in range(messages_per_file):
            folder, content, front = message(number)
            parts += [front, content, CRLF]
            batch.expected[folder].add(written(content))
            number += 1
        batch.files[name % index] = b"".join(parts) + trailer
    return batch


def delivered(tree):
    """Counts of (output folder, content) over the message files of a tree (read_tree)."""
    counts = Counter()
    for path, content in tree.items():
        folder, _, name = path.rpartition("/")
        if folder in OUTPUT_FOLDERS and name.endswith(".xml"):
            counts[folder, content] += 1
    return counts


# --- Single messages -----------------------------------------------------------------------------
# The tests of one behaviour at a time need a few small messages rather than a batch: one of each
# kind, and the names their files get with the default templates.

SOURCE = "Inkommet material"
ARCHIVE = SOURCE + "/Arkiv"
# The invoice folder named, so that the run log Log.txt is written there.
LOG_PARAM = b"FinvoiceFolder=Fakturor\n"

ACK = b"<?xml version='1.0'?>\n<Finvoiceack Version='1.0'><Text>Fel</Text></Finvoiceack>"
ACK_FILE = FEEDBACK + "/Finvoiceack.xml"
INVOICE = (
    b'<?xml version="1.0"?>\r\n<Finvoice Version="1.3"><SellerPartyDetails>'
    b"<SellerOrganisationName>Oy Ab</SellerOrganisationName></SellerPartyDetails>"
    b"<InvoiceDetails><InvoiceDate>2026-12-23</InvoiceDate></InvoiceDetails></Finvoice>"
)
INVOICE_FILE = INVOICES + "/Oy_Ab_2026-12-23.xml"
RECEIVER_INFO_MESSAGE = (  # (RECEIVER_INFO is its folder)
    b'<?xml version="1.0"?>\n<FinvoiceReceiverInfo><BuyerPartyDetails><BuyerOrganisationName>'
    b"Kund</BuyerOrganisationName></BuyerPartyDetails><InvoiceRecipientDetails>"
    b"<InvoiceRecipientAddress>FI1</InvoiceRecipientAddress>"
    b"<InvoiceRecipientIntermediatorAddress>OKOY</InvoiceRecipientIntermediatorAddress>"
    b"</InvoiceRecipientDetails></FinvoiceReceiverInfo>"
)
RECEIVER_INFO_FILE = RECEIVER_INFO + "/Kund_FI1_OKOY.xml"
# The default template's own example: the seller Oy F\xf6retag Ab (ISO-8859-1) and the date
# 2006-02-08, in lines ended by CR LF.
FORETAG_INVOICE = (
    b'<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
    b'<Finvoice Version="1.3">\r\n'
    b"<SellerPartyDetails><SellerOrganisationName>Oy F\xf6retag Ab</SellerOrganisationName>"
    b"</SellerPartyDetails>\r\n"
    b'<InvoiceDetails><InvoiceDate Format="CCYY-MM-DD">2006-02-08</InvoiceDate></InvoiceDetails>\r\n'
    b"</Finvoice>"
)
FORETAG_INVOICE_NAME = "Oy_F_retag_Ab_2006-02-08.xml"
