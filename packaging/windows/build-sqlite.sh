#!/usr/bin/env bash
# Builds the SQLite library that the Windows program links statically, from Debian's own source
# package of sqlite3 at the version of the installed libsqlite3-dev: the Windows and the Linux
# program then run the same SQLite, with the same Debian patches and the same compile options
# (less extension loading). The source comes through apt with a private configuration beside the
# results, so the machine's own sources, package lists and cache stay as they are, and from no
# other place than Debian's archive. apt checks the archive's signature of the package lists and
# the checksums of every downloaded file against them; dpkg-source checks the .dsc against the
# tarballs (and its uploader's signature too where debian-keyring is installed).
# Needs: apt-get install -y dpkg-dev libsqlite3-dev tcl gcc make xz-utils gcc-mingw-w64-x86-64-posix
# Usage: bash packaging/windows/build-sqlite.sh <folder>
# Leaves <folder>/include/sqlite3.h and <folder>/lib/libsqlite3.a, where cmake/sqlite_windows.cmake
# looks for them, and <folder>/build-options, which says what was built. Safe to run again: a step
# whose result is there for the same version and options is skipped, so a second run needs no
# network.
set -euo pipefail

fail() {
  echo "build-sqlite.sh: $*" >&2
  exit 1
}
[[ $# -eq 1 ]] || fail "usage: bash packaging/windows/build-sqlite.sh <folder>"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"

cross_cc=x86_64-w64-mingw32-gcc-posix
cross_ar=x86_64-w64-mingw32-ar
for tool in apt-get dpkg-query dpkg-source tclsh make cc xz "${cross_cc}" "${cross_ar}"; do
  command -v "${tool}" >/dev/null 2>&1 ||
    fail "${tool} is missing (apt-get install -y dpkg-dev tcl gcc make xz-utils gcc-mingw-w64-x86-64-posix)"
done

# The version of the Linux build's SQLite; the archive serves the same version's source as long as
# it serves that binary package.
status="$(dpkg-query -W -f='${db:Status-Status} ${Version}' libsqlite3-dev 2>/dev/null || true)"
[[ "${status}" == "installed "* ]] || fail "libsqlite3-dev is not installed (apt-get install -y libsqlite3-dev)"
version="${status#installed }"
plain_version="${version#*:}"          # the .dsc's name carries no epoch
upstream_version="${plain_version%-*}" # the unpacked tree is named without the Debian revision
# shellcheck source=/dev/null
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[[ -n "${codename}" ]] || fail "/etc/os-release names no Debian release (VERSION_CODENAME)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f "${keyring}" ]] || fail "${keyring} is missing (apt-get install -y debian-archive-keyring)"
# A site with its own Debian mirror can name it here.
mirror="${FINVSORT_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${FINVSORT_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"

# Debian's compile options for libsqlite3-0 (debian/rules and what its configure adds), so that
# every statement and schema that works on Linux works on Windows. Left out: extension loading
# (no statement should load a DLL into a service) and fts3_tokenizer() with a pointer, which a
# schema planted in the database could use. Synchronous writes stay at Debian's FULL, in WAL mode
# too: a delivery recorded must survive a power loss.
cflags=(-O2 -fno-strict-aliasing
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_MATH_FUNCTIONS
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_OMIT_LOAD_EXTENSION)
build_options="${version}
$("${cross_cc}" --version | sed -n 1p)
${cflags[*]}"
if [[ -f "${dir}/build-options" && "$(cat "${dir}/build-options")" == "${build_options}" &&
  -f "${dir}/lib/libsqlite3.a" && -f "${dir}/include/sqlite3.h" ]]; then
  echo "build-sqlite.sh: SQLite ${version} for Windows is already built in ${dir}"
  exit 0
fi

source_dir="${dir}/source"
tree="${source_dir}/sqlite3-${upstream_version}"
amalgamation="${dir}/amalgamation"
# Another version than the one unpacked here: start again from the download.
if [[ "$(cat "${source_dir}/debian-version" 2>/dev/null || true)" != "${version}" ]]; then
  rm -rf "${source_dir}" "${amalgamation}"
fi

if [[ ! -f "${source_dir}/unpacked" ]]; then
  echo "build-sqlite.sh: fetching Debian's source of sqlite3 ${version} (${codename}, ${codename}-security)"
  apt_dir="${dir}/apt"
  mkdir -p "${apt_dir}/sources.list.d" "${apt_dir}/lists/partial" "${apt_dir}/cache/archives/partial" \
    "${source_dir}"
  cat >"${apt_dir}/sources.list" <<EOF
deb-src [signed-by=${keyring}] ${mirror} ${codename} main
deb-src [signed-by=${keyring}] ${security_mirror} ${codename}-security main
EOF
  # Only this folder's sources, lists and cache; an unsigned or badly signed list is refused
  # whatever the machine's apt.conf.d allows.
  apt=(-q -o "Dir::Etc::sourcelist=${apt_dir}/sources.list"
    -o "Dir::Etc::sourceparts=${apt_dir}/sources.list.d"
    -o "Dir::State::Lists=${apt_dir}/lists" -o "Dir::Cache=${apt_dir}/cache"
    -o APT::Get::AllowUnauthenticated=false -o Acquire::AllowInsecureRepositories=false
    -o Acquire::AllowDowngradeToInsecureRepositories=false)
  apt-get "${apt[@]}" update >"${apt_dir}/update.log" 2>&1 ||
    { cat "${apt_dir}/update.log" >&2; fail "apt-get update of Debian's source lists failed"; }
  # apt downloads as root only when its sandbox user cannot write here; it says so in the log.
  (cd "${source_dir}" && apt-get "${apt[@]}" source --only-source --download-only \
    "sqlite3=${version}") >"${apt_dir}/source.log" 2>&1 ||
    { cat "${apt_dir}/source.log" >&2; fail "apt-get source sqlite3=${version} failed"; }
  dsc="${source_dir}/sqlite3_${plain_version}.dsc"
  [[ -f "${dsc}" ]] || fail "apt-get source left no ${dsc}"
  # The uploader's signature can be checked only with Debian's keyring of developers; the
  # archive's signature, which apt has checked, covers the same files.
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

# The amalgamation from the patched tree (Debian's orig tarball is SQLite's full source tree, not
# the ready amalgamation), made with the host's compiler and tclsh, outside the tree.
if [[ ! -f "${amalgamation}/made" ]]; then
  echo "build-sqlite.sh: making sqlite3.c from ${tree}"
  rm -rf "${amalgamation}"
  mkdir -p "${amalgamation}"
  (cd "${amalgamation}" && "${tree}/configure" --disable-tcl --disable-readline \
    >configure.log 2>&1) || { tail -n 30 "${amalgamation}/configure.log" >&2; fail "configure failed"; }
  (cd "${amalgamation}" && make sqlite3.c >make.log 2>&1) ||
    { tail -n 30 "${amalgamation}/make.log" >&2; fail "make sqlite3.c failed"; }
  touch "${amalgamation}/made"
fi

echo "build-sqlite.sh: compiling sqlite3.c with ${cross_cc}"
mkdir -p "${dir}/lib" "${dir}/include"
rm -f "${dir}/build-options"
"${cross_cc}" "${cflags[@]}" -c "${amalgamation}/sqlite3.c" -o "${dir}/lib/sqlite3.o"
rm -f "${dir}/lib/libsqlite3.a.part"
"${cross_ar}" rcs "${dir}/lib/libsqlite3.a.part" "${dir}/lib/sqlite3.o"
rm -f "${dir}/lib/sqlite3.o"
mv "${dir}/lib/libsqlite3.a.part" "${dir}/lib/libsqlite3.a"
cp "${amalgamation}/sqlite3.h" "${dir}/include/sqlite3.h"
# Written last: it marks the library and header as whole.
echo "${build_options}" >"${dir}/build-options"
echo "build-sqlite.sh: SQLite ${version} for Windows in ${dir}"
