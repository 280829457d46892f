#!/usr/bin/env bash
# Builds the three release packages with packaging/build-packages.sh and checks each as a user
# gets it: lintian finds no error or warning in the .deb (but those the README explains), which
# names each dependency once, libsqlite3-0 among them, and, unpacked into a scratch root, answers
# --version and runs the example batch; the .tar.gz unpacks into finvsort-<version>/ with the same
# program and documents and a README.Linux of what it needs; the .zip holds a stripped
# finvsort.exe with its version resource, CR LF documents and command files and the example
# batch, importing no DLL that Windows lacks (SQLite is linked in), runs the example batch under
# wine through its own run-example.cmd, giving the same files as the Linux run, and its
# finvsort-task.cmd keeps each run's console in the file of the day.
# Needs: the packages of packaging/build-packages.sh, plus wine64, mandoc, groff, lintian and python3.
# Usage: bash .ci/packages.sh [output folder]   (default: build-packages/ in the repository)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${repo}/build-packages}"
bash "${repo}/packaging/build-packages.sh" "${out}"
out="$(cd "${out}" && pwd)"

version="$(sed -n 's/^project(finvsort VERSION \([0-9][0-9.]*\).*/\1/p' "${repo}/CMakeLists.txt")"
[[ -n "${version}" ]] || { echo "packages.sh: no project version in CMakeLists.txt" >&2; exit 1; }
deb="${out}/finvsort_${version}_amd64.deb"
tgz="${out}/finvsort-${version}-Linux.tar.gz"
zip="${out}/finvsort-${version}-win64.zip"
for package in "${deb}" "${tgz}" "${zip}"; do
  [[ -f "${package}" ]] || { echo "packages.sh: ${package} was not built" >&2; exit 1; }
done
fail() {
  echo "packages.sh: $*" >&2
  exit 1
}

# A fresh copy of the example batch with a given parameter file, in a folder made empty first.
example_copy() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -R "${repo}/examples/batch/." "$1/"
  cp "$2" "$1/Param.txt"
}

echo "== .deb: unpacked into a scratch root =="
root="${out}/check-deb/root"
rm -rf "${out}/check-deb"
mkdir -p "${root}"
dpkg-deb -x "${deb}" "${root}"
for file in usr/bin/finvsort usr/share/man/man1/finvsort.1.gz usr/share/doc/finvsort/README.md \
  usr/share/doc/finvsort/CHANGELOG.md usr/share/doc/finvsort/LICENSE \
  usr/share/doc/finvsort/copyright usr/share/doc/finvsort/changelog.gz \
  usr/share/doc/finvsort/Param.txt usr/share/doc/finvsort/scheduled/finvsort.timer \
  usr/share/doc/finvsort/scheduled/finvsort-alert@.service \
  usr/share/doc/finvsort/scheduled/Param-systemd.txt; do
  [[ -f "${root}/${file}" ]] || fail "the .deb lacks ${file}"
done
depends="$(dpkg-deb -f "${deb}" Depends)"
[[ ",${depends// /}," == *",libsqlite3-0"[,\(]* ]] || fail "the .deb does not depend on libsqlite3-0: ${depends}"
# Each package once: "libsqlite3-0, ..., libsqlite3-0 (>= 3.20.0)" is a fault of its own.
names="$(tr ',' '\n' <<<"${depends}" | sed 's/^ *//; s/[ (].*//' | sort)"
[[ -z "$(uniq -d <<<"${names}")" ]] || fail "the .deb names a dependency twice: ${depends}"
echo "Depends: ${depends}"
echo "== .deb: lintian =="
# Debian's own rules. Only what the README's Packages section explains may be left: none of its
# errors or warnings is (the notes of level I, such as the licence file beside copyright, are).
command -v lintian >/dev/null || fail "lintian is missing (apt-get install -y lintian)"
lintian_out="$(lintian --info --display-level '>=warning' "${deb}" 2>&1 | grep -v '^running with root' || true)"
allowed_tags=()
found="$(grep -E '^[EW]: ' <<<"${lintian_out}" || true)"
for tag in "${allowed_tags[@]}"; do
  found="$(grep -v " ${tag}" <<<"${found}" || true)"
done
[[ -z "${found}" ]] || { echo "${lintian_out}" >&2; fail "lintian reports errors or warnings on the .deb"; }
echo "lintian: no error or warning"
answer="$("${root}/usr/bin/finvsort" --version)"
[[ "${answer}" == "finvsort ${version}" ]] || fail "the .deb's finvsort --version says '${answer}'"
echo "${answer}"
mandoc -Tlint -W all "${root}/usr/share/man/man1/finvsort.1.gz" || fail "mandoc finds faults in the man page"
lint="$(zcat "${root}/usr/share/man/man1/finvsort.1.gz" | groff -man -ww -z 2>&1)"
[[ -z "${lint}" ]] || fail "groff warns about the man page: ${lint}"
linux_run="${out}/check-deb/run"
example_copy "${linux_run}" "${root}/usr/share/doc/finvsort/Param.txt"
(cd "${linux_run}" && "${root}/usr/bin/finvsort" </dev/null >console.txt) ||
  fail "the .deb's finvsort ended with $? on the example batch"

echo "== .tar.gz: a prefix with the same program and documents =="
tar_root="${out}/check-tgz"
rm -rf "${tar_root}"
mkdir -p "${tar_root}"
tar -xzf "${tgz}" -C "${tar_root}"
tops="$(ls -A "${tar_root}")"
[[ "${tops}" == "finvsort-${version}" ]] || fail "the .tar.gz unpacks into '${tops}', not finvsort-${version}/"
tar_top="${tar_root}/finvsort-${version}"
cmp "${tar_top}/bin/finvsort" "${root}/usr/bin/finvsort" || fail "the .tar.gz holds another program"
diff -r "${tar_top}/share" "${root}/usr/share" || fail "the .tar.gz holds other documents"
for needed in "glibc 2.34" "OpenSSL 3" "SQLite"; do
  grep -q "${needed}" "${tar_top}/README.Linux" || fail "README.Linux of the .tar.gz does not name ${needed}"
done
[[ "$(ls -A "${tar_top}" | sort | tr '\n' ' ')" == "README.Linux bin share " ]] ||
  fail "the .tar.gz's prefix holds more than bin/, share/ and README.Linux"

echo "== .zip: contents =="
zip_root="${out}/check-zip"
rm -rf "${zip_root}"
mkdir -p "${zip_root}"
python3 -m zipfile -e "${zip}" "${zip_root}"
zip_top="${zip_root}/finvsort-${version}-win64"
python3 - "${zip_top}" "${version}" <<'PY'
import os, re, struct, subprocess, sys
top, version = sys.argv[1], sys.argv[2]
expected = {"finvsort.exe", "README.txt", "LICENSE.txt", "CHANGELOG.txt", "Param.txt",
            "finvsort-task.xml", "finvsort-task.cmd", "run-example.cmd", "batch"}
found = set(os.listdir(top))
if found != expected:
    sys.exit(f"the .zip holds {sorted(found)}, not {sorted(expected)}")
for name in sorted(expected - {"finvsort.exe", "batch"}):
    data = open(os.path.join(top, name), "rb").read()
    if data.count(b"\n") != data.count(b"\r\n") or b"\r\n" not in data:
        sys.exit(f"{name} in the .zip does not end its lines with CR LF")
exe = open(os.path.join(top, "finvsort.exe"), "rb").read()
# The fixed part of the version resource: its signature, then file and product version.
at = exe.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("finvsort.exe has no version resource")
major, minor, patch = (int(part) for part in version.split("."))
numbers = struct.unpack("<IIIIII", exe[at:at + 24])[2:]
if numbers != ((major << 16) | minor, patch << 16) * 2:
    sys.exit(f"the version resource says {numbers}, not {version}")
for key in ("FileVersion", "ProductVersion"):
    # The key in UTF-16, its terminator and padding to four bytes, then the value.
    value = re.escape(key.encode("utf-16-le")) + rb"(?:\0\0)+" + re.escape(version.encode("utf-16-le"))
    if not re.search(value, exe):
        sys.exit(f"the version resource has no {key} {version}")
sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", os.path.join(top, "finvsort.exe")],
                          capture_output=True, text=True, check=True).stdout
if ".debug" in sections:
    sys.exit("finvsort.exe in the .zip is not stripped")
# One file to copy: SQLite and the MinGW runtime are linked in, and only DLLs of Windows itself
# are imported.
imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(top, "finvsort.exe")],
                         capture_output=True, text=True, check=True).stdout
dlls = sorted(set(re.findall(r"DLL Name: (\S+)", imports)), key=str.lower)
windows_dlls = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "shell32.dll",
                "ole32.dll", "bcrypt.dll", "ntdll.dll"}
foreign = [dll for dll in dlls if dll.lower() not in windows_dlls]
if foreign:
    sys.exit(f"finvsort.exe imports {foreign}: they are not in Windows and not in the .zip")
print(f"finvsort.exe {len(exe)} bytes, stripped, version resource {version}, imports {dlls}")
PY

echo "== .zip: finvsort.exe under wine on the example batch =="
# wine as .ci/windows.sh finds it, in a private prefix inside the output folder.
wine="$(command -v wine || true)"
wineserver="$(command -v wineserver || true)"
[[ -n "${wine}" ]] || wine=/usr/lib/wine/wine64
[[ -n "${wineserver}" ]] || wineserver=/usr/lib/wine/wineserver
[[ -x "${wine}" && -x "${wineserver}" ]] || fail "wine is missing (apt-get install -y wine64)"
export WINEPREFIX="${out}/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "${WINEPREFIX}/system.reg" ]]; then
  "${wine}" wineboot -i >"${out}/wineboot.log" 2>&1 || { cat "${out}/wineboot.log" >&2; exit 1; }
  "${wineserver}" -w
fi
"${wineserver}" -p >/dev/null 2>&1 </dev/null || true
trap '"${wineserver}" -k >/dev/null 2>&1 || true' EXIT

# The zip's own run-example.cmd in the unpacked folder, beside its finvsort.exe, batch and
# Param.txt; it runs in scratch\ there.
windows_check="${out}/check-wine"
rm -rf "${windows_check}"
mkdir -p "${windows_check}"
cp -R "${zip_top}" "${windows_check}/program"
status=0
# Output to a file, not a pipe: wine's services would hold a pipe open after the program ends.
(cd "${windows_check}" &&
  "${wine}" cmd /c 'program\run-example.cmd' </dev/null >console.txt 2>&1) ||
  status=$?
if ((status != 0)); then
  cat "${windows_check}/console.txt" >&2
  fail "run-example.cmd with the zip's finvsort.exe ended with ${status}"
fi
version_answer="$(cd "${windows_check}" && "${wine}" 'program\finvsort.exe' --version </dev/null 2>/dev/null |
  tr -d '\r')"
[[ "${version_answer}" == "finvsort ${version}" ]] ||
  fail "the zip's finvsort.exe --version says '${version_answer}'"
echo "${version_answer}"

# The same files as the Linux run; the run log and Param.txt differ only in their line ends.
python3 - "${linux_run}" "${windows_check}/program/scratch" <<'PY'
import os, sys
def tree(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            if relative != "console.txt":
                files[relative] = open(path, "rb").read()
    return files
linux, windows = tree(sys.argv[1]), tree(sys.argv[2])
text_files = {"Param.txt", "Fakturor/Log.txt"}
for relative in text_files:
    for files in (linux, windows):
        files[relative] = files.get(relative, b"").replace(b"\r\n", b"\n")
if linux != windows:
    only = sorted(set(linux) ^ set(windows))
    differ = sorted(k for k in set(linux) & set(windows) if linux[k] != windows[k])
    sys.exit(f"Linux and Windows runs differ: only on one side {only}, different {differ}")
print(f"the Linux and the Windows run leave the same {len(linux)} files")
PY
echo "== .zip: finvsort-task.cmd keeps each run's console =="
# The task's working folder with the scheduled parameter file; two runs on one day append to
# one file of that day, and the command ends with finvsort's result.
task_check="${out}/check-task"
rm -rf "${task_check}"
mkdir -p "${task_check}/work"
tr -d '\r' <"${repo}/docs/scheduled/Param.txt" | sed 's/$/\r/' >"${task_check}/work/Param.txt"
# wine's drive Z: is the root of the file system.
task_command="${windows_check}/program/finvsort-task.cmd"
for run in 1 2; do
  status=0
  (cd "${task_check}/work" &&
    "${wine}" cmd /c "Z:${task_command//\//\\}" \
      </dev/null >"${task_check}/cmd-${run}.txt" 2>&1) || status=$?
  ((status == 0)) || { cat "${task_check}/cmd-${run}.txt" >&2; fail "finvsort-task.cmd ended with ${status}"; }
done
consoles=("${task_check}"/work/console-*.txt)
((${#consoles[@]} == 1)) && [[ -f "${consoles[0]}" ]] ||
  fail "finvsort-task.cmd left no console file of the day: ${consoles[*]}"
closings="$(grep -c 'Fakturabehandlingen avslutats' "${consoles[0]}" || true)"
((closings == 2)) || fail "the console file holds ${closings} runs, not 2: ${consoles[0]}"
echo "$(basename "${consoles[0]}"): both runs"
echo "packages.sh: the .deb, the .tar.gz and the .zip are whole and run"
