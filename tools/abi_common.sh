# Shared by check_abi.sh and update_abi_baseline.sh: where the plug-in and
# its baseline are, and which compiler built a library.
# shellcheck shell=bash disable=SC2034,SC2154
# shellcheck source=tools/target_common.sh
. "$top/tools/target_common.sh"

# abi_baseline_for BUILD_DIR: sets abi_arch (the Debian architecture of the
# build's target) and abi_baseline, its baseline: one per ABI, since type
# sizes, alignments and symbol kinds differ between them.
abi_baseline_for() {
  target_load "$1"
  abi_arch=$(dpkg-architecture -qDEB_HOST_ARCH -t "${vako_library_architecture:-unknown}" \
    2>/dev/null) || abi_die "no Debian architecture for '${vako_library_architecture}'"
  abi_baseline=$top/abi/$abi_arch/fileindex_event_handler.abi
}

abi_die() {  # abi_die MESSAGE [STATUS]
  printf '%s: %s\n' "${0##*/}" "$1" >&2
  exit "${2:-1}"
}

# abi_library BUILD_DIR [STATUS]: the built plug-in, which must carry debug
# information, since the types of the interface are read from it; exits with
# STATUS (default 1) when it cannot be used.
abi_library() {
  target_load "$1"
  local lib=$vako_plugin_file
  [ -f "$lib" ] || abi_die "$lib does not exist: build the plug-in first" "${2:-1}"
  readelf -SW "$lib" | grep -q ' \.debug_info ' ||
    abi_die "$lib has no debug information: configure with -DCMAKE_BUILD_TYPE=RelWithDebInfo" \
      "${2:-1}"
  printf '%s\n' "$lib"
}

# abi_compiler FILE: "GNU 12.2.0" or "clang 14.0.6", from the compile options
# recorded in the debug information (an ELF file) or the baseline's note.
abi_compiler() {
  if [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    readelf --debug-dump=info --dwarf-depth=1 "$1" 2>/dev/null |
      sed -n 's/.*DW_AT_producer.*: \(GNU\) C[+0-9]* \([0-9.]*\).*/\1 \2/p
              s/.*DW_AT_producer.*\(clang\) version \([0-9.]*\).*/\1 \2/p' | head -n 1
  else
    sed -n 's/^ *<!-- compiler: \(.*\) -->$/\1/p' "$1" | head -n 1
  fi
}
