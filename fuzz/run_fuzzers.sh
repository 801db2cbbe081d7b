#!/usr/bin/env bash
# Every fuzz campaign of a clang build, FUZZ_SECONDS (default 30, or the
# second argument) per target: the build's CTest tests labelled fuzz.
#
#   fuzz/run_fuzzers.sh <clang-build-dir> [seconds-per-target]
set -euo pipefail
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 <clang-build-dir> [seconds-per-target]" >&2; exit 2; }
export FUZZ_SECONDS=${2:-${FUZZ_SECONDS:-30}}
exec ctest --test-dir "$1/fuzz" -L fuzz --no-tests=error -V
