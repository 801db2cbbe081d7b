#!/usr/bin/env bash
# Compares the ABI of the built plug-in with the committed baseline and fails
# on any difference, harmless ones included: every change of the interface is
# meant to show up as a reviewed change of the baseline.
#   tools/check_abi.sh BUILD_DIR
# Each target ABI (amd64, arm64, armhf) has its own baseline,
# abi/<architecture>/fileindex_event_handler.abi.
# Exit 0 when equal, 1 on a difference (the report is printed), 77 when the
# build cannot be compared: no abidiff, no baseline for its architecture yet, no debug
# information, or a compiler other than the baseline's, whose own library
# types would show up as changes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/abi_common.sh
. "$top/tools/abi_common.sh"
build=$(cd "${1:?usage: check_abi.sh BUILD_DIR}" && pwd)
if ! command -v abidiff >/dev/null; then
  echo "check_abi: abidiff not found (Debian package abigail-tools); skipped"
  exit 77
fi
lib=$(abi_library "$build" 77) || exit $?
abi_baseline_for "$build"
[ -f "$abi_baseline" ] || abi_die "no ABI baseline for $abi_arch yet ($abi_baseline): generate one with tools/update_abi_baseline.sh $build, review and commit it; skipped" 77
# Two empty interfaces compare equal: a baseline without a symbol judges nothing.
grep -q '<elf-symbol ' "$abi_baseline" || abi_die "$abi_baseline lists no symbol: nothing to compare"

built_by=$(abi_compiler "$lib")
baseline_by=$(abi_compiler "$abi_baseline")
# The same compiler and major version.
if [ "${built_by%%.*}" != "${baseline_by%%.*}" ]; then
  abi_die "the baseline comes from ${baseline_by:-an unknown compiler}, $lib from ${built_by:-an unknown compiler}; skipped" 77
fi

status=0
report=$(abidiff --no-show-locs --harmless "$abi_baseline" "$lib") || status=$?
if [ "$status" -eq 0 ]; then
  echo "check_abi: the ABI of $lib matches $abi_baseline"
  exit 0
fi
printf '%s\n' "$report"
# abidiff's status is a set of bits: 1 error, 2 usage error, 4 ABI change,
# 8 incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  abi_die "abidiff could not compare (status $status)"
fi
kind="a change of the ABI"
[ $((status & 8)) -ne 0 ] && kind="an incompatible change of the ABI"
echo "check_abi: $lib differs from $abi_baseline: $kind (abidiff status $status)." >&2
echo "check_abi: if it is intended, regenerate the baseline with" \
  "tools/update_abi_baseline.sh $build and commit it with the change." >&2
exit 1
