#!/usr/bin/env python3
"""Deterministic batch files for the benchmarks, shaped like real bank transmissions.

Every message stands behind a SOAP envelope with an XML declaration of its own, and every line
ends in CR LF, as in examples/batch/. Three shapes:

  mixed     invoices from many sellers and dates, with some feedback (Finvoiceack) and
            receiver info (FinvoiceReceiverInfo) messages among them; about 4.3 KB per message
  invoices  invoices only, from many sellers and dates
  shared    invoices only, all from one seller on one date, so that all share one name

The same shape and size always give the same bytes, on any machine and any Python 3:

  python3 bench/make_batches.py FOLDER [--sizes 40,160] [--shapes mixed,invoices,shared]

writes FOLDER/<shape>-<size>MB.txt (sizes in units of 1,000,000 bytes) and prints, for each
file, its size, its message count by kind and its SHA-256.
"""

import argparse
import hashlib
import os
import sys

SHAPES = ("mixed", "invoices", "shared")
MB = 1_000_000

# One in FEEDBACK_EVERY messages of the mixed shape is feedback, one in RECEIVER_INFO_EVERY is
# receiver info; the rest are invoices.
FEEDBACK_EVERY = 40
RECEIVER_INFO_EVERY = 50


class Random:
    """xorshift64*: a tiny generator whose sequence no library update can change."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & 0xFFFFFFFFFFFFFFFF

    def next(self):
        x = self.state
        x ^= x >> 12
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 27
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return (self.next() >> 11) % n

    def pick(self, items):
        return items[self.below(len(items))]


# Seller and buyer names, in ISO-8859-15 as the banks send them (some with å, ä, ö).
FORMS = ("Oy", "Ab", "Ky", "Oyj", "Tmi")
STEMS = (
    "Företag", "Energia", "Rakennus", "Kiinteistö", "Kuljetus", "Sähkö", "Vesi", "Metsä",
    "Tietotekniikka", "Konsultointi", "Siivous", "Ravintola", "Kauppa", "Lämpö", "Åbo Bygg",
    "Österbotten", "Väylä", "Puutarha", "Paperi", "Teräs", "Kone", "Logistiikka", "Posti",
    "Verkko", "Järvi", "Saaristo", "Nord", "Hamn", "Skog", "Ström",
)
PLACES = (
    "Helsinki", "Esbo", "Vanda", "Tampere", "Åbo", "Uleåborg", "Jyväskylä", "Lahti", "Kuopio",
    "Vasa", "Borgå", "Karleby", "Joensuu", "Rovaniemi",
)
ARTICLES = (
    "Städning, december", "Fönsterputs", "Elenergi, natt", "Elenergi, dag", "Överföring",
    "Grundavgift", "Konsultarbete", "Resekostnader", "Material", "Hyra, lokal", "Underhåll",
    "Licens, månad", "Transport", "Snöröjning", "Vatten, kubikmeter", "Avfallshantering",
)
UNITS = ("kpl", "h", "kWh", "m3", "kk", "km")
BUYERS = tuple(f"{s} {p}".encode("iso-8859-15") for s in ("Kommunen i", "Staden", "Kaupunki")
               for p in PLACES)


def seller_names(count):
    rng = Random(7)
    names = []
    for _ in range(count):
        form = rng.pick(FORMS)
        stem = rng.pick(STEMS)
        place = rng.pick(PLACES)
        names.append(f"{form} {stem} {place} {rng.below(90) + 10}".encode("iso-8859-15"))
    return names


SELLERS = seller_names(400)
SELLER_NUMBERS = {name: i for i, name in reversed(list(enumerate(SELLERS)))}


def crlf(*lines):
    return b"\r\n".join(lines) + b"\r\n"


def envelope(number, sender, action):
    """The SOAP envelope before each message, with its own declaration."""
    message_id = b"20261221-%06d" % number
    return crlf(
        b'<?xml version="1.0" encoding="ISO-8859-15"?>',
        b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
        b'xmlns:eb="http://www.oasis-open.org/committees/ebxml-msg/schema/msg-header-2_0.xsd">',
        b"<SOAP-ENV:Header>",
        b'<eb:MessageHeader SOAP-ENV:mustUnderstand="1" eb:version="2.0">',
        b"<eb:From><eb:PartyId>" + sender + b"</eb:PartyId><eb:Role>Sender</eb:Role></eb:From>",
        b"<eb:To><eb:PartyId>FI4819503000000010</eb:PartyId><eb:Role>Receiver</eb:Role></eb:To>",
        b"<eb:CPAId>yoursandmycpa</eb:CPAId>",
        b"<eb:ConversationId></eb:ConversationId>",
        b"<eb:Service>Routing</eb:Service>",
        b"<eb:Action>" + action + b"</eb:Action>",
        b"<eb:MessageData><eb:MessageId>" + message_id + b"</eb:MessageId><eb:Timestamp>"
        b"2026-12-21T08:00:01+02:00</eb:Timestamp></eb:MessageData>",
        b"</eb:MessageHeader>",
        b"</SOAP-ENV:Header>",
        b"<SOAP-ENV:Body>",
        b'<eb:Manifest eb:id="Manifest" eb:version="2.0">',
        b'<eb:Reference eb:id="Finvoice" xlink:href="' + message_id + b'"><eb:Schema '
        b'eb:location="http://www.finvoice.info/finvoice.xsd" eb:version="3.0"/></eb:Reference>',
        b"</eb:Manifest>",
        b"</SOAP-ENV:Body>",
        b"</SOAP-ENV:Envelope>",
    )


def invoice(rng, number, seller, date):
    """An invoice of about 3 KB: parties, details with a comment, and several rows."""
    seller_id = b"%07d-%d" % (1000000 + SELLER_NUMBERS[seller] * 7919 % 9000000, number % 10)
    buyer = rng.pick(BUYERS)
    rows = []
    total = 0
    for _ in range(4 + rng.below(9)):
        quantity = 1 + rng.below(400)
        price = 100 + rng.below(90000)
        total += quantity * price
        rows.append(crlf(
            b"<InvoiceRow>",
            b"<ArticleName>" + rng.pick(ARTICLES).encode("iso-8859-15") + b"</ArticleName>",
            b'<DeliveredQuantity QuantityUnitCode="' + rng.pick(UNITS).encode() + b'">%d'
            b"</DeliveredQuantity>" % quantity,
            b'<UnitPriceAmount AmountCurrencyIdentifier="EUR">%d,%02d</UnitPriceAmount>'
            % (price // 100, price % 100),
            b"<RowVatRatePercent>25,5</RowVatRatePercent>",
            b"</InvoiceRow>",
        ))
    head = crlf(
        b'<?xml version="1.0" encoding="ISO-8859-15"?>',
        b'<?xml-stylesheet type="text/xsl" href="Finvoice.xsl"?>',
        b'<Finvoice Version="3.0">',
        b"<MessageTransmissionDetails>",
        b"<MessageSenderDetails><FromIdentifier>" + seller_id + b"</FromIdentifier>"
        b"</MessageSenderDetails>",
        b"<MessageDetails><MessageIdentifier>%d</MessageIdentifier><MessageTimeStamp>"
        b"2026-12-18T08:00:00+02:00</MessageTimeStamp></MessageDetails>" % number,
        b"</MessageTransmissionDetails>",
        b"<SellerPartyDetails>",
        b"<SellerPartyIdentifier>" + seller_id + b"</SellerPartyIdentifier>",
        b"<SellerOrganisationName>" + seller + b"</SellerOrganisationName>",
        b"<SellerPostalAddressDetails>",
        b"<SellerStreetName>Hamngatan %d</SellerStreetName>" % (1 + number % 60),
        b"<SellerTownName>Helsingfors</SellerTownName>",
        b"<SellerPostCodeIdentifier>00100</SellerPostCodeIdentifier>",
        b"</SellerPostalAddressDetails>",
        b"</SellerPartyDetails>",
        b"<BuyerPartyDetails>",
        b"<BuyerOrganisationName>" + buyer + b"</BuyerOrganisationName>",
        b"</BuyerPartyDetails>",
        b"<InvoiceDetails>",
        b"<InvoiceTypeCode>INV01</InvoiceTypeCode>",
        b"<InvoiceNumber>%d</InvoiceNumber>" % number,
        b"<!-- the date the invoice was issued -->",
        b'<InvoiceDate Format="CCYYMMDD">' + date + b"</InvoiceDate>",
        b'<InvoiceTotalVatIncludedAmount AmountCurrencyIdentifier="EUR">%d,%02d'
        b"</InvoiceTotalVatIncludedAmount>" % (total // 100, total % 100),
        b"</InvoiceDetails>",
    )
    return head + b"".join(rows) + b"</Finvoice>\r\n"


def feedback(rng, number):
    return crlf(
        b'<?xml version="1.0" encoding="ISO-8859-1"?>',
        b'<Finvoiceack Version="1.0">',
        b"<AckHeader>",
        b"<AckTimeStamp>2026-12-21T09:12:00+02:00</AckTimeStamp>",
        b"<OriginalMessageIdentifier>20261220-%04d</OriginalMessageIdentifier>"
        % rng.below(10000),
        b"</AckHeader>",
        b"<AckDetails>",
        b"<AckCode>ERROR</AckCode>",
        b"<AckText>Mottagarens kontonummer saknas i adressregistret.</AckText>",
        b"</AckDetails>",
        b"</Finvoiceack>",
    )


def receiver_info(rng, number):
    buyer = rng.pick(BUYERS)
    return crlf(
        b'<?xml version="1.0" encoding="ISO-8859-15"?>',
        b'<FinvoiceReceiverInfo Version="3.0">',
        b"<MessageDetails>",
        b"<MessageTypeCode>ADD</MessageTypeCode>",
        b'<MessageDate Format="CCYYMMDD">20261221</MessageDate>',
        b"</MessageDetails>",
        b"<BuyerPartyDetails>",
        b"<BuyerOrganisationName>" + buyer + b"</BuyerOrganisationName>",
        b"</BuyerPartyDetails>",
        b"<InvoiceRecipientDetails>",
        b"<InvoiceRecipientAddress>FI48195030%08d</InvoiceRecipientAddress>"
        % (number * 37 % 100000000),
        b"<InvoiceRecipientIntermediatorAddress>NDEAFIHH</InvoiceRecipientIntermediatorAddress>",
        b"</InvoiceRecipientDetails>",
        b"</FinvoiceReceiverInfo>",
    )


def date_of(day):
    """Day 0 to 364 of 2026 as CCYYMMDD."""
    lengths = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
    month = 0
    while day >= lengths[month]:
        day -= lengths[month]
        month += 1
    return b"2026%02d%02d" % (month + 1, day + 1)


def messages(shape):
    """Yields (kind, bytes) without end: each message behind its envelope."""
    rng = Random(SHAPES.index(shape) + 1)
    number = 0
    while True:
        number += 1
        if shape == "mixed" and number % FEEDBACK_EVERY == 0:
            kind, body = "Finvoiceack", feedback(rng, number)
            sender, action = b"003712345671", b"ProcessAck"
        elif shape == "mixed" and number % RECEIVER_INFO_EVERY == 0:
            kind, body = "FinvoiceReceiverInfo", receiver_info(rng, number)
            sender, action = b"003712345671", b"ProcessReceiverInfo"
        else:
            if shape == "shared":
                seller, date = SELLERS[0], b"20261218"
            else:
                seller, date = rng.pick(SELLERS), date_of(rng.below(365))
            kind, body = "Finvoice", invoice(rng, number, seller, date)
            sender, action = b"0037%08d" % (SELLER_NUMBERS[seller] * 104729 % 10**8), \
                b"ProcessInvoice"
        yield kind, envelope(number, sender, action) + body


def write_batch(shape, size, path):
    """Writes messages of the shape until the next would pass size bytes; gives a summary."""
    counts = {"Finvoice": 0, "Finvoiceack": 0, "FinvoiceReceiverInfo": 0}
    digest = hashlib.sha256()
    written = 0
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        pending = []
        pending_size = 0
        for kind, data in messages(shape):
            if written + len(data) > size:
                break
            pending.append(data)
            pending_size += len(data)
            written += len(data)
            counts[kind] += 1
            if pending_size >= 1 << 20:
                block = b"".join(pending)
                out.write(block)
                digest.update(block)
                pending, pending_size = [], 0
        block = b"".join(pending)
        out.write(block)
        digest.update(block)
    os.replace(temporary, path)
    return {"path": path, "bytes": written, "counts": counts, "sha256": digest.hexdigest()}


def batch_name(shape, megabytes):
    return f"{shape}-{megabytes}MB.txt"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--sizes", default="40,160", help="sizes in MB, comma-separated")
    parser.add_argument("--shapes", default=",".join(SHAPES), help="shapes, comma-separated")
    args = parser.parse_args(argv)
    os.makedirs(args.folder, exist_ok=True)
    for shape in args.shapes.split(","):
        if shape not in SHAPES:
            parser.error(f"unknown shape {shape!r}; known: {', '.join(SHAPES)}")
        for megabytes in (int(s) for s in args.sizes.split(",")):
            path = os.path.join(args.folder, batch_name(shape, megabytes))
            info = write_batch(shape, megabytes * MB, path)
            total = sum(info["counts"].values())
            kinds = ", ".join(f"{count} {kind}" for kind, count in info["counts"].items())
            print(f"{path}: {info['bytes']} bytes, {total} messages ({kinds}), "
                  f"sha256 {info['sha256']}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
