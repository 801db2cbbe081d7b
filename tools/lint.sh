#!/usr/bin/env bash
# One static check of the tree, clean or the script fails:
#   lint.sh format   BUILD_DIR   clang-format drift
#   lint.sh tidy     BUILD_DIR   clang-tidy over BUILD_DIR's compile commands,
#                                with every header of the tree they include
#   lint.sh cppcheck BUILD_DIR   cppcheck
# CTest runs all three in a build configured with -DVAKO_LINT=ON (preset lint).
# clang-tidy runs JOBS processes at a time (default: the number of cores).
# A check with nothing to judge fails: no file, or a source file of the tree
# that BUILD_DIR compiles nowhere, is an error, never a pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: lint.sh format|tidy|cppcheck BUILD_DIR"
check=${1:?$usage}
build=$(cd "${2:?$usage}" && pwd)
jobs=${JOBS:-$(nproc)}
cd "$top"

die() {
  echo "lint: $*" >&2
  exit 1
}

# The tree's sources, without git (a tarball, a minimal machine): build
# trees and other generated folders are left out.
tree_files() {  # tree_files PATTERN...: the tree's files named so, sorted
  local names=() pattern
  for pattern in "$@"; do names+=(-o -name "$pattern"); done
  find . \( -path ./.git -o -path './build*' -o -path ./out \) -prune -o \
    -type f \( "${names[@]:1}" \) -print | sed 's|^\./||' | LC_ALL=C sort
}
# The units clang-tidy and cppcheck read: not the fuzz targets, which their
# own sanitizers check, nor the folders that are CMake projects of their own
# (an install consumer), which this build does not compile.
skip='^fuzz/'
while IFS= read -r list; do
  if [ "$list" != CMakeLists.txt ] && grep -Eq '^[[:space:]]*project[[:space:]]*\(' "$list"; then
    skip="$skip|^${list%CMakeLists.txt}"
  fi
done < <(tree_files CMakeLists.txt)
mapfile -t units < <(tree_files '*.cpp' | grep -Ev "$skip")
[ ${#units[@]} -gt 0 ] || die "no source file found under $top: nothing to check"

case "$check" in
  format)
    mapfile -t sources < <(tree_files '*.cpp' '*.h')
    if ! clang-format --dry-run --Werror "${sources[@]}"; then
      echo "lint: formatting drift; fix with: clang-format -i FILE... (the files named above)"
      exit 1
    fi
    echo "lint: ${#sources[@]} files formatted"
    ;;
  tidy)
    db=$build/compile_commands.json
    [ -f "$db" ] || die "$db missing: configure $build with the lint preset"
    # Every unit must have a compile command, or clang-tidy would skip it
    # without a word.
    missing=$(python3 -c '
import json, os, sys
compiled = {os.path.realpath(u["file"] if os.path.isabs(u["file"]) else os.path.join(u["directory"], u["file"]))
            for u in json.load(open(sys.argv[1]))}
for unit in sys.argv[2:]:
    if os.path.realpath(unit) not in compiled:
        print(unit)' "$db" "${units[@]}")
    [ -z "$missing" ] || die "no compile command in $db for: $(tr '\n' ' ' <<<"$missing")"
    # Headers are checked where a unit includes them, when the header filter
    # matches their absolute path: prove it matches this tree's headers and
    # no system header, or clang-tidy would pass having read none.
    filter=$(clang-tidy --dump-config "$top/common/error.cpp" -- 2>/dev/null |
      sed -n "s/^HeaderFilterRegex: *'\(.*\)'$/\1/p")
    [ -n "$filter" ] || die "no HeaderFilterRegex in $top/.clang-tidy"
    mapfile -t headers < <(tree_files '*.h' | grep -v '^fuzz/')
    for header in "${headers[@]}"; do
      grep -Eq -- "$filter" <<<"$top/$header" ||
        die "HeaderFilterRegex '$filter' does not match $top/$header"
    done
    for header in /usr/include/stdio.h /usr/include/jsoncpp/json/value.h \
      /usr/include/gtest/gtest.h /usr/include/c++/12/string; do
      if grep -Eq -- "$filter" <<<"$header"; then
        die "HeaderFilterRegex '$filter' matches the system header $header"
      fi
    done
    # run-clang-tidy takes regular expressions: each unit, exactly.
    anchored=()
    for unit in "${units[@]}"; do
      unit=$top/$unit
      anchored+=("^${unit//./\\.}\$")
    done
    if ! run-clang-tidy -quiet -p "$build" -j "$jobs" \
      "${anchored[@]}" >"$build/clang-tidy.log" 2>&1; then
      grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u | head -n 50
      exit 1
    fi
    echo "lint: clang-tidy clean: ${#units[@]} units and what they include of the ${#headers[@]} headers"
    ;;
  cppcheck)
    cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
      --inline-suppr --std=c++17 --library=googletest --library="$top/tools/cppcheck-gtest.cfg" \
      --language=c++ -I "$top" --suppress=missingIncludeSystem --suppress=unmatchedSuppression \
      "${units[@]}"
    echo "lint: cppcheck clean: ${#units[@]} units"
    ;;
  *)
    echo "lint.sh: unknown check '$check' (format tidy cppcheck)" >&2
    exit 2
    ;;
esac
