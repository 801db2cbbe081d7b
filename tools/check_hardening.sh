#!/usr/bin/env bash
# Checks that the plug-in, the stand-in libraries and programs of a build, and
# every ELF file of an install prefix, carry the hardening the build promises:
#   tools/check_hardening.sh BUILD_DIR [INSTALL_PREFIX]
# Exit 0 when all holds, 1 with every missing protection named, 2 on bad
# usage, 77 when all it could judge holds but a part could not be judged:
# the compiler's hardening where the build does not promise it
# (VAKO_HARDENING=OFF, a sanitizer build, a Debug build) or its tool is
# missing, --no-undefined in a sanitizer build. The checks that need no
# optimisation (search paths, TEXTREL, executable stack) run in every build.
#
# Debian's tools do what they were made for:
#   blhc (the build-log checker) reads every compile command of
#     compile_commands.json: -D_FORTIFY_SOURCE=2, -fstack-protector-strong,
#     -Wformat -Werror=format-security, -O2.
#   hardening-check (devscripts) reads each ELF file: stack protector,
#     FORTIFY (__*_chk calls), RELRO, BIND_NOW, PIE for the programs.
#     Control-flow protection and stack-clash protection are not promised by
#     this build, so they are not asked for.
# What FORTIFY can cover depends on the compiler: GCC fortifies every call
# glibc has a checked twin for, variadic ones included (syslog, fprintf,
# through __builtin_va_arg_pack); clang with glibc fortifies only the
# non-variadic ones (memcpy, read, ...), and when their sizes are known or
# unknowable it keeps the plain call, so a clang binary cannot show its
# fortification: with clang, hardening-check's FORTIFY verdict is not asked
# for and blhc's check of the compile commands answers for it.
#
# This script checks what the tools do not:
#   no executable stack (a GNU_STACK segment without the execute flag) and
#     no TEXTREL, in each file;
#   libraries: every undefined symbol is resolved by the library's own
#     dependencies, as -Wl,--no-undefined guarantees at link time: the
#     target's loader (through the emulator for another architecture) binds
#     every symbol now and warns of each it cannot;
#   INSTALL_PREFIX: no RPATH/RUNPATH entry of an installed file is empty,
#     relative or inside the build or source tree, and the plug-in's is
#     exactly its installed one (vako_plugin_install_rpath: $ORIGIN).
# The vako_* variables come from the build's vako-target.sh (target_load).
# shellcheck disable=SC2154
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/target_common.sh
. "$top/tools/target_common.sh"

usage() {
  echo "usage: check_hardening.sh BUILD_DIR [INSTALL_PREFIX]" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
build=$(cd "$1" && pwd) || usage
prefix=""
if [ $# -eq 2 ]; then
  prefix=$(cd "$2" && pwd) || usage
fi
target_load "$build"
# FORTIFY needs optimisation, and a sanitizer build leaves it out on purpose
# (cmake/VakoFlags.cmake): neither is promised there, so the compiler's
# hardening is not judged; everything else is.
unhardened=""
if [ "$vako_hardening" != "ON" ]; then
  unhardened="not a hardened build (VAKO_HARDENING=$vako_hardening)"
elif [ -n "$vako_sanitize" ]; then
  unhardened="not a hardened build (a sanitizer build, VAKO_SANITIZE=$vako_sanitize)"
elif [ "$vako_build_type" = "Debug" ] || [ -z "$vako_build_type" ]; then
  unhardened="not a hardened build (CMAKE_BUILD_TYPE=${vako_build_type:-none}: no optimisation)"
fi
missing_tool() {  # missing_tool TOOL PACKAGE: why TOOL's part cannot be judged, if so
  command -v "$1" >/dev/null || echo "$1 not found (Debian package $2)"
}
blhc_missing=$(missing_tool blhc blhc)
hc_missing=$(missing_tool hardening-check devscripts)
source_dir=$vako_source_dir
plugin_name=${vako_plugin_file##*/}
work=$(mktemp -d "${TMPDIR:-/tmp}/vako-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT

checks=0
failures=0
skipped=()
skip() {  # skip NAME WHY: a part this build cannot have judged
  skipped+=("$1: $2")
  printf 'skip  %-44s %s\n' "$1" "$2"
}
pass() {
  checks=$((checks + 1))
  printf 'ok    %-44s %s\n' "$1" "$2"
}
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  printf 'FAIL  %-44s %s\n' "$1" "$2"
}
check() {  # check NAME WHAT CONDITION-COMMAND...
  local name=$1 what=$2
  shift 2
  if "$@"; then pass "$name" "$what"; else fail "$name" "$what"; fi
}
indent() { sed 's/^/        /'; }

# --- the compile commands, by blhc ----------------------------------------------
debian_arch=$(dpkg-architecture -qDEB_HOST_ARCH -t "${vako_library_architecture:-unknown}" \
  2>/dev/null || true)
check_compile_commands() {
  local db=$build/compile_commands.json
  if [ -n "$unhardened$blhc_missing" ]; then
    skip compile_commands.json "${unhardened:-$blhc_missing}"
    return
  fi
  if [ ! -f "$db" ]; then
    fail compile_commands.json "missing (CMAKE_EXPORT_COMPILE_COMMANDS)"
    return
  fi
  if [ -z "$debian_arch" ]; then
    fail compile_commands.json "no Debian architecture for '$vako_library_architecture'"
    return
  fi
  # A build log as blhc reads one: the architecture line dpkg-buildpackage
  # writes, then one command a line. blhc recognises the GNU drivers by name
  # (c++, g++, <triple>-g++), so the compiler word becomes "c++"; the
  # options, which are what it judges, stay as the compiler got them.
  {
    echo "dpkg-buildpackage: info: host architecture $debian_arch"
    python3 -c '
import json, shlex, sys
with open(sys.argv[2], "w") as unoptimised:
    for unit in json.load(open(sys.argv[1])):
        words = unit["arguments"] if "arguments" in unit else shlex.split(unit["command"])
        print(" ".join(["c++"] + [shlex.quote(w) for w in words[1:]]))
        levels = [w for w in words if w.startswith("-O")]
        if not levels or levels[-1] == "-O0":
            print(unit["file"], file=unoptimised)' "$db" "$work/unoptimised"
  } >"$work/build.log"
  local units
  units=$(($(wc -l <"$work/build.log") - 1))
  if [ "$units" -le 0 ]; then
    fail compile_commands.json "no compile commands found"
    return
  fi
  # blhc also asks for Debian's packaging defaults, which protect nothing: -g
  # (debug symbols for the -dbgsym package) and -O2 exactly. What hardening
  # needs of the optimisation is that there is some (FORTIFY is inert
  # without it), so any level but -O0 does: Release's -O3, MinSizeRel's -Os.
  if blhc --arch="$debian_arch" --ignore-flag -g --ignore-flag -O2 "$work/build.log" \
    >"$work/blhc.out" 2>&1; then
    pass compile_commands.json "blhc: $units units with the hardening flags ($debian_arch)"
  else
    fail compile_commands.json "blhc: units without the hardening flags:"
    cut -c1-200 "$work/blhc.out" | indent
  fi
  if [ -s "$work/unoptimised" ]; then
    fail compile_commands.json "units built without optimisation, where FORTIFY does nothing:"
    indent <"$work/unoptimised"
  else
    pass compile_commands.json "every unit optimised, so FORTIFY acts"
  fi
}

# --- one ELF file ---------------------------------------------------------------
has_line() { grep -Eq "$1" <<<"$2"; }
no_textrel() { ! has_line '\(TEXTREL\)|\(FLAGS\) .*TEXTREL' "$1"; }
stack_not_executable() { [ -n "$1" ] && [[ $1 != *E* ]]; }
same() { [ "$1" = "$2" ]; }

# Calls glibc's fortification at level 2 always routes through their __*_chk
# twin with GCC, whatever the arguments: a plain one comes from a unit built
# without it. Other fortifiable calls (read, memcpy, ...) keep their plain
# name where the compiler proves the size or cannot know it, which is why
# hardening-check calls a file with only those "unprotected": with GCC that
# verdict is taken only when a call of this list is among them.
always_fortified=' printf fprintf dprintf sprintf snprintf vprintf vfprintf vdprintf vsprintf
  vsnprintf asprintf vasprintf obstack_printf obstack_vprintf syslog vsyslog wprintf fwprintf
  swprintf vwprintf vfwprintf vswprintf '
hc_options=(--nocfprotection --verbose)
if [ "$vako_cxx_compiler_id" = GNU ]; then
  fortify_note="FORTIFY: calls"
else
  hc_options+=(--nofortify)
  fortify_note="FORTIFY not judged from the file ($vako_cxx_compiler_id cannot fortify glibc's variadic calls; blhc checked -D_FORTIFY_SOURCE); calls"
fi

# hardening_check FILE NAME KIND: hardening-check's verdict, with the one
# reading of its FORTIFY result above.
hardening_check() {
  local file=$1 name=$2 kind=$3 report status=0
  if [ -n "$unhardened$hc_missing" ]; then
    skip "$name" "hardening-check: ${unhardened:-$hc_missing}"
    return
  fi
  # Its stack-clash test disassembles in x86 syntax, which objdump refuses
  # for other architectures; that test is not asked for.
  report=$(hardening-check "${hc_options[@]}" "$file" 2>/dev/null) || status=$?
  local failed protected unprotected plain="" fn
  failed=$(grep -E '^ [^:]+: no,' <<<"$report" | grep -v '(ignored)' || true)
  protected=$(sed -n 's/^\tprotected: //p' <<<"$report" | LC_ALL=C sort | tr '\n' ' ')
  unprotected=$(sed -n 's/^\tunprotected: //p' <<<"$report" | LC_ALL=C sort | tr '\n' ' ')
  for fn in $unprotected; do
    if [[ $always_fortified == *" $fn "* ]]; then plain="$plain $fn"; fi
  done
  if [ "$status" -ne 0 ] && [ "$vako_cxx_compiler_id" = GNU ] && [ -z "$plain" ] &&
    [ "$failed" = " Fortify Source functions: no, only unprotected functions found!" ]; then
    status=0
  fi
  local what="hardening-check: stack protector, RELRO, BIND_NOW"
  if [ "$kind" = exe ]; then what="$what, PIE"; fi
  what="$what; $fortify_note checked [${protected% }], plain [${unprotected% }]"
  if [ "$status" -eq 0 ] && [ -n "$report" ]; then
    pass "$name" "$what"
  elif [ -n "$plain" ] && [ "$vako_cxx_compiler_id" = GNU ]; then
    fail "$name" "unfortified calls (a unit built without _FORTIFY_SOURCE):$plain"
  else
    fail "$name" "hardening-check:"
    grep -E '^ [^:]+: ' <<<"$report" | indent
  fi
}

check_elf() {  # check_elf FILE KIND(lib|exe) ORIGIN(build|install)
  local file=$1 kind=$2 origin=$3
  local name
  if [ "$origin" = install ]; then name="[installed] ${file#"$prefix"/}"; else name=${file#"$build"/}; fi
  if [ ! -f "$file" ]; then
    fail "$name" "missing (build the project first)"
    return
  fi
  hardening_check "$file" "$name" "$kind"

  local dynamic segments
  dynamic=$(readelf -dW "$file")
  segments=$(readelf -lW "$file")
  check "$name" "no TEXTREL" no_textrel "$dynamic"
  # The flags are the words between the sizes and the alignment ("RW", "R E").
  local stack_flags
  stack_flags=$(awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f }' \
    <<<"$segments")
  check "$name" "non-executable stack (GNU_STACK ${stack_flags:-missing})" \
    stack_not_executable "$stack_flags"

  if [ "$kind" = lib ]; then
    check_resolves "$file" "$name"
  fi
  if [ "$origin" = install ]; then
    check_search_path "$file" "$name" "$dynamic"
  else
    check_no_working_directory_search "$name" "$dynamic"
  fi
}

# The library's undefined symbols, each bound by its dependencies (the build's
# libraries standing in for the product's). The trace must show the C
# library loaded, or the loader did not really run.
check_resolves() {  # check_resolves FILE NAME
  local file=$1 name=$2 trace
  if [ -n "$vako_sanitize" ]; then
    # The sanitizer's runtime, which the program brings, resolves the
    # library's calls into it: such a library is not linked --no-undefined.
    skip "$name" "--no-undefined: a sanitizer build (VAKO_SANITIZE=$vako_sanitize)"
    return
  fi
  trace=$(target_trace "$file" "$build/lib") || true
  local unresolved
  unresolved=$(grep -E 'undefined symbol|not found|error' <<<"$trace" || true)
  if ! grep -Eq '^[[:space:]]*libc\.so\.[0-9]+ => /' <<<"$trace"; then
    fail "$name" "the target's loader did not trace it (${target_interpreter:-no loader}):"
    head -n 5 <<<"$trace" | indent
  elif [ -n "$unresolved" ]; then
    fail "$name" "undefined symbols its dependencies do not resolve (--no-undefined):"
    indent <<<"$unresolved"
  else
    pass "$name" "every undefined symbol resolves in its dependencies (--no-undefined)"
  fi
}

search_paths() {  # search_paths DYNAMIC: the RPATH/RUNPATH value, if any
  sed -n 's/.*(\(RPATH\|RUNPATH\)) *Library r[a-z]*path: \[\(.*\)\]$/\2/p' <<<"$1"
}

# Entries searched from the working directory: an empty one or a relative one.
working_directory_entries() {  # working_directory_entries PATHS
  local paths=$1 bad="" entry entries=()
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    case "$entry" in
      '') ;;
      [!/\$]*) bad="$bad $entry (relative)" ;;
    esac
  done
  case "$paths" in *: | :* | *::*) bad="$bad (an empty entry)" ;; esac
  printf '%s' "$bad"
}

# A build-tree file may search the build tree, never the working directory:
# tests and the demo start from anywhere.
check_no_working_directory_search() {  # check_no_working_directory_search NAME DYNAMIC
  local name=$1 paths bad
  paths=$(search_paths "$2")
  bad=$(working_directory_entries "$paths")
  if [ -n "$bad" ]; then
    fail "$name" "RPATH/RUNPATH [$paths]:$bad"
  else
    pass "$name" "RPATH/RUNPATH [$paths] searches no working directory"
  fi
}

check_search_path() {  # check_search_path FILE NAME DYNAMIC
  local file=$1 name=$2 dynamic=$3
  local paths bad entry entries=()
  paths=$(search_paths "$dynamic")
  bad=$(working_directory_entries "$paths")
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    case "$entry" in
      "$build" | "$build"/* | "$source_dir" | "$source_dir"/*) bad="$bad $entry (build or source tree)" ;;
    esac
  done
  if [ -n "$bad" ]; then
    fail "$name" "RPATH/RUNPATH [$paths]:$bad"
  else
    pass "$name" "RPATH/RUNPATH [$paths] outside the build tree"
  fi
  if [ "${file##*/}" = "$plugin_name" ]; then
    check "$name" "RUNPATH is exactly the plug-in's installed one ($vako_plugin_install_rpath)" \
      same "$paths" "$vako_plugin_install_rpath"
  fi
}

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }

# --- the files --------------------------------------------------------------------
echo "check_hardening: $build (${vako_cxx_compiler_id} ${vako_cxx_compiler_version}," \
  "${debian_arch:-unknown architecture})${prefix:+ and the install prefix $prefix}"
check_compile_commands
# The product's libraries and programs, as CMake lists them from its targets.
if [ ${#vako_libraries[@]} -eq 0 ] || [ ${#vako_programs[@]} -eq 0 ]; then
  fail "[files]" "vako-target.sh lists no libraries or no programs: nothing to judge"
fi
for lib in "${vako_libraries[@]}"; do
  check_elf "$lib" lib build
done
for exe in "${vako_programs[@]}"; do
  check_elf "$exe" exe build
done

if [ -n "$prefix" ]; then
  installed_plugin=0
  while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    if [ "${file##*/}" = "$plugin_name" ]; then installed_plugin=1; fi
    if has_line '^ *Type: +EXEC |PIE( |$)' "$(readelf -hW "$file"; readelf -dW "$file")"; then
      check_elf "$file" exe install
    else
      check_elf "$file" lib install
    fi
  done < <(find "$prefix" -type f -print0 | sort -z)
  check "[installed]" "the plug-in is installed under $prefix" same "$installed_plugin" 1
fi

if [ "$failures" -ne 0 ]; then
  echo "check_hardening: $failures of $checks checks failed"
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "check_hardening: all $checks checks judged hold; ${#skipped[@]} not judged in this build" \
    "(skipped: ${skipped[0]}$([ ${#skipped[@]} -eq 1 ] || echo ', ...'))"
  exit 77
fi
echo "check_hardening: all $checks checks hold"
