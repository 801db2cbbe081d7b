#!/usr/bin/env bash
# Builds the Debian package of the plug-in and its development files, lists
# what it holds, and checks it: its dependencies against what dpkg-shlibdeps
# derives, and its files with tools/check_hardening.sh.
#   tools/package.sh [BUILD_DIR]      (default: build-package in the tree)
# A BUILD_DIR that is not configured yet is configured as a release build
# without tests. The .deb is left in BUILD_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-package}

"$top/tools/deps.sh" cmake ninja-build g++ libjsoncpp-dev dpkg-dev binutils
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVAKO_BUILD_TESTS=OFF >/dev/null
fi
build=$(cd "$build" && pwd)
# The plug-in, and what the hardening check reads besides it.
cmake --build "$build" --target fileindex_event_handler fileindex vakocore fileindex-host \
  vakokronotify >/dev/null

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
deb=${debs[0]}
echo "== $deb"
dpkg-deb --field "$deb"
echo "== content"
dpkg-deb --contents "$deb"

# The listed dependencies are what the plug-in's symbols need. The product's
# own libraries have no Debian package and are left out of the derivation.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debian"
printf 'Source: vako\n\nPackage: vako\nArchitecture: any\n' >"$work/debian/control"
# For the package's architecture, which a cross build's is not the build
# machine's: dpkg-shlibdeps then reads the target's multiarch libraries.
arch=$(dpkg-deb --field "$deb" Architecture)
derived=$(cd "$work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O --ignore-missing-info -l"$build/lib" \
  "$build/lib/fileindex_event_handler.so" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
listed=$(dpkg-deb --field "$deb" Depends)
if [ "$listed" != "$derived" ]; then
  echo "package: Depends is '$listed'; the plug-in needs '$derived'." >&2
  echo "package: update CPACK_DEBIAN_PACKAGE_DEPENDS in cmake/VakoInstall.cmake." >&2
  exit 1
fi
echo "== Depends matches dpkg-shlibdeps ($arch): $derived"

# The packaged files, as the product will hold them.
dpkg-deb --extract "$deb" "$work/root"
package_prefix=$(dirname "$(sed -n 's/^VAKO_PACKAGE_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")")
status=0
"$top/tools/check_hardening.sh" "$build" "$work/root$package_prefix" | grep -v '^ok' || status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
