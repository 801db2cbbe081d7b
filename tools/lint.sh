#!/usr/bin/env bash
# Static checks of the tree: formatting drift (clang-format), clang-tidy and
# cppcheck, all clean or the script fails. BUILD_DIR must hold the
# compile_commands.json of a configured build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: lint.sh BUILD_DIR}" && pwd)
cd "$top"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
failed=0

echo "lint: clang-format"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: formatting drift; fix with: clang-format -i \$(git ls-files '*.cpp' '*.h')"
  failed=1
fi

echo "lint: clang-tidy"
mapfile -t units < <(git ls-files '*.cpp' | grep -v '^fuzz/')
if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${units[@]/#/$top/}" >"$build/clang-tidy.log" 2>&1; then
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u | head -n 50
  failed=1
fi

echo "lint: cppcheck"
if ! cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
    --inline-suppr --std=c++17 --library=googletest --library="$top/tools/cppcheck-gtest.cfg" --language=c++ -I "$top" \
    --suppress=missingIncludeSystem --suppress=unmatchedSuppression \
    "${units[@]}"; then
  failed=1
fi

exit "$failed"
