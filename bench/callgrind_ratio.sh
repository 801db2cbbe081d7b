#!/usr/bin/env bash
# Instructions per call of each side of every scenario, counted by callgrind,
# and the candidate/floor ratio: the figure the noise of a shared machine
# cannot move.
#
# usage: bench/callgrind_ratio.sh [-b BUILD_DIR] [-n ITERATIONS] [-m toggle|baseline]
#                                 [-k KEEP_DIR] [SCENARIO...]
#   -b  build directory holding bin/vako_bench_count (default: build)
#   -n  measured calls per run (default: 20000)
#   -m  toggle: count only inside vako_bench_measured_loop (default);
#       baseline: whole-program count of N calls minus that of 0 calls
#   -k  keep the callgrind output files there, for callgrind_annotate
#   SCENARIO: string bool int uint int64 double handler (default: all)
set -euo pipefail

build=build
iterations=20000
method=toggle
keep=""
while getopts "b:n:m:k:h" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    n) iterations=$OPTARG ;;
    m) method=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) sed -n '6,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenarios=("$@")
[[ ${#scenarios[@]} -gt 0 ]] || scenarios=(string bool int uint int64 double handler)

counter="$build/bin/vako_bench_count"
if [[ ! -x $counter ]]; then
  echo "callgrind_ratio.sh: $counter not found; build the target vako_bench_count" >&2
  exit 1
fi
if [[ $method != toggle && $method != baseline ]]; then
  echo "callgrind_ratio.sh: -m takes toggle or baseline, not $method" >&2
  exit 2
fi
if ! [[ $iterations =~ ^[0-9]+$ ]] || [[ $iterations -eq 0 ]]; then
  echo "callgrind_ratio.sh: -n takes a count above 0, not $iterations" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n $keep ]]; then
  mkdir -p "$keep"
fi

# Total Ir of one run: the "totals:" line callgrind writes (events collected
# while toggled on), else its "summary:" line.
count() {  # scenario side calls toggle(0|1)
  local out="$work/cg.$1.$2.$3"
  local args=(--tool=callgrind --callgrind-out-file="$out")
  if [[ $4 == 1 ]]; then
    args+=(--toggle-collect=vako_bench_measured_loop)
  fi
  if [[ -n $keep ]]; then
    args+=(--dump-instr=yes)
  fi
  valgrind "${args[@]}" "$counter" "$1" "$2" "$3" >/dev/null 2>"$out.log" || {
    echo "callgrind_ratio.sh: $counter $1 $2 $3 failed:" >&2
    cat "$out.log" >&2
    exit 1
  }
  if [[ -n $keep ]]; then
    cp "$out" "$keep/callgrind.$1.$2.$method"
  fi
  awk '/^totals:/ {t=$2} /^summary:/ {s=$2} END {print (t != "" ? t : s)}' "$out"
}

per_call() {  # scenario side -> Ir per call
  local total base
  if [[ $method == toggle ]]; then
    total=$(count "$1" "$2" "$iterations" 1)
    awk -v t="$total" -v n="$iterations" 'BEGIN {printf "%.2f", t / n}' 
  else
    total=$(count "$1" "$2" "$iterations" 0)
    base=$(count "$1" "$2" 0 0)
    awk -v t="$total" -v b="$base" -v n="$iterations" 'BEGIN {printf "%.2f", (t - b) / n}' 
  fi
}

printf '%-8s %12s %12s %8s %12s %8s\n' scenario cand_Ir floor_Ir ratio three_Ir ratio3
for s in "${scenarios[@]}"; do
  cand=$(per_call "$s" candidate)
  floor=$(per_call "$s" floor)
  ratio=$(awk -v a="$cand" -v b="$floor" 'BEGIN {print a / b}')
  if [[ $s == handler ]]; then
    printf '%-8s %12s %12s %8.3f %12s %8s\n' "$s" "$cand" "$floor" "$ratio" - -
  else
    three=$(per_call "$s" three)
    ratio3=$(awk -v a="$three" -v b="$floor" 'BEGIN {print a / b}')
    printf '%-8s %12s %12s %8.3f %12s %8.3f\n' "$s" "$cand" "$floor" "$ratio" "$three" "$ratio3"
  fi
done
echo "(Ir per call, $iterations calls per run, method: $method)"
