#!/usr/bin/env bash
# One static check of the tree, clean or the script fails:
#   lint.sh format   BUILD_DIR   clang-format drift
#   lint.sh tidy     BUILD_DIR   clang-tidy over BUILD_DIR's compile commands
#   lint.sh cppcheck BUILD_DIR   cppcheck
# CTest runs all three in a build configured with -DVAKO_LINT=ON (preset lint).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=${1:?usage: lint.sh format|tidy|cppcheck BUILD_DIR}
build=$(cd "${2:?usage: lint.sh format|tidy|cppcheck BUILD_DIR}" && pwd)
cd "$top"
# Fuzz targets are checked by their own sanitizers, not by the linters.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '^fuzz/')

case "$check" in
  format)
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
    if ! clang-format --dry-run --Werror "${sources[@]}"; then
      echo "lint: formatting drift; fix with: clang-format -i \$(git ls-files '*.cpp' '*.h')"
      exit 1
    fi
    ;;
  tidy)
    if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$top/}" >"$build/clang-tidy.log" 2>&1; then
      grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u | head -n 50
      exit 1
    fi
    ;;
  cppcheck)
    cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
      --inline-suppr --std=c++17 --library=googletest --library="$top/tools/cppcheck-gtest.cfg" \
      --language=c++ -I "$top" --suppress=missingIncludeSystem --suppress=unmatchedSuppression \
      "${units[@]}"
    ;;
  *)
    echo "lint.sh: unknown check '$check' (format tidy cppcheck)" >&2
    exit 2
    ;;
esac
