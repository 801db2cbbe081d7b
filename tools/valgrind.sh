#!/usr/bin/env bash
# Runs the support layer's tests, and the host on the demo's event stream and
# on every failure the platform can produce, under valgrind's memcheck: any
# memory error, or any byte definitely or indirectly lost, fails.
set -euo pipefail
build=$(cd "${1:?usage: valgrind.sh BUILD_DIR}" && pwd)
bin=$build/bin
plugin=$build/lib/fileindex_event_handler.so
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect -q)
failed=0

check() {  # check NAME EXPECTED_STATUS COMMAND...
  local name=$1 expected=$2 status=0
  shift 2
  "${vg[@]}" "$@" >"$work/$name.out" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "valgrind: $name: exit status $status, expected $expected"
    tail -n 40 "$work/$name.out"
    failed=1
  else
    echo "valgrind: $name: clean"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export VAKO_TEST_BIN=$bin VAKO_TEST_LIB=$build/lib
for t in error_test json_value_test json_util_test common_test error_crossing_test; do
  check "$t" 0 "$bin/$t"
done

# A platform of our own for the host runs.
platform() {
  rm -rf "$work/state" "$work/root"
  mkdir -p "$work/state" "$work/root/usr/vako/bin"
  ln -s "$bin/vakokronotify" "$work/root/usr/vako/bin/vakokronotify"
  export VAKO_STATE_DIR=$work/state VAKO_ROOT=$work/root
}
host() { check "$1" "$2" "$bin/fileindex-host" --quiet "$plugin" --events "$work/events.jsonl"; }

cat >"$work/events.jsonl" <<'EVENTS'
{"event": "index_crashed", "data": {"path": "/volume1/music/albums/a.flac"}}
{"event": "index_rebuilt", "data": {"path": "/volume1/video/holiday.mkv"}}
{"event": "index_crashed", "data": {"share": "music"}}
{"event": "index_crashed", "data": ["not", "an", "object"]}
{"event": "index_crashed", "data": {"path": {"not": "a string"}}}
{"event": "index_crashed", "data": {"path": "/tmp/in/no/share"}}
{"event": "index_crashed", "data": {"path": 12}}
{"event": "index_crashed", "data": {"path": "/volume1/bad\u0000share"}}
this line is not JSON
{"event": 7}
EVENTS
platform && host demo-stream 1

cat >"$work/events.jsonl" <<'EVENTS'
{"event": "index_crashed", "data": {"path": "/volume1/music/a.flac"}}
EVENTS
platform && host crash 0
platform && VAKO_STATE_DIR=$work/missing host store-cannot-open 1
platform && mkdir "$work/state/share_status.json.tmp" && host status-write-fails 1
platform && rm "$work/root/usr/vako/bin/vakokronotify" && host notifier-missing 0
platform && printf '{"shares": [' >"$work/state/share_status.json" && host store-corrupt 1

exit "$failed"
