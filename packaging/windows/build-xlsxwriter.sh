#!/usr/bin/env bash
# Builds the libxlsxwriter library that the Windows program links statically, from Debian's own
# source package of libxlsxwriter at the version of the installed libxlsxwriter-dev: the Windows
# and the Linux program then write the same workbooks, with the same Debian patches. zlib, which
# it needs, is Debian's own build of zlib for MinGW (libz-mingw-w64-dev). The source comes through
# apt with a private configuration beside the results, as packaging/windows/build-sqlite.sh gets
# SQLite's: the machine's own sources, package lists and cache stay as they are, apt checks the
# archive's signature of the lists and the checksums of every downloaded file, and dpkg-source
# checks the .dsc against the tarballs.
# Needs: apt-get install -y dpkg-dev libxlsxwriter-dev libz-mingw-w64-dev gcc-mingw-w64-x86-64-posix
# Usage: bash packaging/windows/build-xlsxwriter.sh <folder>
# Leaves <folder>/include/xlsxwriter.h (and include/xlsxwriter/), <folder>/lib/libxlsxwriter.a,
# where cmake/xlsxwriter_windows.cmake looks for them, and <folder>/build-options, which says what
# was built. Safe to run again: a library built for the same version and options is kept, so a
# second run needs no network.
set -euo pipefail

fail() {
  echo "build-xlsxwriter.sh: $*" >&2
  exit 1
}
[[ $# -eq 1 ]] || fail "usage: bash packaging/windows/build-xlsxwriter.sh <folder>"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"

cross_cc=x86_64-w64-mingw32-gcc-posix
cross_ar=x86_64-w64-mingw32-ar
for tool in apt-get dpkg-query dpkg-source "${cross_cc}" "${cross_ar}"; do
  command -v "${tool}" >/dev/null 2>&1 ||
    fail "${tool} is missing (apt-get install -y dpkg-dev gcc-mingw-w64-x86-64-posix)"
done
zlib_dir=/usr/x86_64-w64-mingw32
[[ -f "${zlib_dir}/include/zlib.h" && -f "${zlib_dir}/lib/libz.a" ]] ||
  fail "zlib for MinGW is missing (apt-get install -y libz-mingw-w64-dev)"

# The source version of the Linux build's libxlsxwriter (a rebuild of the binary, "+b1", has the
# source version of the package it was built from).
status="$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' libxlsxwriter-dev 2>/dev/null || true)"
[[ "${status}" == "installed "* ]] ||
  fail "libxlsxwriter-dev is not installed (apt-get install -y libxlsxwriter-dev)"
version="${status#installed }"
plain_version="${version#*:}"          # the .dsc's name carries no epoch
upstream_version="${plain_version%-*}" # the unpacked tree is named without the Debian revision
zlib_version="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
# shellcheck source=/dev/null
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[[ -n "${codename}" ]] || fail "/etc/os-release names no Debian release (VERSION_CODENAME)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f "${keyring}" ]] || fail "${keyring} is missing (apt-get install -y debian-archive-keyring)"
mirror="${FINVSORT_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${FINVSORT_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"

# The library's own sources with the copies of minizip, tmpfileplus and md5 that its source
# carries: Debian links its own libminizip (made from zlib's source, as the copy is) and OpenSSL's
# MD5, neither of which Debian builds for MinGW. Under MinGW the library opens its files with the
# C runtime's fopen, so a file name is in the ANSI code page, as the tool's own paths are there.
# Static: no DLL beside the .exe.
cflags=(-O2 -DNDEBUG -DNOCRYPT -DNOUNCRYPT)
build_options="${version}
zlib ${zlib_version}
$("${cross_cc}" --version | sed -n 1p)
${cflags[*]}"
if [[ -f "${dir}/build-options" && "$(cat "${dir}/build-options")" == "${build_options}" &&
  -f "${dir}/lib/libxlsxwriter.a" && -f "${dir}/include/xlsxwriter.h" ]]; then
  echo "build-xlsxwriter.sh: libxlsxwriter ${version} for Windows is already built in ${dir}"
  exit 0
fi

source_dir="${dir}/source"
tree="${source_dir}/libxlsxwriter-${upstream_version}"
if [[ "$(cat "${source_dir}/debian-version" 2>/dev/null || true)" != "${version}" ]]; then
  rm -rf "${source_dir}"
fi

if [[ ! -f "${source_dir}/unpacked" ]]; then
  echo "build-xlsxwriter.sh: fetching Debian's source of libxlsxwriter ${version} (${codename}, ${codename}-security)"
  apt_dir="${dir}/apt"
  mkdir -p "${apt_dir}/sources.list.d" "${apt_dir}/lists/partial" "${apt_dir}/cache/archives/partial" \
    "${source_dir}"
  cat >"${apt_dir}/sources.list" <<SOURCES
deb-src [signed-by=${keyring}] ${mirror} ${codename} main
deb-src [signed-by=${keyring}] ${security_mirror} ${codename}-security main
SOURCES
  apt=(-q -o "Dir::Etc::sourcelist=${apt_dir}/sources.list"
    -o "Dir::Etc::sourceparts=${apt_dir}/sources.list.d"
    -o "Dir::State::Lists=${apt_dir}/lists" -o "Dir::Cache=${apt_dir}/cache"
    -o APT::Get::AllowUnauthenticated=false -o Acquire::AllowInsecureRepositories=false
    -o Acquire::AllowDowngradeToInsecureRepositories=false)
  apt-get "${apt[@]}" update >"${apt_dir}/update.log" 2>&1 ||
    { cat "${apt_dir}/update.log" >&2; fail "apt-get update of Debian's source lists failed"; }
  (cd "${source_dir}" && apt-get "${apt[@]}" source --only-source --download-only \
    "libxlsxwriter=${version}") >"${apt_dir}/source.log" 2>&1 ||
    { cat "${apt_dir}/source.log" >&2; fail "apt-get source libxlsxwriter=${version} failed"; }
  dsc="${source_dir}/libxlsxwriter_${plain_version}.dsc"
  [[ -f "${dsc}" ]] || fail "apt-get source left no ${dsc}"
  check=()
  if [[ -f /usr/share/keyrings/debian-keyring.gpg ]]; then
    check=(--require-valid-signature)
  fi
  rm -rf "${tree}"
  dpkg-source "${check[@]}" -x "${dsc}" "${tree}" >"${source_dir}/dpkg-source.log" 2>&1 ||
    { cat "${source_dir}/dpkg-source.log" >&2; fail "dpkg-source could not unpack ${dsc}"; }
  (cd "${source_dir}" && sha256sum ./*.dsc ./*.tar.*) >"${source_dir}/SHA256SUMS"
  echo "${version}" >"${source_dir}/debian-version"
  touch "${source_dir}/unpacked"
fi

echo "build-xlsxwriter.sh: compiling libxlsxwriter with ${cross_cc}"
objects="${dir}/objects"
rm -rf "${objects}" "${dir}/build-options"
mkdir -p "${objects}" "${dir}/lib" "${dir}/include"
sources=("${tree}"/src/*.c "${tree}/third_party/minizip/ioapi.c" "${tree}/third_party/minizip/zip.c"
  "${tree}/third_party/tmpfileplus/tmpfileplus.c" "${tree}/third_party/md5/md5.c")
for source in "${sources[@]}"; do
  [[ -f "${source}" ]] || fail "${source} is missing from Debian's source"
  object="${objects}/$(basename "$(dirname "${source}")")_$(basename "${source%.c}").o"
  "${cross_cc}" "${cflags[@]}" -I"${tree}/include" -I"${zlib_dir}/include" -c "${source}" -o "${object}"
done
rm -f "${dir}/lib/libxlsxwriter.a.part"
"${cross_ar}" rcs "${dir}/lib/libxlsxwriter.a.part" "${objects}"/*.o
mv "${dir}/lib/libxlsxwriter.a.part" "${dir}/lib/libxlsxwriter.a"
rm -rf "${objects}" "${dir}/include/xlsxwriter"
cp "${tree}/include/xlsxwriter.h" "${dir}/include/xlsxwriter.h"
cp -r "${tree}/include/xlsxwriter" "${dir}/include/xlsxwriter"
# Written last: it marks the library and headers as whole.
echo "${build_options}" >"${dir}/build-options"
echo "build-xlsxwriter.sh: libxlsxwriter ${version} for Windows in ${dir}"
