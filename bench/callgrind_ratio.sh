#!/usr/bin/env bash
# Instructions per operation of each side of the benchmarks' scenarios,
# counted by callgrind, and their ratios: the figures the noise of a shared
# machine cannot move. The scenarios, their sides and ratios come from
# `vako_bench_count --list`.
#
# usage: bench/callgrind_ratio.sh [-b BUILD_DIR] [-n OPS] [-m toggle|baseline]
#                                 [-k KEEP_DIR] [SCENARIO...]
#   -b  build directory holding bin/vako_bench_count (default: build/release,
#       the release preset's)
#   -n  measured operations per run (default: each scenario's own)
#   -m  toggle: count only inside vako_bench_measured (default);
#       baseline: whole-program count of N operations minus that of the same
#       run without them (--dry), a cross-check of toggle, for the scenarios
#       whose sides restore nothing between operations (not the merges)
#   -k  keep the callgrind output files there, for callgrind_annotate
#   SCENARIO: a name from `vako_bench_count --list`, `host` (the built
#       fileindex-host -q on a stream of events against the floor of
#       vako_host_bench: whole runs of N and 2N events, their difference
#       per event; N defaults to 20000), or `all` (default: the scenarios
#       the counting program marks as default)
set -euo pipefail

build=build/release
ops=""
method=toggle
keep=""
while getopts "b:n:m:k:h" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    n) ops=$OPTARG ;;
    m) method=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) sed -n '7,22p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

counter="$build/bin/vako_bench_count"
if [[ ! -x $counter ]]; then
  echo "callgrind_ratio.sh: $counter not found; build the target vako_bench_count" \
    "(cmake --preset release && cmake --build --preset release)" >&2
  exit 1
fi
if [[ $method != toggle && $method != baseline ]]; then
  echo "callgrind_ratio.sh: -m takes toggle or baseline, not $method" >&2
  exit 2
fi
if [[ -n $ops ]] && { ! [[ $ops =~ ^[0-9]+$ ]] || [[ $ops -eq 0 ]]; }; then
  echo "callgrind_ratio.sh: -n takes a count above 0, not $ops" >&2
  exit 2
fi

# NAME -> "N DEFAULT DRY SIDES RATIOS", in the counting program's order; in
# baseline mode only the scenarios that take --dry.
declare -A listed=()
order=()
while read -r name n default dry sides ratios; do
  if [[ $method == toggle || $dry == 1 ]]; then
    listed[$name]="$n $default $dry $sides $ratios"
    order+=("$name")
  fi
done < <("$counter" --list)
[[ ${#order[@]} -gt 0 ]] || { echo "callgrind_ratio.sh: $counter lists no scenario" >&2; exit 1; }

scenarios=()
host=0
if [[ $# -eq 0 ]]; then
  for name in "${order[@]}"; do
    read -r _ default _ <<<"${listed[$name]}"
    [[ $default == 1 ]] && scenarios+=("$name")
  done
elif [[ $# -eq 1 && $1 == all ]]; then
  scenarios=("${order[@]}")
  host=1
else
  for name in "$@"; do
    if [[ $name == host ]]; then
      host=1
      continue
    fi
    [[ -n ${listed[$name]:-} ]] || {
      echo "callgrind_ratio.sh: no scenario \"$name\" for -m $method (${order[*]} host)" >&2
      exit 2
    }
    scenarios+=("$name")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n $keep ]]; then
  mkdir -p "$keep"
fi

# Total Ir of one run: the "totals:" line callgrind writes (events collected
# while toggled on), else its "summary:" line.
count() {  # scenario side ops toggle(0|1) [--dry]
  local out="$work/cg.$1.$2.$3${5:-}"
  local args=(--tool=callgrind --callgrind-out-file="$out")
  if [[ $4 == 1 ]]; then
    args+=(--toggle-collect=vako_bench_measured)
  fi
  if [[ -n $keep ]]; then
    args+=(--dump-instr=yes)
  fi
  valgrind "${args[@]}" "$counter" "$1" "$2" "$3" ${5:+"$5"} >/dev/null 2>"$out.log" || {
    echo "callgrind_ratio.sh: $counter $1 $2 $3 ${5:-} failed:" >&2
    cat "$out.log" >&2
    exit 1
  }
  if [[ -n $keep && -z ${5:-} ]]; then
    cp "$out" "$keep/callgrind.$1.$2.$method"
  fi
  awk '/^totals:/ {t=$2} /^summary:/ {s=$2} END {print (t != "" ? t : s)}' "$out"
}

per_op() {  # scenario side ops -> Ir per operation
  local total base
  if [[ $method == toggle ]]; then
    total=$(count "$1" "$2" "$3" 1)
    awk -v t="$total" -v n="$3" 'BEGIN {printf "%.2f", t / n}'
  else
    total=$(count "$1" "$2" "$3" 0)
    base=$(count "$1" "$2" "$3" 0 --dry)
    awk -v t="$total" -v b="$base" -v n="$3" 'BEGIN {printf "%.2f", (t - b) / n}'
  fi
}

for s in "${scenarios[@]}"; do
  read -r n _ _ sides ratios <<<"${listed[$s]}"
  n=${ops:-$n}
  IFS=, read -r -a side_list <<<"$sides"
  IFS=, read -r -a ratio_list <<<"$ratios"
  declare -A ir=()
  for side in "${side_list[@]}"; do
    ir[$side]=$(per_op "$s" "$side" "$n")
  done
  echo "$s: Ir per operation ($n per side, method: $method)"
  for side in "${side_list[@]}"; do
    printf '  %-14s %14s\n' "$side" "${ir[$side]}"
  done
  for r in "${ratio_list[@]}"; do
    label=${r%%=*} num=${r#*=} den=${num#*/} num=${num%%/*}
    printf '  %-10s %-28s %s\n' "$label" "$num / $den" \
      "$(awk -v a="${ir[$num]}" -v b="${ir[$den]}" 'BEGIN {printf "%.3f", a / b}')"
  done
  unset ir
done

# The host against its floor: the Ir of whole runs, so the start-up (the
# plug-in's loading, the stream's opening) cancels out of the difference of
# N and 2N events.
whole() {  # name command... -> total Ir of the run
  local out="$work/cg.host.$1"
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$out.stdout" 2>"$out.log" || {
    echo "callgrind_ratio.sh: $* failed:" >&2
    cat "$out.log" >&2
    exit 1
  }
  if [[ -n $keep ]]; then
    cp "$out" "$keep/callgrind.host.${out##*.}"
  fi
  awk '/^summary:/ {print $2}' "$out"
}

if [[ $host == 1 ]]; then
  bench="$build/bin/vako_host_bench"
  program="$build/bin/fileindex-host"
  plugin="$build/lib/fileindex_event_handler.so"
  for f in "$bench" "$program" "$plugin"; do
    [[ -e $f ]] || { echo "callgrind_ratio.sh: $f not found; build the release preset" >&2; exit 1; }
  done
  n=${ops:-20000}
  "$bench" --write-stream "$work/events.$n" "$n"
  "$bench" --write-stream "$work/events.$((2 * n))" "$((2 * n))"
  # Non-crash events touch no state; should one crash, not the system's.
  export VAKO_STATE_DIR="$work" VAKO_ROOT="$work" VAKO_BENCH_PLUGIN="$plugin"
  h1=$(whole candidate1 "$program" -q "$plugin" --events "$work/events.$n")
  h2=$(whole candidate2 "$program" -q "$plugin" --events "$work/events.$((2 * n))")
  f1=$(whole floor1 "$bench" --floor "$work/events.$n")
  f2=$(whole floor2 "$bench" --floor "$work/events.$((2 * n))")
  [[ $(cat "$work/cg.host.floor2.stdout") == "$((2 * n)) events" ]] || {
    echo "callgrind_ratio.sh: the floor did not run $((2 * n)) events" >&2
    exit 1
  }
  echo "host: Ir per event (runs of $n and $((2 * n)) events, their difference)"
  awk -v h1="$h1" -v h2="$h2" -v f1="$f1" -v f2="$f2" -v n="$n" 'BEGIN {
    h = (h2 - h1) / n; f = (f2 - f1) / n
    printf "  %-14s %14.2f\n  %-14s %14.2f\n  %-10s %-28s %.3f\n", "candidate", h, "floor", f,
      "ratio", "candidate / floor", h / f
  }'
fi
