#!/usr/bin/env bash
# Checks that the plug-in, the stand-in libraries and programs of a build, and
# every ELF file of an install prefix, carry the hardening the build promises:
#   tools/check_hardening.sh BUILD_DIR [INSTALL_PREFIX]
# Exit 0 when all holds, 1 with every missing protection named, 77 when the
# build does not promise hardening (VAKO_HARDENING=OFF, a sanitizer build, a
# Debug build), 2 on bad usage.
#
# What is checked, and from where:
#   compile_commands.json, every unit: the last word on each of these options
#     is -D_FORTIFY_SOURCE=2 (or 3), -fstack-protector-strong (or -all),
#     -Werror=format-security, and an optimisation level of at least -O1,
#     without which _FORTIFY_SOURCE does nothing.
#   each ELF file:
#     stack protector: it calls __stack_chk_fail. -fstack-protector-strong
#       guards every function with a local array or a local whose address is
#       taken; in C++ that is nearly every function holding a buffer, a
#       std::string or a stream, so a file of ours without a single guarded
#       function was built without the option. With debug information, every
#       C/C++ unit's recorded options (DW_AT_producer) name the protector and
#       the optimisation level too: that is the per-unit evidence from the
#       binary itself.
#     _FORTIFY_SOURCE: no plain printf/syslog-family call. At level 2 glibc
#       routes each of them through its __*_chk twin whatever the arguments,
#       so a plain one comes from a unit built without fortification (or a
#       call through a function pointer, which fortification cannot reach).
#       Other fortifiable calls (read, memcpy, ...) keep their plain name when
#       the compiler proves the size or cannot know it, so their presence
#       proves nothing; the compile commands answer for them.
#     full RELRO: a GNU_RELRO segment and BIND_NOW (FLAGS BIND_NOW or
#       FLAGS_1 NOW).
#     no TEXTREL; a GNU_STACK segment without the execute flag.
#     executables: PIE (ELF type DYN with PIE in FLAGS_1).
#     shared libraries: linked with -Wl,--no-undefined (their link command in
#       build.ninja), and every undefined symbol resolves when loaded with the
#       build's libraries (ldd -r).
#   INSTALL_PREFIX: every ELF file there passes the checks above, and no
#     RPATH/RUNPATH entry of it is empty, relative or inside the build or
#     source tree; the plug-in's is exactly VAKO_PACKAGE_LIBDIR.
set -euo pipefail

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
cache=$build/CMakeCache.txt
[ -f "$cache" ] || {
  echo "check_hardening: $build is not a configured build (no CMakeCache.txt)" >&2
  exit 2
}
cache_get() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

hardening=$(cache_get VAKO_HARDENING)
sanitize=$(cache_get VAKO_SANITIZE)
build_type=$(cache_get CMAKE_BUILD_TYPE)
if [ "$hardening" != "ON" ] || [ -n "$sanitize" ] || [ "$build_type" = "Debug" ]; then
  echo "check_hardening: $build is not a hardened build" \
    "(VAKO_HARDENING=$hardening, VAKO_SANITIZE=$sanitize, CMAKE_BUILD_TYPE=$build_type); skipped"
  exit 77
fi
source_dir=$(cache_get CMAKE_HOME_DIRECTORY)
package_libdir=$(cache_get VAKO_PACKAGE_LIBDIR)
package_libdir=${package_libdir%/}

checks=0
failures=0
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

# --- the compile commands -----------------------------------------------------
check_compile_commands() {
  local db=$build/compile_commands.json
  if [ ! -f "$db" ]; then
    fail compile_commands.json "missing (CMAKE_EXPORT_COMPILE_COMMANDS)"
    return
  fi
  # CMake writes one "command" line per unit. For each option family the
  # last occurrence is the one the compiler obeys.
  local report
  report=$(awk '
    /^  "command": / {
      units++
      fortify = ""; protector = ""; opt = ""; fmtsec = 0; out = "?"
      n = split($0, w, " ")
      for (i = 1; i <= n; i++) {
        t = w[i]
        if (t ~ /^-D_FORTIFY_SOURCE(=|$)/ || t == "-U_FORTIFY_SOURCE") fortify = t
        else if (t ~ /^-f(no-)?stack-protector/) protector = t
        else if (t ~ /^-O/) opt = t
        else if (t == "-Werror=format-security") fmtsec = 1
        else if (t == "-Wno-error=format-security" || t == "-Wno-format-security") fmtsec = 0
        else if (t == "-o" && i < n) out = w[i + 1]
      }
      bad = ""
      if (fortify !~ /^-D_FORTIFY_SOURCE=[23]$/) bad = bad " -D_FORTIFY_SOURCE=2"
      if (protector != "-fstack-protector-strong" && protector != "-fstack-protector-all")
        bad = bad " -fstack-protector-strong"
      if (opt == "" || opt == "-O0") bad = bad " -O1..-O3 (fortification needs optimisation)"
      if (!fmtsec) bad = bad " -Werror=format-security"
      if (bad != "") print "unit " out " lacks" bad
    }
    END { print "units " units + 0 }' "$db")
  local units
  units=$(printf '%s\n' "$report" | sed -n 's/^units //p')
  if [ "$units" -eq 0 ]; then
    fail compile_commands.json "no compile commands found"
  fi
  local lacking
  lacking=$(printf '%s\n' "$report" | grep '^unit ' || true)
  if [ -n "$lacking" ]; then
    fail compile_commands.json "units without the hardening flags:"
    printf '%s\n' "$lacking" | sed 's/^/        /'
  else
    pass compile_commands.json "$units units: _FORTIFY_SOURCE=2, stack protector, format-security, -O"
  fi
}

# --- one ELF file ---------------------------------------------------------------
# Functions that glibc's level-2 fortification always replaces by a __*_chk
# twin: finding one of them plain means an unfortified call.
always_fortified='printf fprintf dprintf sprintf snprintf vprintf vfprintf vdprintf vsprintf
  vsnprintf asprintf vasprintf obstack_printf obstack_vprintf syslog vsyslog wprintf fwprintf
  swprintf vwprintf vfwprintf vswprintf'

has_line() { grep -Eq "$1" <<<"$2"; }
# Conditions of the checks below, on readelf's output.
bind_now() { has_line '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW( |$)' "$1"; }
no_textrel() { ! has_line '\(TEXTREL\)|\(FLAGS\) .*TEXTREL' "$1"; }
stack_not_executable() { [ -n "$1" ] && [[ $1 != *E* ]]; }
is_pie() { has_line '^ *Type: +DYN ' "$1" && has_line '\(FLAGS_1\) +Flags:.* PIE( |$)' "$2"; }
same() { [ "$1" = "$2" ]; }

check_elf() {  # check_elf FILE KIND(lib|exe) ORIGIN(build|install)
  local file=$1 kind=$2 origin=$3
  local name
  if [ "$origin" = install ]; then name="[installed] ${file#"$prefix"/}"; else name=${file#"$build"/}; fi
  if [ ! -f "$file" ]; then
    fail "$name" "missing (build the project first)"
    return
  fi
  local header dynamic segments undefined
  header=$(readelf -hW "$file")
  dynamic=$(readelf -dW "$file")
  segments=$(readelf -lW "$file")
  undefined=$(nm -D --undefined-only "$file" | awk '{ sub(/@.*/, "", $2); print $2 }')

  check "$name" "stack protector (__stack_chk_fail)" \
    has_line '^__stack_chk_fail$' "$undefined"
  check_units "$file" "$name"

  local plain="" fn
  for fn in $always_fortified; do
    if grep -qx "$fn" <<<"$undefined"; then plain="$plain $fn"; fi
  done
  local chk
  chk=$(grep -E '^__.*_chk$' <<<"$undefined" | tr '\n' ' ' || true)
  if [ -n "$plain" ]; then
    fail "$name" "_FORTIFY_SOURCE: unfortified calls:$plain"
  elif [ -n "$chk" ]; then
    pass "$name" "_FORTIFY_SOURCE: ${chk% }"
  else
    pass "$name" "_FORTIFY_SOURCE: no unfortified call (no check survives compilation)"
  fi

  check "$name" "full RELRO: GNU_RELRO segment" has_line '^ *GNU_RELRO ' "$segments"
  check "$name" "full RELRO: BIND_NOW" bind_now "$dynamic"
  check "$name" "no TEXTREL" no_textrel "$dynamic"
  # The flags are the words between the sizes and the alignment ("RW", "R E").
  local stack_flags
  stack_flags=$(awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f }' \
    <<<"$segments")
  check "$name" "non-executable stack (GNU_STACK ${stack_flags:-missing})" \
    stack_not_executable "$stack_flags"

  if [ "$kind" = exe ]; then
    check "$name" "PIE (type DYN, FLAGS_1 PIE)" is_pie "$header" "$dynamic"
  else
    if [ "$origin" = build ]; then
      check_no_undefined_link "$file" "$name"
    fi
    local unresolved
    unresolved=$(LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
      ldd -r "$file" 2>&1 | grep -E 'undefined symbol|not found' || true)
    if [ -z "$unresolved" ]; then
      pass "$name" "every undefined symbol resolves (ldd -r)"
    else
      fail "$name" "unresolved at load (ldd -r):"
      printf '%s\n' "$unresolved" | sed 's/^/        /'
    fi
  fi

  if [ "$origin" = install ]; then
    check_search_path "$file" "$name" "$dynamic"
  fi
}

# Per unit, from the debug information: the options each C/C++ unit was
# compiled with, where the compiler recorded them.
check_units() {  # check_units FILE NAME
  local file=$1 name=$2
  if ! readelf -SW "$file" | grep -q ' \.debug_info '; then
    pass "$name" "units: no debug information to read (stripped); compile commands hold"
    return
  fi
  # The last -O and the last stack-protector option of each unit rule.
  local producers lacking total
  producers=$(readelf --debug-dump=info --dwarf-depth=1 "$file" 2>/dev/null |
    sed -n 's/.*DW_AT_producer *: *\(([^)]*): *\)\{0,1\}//p' |
    grep -E '^GNU C|clang' | grep -- ' -' || true)
  total=$(grep -c . <<<"$producers" || true)
  if [ "$total" -eq 0 ]; then
    pass "$name" "units: no recorded compile options to read; compile commands hold"
    return
  fi
  lacking=$(awk '{
      opt = ""; prot = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^-O/) opt = $i
        if ($i ~ /^-f(no-)?stack-protector/) prot = $i
      }
      if (opt == "" || opt == "-O0" ||
          (prot != "-fstack-protector-strong" && prot != "-fstack-protector-all")) print
    }' <<<"$producers" | sort -u)
  if [ -z "$lacking" ]; then
    pass "$name" "units: all $total built with -fstack-protector-strong and -O"
  else
    fail "$name" "units built without the stack protector or optimisation:"
    printf '%s\n' "$lacking" | sed 's/^/        /'
  fi
}

check_no_undefined_link() {  # check_no_undefined_link FILE NAME
  local file=$1 name=$2
  local ninja=$build/build.ninja rel=${1#"$build"/}
  if [ ! -f "$ninja" ]; then
    fail "$name" "-Wl,--no-undefined: no build.ninja to read (configure with -G Ninja)"
    return
  fi
  # The statement that links FILE, up to the blank line that ends it.
  local statement
  statement=$(awk -v out="$rel" '
    $1 == "build" { found = 0; for (i = 2; i <= NF; i++) { t = $i; sub(/:$/, "", t); if (t == out) found = 1; if ($i ~ /:$/) break } }
    found { print }
    found && /^$/ { exit }' "$ninja")
  if [ -z "$statement" ]; then
    fail "$name" "-Wl,--no-undefined: no link statement for $rel in build.ninja"
  elif grep -Eq -- '(-Wl,|,)--no-undefined(,| |$)|-z,defs|-z defs' <<<"$statement"; then
    pass "$name" "linked with -Wl,--no-undefined"
  else
    fail "$name" "linked without -Wl,--no-undefined"
  fi
}

check_search_path() {  # check_search_path FILE NAME DYNAMIC
  local file=$1 name=$2 dynamic=$3
  local paths
  paths=$(sed -n 's/.*(\(RPATH\|RUNPATH\)) *Library r[a-z]*path: \[\(.*\)\]$/\2/p' <<<"$dynamic")
  # An empty entry or a relative one is searched from the working directory.
  local bad="" entry entries=()
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    case "$entry" in
      '') ;;
      [!/\$]*) bad="$bad $entry (relative)" ;;
      "$build" | "$build"/* | "$source_dir" | "$source_dir"/*) bad="$bad $entry (build or source tree)" ;;
    esac
  done
  case "$paths" in *: | :* | *::*) bad="$bad (an empty entry)" ;; esac
  if [ -n "$bad" ]; then
    fail "$name" "RPATH/RUNPATH [$paths]:$bad"
  else
    pass "$name" "RPATH/RUNPATH [$paths] outside the build tree"
  fi
  if [ "${file##*/}" = fileindex_event_handler.so ]; then
    check "$name" "RUNPATH is exactly VAKO_PACKAGE_LIBDIR ($package_libdir)" \
      same "${paths%/}" "$package_libdir"
  fi
}

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }

# --- the files --------------------------------------------------------------------
echo "check_hardening: $build${prefix:+ and the install prefix $prefix}"
check_compile_commands
for lib in fileindex_event_handler.so libfileindex.so libvakocore.so.6; do
  check_elf "$build/lib/$lib" lib build
done
for exe in fileindex-host vakokronotify; do
  check_elf "$build/bin/$exe" exe build
done

if [ -n "$prefix" ]; then
  installed_plugin=0
  while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    case "${file##*/}" in fileindex_event_handler.so) installed_plugin=1 ;; esac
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
echo "check_hardening: all $checks checks hold"
