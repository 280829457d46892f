#!/usr/bin/env python3
"""Holds src/ to the map of docs/ARCHITECTURE.md.

Reads the layer table there and every #include line of src/, and fails on:
- a quoted include of a folder that the including file's folder may not include (its row in the
  table), or of a file that does not exist under src/;
- a header in angle brackets that is not the C++ standard library's outside platform/, save
  SQLite's in the store's own files (history/store_*) and libxlsxwriter's in the workbook export
  (history/export_workbook.cc);
- a folder of src/ without a row in the table, or a row whose folders stand below it;
- a file of src/ over 400 lines.

Usage: check_includes.py REPOSITORY_ROOT
"""

import pathlib
import re
import sys

MAX_LINES = 400

# Files that are being cut along their jobs right now; every other file keeps to the bound.
LONG_FILES_BEING_SPLIT: set[str] = set()

# The headers of the C++20 standard library, the C library's among them in their <c...> form.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution filesystem format forward_list fstream functional future initializer_list
iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span sstream stack stdexcept stop_token streambuf
string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
""".split())

# Headers outside the standard library that a file outside platform/ may include: the header and
# the start of the paths (below src/) of the files that may.
LIBRARY_HEADERS = {
    "sqlite3.h": "history/store_",
    "xlsxwriter.h": "history/export_workbook.",
}

# Files that the build makes and a file of src/ includes by its bare name: each with the start of
# the paths (below src/) of the files that may.
GENERATED_INCLUDES = {
    "usage_lines.inc": "run/command_words.",  # the usage text, made from man/usage.txt
}

PLATFORM = "platform"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ROW = re.compile(r"^\|\s*`([a-z_]+)/`\s*\|(.*)\|(.*)\|\s*$")
FOLDER_NAME = re.compile(r"`([a-z_]+)/`")


def read_layers(architecture):
    """The folders in table order, each with the set of folders it may include."""
    text = architecture.read_text(encoding="utf-8")
    section = text.split("## Layers", 1)[1].split("\n## ", 1)[0]
    layers = []
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            layers.append((match.group(1), set(FOLDER_NAME.findall(match.group(3)))))
    return layers


def check_table(layers, source_root):
    faults = []
    above = set()
    for folder, allowed in layers:
        for name in sorted(allowed - above):
            faults.append(f"layer table: {folder}/ may include {name}/, which is not above it")
        above.add(folder)
    listed = {folder for folder, _ in layers}
    present = {p.name for p in source_root.iterdir() if p.is_dir()}
    for folder in sorted(present - listed):
        faults.append(f"layer table: src/{folder}/ has no row")
    for folder in sorted(listed - present):
        faults.append(f"layer table: row {folder}/ names no folder of src/")
    return faults


def check_file(path, source_root, allowed_by_folder):
    relative = path.relative_to(source_root).as_posix()
    parts = relative.split("/")
    folder = parts[0] if len(parts) > 1 else None  # None: main.cc, at the top
    faults = []
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    if len(lines) > MAX_LINES and relative not in LONG_FILES_BEING_SPLIT:
        faults.append(f"{relative}: {len(lines)} lines, more than {MAX_LINES}")
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        where = f"{relative}:{number}"
        bracket, header = match.groups()
        if bracket == "<":
            if header in STANDARD_HEADERS or folder == PLATFORM:
                continue
            place = LIBRARY_HEADERS.get(header)
            if place is None or not relative.startswith(place):
                faults.append(f"{where}: <{header}> outside platform/")
            continue
        place = GENERATED_INCLUDES.get(header)
        if place is not None and relative.startswith(place):
            continue
        if not (source_root / header).is_file():
            faults.append(f'{where}: "{header}" is not a file of src/ (includes name it from src/)')
            continue
        target = header.split("/")[0]
        if folder is None:
            if target != "run":
                faults.append(f'{where}: main.cc includes "{header}"; it calls run/ alone')
            continue
        if target == folder:
            continue
        allowed = allowed_by_folder.get(folder, set())
        if target not in allowed:
            faults.append(f'{where}: {folder}/ may not include "{header}"')
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = pathlib.Path(sys.argv[1])
    source_root = root / "src"
    layers = read_layers(root / "docs" / "ARCHITECTURE.md")
    if not layers:
        print("docs/ARCHITECTURE.md: no layer table found under '## Layers'")
        return 1
    faults = check_table(layers, source_root)
    allowed_by_folder = dict(layers)
    files = sorted(p for p in source_root.rglob("*") if p.suffix in (".cc", ".h"))
    for path in files:
        faults.extend(check_file(path, source_root, allowed_by_folder))
    for fault in faults:
        print(fault)
    print(f"{len(files)} files of src/ against {len(layers)} layers: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
