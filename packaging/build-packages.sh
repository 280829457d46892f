#!/usr/bin/env bash
# Builds the release packages: finvsort_<version>_amd64.deb and finvsort-<version>-Linux.tar.gz
# from a Release build for Linux, and finvsort-<version>-win64.zip from a Release cross build for
# Windows (mingw-w64), each with a stripped program.
# Needs: apt-get install -y g++ cmake dpkg-dev g++-mingw-w64-x86-64-posix libsqlite3-dev libssl-dev gzip, and what
# packaging/windows/build-sqlite.sh and build-xlsxwriter.sh need
# Usage: bash packaging/build-packages.sh [output folder]   (default: build-packages/ in the repository)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${repo}/build-packages}"
mkdir -p "${out}"
out="$(cd "${out}" && pwd)"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"

# Configures and builds the program alone, without tests or benchmarks, then packs it.
build_and_pack() {
  local build="$1"
  shift
  cmake -S "${repo}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DFINVSORT_BENCH=OFF -DFINVSORT_WERROR=ON "$@" >"${build}.configure.log" 2>&1 ||
    { cat "${build}.configure.log" >&2; exit 1; }
  cmake --build "${build}" --target finvsort -j "${jobs}" >"${build}.build.log" 2>&1 ||
    { tail -n 50 "${build}.build.log" >&2; exit 1; }
  (cd "${build}" && cpack -B "${out}" >"${build}.cpack.log" 2>&1) ||
    { cat "${build}.cpack.log" >&2; exit 1; }
}

build_and_pack "${out}/linux"
# The .tar.gz unpacks into finvsort-<version>/, a prefix; its file name keeps the system's, as the
# .zip's does.
version="$(sed -n 's/^project(finvsort VERSION \([0-9][0-9.]*\).*/\1/p' "${repo}/CMakeLists.txt")"
(cd "${out}" && mv "finvsort-${version}.tar.gz" "finvsort-${version}-Linux.tar.gz" &&
  rm -f "finvsort-${version}.tar.gz.sha256" &&
  sha256sum "finvsort-${version}-Linux.tar.gz" >"finvsort-${version}-Linux.tar.gz.sha256")
# SQLite for Windows as .ci/windows.sh has it: in the build folder or where the variable says.
sqlite="${FINVSORT_SQLITE_WINDOWS_DIR:-${out}/windows/sqlite-windows}"
bash "${repo}/packaging/windows/build-sqlite.sh" "${sqlite}" >/dev/null
xlsxwriter="${FINVSORT_XLSXWRITER_WINDOWS_DIR:-${out}/windows/xlsxwriter-windows}"
bash "${repo}/packaging/windows/build-xlsxwriter.sh" "${xlsxwriter}" >/dev/null
build_and_pack "${out}/windows" -DCMAKE_TOOLCHAIN_FILE="${repo}/cmake/mingw-w64-x86_64.cmake" \
  -DFINVSORT_SQLITE_WINDOWS_DIR="${sqlite}" -DFINVSORT_XLSXWRITER_WINDOWS_DIR="${xlsxwriter}"

# CPack's own work folder is no package.
rm -rf "${out}/_CPack_Packages"
echo "Packages in ${out}:"
(cd "${out}" && ls -1 ./*.deb ./*.tar.gz ./*.zip)
