#!/usr/bin/env bash
# Builds the Debian packages of a build with cpack and checks them (--help).
# The vako_* variables come from the build's vako-target.sh (target_load).
# shellcheck disable=SC2154
usage() {
  cat <<'EOF'
usage: tools/package.sh [--no-install] [BUILD_DIR]

Builds the three Debian packages of the project with cpack and checks them:
  vakotrovik-fileindex-event-handler      the plug-in
  vakotrovik-fileindex-event-handler-dev  its headers and CMake package
  vakotrovik-platform-standin             the stand-in platform, a development
                                          kit for machines without the platform
Their dependencies are derived by dpkg-shlibdeps. Checks: each package has
its copyright and changelog, each program of the kit its man page, each
package with programs or libraries derived Depends; lintian reports no error
and no warning that is not overridden; the packaged files pass
tools/check_hardening.sh.

BUILD_DIR (default: build-package in the source tree) is either a configured
build tree of this source tree, which is built and packaged as it is
configured, or a directory that does not exist or is empty, which is
configured as an optimised build without tests first. Anything else is
refused. The packages are left in BUILD_DIR/packages.

Installs the Debian packages it needs when they are missing (with sudo when
not root); --no-install instead exits 77 naming them. JOBS sets the number of
parallel build jobs (default: the build tool's).
Exit status: 0 packaged and checked, 1 a check failed, 2 bad usage,
77 a tool missing with --no-install.
EOF
}
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/target_common.sh
. "$top/tools/target_common.sh"

install=1
build=""
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --no-install) install=0 ;;
    -*) echo "package: unknown option '$arg' (see --help)" >&2; exit 2 ;;
    *)
      [ -z "$build" ] || { echo "package: more than one BUILD_DIR (see --help)" >&2; exit 2; }
      build=$arg
      ;;
  esac
done
build=${build:-$top/build-package}
die() {
  echo "package: $*" >&2
  exit 1
}

# A new tree or one of ours, never a directory that happens to be there.
if [ -e "$build" ] && [ ! -d "$build" ]; then
  echo "package: $build is not a directory" >&2
  exit 2
fi
fresh=0
if [ ! -d "$build" ] || [ -z "$(ls -A "$build")" ]; then
  fresh=1
elif [ ! -f "$build/vako-target.sh" ]; then
  echo "package: $build is neither a build tree of this project (no vako-target.sh) nor" \
    "empty; give a build tree, a new directory, or none" >&2
  exit 2
fi

tools=(cmake ninja-build g++ libjsoncpp-dev dpkg-dev file binutils help2man lintian
  devscripts blhc python3)
if [ "$install" -eq 1 ]; then
  "$top/tools/deps.sh" "${tools[@]}"
else
  missing=()
  for pkg in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "package: missing Debian packages: ${missing[*]}; skipped"
    exit 77
  fi
fi

if [ "$fresh" -eq 1 ]; then
  echo "== configure $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVAKO_BUILD_TESTS=OFF >/dev/null
fi
build=$(cd "$build" && pwd)
# shellcheck source=/dev/null
source_dir=$(. "$build/vako-target.sh" && echo "$vako_source_dir")
[ "$source_dir" -ef "$top" ] ||
  die "$build is a build of $source_dir; package it with that tree's tools/package.sh"
# A tree configured before help2man was there finds it now (the CTest test,
# --no-install, leaves the tree under test as it is).
# shellcheck source=/dev/null
no_man_pages=$(. "$build/vako-target.sh" && echo "$vako_no_man_pages")
if [ -n "$no_man_pages" ] && [ "$install" -eq 1 ]; then
  echo "== reconfigure $build ($no_man_pages)"
  cmake "$build" >/dev/null
fi
# Everything the install rules ship, whatever target they name.
echo "== build $build"
cmake --build "$build" ${JOBS:+-j "$JOBS"} >/dev/null
target_load "$build"

out=$build/packages
rm -rf "$out"
# dpkg-shlibdeps reads the dependency information of the target's
# architecture, which a cross build's is not the build machine's.
arch=$(dpkg-architecture -qDEB_HOST_ARCH -t "${vako_library_architecture:-unknown}" 2>/dev/null) ||
  die "no Debian architecture for the build's target '$vako_library_architecture'"
echo "== cpack ($arch)"
if ! (cd "$build" && DEB_HOST_ARCH=$arch cpack -G DEB -B "$out" >"$build/cpack.log" 2>&1); then
  cat "$build/cpack.log" >&2
  die "cpack failed"
fi
rm -rf "$out/_CPack_Packages"
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || die "cpack made no package in $out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL  $*"
  failures=$((failures + 1))
}
for deb in "${debs[@]}"; do
  name=$(dpkg-deb --field "$deb" Package)
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size
  dpkg-deb --contents "$deb" | awk '{ print "  " $6 ($7 ? " " $7 " " $8 : "") }'
  root=$work/$name
  dpkg-deb --extract "$deb" "$root"
  dpkg-deb --extract "$deb" "$work/all"
  for doc in copyright changelog.Debian.gz; do
    [ -f "$root/usr/share/doc/$name/$doc" ] || fail "$name: no /usr/share/doc/$name/$doc"
  done
  for program in "$root${vako_package_libdir%/lib}/bin"/*; do
    [ -f "$program" ] || continue
    [ -f "$root/usr/share/man/man1/${program##*/}.1.gz" ] ||
      fail "$name: no man page for ${program##*/} (is help2man installed? then run cmake $build)"
  done
  if find "$root" -type f -exec file {} + | grep -q ELF &&
    ! dpkg-deb --field "$deb" Depends | grep -q 'libc6'; then
    fail "$name: holds programs or libraries, but its Depends was not derived (dpkg-shlibdeps)"
  fi
done

echo "== lintian $(lintian --print-version)"
status=0
lintian --fail-on error,warning -I "${debs[@]}" >"$work/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian" || true
overridden=$(lintian --show-overrides "${debs[@]}" 2>/dev/null | grep -c '^O: ' || true)
echo "lintian: $(grep -c '^E: ' "$work/lintian" || true) errors," \
  "$(grep -c '^W: ' "$work/lintian" || true) warnings ($overridden overridden in the packages)," \
  "$(grep -c '^I: ' "$work/lintian" || true) for information"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings, or could not run (exit status $status)"

echo "== hardening of the packaged files"
status=0
"$top/tools/check_hardening.sh" "$build" "$work/all${vako_package_libdir%/lib}" |
  grep -v '^ok' || status=${PIPESTATUS[0]}
case $status in
  0 | 77) ;;
  *) fail "the packaged files are not hardened (above)" ;;
esac

if [ "$failures" -ne 0 ]; then
  die "$failures checks failed; the packages are in $out"
fi
echo "package: ${#debs[@]} packages in $out, checked"
