#!/usr/bin/env bash
# Installs a build into a temporary prefix and meets it as another module of
# the product would: exactly the committed list of files, hardened with no
# search path into the build tree, and a small project that finds the package,
# builds against it and runs.
#   tools/check_install.sh BUILD_DIR
# After a deliberate change of the layout, update the list with
#   tools/check_install.sh BUILD_DIR --update
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/target_common.sh
. "$top/tools/target_common.sh"
build=$(cd "${1:?usage: check_install.sh BUILD_DIR [--update]}" && pwd)
expected=$top/tests/install_consumer/installed_files.txt
cache_get() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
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

step "cmake --install $build --prefix $prefix"
quietly cmake --install "$build" --prefix "$prefix"

# Nothing of the stand-in platform or the tests belongs in the package.
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "${2:-}" = "--update" ]; then
  printf '%s\n' "$installed" >"$expected"
  step "wrote $expected"
  exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$installed"); then
  die "the installed files differ from $expected (- expected, + installed)"
fi
step "installed files match $expected"

status=0
"$top/tools/check_hardening.sh" "$build" "$prefix" || status=$?
case $status in
  0 | 77) ;;
  *) die "the installed files are not hardened (above)" ;;
esac

# The plug-in finds its platform libraries through VAKO_PACKAGE_LIBDIR on the
# product; here the build's copies stand in, and only they: the build's own
# plug-in must not be the one that gets loaded. The linker is told with
# -rpath-link (a cross linker does not read LD_LIBRARY_PATH), the loader
# with LD_LIBRARY_PATH.
platform=$work/platform-lib
mkdir "$platform"
ln -s "$build/lib/libfileindex.so" "$build/lib/libvakocore.so.6" "$platform/"

# The consumer is built for the same target with the same compiler, and run
# on it: through the emulator when the target is another architecture.
target_load "$build"
consumer=$work/consumer
link_flags="-Wl,-rpath-link,$platform"
compile_flags=""
args=(-G "$(cache_get CMAKE_GENERATOR)" -DCMAKE_MAKE_PROGRAM="$(cache_get CMAKE_MAKE_PROGRAM)"
  -DCMAKE_CXX_COMPILER="$vako_cxx_compiler"
  -DCMAKE_BUILD_TYPE="$(cache_get CMAKE_BUILD_TYPE)" -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if [ -n "$vako_toolchain_file" ]; then
  args+=(--toolchain "$vako_toolchain_file")
  cross_compiler=$(cache_get VAKO_CROSS_COMPILER)
  [ -z "$cross_compiler" ] || args+=(-DVAKO_CROSS_COMPILER="$cross_compiler")
fi
sanitize=$(cache_get VAKO_SANITIZE)
if [ -n "$sanitize" ]; then
  # A sanitized plug-in needs the sanitizer runtime in the program.
  compile_flags="-fsanitize=$sanitize"
  link_flags="$link_flags -fsanitize=$sanitize"
fi
args+=(-DCMAKE_CXX_FLAGS="$compile_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags")
step "configure and build tests/install_consumer against $prefix"
quietly cmake -S "$top/tests/install_consumer" -B "$consumer" "${args[@]}"
found=$(sed -n 's/^vakotrovik_DIR:PATH=//p' "$consumer/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/vakotrovik" ] ||
  die "find_package(vakotrovik) took $found, not the package in $prefix"
quietly cmake --build "$consumer"

# Which plug-in the target's loader takes (not the host's ldd, which cannot
# read another architecture's files).
trace=$(target_trace "$consumer/install_consumer" "$platform") ||
  die "the target's loader could not trace the consumer: $trace"
loaded=$(awk '$1 == "fileindex_event_handler.so" { print $3 }' <<<"$trace")
[ "$loaded" = "$prefix/lib/fileindex_event_handler.so" ] ||
  die "the consumer loads '${loaded:-nothing}', not the installed plug-in"
step "run the consumer${vako_emulator[*]:+ through ${vako_emulator[*]}}"
LD_LIBRARY_PATH=$platform${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "${vako_emulator[@]}" "$consumer/install_consumer"
