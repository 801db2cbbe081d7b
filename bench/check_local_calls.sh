#!/usr/bin/env bash
# Shows, from the disassembly of the plug-in, whether its calls to its own
# exported functions bind locally or go through the PLT: GetJsonValue<T> must
# reach isJsonType<T>/asJsonType<T> without the PLT (or have them inlined).
#
# usage: bench/check_local_calls.sh [PLUGIN.so]
#   (default: build/release/lib/fileindex_event_handler.so, the release preset's)
# OBJDUMP and NM name the target's tools (default: objdump, nm); the call
# instructions of x86 (call) and ARM (bl, blx) are read.
# Exit status 1 when a GetJsonValue<T> calls one of our functions through the
# PLT, or when there is nothing to judge (no GetJsonValue<T>, no export);
# 2 on bad usage.
set -euo pipefail

lib=${1:-build/release/lib/fileindex_event_handler.so}
objdump=${OBJDUMP:-objdump}
nm=${NM:-nm}
if [[ ! -f $lib ]]; then
  echo "check_local_calls.sh: $lib not found" >&2
  exit 2
fi

# One line per call: "<caller>\t<callee>", names demangled.
calls=$("$objdump" -d --no-show-raw-insn -C "$lib" | awk '
  /^[0-9a-f]+ <.*>:$/ { caller = substr($0, index($0, "<") + 1); sub(/>:$/, "", caller); next }
  /\t(call|bl|blx)[ \t].*</ && caller != "" {
    callee = substr($0, index($0, "<") + 1); sub(/>$/, "", callee); sub(/\+0x[0-9a-f]+$/, "", callee)
    print caller "\t" callee
  }')

# Names shortened for reading: std::string spelt so, the parameter list
# dropped, a "@plt" suffix kept.
short() {
  sed -E 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g
          s/\(anonymous namespace\)/{anon}/g; s/ \[clone [^]]*\]//g
          s/^([^(]*)\(.*(@plt)$/\1\2/; s/^([^(]*)\(.*/\1/'
}

# The functions this library defines and exports: a PLT call to one of them
# is a call to ourselves that does not bind locally.
exports=$("$nm" -D --defined-only -C "$lib" | awk '$2 == "T" || $2 == "W" {sub(/^[0-9a-f]+ [A-Za-z] /, ""); print}')
readers=$(grep -E '^void vakotrovik::GetJsonValue<' <<<"$exports" | sort -u || true)
if [[ -z $readers ]]; then
  echo "check_local_calls.sh: nothing to judge: $lib exports no GetJsonValue<T>" >&2
  exit 1
fi

status=0
echo "GetJsonValue<T>: what each calls (cold throw paths included)"
while IFS= read -r reader; do
  name=$(short <<<"$reader")
  targets=$(awk -F'\t' -v r="$reader" '$1 == r {print $2}' <<<"$calls" | short | sort -u |
            paste -sd, - | sed 's/,/, /g')
  echo "  $name -> $targets"
  if awk -F'\t' -v r="$reader" '$1 == r {print $2}' <<<"$calls" | grep -qxF -f <(sed 's/$/@plt/' <<<"$exports"); then
    echo "    ^ calls our own export through the PLT" >&2
    status=1
  fi
done <<<"$readers"

echo "Calls to our own exports through the PLT, anywhere in the library:"
plt=$(grep -F -f <(sed 's/^/\t/; s/$/@plt/' <<<"$exports") <<<"$calls" | sort | uniq -c || true)
if [[ -z $plt ]]; then
  echo "  none"
else
  while read -r n rest; do
    caller=$(cut -f1 <<<"$rest" | short)
    callee=$(cut -f2 <<<"$rest" | short)
    echo "  $caller -> $callee (x$n)"
  done <<<"$plt"
fi
exit $status
