#!/usr/bin/env bash
# One fuzz campaign: runs a libFuzzer target for FUZZ_SECONDS (default 30) on
# a scratch copy of its seed corpus (the committed corpus is never written),
# prints its executions and coverage, and fails when it crashed, timed out,
# ran out of memory or broke an invariant. CTest runs it for each target
# (label fuzz); FUZZ_RUNS additionally stops after that many executions.
#
#   fuzz/campaign.sh <fuzzer> <seed-corpus-dir> <artifacts-dir> [dictionary]
#
# The input that failed is kept in <artifacts-dir>; replay it with
# <fuzzer> FILE.
set -euo pipefail

usage() {
  echo "usage: $0 <fuzzer> <seed-corpus-dir> <artifacts-dir> [dictionary]" >&2
  exit 2
}

[[ $# -ge 3 && $# -le 4 ]] || usage
binary=$1
seeds=$2
artifacts=$3
dict=()
[[ $# -eq 4 ]] && dict=("-dict=$4")
seconds=${FUZZ_SECONDS:-30}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_SECONDS must be a positive number" >&2; exit 2; }
runs=()
if [[ -n ${FUZZ_RUNS:-} ]]; then
  [[ $FUZZ_RUNS =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_RUNS must be a positive number" >&2; exit 2; }
  runs=("-runs=$FUZZ_RUNS")
fi
target=$(basename "$binary")

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-fuzz-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp -R "$seeds/." "$work/corpus/"

echo "== $target: ${seconds}s${FUZZ_RUNS:+ or $FUZZ_RUNS runs}"
rc=0
"$binary" -max_total_time="$seconds" "${runs[@]}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/corpus" \
  >"$work/log" 2>&1 || rc=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
# The last status line of libFuzzer ("#N DONE cov: X ft: Y ..." at a normal end).
status_line=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$work/log" | tail -n 1 || true)
cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status_line")
ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status_line")
corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$status_line")
echo "$target: execs: ${execs:-?} (${per_second:-?}/s) cov: ${cov:-?} ft: ${ft:-?}" \
  "corpus: ${corpus:-?} exit: $rc"

if [[ $rc -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
  echo "---- $target failed; the end of its log:"
  tail -n 60 "$work/log"
  echo "----"
  if compgen -G "$work/artifacts/*" >/dev/null; then
    mkdir -p "$artifacts"
    cp "$work/artifacts/"* "$artifacts/"
    echo "$target: failing input(s) kept in $artifacts/:"
    ls -1 "$artifacts/"
  fi
  exit 1
fi
