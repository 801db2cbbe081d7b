#!/usr/bin/env bash
# Runs an installed host on an installed plug-in, as a plug-in author does
# with the stand-in kit, and checks the four effects of the plug-in: its
# syslog line (copied to stderr by the host), status 3 in the status store,
# the notifier's record, and Error 120 for a payload without "path".
#   tools/check_effects.sh PREFIX [EMULATOR...]
# PREFIX holds bin/fileindex-host and lib/fileindex_event_handler.so (/usr/vako
# once the packages are installed). No environment variable is set: the host
# lays out a private platform in a temporary directory and runs on it, so the
# plug-in finds its platform libraries by its own search path alone.
# Exit 0 when all four hold, 1 naming each that does not, 2 on bad usage.
set -euo pipefail
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: check_effects.sh PREFIX [EMULATOR...]" >&2
  exit 2
fi
prefix=$(cd "$1" && pwd)
shift
emulator=("$@")
host=$prefix/bin/fileindex-host
plugin=$prefix/lib/fileindex_event_handler.so

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-effects.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT COMMAND...: one effect, judged by COMMAND
  local what=$1
  shift
  if "$@"; then
    printf 'ok    %s\n' "$what"
  else
    printf 'FAIL  %s\n' "$what"
    failures=$((failures + 1))
  fi
}
indent() { sed 's/^/      /' "$@"; }
equals() { [ "$1" = "$2" ]; }
store_holds_3() {
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["shares"]["music"]["status"] != 3)' \
    "$1" 2>/dev/null
}
delivered() {  # the notifier runs detached: give it a moment to deliver
  local _
  for _ in $(seq 200); do
    grep -q '"to":"@administrators"' "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Nothing of the caller's platform settings reaches the run.
run_host() { env -u VAKO_STATE_DIR -u VAKO_ROOT -u LD_LIBRARY_PATH "${emulator[@]}" "$host" "$@"; }

if ! run_host --make-platform "$work/platform"; then
  echo "FAIL  the installed host lays out a private platform"
  exit 1
fi
state=$work/platform/state

status=0
run_host --platform "$work/platform" "$plugin" index_crashed \
  '{"path": "/volume1/music/albums/a.flac"}' >"$work/crash.out" 2>"$work/crash.err" || status=$?
indent "$work/crash.out" "$work/crash.err"
check "the crash event succeeds (exit status $status)" equals "$status" 0
check "the plug-in's syslog line: index crashed, share=music" \
  grep -q 'index crashed, share=music' "$work/crash.err"
check "status 3 for share music in the status store" store_holds_3 "$state/share_status.json"
check "a notification record for @administrators in the spool" delivered "$state/notifications.jsonl"
indent "$state/notifications.jsonl" 2>/dev/null || true

status=0
run_host --platform "$work/platform" "$plugin" index_crashed '{"share": "music"}' \
  >"$work/bad.out" 2>"$work/bad.err" || status=$?
indent "$work/bad.err"
check "a payload without \"path\" fails the event (exit status $status)" equals "$status" 1
check "... with vakotrovik::Error code 120" grep -q 'vakotrovik::Error: VakoTrovik error, code=120,' "$work/bad.err"

if [ "$failures" -ne 0 ]; then
  if [ ${#emulator[@]} -ne 0 ]; then
    echo "check_effects: the plug-in starts the notifier, another architecture's program:" \
      "the emulator must be registered with binfmt_misc (tools/binfmt.sh register)"
  fi
  echo "check_effects: $failures checks failed"
  exit 1
fi
echo "check_effects: the installed host and plug-in show all four effects"
