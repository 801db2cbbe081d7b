#!/usr/bin/env bash
# Judges, from the plug-in's own dynamic relocations and disassembly, that
# every call it makes to a function it exports itself binds inside it: no
# such function has a PLT slot. A call through the PLT costs an indirect jump
# per call and binds to the first definition in the process, so a service,
# or a library loaded before us, carrying its own copy of the support layer
# would take the plug-in's calls.
#
# usage: bench/check_local_calls.sh [PLUGIN.so]
#   (default: build/release/lib/fileindex_event_handler.so, the release preset's)
# OBJDUMP and NM name the target's tools (default: objdump, nm); names are
# demangled by c++filt, the same for every target. The PLT slots are the JUMP_SLOT relocations (x86, ARM and
# AArch64 alike); the branches to them (call, jmp, bl, blx, b) name the
# callers.
# Exit status 1 when an export has a PLT slot, or when there is nothing to
# judge (no exported function, no PLT slot read at all: the plug-in calls
# jsoncpp through its PLT, so an empty list means the tools read nothing);
# 2 on bad usage.
set -euo pipefail

lib=${1:-build/release/lib/fileindex_event_handler.so}
objdump=${OBJDUMP:-objdump}
nm=${NM:-nm}
cxxfilt=c++filt
if [[ ! -f $lib ]]; then
  echo "check_local_calls.sh: $lib not found" >&2
  exit 2
fi

# Mangled names throughout (they hold no blanks); demangled only to be read.
exports=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TWi]$/ {print $3}' | sort -u)
slots=$("$objdump" -R "$lib" | awk '$2 ~ /JUMP_SLOT$/ {sub(/@.*/, "", $3); print $3}' | sort -u)
if [[ -z $exports ]]; then
  echo "check_local_calls.sh: nothing to judge: $lib exports no function" >&2
  exit 1
fi
if [[ -z $slots ]]; then
  echo "check_local_calls.sh: nothing to judge: no PLT slot read from $lib ($objdump -R)" >&2
  exit 1
fi
own=$(comm -12 <(echo "$exports") <(echo "$slots"))

echo "$(wc -l <<<"$exports") exported functions, $(wc -l <<<"$slots") PLT slots in $lib"
if [[ -z $own ]]; then
  echo "no exported function has a PLT slot: every call of the plug-in to its own exports binds inside it"
  exit 0
fi

# One line per branch to a PLT slot: "<caller>\t<callee>".
branches=$("$objdump" -d --no-show-raw-insn "$lib" | awk '
  /^[0-9a-f]+ <.*>:$/ { caller = substr($0, index($0, "<") + 1); sub(/>:$/, "", caller); next }
  /\t(call|callq|jmp|jmpq|bl|blx|b|b\.w)[ \t].*<.*@plt>/ && caller != "" {
    callee = substr($0, index($0, "<") + 1); sub(/@plt>$/, "", callee)
    print caller "\t" callee
  }')
echo "exported functions the plug-in calls through its PLT, with each caller:" >&2
while IFS= read -r symbol; do
  echo "  $("$cxxfilt" <<<"$symbol")" >&2
  awk -F'\t' -v s="$symbol" '$2 == s {print $1}' <<<"$branches" | sort | uniq -c |
    while read -r n caller; do echo "    from $("$cxxfilt" <<<"$caller") (x$n)" >&2; done
done <<<"$own"
exit 1
