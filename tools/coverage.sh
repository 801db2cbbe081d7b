#!/usr/bin/env bash
# The coverage of a build configured with VAKO_COVERAGE (the coverage preset),
# as two CTest tests on either side of the suite:
#   tools/coverage.sh reset BUILD_DIR   removes the counters an earlier run left
#   tools/coverage.sh report BUILD_DIR  the figures of each file and area on
#                                       stdout, the HTML report with each file's
#                                       lines in BUILD_DIR/coverage-report/index.html;
#                                       fails when an area is below its bar
# GCOV names the gcov of the build's compiler (default: gcov); JOBS the
# number of gcov processes (default: the number of cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The areas and their bars, in percent of lines and of branches:
#   name | folders | lines | branches
# The product's code is covered whole: a line or branch no test can reach
# carries GCOVR_EXCL_LINE (GCOVR_EXCL_BR_LINE for its branches alone) and
# the reason, where it stands. The stand-ins and the host are held just
# below what the suite reaches (99.9% of lines, 98.6% of branches), so
# that a change that leaves more of them unrun fails; a few branches are
# taken only by a race (a static's first use from two threads), which
# moves the figure by about 0.2. Of the branches left, most are the
# cleanups an unoptimised build keeps for the temporaries of a conditional
# expression, run only when an exception passes through it: gcov marks the
# edge into such a cleanup as an exception's, never the branches inside
# it, and gcovr can exclude a line's branches only all together, so they
# are counted.
areas='
product  | common/ event_handler/ | 100  | 100
platform | platform/ host/        | 99   | 98
'

usage() { echo "usage: tools/coverage.sh reset|report BUILD_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
mode=$1
build=$(cd "$2" && pwd)

case "$mode" in
  reset)
    find "$build" -name '*.gcda' -delete
    rm -rf "$build/coverage-report"
    echo "coverage: counters of $build cleared"
    exit 0
    ;;
  report) ;;
  *) usage ;;
esac

gcov=${GCOV:-gcov}
jobs=${JOBS:-$(nproc)}
if [ -z "$(find "$build" -name '*.gcda' -print -quit)" ]; then
  echo "coverage: no counters under $build: the suite has not run in this build," \
    "or the build is not instrumented (VAKO_COVERAGE)" >&2
  exit 1
fi

out=$build/coverage-report
rm -rf "$out"
mkdir -p "$out"
cd "$top"
gcovr --config "$top/tools/gcovr.cfg" --gcov-executable "$gcov" -j "$jobs" \
  --object-directory "$build" "$build" \
  --json "$out/coverage.json" --html-details "$out/index.html" --print-summary

failed=0
while IFS='|' read -r name folders lines branches; do
  name=$(echo "$name" | xargs)
  [ -n "$name" ] || continue
  filters=()
  for folder in $folders; do filters+=(--filter "$folder"); done
  echo
  echo "coverage: $name ($(echo "$folders" | xargs)): at least $(echo "$lines" | xargs)% of" \
    "lines and $(echo "$branches" | xargs)% of branches"
  # Each file's lines, then its branches with the area's totals and bars.
  gcovr --root "$top" --add-tracefile "$out/coverage.json" "${filters[@]}" \
    --txt - --sort-percentage
  if ! gcovr --root "$top" --add-tracefile "$out/coverage.json" "${filters[@]}" \
    --branches --txt - --print-summary --sort-percentage \
    --fail-under-line "$(echo "$lines" | xargs)" --fail-under-branch "$(echo "$branches" | xargs)"; then
    echo "coverage: $name is below its bar" >&2
    failed=1
  fi
done <<<"$areas"
echo
echo "coverage: the report is $out/index.html"
exit "$failed"
