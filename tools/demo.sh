#!/usr/bin/env bash
# Builds the plug-in and the stand-in platform, then runs the service's part:
# three events fed to the host, and what they left behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-demo}

# What the build needs, from debian/control; the demo runs no test.
"$top/tools/deps.sh" --build-dep -P nocheck
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAKO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fileindex_event_handler fileindex-host vakokronotify >/dev/null

# A private platform, laid out by the host: the state directory and a root
# holding the notifier at the path the plug-in launches. The host prints
# where they are (VAKO_STATE_DIR, VAKO_ROOT) as sh export commands. It stays
# in the build tree after the demo, for the reader to look at; each run
# starts a new one.
demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
eval "$("$build/bin/fileindex-host" --make-platform "$demo/platform")"

cat > "$demo/events.jsonl" <<'EVENTS'
{"event": "index_crashed", "data": {"path": "/volume1/music/albums/kind_of_blue/so_what.flac"}}
{"event": "index_rebuilt", "data": {"path": "/volume1/video/holiday.mkv"}}
{"event": "index_crashed", "data": {"share": "music"}}
EVENTS

# Bold headings on a terminal only: in a file or a pipe escapes are noise.
bold='' plain=''
if [ -t 1 ]; then
  bold=$'\033[1m' plain=$'\033[0m'
fi
heading() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }

heading "Events fed to the service"
cat "$demo/events.jsonl"

heading "fileindex-host: the plug-in's syslog line (stderr; FILE:LINE (PID, EUID) (FUNCTION) MESSAGE) and what left Handler"
status=0
"$build/bin/fileindex-host" --platform "$demo/platform" "$build/lib/fileindex_event_handler.so" --events "$demo/events.jsonl" || status=$?
echo "(exit status $status: one event was refused)"

heading "Status store $VAKO_STATE_DIR/share_status.json (3 = index crashed)"
cat "$VAKO_STATE_DIR/share_status.json"

heading "Notification delivered to $VAKO_STATE_DIR/notifications.jsonl"
# The notifier runs detached; give it a moment to deliver.
for _ in $(seq 100); do [ -s "$VAKO_STATE_DIR/notifications.jsonl" ] && break; sleep 0.05; done
cat "$VAKO_STATE_DIR/notifications.jsonl"

heading "Kept in $demo"
echo "the platform (platform/state holds the two files above) and the events fed (events.jsonl)"
[ "$status" -eq 1 ] && [ -s "$VAKO_STATE_DIR/notifications.jsonl" ]
