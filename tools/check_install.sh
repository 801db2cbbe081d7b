#!/usr/bin/env bash
# Installs a build into temporary prefixes and meets it as a plug-in author
# would: exactly the committed list of files in each component, a plain
# install without the stand-in platform, everything hardened with no search
# path into the build tree, no installed text file naming the build or
# source tree, a small project that finds the package (through CMake and
# through pkg-config), builds against it and runs, and the installed host
# showing the plug-in's effects.
#   tools/check_install.sh BUILD_DIR
# After a deliberate change of the layout, update the list with
#   tools/check_install.sh BUILD_DIR --update
# Build facts come from the vako-target.sh the build's configure wrote.
# Exit 0 when all holds, 1 naming what does not, 77 when all else holds but
# the hardening check could not judge a part of this build (it says which).
# shellcheck disable=SC2154
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/target_common.sh
. "$top/tools/target_common.sh"
# shellcheck source=tools/text_paths.sh
. "$top/tools/text_paths.sh"
build=$(cd "${1:?usage: check_install.sh BUILD_DIR [--update]}" && pwd)
update=${2:-}
expected=$top/tests/install_consumer/installed_files.txt
target_load "$build"

# A build configured for the system's package (debian/rules) installs some
# files at absolute paths, outside any prefix: installed here they would
# land in this machine's /usr/share. Its packages are judged instead
# (tools/check_packages.sh).
if grep -Eq '^(VAKO_INSTALL_SYSTEM_FINDERS:BOOL=ON|VAKO_INSTALL_MANDIR:STRING=/)' "$build/CMakeCache.txt"; then
  echo "check_install: $build is configured for the system's package (files at absolute" \
    "paths, outside a prefix): not installed into a temporary prefix; skipped (its packages" \
    "are checked by tools/check_packages.sh)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
step() { printf 'check_install: %s\n' "$*"; }
die() {
  printf 'check_install: %s\n' "$*" >&2
  exit 1
}
quietly() {  # the output only when the command fails
  if ! "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    die "failed: $*"
  fi
}
files_in() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

# Each component by itself: "COMPONENT PATH" lines.
listing=""
for component in plugin dev standin; do
  quietly cmake --install "$build" --prefix "$work/$component" --component "$component"
  listing+=$(files_in "$work/$component" | sed "s|^|$component |")$'\n'
done
listing=${listing%$'\n'}
# A build configured without help2man has no man pages, and says why.
if [ "$update" = "--update" ]; then
  [ -z "$vako_no_man_pages" ] || die "$build has no man pages ($vako_no_man_pages): not a model"
  printf '%s\n' "$listing" >"$expected"
  step "wrote $expected"
  exit 0
fi
expected_listing=$(cat "$expected")
if [ -n "$vako_no_man_pages" ]; then
  expected_listing=$(grep -v ' share/man/' <<<"$expected_listing")
  step "NOTE: $build has no man pages ($vako_no_man_pages); the list is checked without them"
fi
if ! diff -u <(printf '%s\n' "$expected_listing") <(printf '%s\n' "$listing"); then
  die "the installed files differ from $expected (- expected, + installed)"
fi
step "each component installs exactly the files of $expected"

# A plain install is the plug-in and its development files: the stand-in
# platform only ever goes where someone names it.
step "cmake --install $build --prefix $work/plain"
quietly cmake --install "$build" --prefix "$work/plain"
if ! diff -u <(grep -E '^(plugin|dev) ' "$expected" | cut -d' ' -f2- | LC_ALL=C sort) \
  <(files_in "$work/plain"); then
  die "a plain install is not the plugin and dev components (- expected, + installed)"
fi
step "a plain install holds the plugin and dev components, not the stand-in platform"

# What a plug-in author without the platform has: all three in one prefix.
prefix=$work/prefix
for component in plugin dev standin; do
  quietly cmake --install "$build" --prefix "$prefix" --component "$component"
done
hardening=0
"$top/tools/check_hardening.sh" "$build" "$prefix" || hardening=$?
case $hardening in
  0 | 77) ;;
  *) die "the installed files are not hardened, or search the wrong places (above)" ;;
esac

# What the package tells its consumers (the CMake package, the pkg-config
# file, the man pages) must hold for the installed prefix alone: a path into
# the build or source tree works here and nowhere else.
texts_naming "$prefix" "$build" "$vako_source_dir"
[ "$texts" -gt 0 ] || die "no installed text file found under $prefix: nothing judged"
[ -z "$leaks" ] || die "installed files that name the build or source tree ($build, $vako_source_dir):$leaks"
step "none of the $texts installed text files names the build or source tree"

# The consumer, for the same target with the same compiler and build type,
# configured, built and run by ctest --build-and-test; on another
# architecture it runs through the emulator. The package alone must let it
# link and run: no search path of its own, no LD_LIBRARY_PATH.
options=(-DCMAKE_BUILD_TYPE="$vako_build_type" -DCMAKE_CXX_COMPILER="$vako_cxx_compiler"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if [ -n "$vako_toolchain_file" ]; then
  options+=(-DCMAKE_TOOLCHAIN_FILE="$vako_toolchain_file")
fi
if [ -n "$vako_sanitize" ]; then
  # A sanitized plug-in needs the sanitizer runtime in the program.
  options+=(-DCMAKE_CXX_FLAGS="-fsanitize=$vako_sanitize"
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$vako_sanitize")
fi
step "ctest --build-and-test tests/install_consumer against $prefix"
quietly env -u LD_LIBRARY_PATH ctest --build-and-test "$top/tests/install_consumer" "$work/consumer" \
  --build-generator "$vako_generator" --build-makeprogram "$vako_make_program" \
  --build-options "${options[@]}" \
  --test-command "${vako_emulator[@]}" "$work/consumer/install_consumer" \
  "$prefix/lib/fileindex_event_handler.so"
step "the consumer linked and ran against the installed plug-in${vako_emulator[*]:+ (through ${vako_emulator[*]})}"

# The same program built through the pkg-config file, with the same
# compiler and nothing but what the file says.
# A cross build asks the target's pkg-config, which knows the target's jsoncpp.
pkg_config=pkg-config
if [ "$vako_crosscompiling" = TRUE ]; then pkg_config=$vako_library_architecture-pkg-config; fi
if command -v "$pkg_config" >/dev/null; then
  pc_flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$pkg_config" --cflags --libs vakotrovik) ||
    die "pkg-config does not read $prefix/lib/pkgconfig/vakotrovik.pc"
  # shellcheck disable=SC2086 # the flags are words
  quietly env -u LD_LIBRARY_PATH "$vako_cxx_compiler" -std=c++17 ${vako_sanitize:+-fsanitize=$vako_sanitize} \
    "$top/tests/install_consumer/main.cpp" -o "$work/pc_consumer" $pc_flags -ldl
  quietly env -u LD_LIBRARY_PATH "${vako_emulator[@]}" "$work/pc_consumer" \
    "$prefix/lib/fileindex_event_handler.so"
  step "a consumer built with pkg-config --cflags --libs vakotrovik linked and ran"
else
  pkg_config_missing="$pkg_config not found (Debian package pkgconf): the pkg-config consumer"
  step "SKIP $pkg_config_missing"
fi

# The installed host on the installed plug-in, the platform libraries found
# by the plug-in's own search path.
"$top/tools/check_effects.sh" "$prefix" "${vako_emulator[@]}"
if [ "$hardening" -eq 77 ] || [ -n "${pkg_config_missing:-}" ]; then
  why=${pkg_config_missing:-"what check_hardening skipped (above)"}
  step "everything judged holds; not judged here: $why"
  exit 77
fi
