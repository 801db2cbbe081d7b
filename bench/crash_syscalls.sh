#!/bin/bash
# System calls per crash event of the calling thread: Handler against its
# floor, and the detached launch against posix_spawn, each counted by strace
# over two runs of vako_crash_bench --count (1 and 1+N events), so that what
# the program does once (loading, the platform's layout) cancels out.
# Usage: bench/crash_syscalls.sh [BUILD_DIR] [N]   (default build/release, 100)
set -euo pipefail
build=${1:-build/release}
events=${2:-100}
program="$build/bin/vako_crash_bench"
command -v strace >/dev/null || { echo "crash_syscalls.sh: needs strace" >&2; exit 1; }
[[ -x $program ]] || { echo "crash_syscalls.sh: no $program; build the target vako_crash_bench" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The total of strace -c's table for one run of `side` with `count` events.
calls() {
  strace -c -o "$scratch/out" "$program" "--count=$1" "$2" >/dev/null 2>&1
  awk '$NF == "total" { print $(NF-2) }' "$scratch/out"
}

# Calls per event of `side`.
per_event() {
  local one many
  one=$(calls "$1" 1)
  many=$(calls "$1" $((events + 1)))
  awk -v a="$one" -v b="$many" -v n="$events" 'BEGIN { printf "%.1f", (b - a) / n }'
}

handler=$(per_event handler)
floor=$(per_event floor)
launch=$(per_event launch)
spawn=$(per_event spawn)
awk -v h="$handler" -v f="$floor" -v l="$launch" -v s="$spawn" 'BEGIN {
  printf "crash event: Handler %s, floor %s system calls per event: ratio %.2f\n", h, f, h / f
  printf "launch:      detached %s, posix_spawn %s system calls per launch: ratio %.2f\n", l, s, l / s
}'
