#!/usr/bin/env bash
# Runs sessions through x-session whose command leaves processes running the way programs on a display
# do: a session bus that the D-Bus library launches for itself (it daemonizes into a session of its
# own) and a daemon that leaves the command's process group. After x-session has returned, whether
# the command ended or the session was ended by a signal, no process carrying the session's
# environment may be left. Leftovers are listed and then killed, so that none outlives the test.
set -euo pipefail
x_session=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelo-x-session-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0

# left MARK: the ids of the processes whose environment holds MARK.
left() {
  grep -lsaF -- "$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
# check CASE MARK: fails the case if a process with MARK is left, and ends those.
check() {
  local pids
  pids=$(left "$2")
  if [ -n "$pids" ]; then
    echo "FAIL $1: processes left behind:"
    # shellcheck disable=SC2086
    ps -o pid,ppid,pgid,sid,args -p "$(echo $pids | tr ' ' ,)" || true
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

# The command: asks the session bus for its id (the library launches a bus when the session gives
# none), starts a daemon as daemons do (a child in a session of its own starts it and ends), says so
# on descriptor 4, then either ends or runs until it is killed. The session holds the pipe's other
# end, so that a session that ends first ends the wait too.
command='
set -e
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null
setsid sh -c "sleep infinity </dev/null >/dev/null 2>&1 4>&- &"
echo ready >&4
if [ "$STAY" = 1 ]; then exec sleep infinity 4>&-; fi
'

for how in "command ends" "session terminated"; do
  mark="KELO_X_SESSION_TEST_MARK=${dir##*.}.${how// /-}"
  ready="$dir/ready.${how// /-}"
  mkfifo "$ready"
  stay=0
  [ "$how" = "session terminated" ] && stay=1
  env -u DBUS_SESSION_BUS_ADDRESS "$mark" STAY=$stay "$x_session" sh -c "$command" 4>"$ready" &
  session=$!
  line=""
  read -r -t 120 line <"$ready" || true
  if [ "$line" != ready ]; then
    echo "FAIL $how: the command did not start its processes"
    failures=$((failures + 1))
  fi
  [ "$stay" = 1 ] && kill -TERM "$session"
  status=0
  wait "$session" || status=$?
  if [ "$stay" = 0 ] && [ "$status" != 0 ]; then
    echo "FAIL $how: x-session exited with $status"
    failures=$((failures + 1))
  fi
  check "$how" "$mark"
done
[ "$failures" = 0 ]
