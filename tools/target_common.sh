# Shared by the check scripts: the facts of a build (from the vako-target.sh
# its configure wrote: cmake/VakoTarget.cmake) and what the target's own dynamic loader says about a
# file, through the emulator when the target is another architecture. The
# host's ldd cannot read another architecture's files: it prints "not a
# dynamic executable" and a grep for errors would then find none.
# shellcheck shell=bash disable=SC2034,SC2154

# target_load BUILD_DIR: sets the vako_* variables of the build.
target_load() {
  local facts=$1/vako-target.sh
  if [ ! -f "$facts" ]; then
    echo "${0##*/}: $facts missing: $1 is no build of this tree (configure it with cmake --preset NAME)" >&2
    exit 2
  fi
  # shellcheck source=/dev/null
  . "$facts"
  target_interpreter=$(readelf -lW "$vako_host_file" 2>/dev/null |
    sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
}

# target_trace FILE [LIBRARY_PATH]: the loader's list of what FILE loads,
# every symbol bound now and every unresolved one reported (what ldd -r
# does), run by the target's loader from its interpreter path. Prints the
# loader's output; fails when the loader could not run at all.
target_trace() {
  local file=$1 libpath=${2:-}
  [ -n "$target_interpreter" ] || {
    echo "no program interpreter found in the build's fileindex-host" >&2
    return 1
  }
  LD_TRACE_LOADED_OBJECTS=1 LD_BIND_NOW=1 LD_WARN=1 LD_LIBRARY_PATH=$libpath \
    "${vako_emulator[@]}" "$target_interpreter" "$file" 2>&1
}
