#!/usr/bin/env bash
# Builds the Debian packages the packager's way and checks them (--help).
usage() {
  cat <<'EOF'
usage: tools/package.sh [--no-install] [-a ARCH] [--out DIR] [--vary]

Exports the committed tree and its uncommitted changes of tracked files
(git archive, unpacked under umask 002 as a group-writable checkout is),
builds the source package and its binary packages there with
dpkg-buildpackage, and checks them with tools/check_packages.sh:
  vakotrovik-fileindex-event-handler      the plug-in
  vakotrovik-fileindex-event-handler-dev  its headers, CMake package, pkg-config file
  vakotrovik-platform-standin             the stand-in platform kit
and the -dbgsym package of each that holds programs or libraries.

  -a ARCH     cross-build for the Debian architecture ARCH (arm64, armhf)
              with the nocheck profile: the cross suite runs under qemu in
              the arm64 and armhf stages of tools/test.sh
  --out DIR   where the .changes and the files it names go
              (default: build/packages/ARCH in the source tree, emptied first)
  --vary      build as another user (nobody), on another host name, in
              another time zone and locale, under umask 002 instead of 022,
              in a deeper path: what tools/check_reproducible.sh compares
  --no-install  exit 77 naming the missing build dependencies instead of
              installing them (apt-get build-dep)

JOBS sets the build's parallel jobs (default: the number of cores).
Exit status: 0 built and checked, 1 the build or a check failed, 2 bad
usage, 77 missing build dependencies with --no-install, or a check that
could not judge a part (tools/check_packages.sh says which).
EOF
}
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

install=1
arch=$(dpkg --print-architecture)
out=""
vary=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --no-install) install=0 ;;
    -a) arch=${2:?package: -a needs an architecture}; shift ;;
    --out) out=${2:?package: --out needs a directory}; shift ;;
    --vary) vary=1 ;;
    *) echo "package: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
out=${out:-$top/build/packages/$arch}
die() {
  echo "package: $*" >&2
  exit 1
}

native=$(dpkg --print-architecture)
dep_options=()
build_options=()
if [ "$arch" != "$native" ]; then
  dep_options=(-a "$arch" -P nocheck)
  build_options=(-a "$arch" -Pnocheck)
fi
if [ "$install" -eq 1 ]; then
  if [ "$arch" != "$native" ]; then
    # Debian's cross toolchain is the packager's, not a build dependency.
    "$top/tools/deps.sh" --arch "$arch"
    "$top/tools/deps.sh" "crossbuild-essential-$arch"
  fi
  "$top/tools/deps.sh" --build-dep "${dep_options[@]}"
  # What the checks of the packages use, which a nocheck build-dep leaves out.
  "$top/tools/deps.sh" lintian blhc devscripts
else
  unmet=$("$top/tools/deps.sh" --build-dep --missing "${dep_options[@]}")
  if [ -n "$unmet" ]; then
    echo "package: missing build dependencies ($arch): $unmet; skipped"
    exit 77
  fi
fi
if [ "$vary" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
  echo "package: --vary needs root (another user and host name for the build); skipped"
  exit 77
fi
command -v git >/dev/null || die "git not found: the packages are built from a git archive export"
git -C "$top" rev-parse --git-dir >/dev/null 2>&1 ||
  die "$top is not a git checkout: the packages are built from a git archive export of one"

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The tracked files as they are now: the last commit when nothing changed.
tree=$(git -C "$top" stash create 2>/dev/null || true)
tree=${tree:-HEAD}
# The source package is named after its directory's contents, not its path;
# a deeper path in a varied build changes what the build sees of it.
src=$work/src
[ "$vary" -eq 0 ] || src=$work/another/deeper/build/path/src
(umask 002 && mkdir -p "$src" && git -C "$top" archive --format=tar "$tree" |
  tar -x --no-same-owner -C "$src")
echo "== git archive $(git -C "$top" rev-parse --short "$tree") unpacked under umask 002 in $src"

jobs=${JOBS:-$(nproc)}
builder=(dpkg-buildpackage -us -uc "${build_options[@]}")
if [ "$vary" -eq 1 ]; then
  # Everything a build could pick up from where and by whom it runs.
  mkdir -p "$work/home"
  chown -R nobody:nogroup "$work"
  builder=(unshare --uts -- sh -c 'hostname vako-varied-build && umask 002 && exec "$@"' sh
    setpriv --reuid=nobody --regid=nogroup --clear-groups
    env HOME="$work/home" TZ=Pacific/Kiritimati LC_ALL=C LANG=C "${builder[@]}")
else
  builder=(sh -c 'umask 022 && exec "$@"' sh env TZ=UTC LC_ALL=C.UTF-8 "${builder[@]}")
fi
echo "== ${builder[*]}"
start=$SECONDS
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" "${builder[@]}") \
  >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  die "dpkg-buildpackage failed (the last lines above)"
fi
echo "== built in $((SECONDS - start)) s"

rm -rf "$out"
mkdir -p "$out"
changes=$(find "$work" -maxdepth 6 -name '*.changes' ! -path "$src/*" | head -n 1)
[ -n "$changes" ] || die "dpkg-buildpackage left no .changes"
cp "$changes" "$out/"
awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f { print $5 }' "$changes" |
  while IFS= read -r file; do cp "${changes%/*}/$file" "$out/"; done
cp "$work/build.log" "$out/build.log"
echo "== $out: $(cd "$out" && echo *)"

triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
"$top/tools/check_packages.sh" "$out/${changes##*/}" "$src/obj-$triple"
