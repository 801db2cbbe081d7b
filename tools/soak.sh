#!/usr/bin/env bash
# Soak: feeds the host a long stream of mixed events (crash events across 50
# shares, other events, bad payloads) in several parallel host processes,
# samples each host's resident memory, and checks afterwards that every crash
# event's status and notification were recorded. Too long for CI.
#   soak.sh BUILD_DIR [EVENTS (100000)] [PROCESSES (4)]
set -euo pipefail
build=$(cd "${1:?usage: soak.sh BUILD_DIR [EVENTS] [PROCESSES]}" && pwd)
events=${2:-100000}
procs=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The host lays out the platform and prints where it is (VAKO_STATE_DIR,
# VAKO_ROOT) as sh assignments.
eval "$("$build/bin/fileindex-host" --make-platform "$work/platform")"

# Event i of stream p: 3 in 10 are crashes, 2 in 10 bad payloads, the rest
# other events.
per=$((events / procs))
for p in $(seq 0 $((procs - 1))); do
  awk -v n="$per" -v p="$p" 'BEGIN {
    for (i = 0; i < n; i++) {
      share = "share" ((i * 7 + p) % 50); k = i % 10
      if (k < 3)      printf "{\"event\":\"index_crashed\",\"data\":{\"path\":\"/volume1/%s/f%d\"}}\n", share, i
      else if (k < 5) printf "{\"event\":\"index_crashed\",\"data\":{\"share\":\"%s\",\"n\":%d}}\n", share, i
      else            printf "{\"event\":\"index_rebuilt\",\"data\":{\"path\":\"/volume2/%s/f%d\"}}\n", share, i
    }}' >"$work/events.$p.jsonl"
done
crashes=$(cat "$work"/events.*.jsonl | grep -c '"path":"/volume1/')

start=$(date +%s)
pids=()
for p in $(seq 0 $((procs - 1))); do
  "$build/bin/fileindex-host" --quiet --platform "$work/platform" "$build/lib/fileindex_event_handler.so" \
    --events "$work/events.$p.jsonl" >/dev/null 2>"$work/host.$p.err" &
  pids+=($!)
done

# Resident memory of each host, sampled twice a second.
: >"$work/rss"
while kill -0 "${pids[@]}" 2>/dev/null; do
  for pid in "${pids[@]}"; do
    awk -v pid="$pid" '/^VmRSS/ { print pid, $2 }' "/proc/$pid/status" 2>/dev/null >>"$work/rss" || true
  done
  sleep 0.5
done
failed=0
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  # Exit 1 is expected: the bad payloads fail by design.
  [ "$status" -eq 1 ] || { echo "soak: host $pid exited $status"; failed=1; }
done
elapsed=$(($(date +%s) - start))

# The notifier runs detached; let the last ones deliver.
for _ in $(seq 200); do
  [ "$(wc -l <"$VAKO_STATE_DIR/notifications.jsonl")" -ge "$crashes" ] && break
  sleep 0.1
done
notified=$(wc -l <"$VAKO_STATE_DIR/notifications.jsonl")
refused=$(cat "$work"/host.*.err | grep -c 'vakotrovik::Error: VakoTrovik error, code=120,' || true)
logged=$(cat "$work"/host.*.err | grep -c 'index crashed, share=' || true)
recorded=$(grep -o '"status":3' "$VAKO_STATE_DIR/share_status.json" | wc -l)

echo "soak: $events events in $procs hosts, ${elapsed}s"
echo "soak: crash events $crashes, log lines $logged, notifications $notified, shares with status 3: $recorded of 50"
echo "soak: refused payloads $refused (expected $((events / 10 * 2)))"
echo "soak: resident memory per host (KiB): first sample after warm-up, last sample"
for pid in "${pids[@]}"; do
  awk -v pid="$pid" '$1 == pid { v[n++] = $2 } END {
    w = int(n / 10); if (n == 0) { print "  " pid ": no samples"; exit }
    print "  " pid ": " v[w] " after warm-up, " v[n - 1] " at the end, at most " max(v, w, n) " between (" n " samples)" }
    function max(a, from, to,   m, i) { m = a[from]; for (i = from; i < to; i++) if (a[i] > m) m = a[i]; return m }' "$work/rss"
done
[ "$notified" -eq "$crashes" ] && [ "$logged" -eq "$crashes" ] && [ "$recorded" -eq 50 ] &&
  [ "$refused" -eq $((events / 10 * 2)) ] && [ "$failed" -eq 0 ]
