#!/usr/bin/env bash
# The Debian packages as a plug-in author without the platform meets them,
# on a machine of its own: builds them (tools/package.sh, lintian included),
# installs them from the files with apt, builds tests/install_consumer
# outside the source tree through find_package, runs the installed host on
# the installed plug-in, removes the packages with dpkg -r, and checks that
# /usr/vako is as it was before.
#   tools/check_packages.sh [BUILD_DIR]      (BUILD_DIR as for tools/package.sh)
# It installs and removes system packages: run it as root on a machine made
# for it, e.g. ../shared/tools/fresh-debian.sh . bash tools/check_packages.sh
# It refuses to run where any of the packages is installed already.
# Exit 0 when every step holds, 1 naming the first that does not, 2 on bad usage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
packages=(vakotrovik-fileindex-event-handler vakotrovik-fileindex-event-handler-dev
  vakotrovik-platform-standin)
step() { printf '\n==== check_packages: %s\n' "$*"; }
die() {
  printf 'check_packages: %s\n' "$*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || { echo "check_packages: needs root (it installs packages)" >&2; exit 2; }
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "installed"; then
    echo "check_packages: $pkg is installed already; it would be removed: refused" >&2
    exit 2
  fi
done
build=${1:-$top/build-package}
start=$SECONDS

step "bash tools/package.sh $build"
bash "$top/tools/package.sh" "$build"
build=$(cd "$build" && pwd)
debs=("$build"/packages/*.deb)

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
# /usr/vako before: every entry with its type, mode and owner.
snapshot() {
  if [ -e /usr/vako ]; then
    find /usr/vako -printf '%y %m %u:%g %p\n' | LC_ALL=C sort
  else
    echo "(no /usr/vako)"
  fi
}
snapshot >"$work/before"

step "apt-get install ${debs[*]##*/}"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; die "apt-get install failed"; }
dpkg-query -W "${packages[@]}"

# As the README tells a plug-in author: a project of their own, anywhere,
# CMAKE_PREFIX_PATH the product's prefix, nothing else.
step "a consumer outside the tree: find_package(vakotrovik) from /usr/vako"
cp -r "$top/tests/install_consumer" "$work/consumer"
if ! { env -u LD_LIBRARY_PATH cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH=/usr/vako && env -u LD_LIBRARY_PATH cmake --build "$work/consumer/build"; } \
  >"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  die "the consumer did not configure or build"
fi
env -u LD_LIBRARY_PATH "$work/consumer/build/install_consumer" /usr/vako/lib/fileindex_event_handler.so ||
  die "the consumer failed"

step "the installed host on the installed plug-in, no environment variable"
bash "$top/tools/check_effects.sh" /usr/vako

step "dpkg -r ${packages[*]}"
# Every file the packages brought, wherever it is (/usr/share/doc, the man pages).
dpkg -L "${packages[@]}" | while IFS= read -r path; do
  [ -d "$path" ] || printf '%s\n' "$path"
done >"$work/files"
dpkg -r "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; die "dpkg -r failed"; }
cat "$work/dpkg.log"
snapshot >"$work/after"
diff -u "$work/before" "$work/after" ||
  die "dpkg -r left /usr/vako changed (- before the packages, + after their removal)"
echo "/usr/vako after dpkg -r is as it was before: $(head -n 1 "$work/after")"
left_files=$(while IFS= read -r path; do [ ! -e "$path" ] || printf ' %s' "$path"; done <"$work/files")
[ -z "$left_files" ] || die "files of the packages left after dpkg -r:$left_files"
echo "none of the $(wc -l <"$work/files") files the packages installed is left"
left=$(dpkg-query -W "${packages[@]}" 2>/dev/null | awk 'NF > 1' || true)
[ -z "$left" ] || die "still installed after dpkg -r: $left"

printf '\ncheck_packages: all steps hold (%d s)\n' $((SECONDS - start))
