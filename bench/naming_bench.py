#!/usr/bin/env python3
"""The cost of naming: one batch of invoices from many sellers on one date, named two ways.

    python3 bench/naming_bench.py FINVSORT [FINVSORT ...] [--invoices 40000] [--sellers 200]
                                  [--runs 3] [--scratch FOLDER]

The batch (invoices as bench/make_batches.py makes them, each from one of the sellers picked at
random, all on one date) is split by each program twice: with the default template, seller and
date, so that the sellers' names interleave and each is numbered up to about invoices / sellers;
and with seller and invoice number, so that every name is distinct. The same bytes both times: only
the names differ. Each run gets a fresh working folder, flushed to disk first.

It prints the median wall time per program and naming, and checks that every program wrote every
invoice and gave the same names as the first program.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import make_batches  # noqa: E402

DATE = b"20261218"
SOURCE_FOLDER = "Inkommet material"
INVOICE_FOLDER = "Fakturor"
NAMINGS = (
    ("interleaved sellers, one date",
     b"SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceDate"),
    ("distinct names",
     b"SellerPartyDetails/SellerOrganisationName + InvoiceDetails/InvoiceNumber"),
)


def sanitised(name):
    """The name part the tool makes of a seller name: every byte but A-Z, a-z, 0-9 and - is _."""
    return bytes(c if chr(c).isascii() and (chr(c).isalnum() or c == 0x2D) else 0x5F for c in name)


def distinct_sellers(count):
    """The first count sellers of make_batches whose name parts differ."""
    chosen, parts = [], set()
    for seller in make_batches.SELLERS:
        if sanitised(seller) not in parts:
            parts.add(sanitised(seller))
            chosen.append(seller)
            if len(chosen) == count:
                return chosen
    raise SystemExit(f"make_batches has only {len(chosen)} sellers with distinct name parts")


def write_batch(path, invoices, sellers):
    rng = make_batches.Random(11)
    with open(path, "wb") as out:
        for number in range(1, invoices + 1):
            seller = rng.pick(sellers)
            sender = b"0037%08d" % (make_batches.SELLER_NUMBERS[seller] * 104729 % 10**8)
            out.write(make_batches.envelope(number, sender, b"ProcessInvoice"))
            out.write(make_batches.invoice(rng, number, seller, DATE))


def run_once(binary, batch, template, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(os.path.join(work, SOURCE_FOLDER))
    shutil.copyfile(batch, os.path.join(work, SOURCE_FOLDER, "batch.txt"))
    with open(os.path.join(work, "Param.txt"), "wb") as f:
        f.write(b"ShowInfo = NO\r\nFinvoiceFolder = " + INVOICE_FOLDER.encode() +
                b"\r\nFinvoiceFileName = " + template + b"\r\n")
    os.sync()
    start = time.perf_counter()
    with open(os.path.join(work, "console.txt"), "wb") as console:
        status = subprocess.call([binary, "Param.txt"], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=console, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{binary} ended with {status} in {work}")
    folder = os.path.join(work, INVOICE_FOLDER)
    names = sorted(e.name for e in os.scandir(folder) if e.is_file() and e.name.endswith(".xml"))
    return wall, names


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+", help="finvsort binaries to compare")
    parser.add_argument("--invoices", type=int, default=40000)
    parser.add_argument("--sellers", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default=os.path.join(os.path.dirname(BENCH), "scratch",
                                                          "naming"))
    args = parser.parse_args(argv)
    os.makedirs(args.scratch, exist_ok=True)
    batch = os.path.join(args.scratch, f"sellers{args.sellers}-{args.invoices}.txt")
    write_batch(batch, args.invoices, distinct_sellers(args.sellers))
    print(f"{args.invoices} invoices from {args.sellers} sellers on one date, "
          f"{os.path.getsize(batch) / 1e6:.1f} MB; median of {args.runs} runs", flush=True)
    print("| naming | program | wall s (range) | message files |")
    print("|---|---|---|---|")
    for label, template in NAMINGS:
        reference = None
        for binary in args.programs:
            walls = []
            for run in range(args.runs):
                wall, names = run_once(binary, batch, template, os.path.join(args.scratch, "work"))
                walls.append(wall)
                if len(names) != args.invoices:
                    raise SystemExit(f"{binary} wrote {len(names)} of {args.invoices} invoices")
                if reference is None:
                    reference = names
                elif names != reference:
                    raise SystemExit(f"{binary} named the invoices otherwise than "
                                     f"{args.programs[0]}")
            print(f"| {label} | {binary} | {statistics.median(walls):.2f} "
                  f"({min(walls):.2f}–{max(walls):.2f}) | {len(reference)}, same names |",
                  flush=True)
    shutil.rmtree(os.path.join(args.scratch, "work"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
