#!/usr/bin/env bash
# Cross-builds finvsort for 64-bit Windows with mingw-w64 and runs its unit tests and, through
# the host's python3, its end-to-end tests under wine.
# Needs: apt-get install -y cmake ninja-build g++-mingw-w64-x86-64-posix wine64 python3, and what
# packaging/windows/build-sqlite.sh and packaging/windows/build-xlsxwriter.sh need
# Usage: bash .ci/windows.sh [build folder]   (default: build-windows in the repository)
# Safe to run again: it reuses the build folder and the wine prefix inside it. Needs no display.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${repo}/build-windows}"
mkdir -p "${build}"
build="$(cd "${build}" && pwd)"

for tool in cmake x86_64-w64-mingw32-g++-posix python3; do
  if ! command -v "${tool}" >/dev/null 2>&1; then
    echo "windows.sh: ${tool} is missing (apt-get install -y cmake g++-mingw-w64-x86-64-posix python3)" >&2
    exit 1
  fi
done
# The wine package puts wine and wineserver on the PATH; wine64 alone has them only in its folder.
wine="$(command -v wine || true)"
wineserver="$(command -v wineserver || true)"
[[ -n "${wine}" ]] || wine=/usr/lib/wine/wine64
[[ -n "${wineserver}" ]] || wineserver=/usr/lib/wine/wineserver
if [[ ! -x "${wine}" || ! -x "${wineserver}" ]]; then
  echo "windows.sh: wine is missing (apt-get install -y wine64)" >&2
  exit 1
fi
generator=()
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi

# A private wine prefix, so the run touches nothing outside the build folder; no debug chatter,
# no window, and no offer to install Mono or Gecko, which a console program never needs.
export WINEPREFIX="${build}/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f "${WINEPREFIX}/system.reg" ]]; then
  echo "windows.sh: creating the wine prefix in ${WINEPREFIX}"
  "${wine}" wineboot -i >"${build}/wineboot.log" 2>&1 || { cat "${build}/wineboot.log" >&2; exit 1; }
  "${wineserver}" -w
fi

# SQLite from Debian's source package, built once and linked statically: into the build folder,
# or where FINVSORT_SQLITE_WINDOWS_DIR says, for builds that share one.
sqlite="${FINVSORT_SQLITE_WINDOWS_DIR:-${build}/sqlite-windows}"
bash "${repo}/packaging/windows/build-sqlite.sh" "${sqlite}"
# libxlsxwriter the same way, with Debian's zlib for MinGW.
xlsxwriter="${FINVSORT_XLSXWRITER_WINDOWS_DIR:-${build}/xlsxwriter-windows}"
bash "${repo}/packaging/windows/build-xlsxwriter.sh" "${xlsxwriter}"

# The generator is chosen once, when the build folder is new; later runs keep the cached one.
if [[ -f "${build}/CMakeCache.txt" ]]; then
  generator=()
fi
cmake -S "${repo}" -B "${build}" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="${repo}/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="${wine}" \
  -DFINVSORT_SQLITE_WINDOWS_DIR="${sqlite}" \
  -DFINVSORT_XLSXWRITER_WINDOWS_DIR="${xlsxwriter}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFINVSORT_WERROR=ON >"${build}/configure.log" 2>&1 \
  || { cat "${build}/configure.log" >&2; exit 1; }

jobs="$(nproc 2>/dev/null || echo 2)"
cmake --build "${build}" -j "${jobs}" >"${build}/build.log" 2>&1 \
  || { tail -n 100 "${build}/build.log" >&2; exit 1; }

# One wine server for the whole test run, ended with the script: the end-to-end tests start the
# program a hundred times, and a server that stays up spares each start its own start-up. A first
# program starts wine's services here, away from the tests' output: a service that lives on with
# a test's output pipe would keep CTest waiting for its end.
"${wineserver}" -p >/dev/null 2>&1 </dev/null || true
trap '"${wineserver}" -k >/dev/null 2>&1 || true' EXIT
"${wine}" cmd /c exit >/dev/null 2>&1 </dev/null || true

# No standard input: under wine a terminal there would give the tests a console to wait on.
ctest --test-dir "${build}" --output-on-failure --timeout 900 </dev/null
