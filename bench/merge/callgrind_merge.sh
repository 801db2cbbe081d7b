#!/usr/bin/env bash
# Instructions per operation of each side, counted by callgrind, and the ratios
# of the merge benchmarks: the figures the noise of a shared machine cannot move.
#
# usage: bench/merge/callgrind_merge.sh [-b BUILD_DIR] [-n OPS] [-k KEEP_DIR] [CASE...]
#   -b  build directory holding bin/vako_merge_count (default: build-merge)
#   -n  measured operations per run (default: small 2000, medium 100, large 2,
#       strings 5)
#   -k  keep the callgrind output files there, for callgrind_annotate
#   CASE: small medium large (the merges), strings (the conversions of 100,000
#         strings); default: medium
# Each side runs alone in its own process, under
# --toggle-collect=vako_merge_measured: only the operations count, not the
# copy of the target made before each merge, nor the set-up.
set -euo pipefail

build=build-merge
merges=""
keep=""
while getopts "b:n:k:h" opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    n) merges=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) sed -n '5,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(medium)

counter="$build/bin/vako_merge_count"
if [[ ! -x $counter ]]; then
  echo "callgrind_merge.sh: $counter not found; build the target vako_merge_count" >&2
  exit 1
fi
if [[ -n $merges ]] && { ! [[ $merges =~ ^[0-9]+$ ]] || [[ $merges -eq 0 ]]; }; then
  echo "callgrind_merge.sh: -n takes a count above 0, not $merges" >&2
  exit 2
fi
for c in "${cases[@]}"; do
  case "$c" in
    small | medium | large | strings) ;;
    *) echo "callgrind_merge.sh: no case \"$c\" (small, medium, large, strings)" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n $keep ]]; then
  mkdir -p "$keep"
fi

# Ir per operation of one side: the events collected while toggled on, over
# the number of measured operations.
per_op() {  # case side ops
  local out="$work/cg.$1.$2"
  local args=(--tool=callgrind --callgrind-out-file="$out" --toggle-collect=vako_merge_measured)
  if [[ -n $keep ]]; then
    args+=(--dump-instr=yes)
  fi
  valgrind "${args[@]}" "$counter" "$2" "$1" "$3" >/dev/null 2>"$out.log" || {
    echo "callgrind_merge.sh: $counter $2 $1 $3 failed:" >&2
    cat "$out.log" >&2
    exit 1
  }
  if [[ -n $keep ]]; then
    cp "$out" "$keep/callgrind.$1.$2"
  fi
  awk -v n="$3" '/^totals:/ {t=$2} /^summary:/ {s=$2}
                 END {printf "%.0f", (t != "" ? t : s) / n}' "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

merge_sides=(candidate peer wordforword noguards walk copy)
conversion_sides=(arr2vec arr2vec_hand vec2arr vec2arr_hand)
for c in "${cases[@]}"; do
  n=$merges
  if [[ -z $n ]]; then
    case "$c" in small) n=2000 ;; medium) n=100 ;; large) n=2 ;; strings) n=5 ;; esac
  fi
  if [[ $c == strings ]]; then
    sides=("${conversion_sides[@]}")
  else
    sides=("${merge_sides[@]}")
  fi
  declare -A ir=()
  for s in "${sides[@]}"; do
    ir[$s]=$(per_op "$c" "$s" "$n")
  done
  echo "case $c: Ir per operation ($n per side)"
  for s in "${sides[@]}"; do
    printf '  %-12s %12s\n' "$s" "${ir[$s]}"
  done
  if [[ $c == strings ]]; then
    printf '  %-38s %s\n' \
      "arr2vec    JsonArr2Vec / hand loop" "$(ratio "${ir[arr2vec]}" "${ir[arr2vec_hand]}")" \
      "vec2arr    Vec2JsonArr / hand loop" "$(ratio "${ir[vec2arr]}" "${ir[vec2arr_hand]}")"
  else
    printf '  %-38s %s\n' \
      "ratio      candidate / peer" "$(ratio "${ir[candidate]}" "${ir[peer]}")" \
      "ratio_wfw  wordforword / peer" "$(ratio "${ir[wordforword]}" "${ir[peer]}")" \
      "ratio_ng   noguards / peer" "$(ratio "${ir[noguards]}" "${ir[peer]}")" \
      "guards     candidate / noguards" "$(ratio "${ir[candidate]}" "${ir[noguards]}")" \
      "over_walk  candidate / walk" "$(ratio "${ir[candidate]}" "${ir[walk]}")" \
      "over_copy  candidate / copy" "$(ratio "${ir[candidate]}" "${ir[copy]}")"
  fi
  unset ir
done
