#!/usr/bin/env bash
# Builds finvsort and runs it on a scratch copy of the bundled example batch, then shows what the
# run produced: the console, the run log and the resulting folders and files.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
scratch="$repo/scratch"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target finvsort -j"$(nproc)" >/dev/null

rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$repo/examples/batch/." "$scratch/"
cp "$repo/examples/Param.txt" "$scratch/Param.txt"

cd "$scratch"
echo "== console (code page 850 shown as UTF-8) =="
status=0
"$build/finvsort" </dev/null | iconv -f CP850 -t UTF-8 || status=$?
echo "== exit status: $status =="
echo "== Fakturor/Log.txt (ISO-8859-1 shown as UTF-8) =="
iconv -f ISO-8859-1 -t UTF-8 Fakturor/Log.txt
echo "== files in $scratch =="
find . -type f | LC_ALL=C sort
