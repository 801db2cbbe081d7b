#!/usr/bin/env bash
# Checks the packages of one dpkg-buildpackage run, as a packager reviews
# them before an upload, without installing them (their installed tests are
# debian/tests, run by autopkgtest):
#   tools/check_packages.sh CHANGES [BUILD_DIR]
# - lintian on the .changes (the source and every binary package): no
#   error, no warning, every override with its reason in debian/;
# - every package's Depends, the whole line: what dpkg-shlibdeps derives
#   from its programs and libraries, plus each dependency declared below
#   with its reason, and nothing else;
# - a -dbgsym package for each package with ELF files, holding the debug
#   file of each by its Build ID;
# - the packaged plug-in's RUNPATH begins with the product's library
#   directory;
# - no packaged text file (the CMake package, the pkg-config files, the man
#   pages) names the build's directory;
# - the packaged programs and libraries pass tools/check_hardening.sh
#   against BUILD_DIR (the package build's tree, obj-<triple>); without
#   BUILD_DIR that part is not judged.
# Exit 0 when all holds, 1 naming each failure, 2 on bad usage, 77 when all
# judged holds but a part could not be judged (said which).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/text_paths.sh
. "$top/tools/text_paths.sh"
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: check_packages.sh CHANGES [BUILD_DIR]" >&2
  exit 2
fi
changes=$(cd "$(dirname "$1")" && pwd)/${1##*/}
dir=${changes%/*}
build=${2:-}
libdir=/usr/vako/lib

# The dependencies that no file shows, each with its reason:
#   PACKAGE|DEPENDENCY|REASON ("=VERSION" stands for the packages' version)
declared='
vakotrovik-fileindex-event-handler-dev|vakotrovik-fileindex-event-handler (= =VERSION)|the CMake package and the pkg-config file import the plug-in of this very build
vakotrovik-fileindex-event-handler-dev|libjsoncpp-dev|the installed headers include jsoncpp'"'"'s
'

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-check-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
skipped=()
pass() { printf 'ok    %s\n' "$*"; }
fail() {
  printf 'FAIL  %s\n' "$*"
  failures=$((failures + 1))
}
skip() {
  printf 'skip  %s\n' "$*"
  skipped+=("$*")
}
indent() { sed 's/^/        /'; }

mapfile -t debs < <(awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f && $5 ~ /\.deb$/ { print $5 }' \
  "$changes" | LC_ALL=C sort)
[ ${#debs[@]} -gt 0 ] || { fail "$changes names no .deb: nothing to judge"; exit 1; }
arch=$(sed -n 's/^Architecture: //p' "$changes" | tr ' ' '\n' | grep -vx -e source -e all | head -n 1)
version=$(sed -n 's/^Version: //p' "$changes")
echo "check_packages: $changes ($arch, version $version, ${#debs[@]} binary packages)"

# --- lintian ----------------------------------------------------------------------
# The verdict from the plain run; the overrides counted in a second.
status=0
lintian --fail-on error,warning "$changes" >"$work/lintian" 2>&1 || status=$?
grep -v -e 'running with root privileges' "$work/lintian" | indent || true
lintian --show-overrides "$changes" >"$work/lintian.overrides" 2>&1 || true
counts="$(grep -c '^E: ' "$work/lintian" || true) errors, $(grep -c '^W: ' "$work/lintian" || true) warnings,"
counts+=" $(grep -c '^O: ' "$work/lintian.overrides" || true) overridden"
if [ "$status" -eq 0 ]; then
  pass "lintian $(lintian --print-version) on the .changes: $counts"
else
  fail "lintian on the .changes: $counts (exit status $status)"
fi

# --- each binary package ---------------------------------------------------------
root=$work/root
mkdir -p "$root"
for deb in "${debs[@]}"; do
  dpkg-deb --extract "$dir/$deb" "$root"
  dpkg-deb --extract "$dir/$deb" "$work/$(dpkg-deb --field "$dir/$deb" Package)"
done
is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }
elf_files() {  # elf_files DIR: the ELF files below DIR, one a line
  find "$1" -type f -print0 | LC_ALL=C sort -z | while IFS= read -r -d '' f; do
    if is_elf "$f"; then printf '%s\n' "$f"; fi
  done
}
normalise() { tr ',' '\n' | sed 's/^ *//; s/ *$//' | { grep -v '^$' || true; } | LC_ALL=C sort; }

# dpkg-shlibdeps wants a source tree; a minimal one serves, with the
# target's architecture. It reads every package's files where all of them
# are unpacked together, as one package's tree (DEBIAN): the platform
# libraries, the kit's, then count as the package's own, no Debian
# package's, and the plug-in's $ORIGIN is known.
mkdir -p "$work/shlibdeps/debian" "$root/DEBIAN"
printf 'Source: check\n\nPackage: check\nArchitecture: any\n' >"$work/shlibdeps/debian/control"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb --field "$dir/$deb" Package)
  [[ $package != *-dbgsym ]] || continue
  mapfile -t elves < <(elf_files "$work/$package" | sed "s|^$work/$package|$root|")
  derived=""
  if [ ${#elves[@]} -gt 0 ]; then
    derived=$(cd "$work/shlibdeps" && dpkg-architecture -a"$arch" -c dpkg-shlibdeps -O \
      "${elves[@]}" 2>"$work/shlibdeps.err" | sed -n 's/^shlibs:Depends=//p') || {
      fail "$package: dpkg-shlibdeps failed:"
      indent <"$work/shlibdeps.err"
      continue
    }
    [ -n "$derived" ] || fail "$package: dpkg-shlibdeps derived nothing from ${#elves[@]} ELF files"
  fi
  own=$(awk -F'|' -v p="$package" '$1 == p { print $2 }' <<<"$declared" | sed "s/=VERSION/$version/")
  expected=$( (normalise <<<"$derived"; normalise <<<"${own//$'\n'/,}") | LC_ALL=C sort)
  actual=$(dpkg-deb --field "$dir/$deb" Depends | normalise)
  if [ -z "$expected" ] && [ -z "$actual" ]; then
    fail "$package: no Depends derived or declared: nothing to judge"
  elif [ "$expected" = "$actual" ]; then
    pass "$package: Depends is exactly what dpkg-shlibdeps derives and what is declared:" \
      "$(paste -sd, <<<"$actual" | sed 's/,/, /g')"
  else
    fail "$package: Depends differs (- derived and declared, + the package's):"
    diff -U0 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep '^[-+][^-+]' | indent || true
  fi

  # Debug symbols, by Build ID, in the package's -dbgsym.
  for elf in "${elves[@]}"; do
    id=$(readelf -nW "$elf" | sed -n 's/.*Build ID: *//p')
    name=${elf#"$root"}
    if [ -z "$id" ]; then
      fail "$package: $name has no Build ID"
    elif [ -f "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]; then
      pass "$package: $name: its debug symbols are in $package-dbgsym (Build ID $id)"
    else
      fail "$package: $name: no /usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug in any package"
    fi
  done
done

# --- the plug-in's search path ----------------------------------------------------
plugin=$root$libdir/fileindex_event_handler.so
runpath=$(readelf -dW "$plugin" 2>/dev/null | sed -n 's/.*(RUNPATH) *Library runpath: \[\(.*\)\]$/\1/p')
if [[ $runpath == "$libdir" || $runpath == "$libdir":* ]]; then
  pass "the packaged plug-in's RUNPATH [$runpath] begins with the product's library directory"
else
  fail "the packaged plug-in's RUNPATH [$runpath] does not begin with $libdir"
fi

# --- text files -------------------------------------------------------------------
# What tells a consumer where things are holds the installed paths alone.
build_dir=$(sed -n 's/^Build-Path: //p' "$dir"/*.buildinfo 2>/dev/null | head -n 1)
named=("obj-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)")
[ -z "$build_dir" ] || named+=("$build_dir")
[ -z "$build" ] || named+=("${build%/*}")
texts_naming "$root" "${named[@]}"
if [ "$texts" -eq 0 ]; then
  fail "no packaged text file: nothing to judge"
elif [ -n "$leaks" ]; then
  fail "packaged files that name the build's directory:$leaks"
else
  pass "none of the $texts packaged text files names the build's directory (${named[*]})"
fi

# --- hardening --------------------------------------------------------------------
if [ -z "$build" ]; then
  skip "hardening of the packaged files: no BUILD_DIR given (the package build's tree)"
elif [ ! -f "$build/vako-target.sh" ]; then
  fail "hardening: $build is not the package build's tree (no vako-target.sh)"
else
  status=0
  "$top/tools/check_hardening.sh" "$build" "$root${libdir%/lib}" >"$work/hardening" 2>&1 || status=$?
  grep -v '^ok' "$work/hardening" | indent || true
  case $status in
    0) pass "hardening of the packaged files: $(tail -n 1 "$work/hardening")" ;;
    77) skip "hardening of the packaged files: a part not judged (above)" ;;
    *) fail "hardening of the packaged files (above)" ;;
  esac
fi

if [ "$failures" -ne 0 ]; then
  echo "check_packages: $failures checks failed"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "check_packages: everything judged holds; not judged: ${skipped[*]}"
  exit 77
fi
echo "check_packages: every check holds"
