#!/bin/sh
# Compares what a shared library exports (its defined dynamic symbols,
# demangled, with their kind) with the committed list. An export that
# appears or disappears is an interface change: update the list in the same
# commit, with
#   tests/check_exported_symbols.sh LIB tests/exported_symbols.txt --update
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only -C "$lib" | cut -d' ' -f2- | LC_ALL=C sort -u)
if [ "${3:-}" = "--update" ]; then
  printf '%s\n' "$actual" > "$expected"
  exit 0
fi
if ! printf '%s\n' "$actual" | diff -u "$expected" -; then
  echo "exported symbols of $lib differ from $expected (- expected, + exported)" >&2
  exit 1
fi
echo "exported symbols of $lib match $expected"
