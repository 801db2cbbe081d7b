#!/usr/bin/env bash
# Runs every libFuzzer target of a clang build for a fixed time on a scratch
# copy of its seed corpus (the committed corpus is never written), prints the
# executions and coverage of each, and fails when any target crashed, timed
# out, ran out of memory or broke an invariant.
#
#   fuzz/run_fuzzers.sh <clang-build-dir> [seconds-per-target, default 30]
#
# The input that failed is kept in $FUZZ_ARTIFACTS/<target>/ (default
# <clang-build-dir>/fuzz-artifacts); replay it with <build>/bin/<target> FILE.
set -euo pipefail

usage() {
  echo "usage: $0 <clang-build-dir> [seconds-per-target]" >&2
  exit 2
}

[[ $# -ge 1 && $# -le 2 ]] || usage
build=$1
seconds=${2:-30}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
artifacts=${FUZZ_ARTIFACTS:-$build/fuzz-artifacts}
targets=(fuzz_handler fuzz_json_value fuzz_merge)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vako-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in "${targets[@]}"; do
  binary=$build/bin/$target
  if [[ ! -x $binary ]]; then
    echo "$target: no program at $binary (configure with clang and -DVAKO_BUILD_FUZZ=ON)" >&2
    failed+=("$target")
    continue
  fi
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -R "$here/corpus/$target/." "$work/corpus/"
  dict=()
  if [[ -f $here/$target.dict ]]; then
    dict=("-dict=$here/$target.dict")
  fi

  echo "== $target: ${seconds}s"
  rc=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  # The last status line of libFuzzer ("#N DONE cov: X ft: Y ..." at a normal end).
  status_line=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$work/log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status_line")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$status_line")
  echo "$target: execs: ${execs:-?} cov: ${cov:-?} ft: ${ft:-?} corpus: ${corpus:-?} exit: $rc"

  if [[ $rc -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
    failed+=("$target")
    echo "---- $target failed; the end of its log:"
    tail -n 60 "$work/log"
    echo "----"
    if compgen -G "$work/artifacts/*" >/dev/null; then
      mkdir -p "$artifacts/$target"
      cp "$work/artifacts/"* "$artifacts/$target/"
      echo "$target: failing input(s) kept in $artifacts/$target/:"
      ls -1 "$artifacts/$target/"
    fi
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzzing FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]} (${seconds}s each)"
