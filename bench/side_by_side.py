#!/usr/bin/env python3
"""finvsort side by side with csplit + cp and with the floor program, on generated batches.

    python3 bench/side_by_side.py            # every batch: mixed, invoices, shared; 40 and 160 MB
    python3 bench/side_by_side.py --quick    # smoke check: the 40 MB batches, one run each

It builds finvsort and bench/floor_split (Release, in build-bench/), generates the batches once
(bench/make_batches.py, kept in the scratch folder while the generator is unchanged), then runs
the programs interleaved, each run on a fresh copy of the batch in a fresh working folder that
has been flushed to disk first:

  finvsort         with a Param.txt of ShowInfo = NO and FinvoiceFolder = Fakturor (so that the
                   run log is kept, as in daily use), the console going to a file;
  finvsort, history  the same with HistoryFile = historik.db: every run, source and message
                   recorded in SQLite (a new history each run);
  finvsort, guard  the same with SkipResentMessages = YES as well;
  csplit + cp      csplit at every XML declaration, then cp of the batch into an archive folder;
  floor            bench/floor_split: the unavoidable I/O of safe delivery (unnamed files, one
                   flush per 512 messages, then the names, the flushed archive copy, the removal),
                   done by one thread;
  floor, no flush  the same without any flush;
  floor, pipeline  bench/floor_split --pipeline: the same I/O and the same guarantee in three
                   threads, one writing a group while the one before is flushed and the one
                   before that is named.

The floors name by the descriptor (linkat AT_EMPTY_PATH) where the process may, as when run as
root, and through /proc/self/fd otherwise; floor_split's one line of output tells which.

Before measuring, it checks on each batch that the pipeline floor leaves the same files as the
one-thread floor: the same names with the same bytes in the output and archive folders, and the
source gone (--no-tree-check leaves this out).

It prints, per batch and program, the median wall time with its range, the ratios of the medians
against the floor, against the pipeline floor and against csplit + cp, the median user and system
CPU, the peak resident
memory, and the system calls per message (counted in one extra run under `strace -c -f`, when
strace is installed). Then the ratio of 160 MB to 40 MB per program, and the calls per message by
kind for the largest batch. The tables are Markdown, also written to <scratch>/table.md.

The scratch folder (default scratch/side-by-side in the repository) must lie on the file system
to be measured: on tmpfs a flush costs nothing.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import textwrap
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
import make_batches  # noqa: E402

PARAMETERS = b"ShowInfo = NO\r\nFinvoiceFolder = Fakturor\r\n"
# The delivery history in the working folder (new for each run), and with it the resend guard.
HISTORY_PARAMETERS = PARAMETERS + b"HistoryFile = historik.db\r\n"
GUARD_PARAMETERS = HISTORY_PARAMETERS + b"SkipResentMessages = YES\r\n"
# The guard's line in place of a "Skrivs" line.
RESENT_NOTICE = b"Meddelandet har levererats tidigare och skrivs inte: "
SOURCE_FOLDER = "Inkommet material"
OUTPUT_FOLDERS = ("Fakturor", "Returinformation om fel", "Mottagningsmeddelanden")
FLOOR = "floor"
PIPELINE_FLOOR = "floor, pipeline"
TIME = "/usr/bin/time"  # GNU time (Debian package time)
PEER = "csplit + cp"


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_checked(argv, **kwargs):
    subprocess.run(argv, check=True, **kwargs)


def build(build_dir):
    log(f"building finvsort and floor_split (Release) in {build_dir}")
    run_checked(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF"], stdout=subprocess.DEVNULL)
    run_checked(["cmake", "--build", build_dir, "--target", "finvsort", "floor_split",
                 "-j", str(min(8, os.cpu_count() or 1))], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "finvsort"), os.path.join(build_dir, "bench", "floor_split")


def generator_digest():
    with open(os.path.join(BENCH, "make_batches.py"), "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def prepare_batches(folder, shapes, sizes):
    """Generates the batches that are missing or were made by another version of the generator."""
    os.makedirs(folder, exist_ok=True)
    manifest_path = os.path.join(folder, "manifest.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    if manifest.get("generator") != generator_digest():
        manifest = {"generator": generator_digest(), "batches": {}}
    batches = []
    for size in sizes:
        for shape in shapes:
            name = make_batches.batch_name(shape, size)
            path = os.path.join(folder, name)
            info = manifest["batches"].get(name)
            if info is None or not os.path.exists(path) or os.path.getsize(path) != info["bytes"]:
                log(f"generating {name}")
                info = make_batches.write_batch(shape, size * make_batches.MB, path)
                info["path"] = path
                manifest["batches"][name] = info
                with open(manifest_path, "w") as f:
                    json.dump(manifest, f, indent=1)
            batches.append({"name": f"{shape} {size} MB", "shape": shape, "size": size,
                            "path": path, "messages": sum(info["counts"].values()),
                            "bytes": info["bytes"]})
    return batches


def count_files(folder, suffix=".xml"):
    if not os.path.isdir(folder):
        return 0
    with os.scandir(folder) as entries:
        return sum(1 for e in entries if e.is_file() and e.name.endswith(suffix))


class Program:
    """One contender: lays out its working folder, gives its commands, counts its messages."""

    def __init__(self, label):
        self.label = label

    def prepare(self, work, batch):
        raise NotImplementedError

    def commands(self, work, batch):
        raise NotImplementedError

    def delivered(self, work):
        """Message files written, or None where the program does not frame messages."""
        return None


class Finvsort(Program):
    def __init__(self, label, binary, parameters=PARAMETERS):
        super().__init__(label)
        self.binary = binary
        self.parameters = parameters

    def prepare(self, work, batch):
        os.makedirs(os.path.join(work, SOURCE_FOLDER))
        shutil.copyfile(batch["path"], os.path.join(work, SOURCE_FOLDER, "batch.txt"))
        with open(os.path.join(work, "Param.txt"), "wb") as f:
            f.write(self.parameters)

    def commands(self, work, batch):
        return [([self.binary, "Param.txt"], work, os.path.join(work, "console.txt"))]

    def delivered(self, work):
        """The message files, and with the resend guard the messages it found delivered before
        (a generated batch repeats some messages byte for byte): each message is one or other."""
        files = sum(count_files(os.path.join(work, folder)) for folder in OUTPUT_FOLDERS)
        with open(os.path.join(work, "console.txt"), "rb") as console:
            return files + console.read().count(RESENT_NOTICE)


def prepare_plain(work, batch):
    """The layout of the programs other than finvsort: in/batch.txt, out/ and arkiv/."""
    for folder in ("in", "out", "arkiv"):
        os.makedirs(os.path.join(work, folder))
    shutil.copyfile(batch["path"], os.path.join(work, "in", "batch.txt"))


class CsplitCp(Program):
    def prepare(self, work, batch):
        prepare_plain(work, batch)

    def commands(self, work, batch):
        source = os.path.join(work, "in", "batch.txt")
        out = os.path.join(work, "console.txt")
        return [(["csplit", "--quiet", "--elide-empty-files", "--prefix=" +
                  os.path.join(work, "out", "m"), "--suffix-format=%06d.xml", source,
                  "/<?xml/", "{*}"], work, out),
                (["cp", source, os.path.join(work, "arkiv", "batch.txt")], work, out)]


class Floor(Program):
    def __init__(self, label, binary, options):
        super().__init__(label)
        self.binary = binary
        self.options = options

    def prepare(self, work, batch):
        prepare_plain(work, batch)

    def commands(self, work, batch):
        return [([self.binary, *self.options, os.path.join(work, "in", "batch.txt"),
                  os.path.join(work, "out"), os.path.join(work, "arkiv")], work,
                 os.path.join(work, "console.txt"))]

    def delivered(self, work):
        return count_files(os.path.join(work, "out"))


def tree_digest(folder):
    """Every file under folder by its relative path, with the SHA-256 of its bytes."""
    digest = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                digest[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return digest


def check_trees(reference, other, batches, work):
    """Runs both floors on each batch; fails unless they leave the same names and bytes."""
    for batch in batches:
        trees = []
        for program in (reference, other):
            measure_once(program, batch, work)
            # The folders of the delivery only: the console and the usage files differ by design.
            trees.append({os.path.join(folder, name): digest for folder in ("in", "out", "arkiv")
                          for name, digest in tree_digest(os.path.join(work, folder)).items()})
        if trees[0] != trees[1]:
            differ = sorted(name for name in trees[0].keys() | trees[1].keys()
                            if trees[0].get(name) != trees[1].get(name))
            raise RuntimeError(f"{other.label} and {reference.label} leave different files in "
                               f"{batch['name']}: {len(differ)} differ, first {differ[:5]}")
        log(f"{batch['name']}: {other.label} and {reference.label} leave the same "
            f"{len(trees[0])} files")


def run_commands(commands, wrap=None):
    """Runs the commands one after the other; gives wall, user and system seconds, peak KiB.

    GNU time reports the CPU and the peak of each command: a child forked from this Python
    process would count Python's own resident size as its peak."""
    wall_start = time.perf_counter()
    user = system = 0.0
    peak = 0
    for argv, cwd, output in commands:
        if wrap is not None:
            argv = wrap(argv)
        usage = output + ".usage"
        with open(output, "ab") as out, open(output + ".stderr", "ab") as err:
            status = subprocess.call([TIME, "-f", "%U %S %M", "-o", usage, "--", *argv],
                                     cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        if status != 0:
            with open(output + ".stderr", "rb") as err:
                detail = err.read().decode(errors="replace").strip()
            raise RuntimeError(f"{argv[0]} ended with {status}: {detail}")
        with open(usage) as f:
            fields = f.read().split()[-3:]
        user += float(fields[0])
        system += float(fields[1])
        peak = max(peak, int(fields[2]))
    return time.perf_counter() - wall_start, user, system, peak


def fresh_folder(work):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)


def measure_once(program, batch, work, wrap=None):
    fresh_folder(work)
    program.prepare(work, batch)
    os.sync()  # the copy and the last run's removals must not be flushed by this run
    result = run_commands(program.commands(work, batch), wrap)
    delivered = program.delivered(work)
    if delivered is not None and delivered != batch["messages"]:
        raise RuntimeError(f"{program.label} wrote {delivered} message files of "
                           f"{batch['messages']} in {batch['name']}")
    return result


def count_calls(program, batch, work):
    """Runs the program once under strace -c -f; gives the calls in all and by name."""
    counts = {}
    summaries = []

    def wrap(argv):
        summary = os.path.join(work, f"strace-{len(summaries)}.txt")
        summaries.append(summary)
        return ["strace", "-c", "-f", "-o", summary, "--", *argv]

    measure_once(program, batch, work, wrap)
    for summary in summaries:
        with open(summary) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == "total":
                    continue
                counts[fields[-1]] = counts.get(fields[-1], 0) + int(fields[3])
    return sum(counts.values()), counts


def describe_machine(scratch):
    def output(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True).stdout.strip()
        except OSError:
            return "?"

    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((line.split(":", 1)[1].strip() for line in f
                        if line.startswith("model name")), "?")
    except OSError:
        pass
    commit = output(["git", "-C", REPO, "describe", "--always", "--dirty"])
    load = os.getloadavg()[0]
    return (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}, "
            f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}, scratch on "
            f"{output(['findmnt', '-n', '-o', 'FSTYPE', '-T', scratch])}, load average {load:.1f} "
            "at the start")


def ratio(value, reference):
    return f"{value / reference:.2f}" if reference else "–"


def tables(batches, programs, results, calls, runs, machine, trees_checked):
    checked = (f" The files left by {PIPELINE_FLOOR} were the same as those of {FLOOR} (names "
               "and bytes) on every batch." if trees_checked else "")
    lines = [*textwrap.wrap(f"Measured {machine}; median of {runs} interleaved "
                            f"run{'s' if runs > 1 else ''}.{checked}", 100),
             "",
             "| batch | messages | program | wall s (range) | × floor | × floor, pipeline "
             "| × csplit + cp | user s | system s | peak MiB | calls / message |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for batch in batches:
        key = batch["name"]
        medians = {p.label: statistics.median(r[0] for r in results[key][p.label])
                   for p in programs}
        for program in programs:
            samples = results[key][program.label]
            walls = [s[0] for s in samples]
            wall = medians[program.label]
            call_count = calls.get((key, program.label))
            per_message = f"{call_count[0] / batch['messages']:.1f}" if call_count else "–"
            lines.append(
                f"| {key} | {batch['messages']:,} | {program.label} | {wall:.2f} "
                f"({min(walls):.2f}–{max(walls):.2f}) | {ratio(wall, medians.get(FLOOR))} | "
                f"{ratio(wall, medians.get(PIPELINE_FLOOR))} | {ratio(wall, medians.get(PEER))} | "
                f"{statistics.median(s[1] for s in samples):.2f} | "
                f"{statistics.median(s[2] for s in samples):.2f} | "
                f"{max(s[3] for s in samples) / 1024:.1f} | {per_message} |")
    sizes = sorted({b["size"] for b in batches})
    if len(sizes) > 1:
        small, large = sizes[0], sizes[-1]
        lines += ["", f"Wall time of {large} MB against {small} MB (linear: "
                  f"{large / small:.1f}):", "",
                  "| program | " + " | ".join(make_batches.SHAPES) + " |",
                  "|---|" + "---|" * len(make_batches.SHAPES)]
        by_name = {(b["shape"], b["size"]): b["name"] for b in batches}
        for program in programs:
            cells = []
            for shape in make_batches.SHAPES:
                if (shape, small) in by_name and (shape, large) in by_name:
                    walls = [statistics.median(r[0] for r in
                                               results[by_name[(shape, size)]][program.label])
                             for size in (small, large)]
                    cells.append(ratio(walls[1], walls[0]))
                else:
                    cells.append("–")
            lines.append(f"| {program.label} | " + " | ".join(cells) + " |")
    if calls:
        largest = max(batches, key=lambda b: (b["size"], b["shape"] == "mixed"))
        lines += ["", f"System calls per message by kind, {largest['name']}:", ""]
        for program in programs:
            call_count = calls.get((largest["name"], program.label))
            if call_count:
                top = sorted(call_count[1].items(), key=lambda item: -item[1])[:8]
                lines.append(f"- {program.label}: " + ", ".join(
                    f"{name} {count / largest['messages']:.2f}" for name, count in top))
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="smoke check: the 40 MB batches, one run each")
    parser.add_argument("--runs", type=int, help="runs of each program per batch (default 3)")
    parser.add_argument("--sizes", help="batch sizes in MB, comma-separated (default 40,160)")
    parser.add_argument("--shapes", default=",".join(make_batches.SHAPES),
                        help="batch shapes, comma-separated (default all)")
    parser.add_argument("--scratch", default=os.path.join(REPO, "scratch", "side-by-side"),
                        help="folder for the batches and the runs, on the disk to measure")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--finvsort", help="measure this finvsort instead of building one")
    parser.add_argument("--extra", action="append", default=[], metavar="LABEL=PATH",
                        help="another finvsort binary to run beside the first, e.g. an older one")
    parser.add_argument("--no-strace", action="store_true", help="do not count system calls")
    parser.add_argument("--no-tree-check", action="store_true",
                        help="do not check that both floors leave the same files")
    args = parser.parse_args(argv)

    runs = args.runs or (1 if args.quick else 3)
    sizes = [int(s) for s in (args.sizes or ("40" if args.quick else "40,160")).split(",")]
    shapes = args.shapes.split(",")
    for shape in shapes:
        if shape not in make_batches.SHAPES:
            parser.error(f"unknown shape {shape!r}")
    for tool in ("csplit", "cp", TIME):
        if shutil.which(tool) is None:
            parser.error(f"{tool} is not installed (apt-get install coreutils time)")
    use_strace = not args.no_strace and shutil.which("strace") is not None
    if not args.no_strace and not use_strace:
        log("strace is not installed: no system call counts (apt-get install strace)")

    # The programs run in their working folders, so a relative build folder is made absolute.
    finvsort, floor = build(os.path.abspath(args.build_dir))
    if args.finvsort:
        finvsort = os.path.abspath(args.finvsort)
    programs = [Finvsort("finvsort", finvsort),
                Finvsort("finvsort, history", finvsort, HISTORY_PARAMETERS),
                Finvsort("finvsort, guard", finvsort, GUARD_PARAMETERS)]
    for extra in args.extra:
        label, _, path = extra.partition("=")
        if not path:
            parser.error(f"--extra wants LABEL=PATH, not {extra!r}")
        programs.append(Finvsort(label, os.path.abspath(path)))
    one_thread_floor = Floor(FLOOR, floor, [])
    pipeline_floor = Floor(PIPELINE_FLOOR, floor, ["--pipeline"])
    programs += [CsplitCp(PEER), one_thread_floor,
                 Floor("floor, no flush", floor, ["--no-flush"]), pipeline_floor]

    scratch = os.path.abspath(args.scratch)
    batches = prepare_batches(os.path.join(scratch, "batches"), shapes, sizes)
    work = os.path.join(scratch, "work")
    machine = describe_machine(scratch)

    if not args.no_tree_check:
        check_trees(one_thread_floor, pipeline_floor, batches, work)

    results = {b["name"]: {p.label: [] for p in programs} for b in batches}
    calls = {}
    for batch in batches:
        for run in range(runs):
            for program in programs:
                sample = measure_once(program, batch, work)
                results[batch["name"]][program.label].append(sample)
                log(f"{batch['name']}, run {run + 1}, {program.label}: {sample[0]:.2f} s")
        if use_strace:
            for program in programs:
                calls[(batch["name"], program.label)] = count_calls(program, batch, work)
                log(f"{batch['name']}, {program.label}: "
                    f"{calls[(batch['name'], program.label)][0]} system calls")
    shutil.rmtree(work, ignore_errors=True)

    table = tables(batches, programs, results, calls, runs, machine, not args.no_tree_check)
    with open(os.path.join(scratch, "table.md"), "w") as f:
        f.write(table + "\n")
    print(table)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
