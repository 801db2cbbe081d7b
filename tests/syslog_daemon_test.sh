#!/usr/bin/env bash
# The plug-in's crash line through a real log daemon: Debian's rsyslogd,
# with a configuration of ours that writes every message to a file, receives
# what the real host's plug-in logs for two crash events, once with errno
# clear and once with errno set (ENOENT, left by the share lookup through
# SHIM, preloaded into the host), so that the C library's own %m expansion
# is what arrives.
#   tests/syslog_daemon_test.sh HOST PLUGIN SHIM SOURCE_DIR
# Daemon and host run in a private mount namespace with a /dev of their own
# (the daemon's socket, /dev/null and the random devices), so nothing of the
# machine's /dev or log changes; the daemon is stopped by its process id.
# Exit 77 (skip) without rsyslogd, without root or without unshare.
set -euo pipefail
usage="usage: syslog_daemon_test.sh HOST PLUGIN SHIM SOURCE_DIR"
host=${1:?$usage}
plugin=${2:?$usage}
shim=${3:?$usage}
source_dir=${4:?$usage}

skip() {
  echo "syslog_daemon_test: skipped: $*"
  exit 77
}
rsyslogd=$(command -v rsyslogd || true)
[ -n "$rsyslogd" ] || rsyslogd=/usr/sbin/rsyslogd
[ -x "$rsyslogd" ] || skip "rsyslogd not found (Debian package rsyslog)"
[ "$(id -u)" -eq 0 ] || skip "needs root, for a private mount namespace and /dev"
command -v unshare >/dev/null || skip "unshare not found (util-linux)"
unshare -m true 2>/dev/null || skip "unshare -m is not permitted here"

work=$(mktemp -d "${TMPDIR:-/tmp}/vako-syslogd.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spool" "$work/olddev"
# The host lays out its platform, and says where it put the state.
eval "$("$host" --make-platform "$work/platform")"

# One line per message: severity, facility, program, pid and the text.
cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work/spool")
module(load="imuxsock" SysSock.Name="/dev/log")
template(name="vakoLine" type="string"
         string="%syslogseverity-text%|%syslogfacility-text%|%programname%|%procid%|%msg:2:\$%\n")
*.* action(type="omfile" file="$work/messages" template="vakoLine")
CONF

cat >"$work/events.jsonl" <<'EVENTS'
{"event": "index_crashed", "data": {"path": "/volume1/music/albums/a.flac"}}
{"event": "index_crashed", "data": {"path": "/volume1/video/b.mkv"}}
EVENTS

# Inside the namespace: our /dev, the daemon, the host, the daemon stopped.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 rsyslogd=$2 host=$3 plugin=$4 shim=$5 spool=$6/notifications.jsonl
mount --make-rprivate /
mount --bind /dev "$work/olddev"
mount -t tmpfs -o mode=0755,nosuid vako-dev /dev
for dev in null zero random urandom; do
  touch "/dev/$dev"
  mount --bind "$work/olddev/$dev" "/dev/$dev"
done
"$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
daemon=$!
stop_daemon() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap stop_daemon EXIT
for _ in $(seq 200); do [ -S /dev/log ] && break; sleep 0.05; done
[ -S /dev/log ] || { echo "rsyslogd made no /dev/log:"; cat "$work/rsyslogd.out"; exit 1; }

status=0
VAKO_ERRNO_SHARE=video LD_PRELOAD=$shim \
  "$host" --quiet --platform "$work/platform" "$plugin" --events "$work/events.jsonl" \
  2>"$work/host.err" &
host_pid=$!
wait "$host_pid" || status=$?
echo "$host_pid" >"$work/host.pid"
[ "$status" -eq 0 ] || { echo "fileindex-host exited with $status:"; cat "$work/host.err"; exit 1; }
for _ in $(seq 200); do
  [ "$(grep -c '|fileindex-host|' "$work/messages" 2>/dev/null)" = 2 ] && break
  sleep 0.05
done
# The notifiers run detached: none may outlive the namespace's /dev.
for _ in $(seq 200); do
  [ "$(cat "$spool" 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 0.05
done
INSIDE
unshare -m bash "$work/inside.sh" "$work" "$rsyslogd" "$host" "$plugin" "$shim" "$VAKO_STATE_DIR"

# The line the plug-in writes: its file and line, the host's pid and euid,
# the function, the text; %m as the C library spells ENOENT.
line=$(grep -n 'VAKO_SYSLOG(LOG_ERR, "index crashed' "$source_dir/event_handler/fileindex_event_handler.cpp" |
  cut -d: -f1)
[ -n "$line" ] || { echo "the crash line's VAKO_SYSLOG is not in the plug-in's source"; exit 1; }
pid=$(cat "$work/host.pid")
prefix="err|user|fileindex-host|$pid|fileindex_event_handler.cpp:$line ($pid, $(id -u)) (HandleIndexCrashed)"
expected="$prefix index crashed, share=music
$prefix index crashed, share=video [err: No such file or directory]"
actual=$(grep '|fileindex-host|' "$work/messages" || true)
if [ "$actual" != "$expected" ]; then
  echo "syslog_daemon_test: the daemon received (- expected, + received):"
  diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  echo "all it wrote:"
  cat "$work/messages" 2>/dev/null || true
  exit 1
fi
printf '%s\n' "$actual"
echo "syslog_daemon_test: rsyslogd received the plug-in's two crash lines exactly"
