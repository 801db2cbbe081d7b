#!/bin/bash
# Runs a test program under valgrind's memcheck with every program it starts
# traced, the detached ones included, and judges each process's log once all
# of them have ended. A program launched detached, with its output on
# /dev/null, can report only through a log file of its own, and no exit
# status of its reaches the test.
#
#   memcheck_run.sh VALGRIND LOG_DIR PROGRAMS TEST [ARGS...]
#
# LOG_DIR is emptied first and keeps one log per process image
# (PID.N.log). PROGRAMS is a comma-separated list of file names each of which
# must have run to its end under memcheck at least once; a run that judged
# none of them has judged nothing and fails.
#
# A log fails when its error summary counts an error (a memory error, or a
# block definitely or indirectly lost), or, for an image that did not end
# under memcheck (it executed another program, or was killed), when it holds
# anything beyond valgrind's preamble: an error is written as it happens.
set -u

if [ $# -lt 4 ]; then
  echo "usage: $0 VALGRIND LOG_DIR PROGRAMS TEST [ARGS...]" >&2
  exit 2
fi
valgrind=$1
logs=$2
programs=$3
shift 3

rm -rf -- "$logs"
mkdir -p -- "$logs" || exit 2

# A child forked and not yet executing another program is left silent: one
# forked from a thread while another thread held a new block only in its
# registers (the launcher's intermediate process, a test's forked child)
# would report that block lost, though nothing was; what such a child runs
# is the code of its parent, judged there. Once it executes a program, that
# program is traced and judged again.
# Threads take the one CPU valgrind runs them on in turn (--fair-sched):
# by default one that just let a lock go may run on and take it again, so
# a test whose threads wait for a lock within a bound could see one starve
# past the bound under valgrind alone.
"$valgrind" --tool=memcheck --fair-sched=yes --trace-children=yes --child-silent-after-fork=yes \
  --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  --log-file="$logs/%p.%n.log" "$@"
status=$?

# A detached program outlives the test: wait, within a bound, until no image
# that has not ended still runs. A log without a summary belongs to a
# process that is alive, executed another program, or was killed.
summary='^==[0-9]+== ERROR SUMMARY: '
deadline=$((SECONDS + 120))
while :; do
  running=
  for log in "$logs"/*.log; do
    [ -e "$log" ] || continue
    if ! grep -Eq "$summary" "$log"; then
      pid=${log##*/}
      pid=${pid%%.*}
      if [ -d "/proc/$pid" ]; then
        running="$running $pid"
      fi
    fi
  done
  if [ -z "$running" ]; then
    break
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "memcheck: processes still running after the test:$running" >&2
    status=1
    break
  fi
  sleep 0.1
done

preamble='^==[0-9]+== (Memcheck, a memory error detector|Copyright \(C\) .*|Using Valgrind-.*|Command: .*|Parent PID: [0-9]+|)$'
judged=,
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  if grep -Eq "$summary" "$log"; then
    if ! grep -Eq "${summary}0 errors" "$log"; then
      echo "memcheck: errors in $log:" >&2
      cat -- "$log" >&2
      status=1
    fi
    # The file name of what ran, from "Command: PATH ARGS...".
    program=$(sed -En 's|^==[0-9]+== Command: ([^ ]*/)?([^ /]+).*|\2|p' "$log" | head -n 1)
    judged="$judged$program,"
  elif grep -Evq "$preamble" "$log"; then
    echo "memcheck: errors in $log (the process did not end under memcheck):" >&2
    cat -- "$log" >&2
    status=1
  fi
done

IFS=, read -ra expected <<<"$programs"
for program in "${expected[@]}"; do
  if [[ $judged != *",$program,"* ]]; then
    echo "memcheck: $program never ran to its end under memcheck: nothing of it was judged" >&2
    status=1
  fi
done
exit "$status"
