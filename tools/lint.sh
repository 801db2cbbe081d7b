#!/usr/bin/env bash
# One static check of the tree, clean or the script fails:
#   lint.sh format   BUILD_DIR   clang-format drift
#   lint.sh tidy     BUILD_DIR   that clang-tidy read every unit of the tree,
#                                with every header of the tree they include
#   lint.sh cppcheck BUILD_DIR   that cppcheck read every unit of the tree
# clang-tidy and cppcheck run in the build itself, on each compile with that
# compile's own flags (CMAKE_CXX_CLANG_TIDY and CMAKE_CXX_CPPCHECK, set by
# the lint preset), and a finding fails the build. CTest runs the three
# checks in a build configured with -DVAKO_LINT=ON (preset lint), after it.
# A check with nothing to judge fails: no file, a build configured without
# the tool, or a source file of the tree that BUILD_DIR compiles nowhere, is
# an error, never a pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: lint.sh format|tidy|cppcheck BUILD_DIR"
check=${1:?$usage}
build=$(cd "${2:?$usage}" && pwd)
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
# The units clang-tidy and cppcheck read: every source file of the tree,
# but for the folders that are CMake projects of their own (an install
# consumer), which this build does not compile.
skip='^$'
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
  tidy | cppcheck)
    # The tool as the build ran it, from the build's cache.
    variable=CMAKE_CXX_CLANG_TIDY
    [ "$check" = cppcheck ] && variable=CMAKE_CXX_CPPCHECK
    tool=$(sed -n "s/^$variable:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
    [ -n "$tool" ] || die "$build was built without $variable: configure it with the lint preset"
    if [ "$check" = cppcheck ] && [[ ";$tool;" != *";--error-exitcode="* ]]; then
      die "$variable lacks --error-exitcode, so a finding would not fail the build: $tool"
    fi
    db=$build/compile_commands.json
    [ -f "$db" ] || die "$db missing: configure $build with the lint preset"
    # Every unit must have a compile command, or the build never showed it
    # to the tool.
    missing=$(python3 -c '
import json, os, sys
compiled = {os.path.realpath(u["file"] if os.path.isabs(u["file"]) else os.path.join(u["directory"], u["file"]))
            for u in json.load(open(sys.argv[1]))}
for unit in sys.argv[2:]:
    if os.path.realpath(unit) not in compiled:
        print(unit)' "$db" "${units[@]}")
    [ -z "$missing" ] || die "no compile command in $db for: $(tr '\n' ' ' <<<"$missing")"
    if [ "$check" = cppcheck ]; then
      echo "lint: cppcheck clean: ${#units[@]} units, each with its compile's flags"
      exit 0
    fi
    # Headers are checked where a unit includes them, when the header filter
    # matches their absolute path: prove it matches this tree's headers and
    # no system header, or clang-tidy would pass having read none.
    filter=$(clang-tidy --dump-config "$top/common/error.cpp" -- 2>/dev/null |
      sed -n "s/^HeaderFilterRegex: *'\(.*\)'$/\1/p")
    [ -n "$filter" ] || die "no HeaderFilterRegex in $top/.clang-tidy"
    mapfile -t headers < <(tree_files '*.h' | grep -Ev "$skip")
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
    echo "lint: clang-tidy clean: ${#units[@]} units and what they include of the ${#headers[@]} headers"
    ;;
  *)
    echo "lint.sh: unknown check '$check' (format tidy cppcheck)" >&2
    exit 2
    ;;
esac
