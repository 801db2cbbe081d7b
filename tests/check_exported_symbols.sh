#!/bin/sh
# Compares the names a shared library exports (its dynamic symbols that it
# defines itself, demangled) with the committed list. An export that appears
# or disappears is an interface change: update the list in the same commit,
# with
#   tests/check_exported_symbols.sh LIB tests/exported_symbols.txt --update
# Only names are compared: the symbol kind differs between ABIs and compilers
# for the same interface (vtables and type information are weak with GCC on
# x86-64 and arm64, plain data with clang and on 32-bit ARM EABI).
set -eu
lib=$1
expected=$2
# "nm -D --defined-only" leaves out every undefined reference, so a name the
# library only uses, without defining it, is missing here.
# Each line is "VALUE KIND NAME"; a defined symbol always has a value.
actual=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | LC_ALL=C sort -u)
if [ -z "$actual" ]; then
  echo "no defined dynamic symbols read from $lib" >&2
  exit 1
fi
if [ "${3:-}" = "--update" ]; then
  printf '%s\n' "$actual" > "$expected"
  exit 0
fi
if ! printf '%s\n' "$actual" | diff -u "$expected" -; then
  echo "exported symbols of $lib differ from $expected (- expected, + exported)" >&2
  exit 1
fi
echo "exported names of $lib match $expected"
