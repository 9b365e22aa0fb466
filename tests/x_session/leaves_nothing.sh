#!/usr/bin/env bash
# Runs sessions through x-session whose command leaves processes running the way programs on a display
# do: a session bus that the D-Bus library launches for itself (it daemonizes into a session of its
# own) and a daemon that leaves the command's process group (a double fork in a session of its own).
# After x-session has returned, whether the command ended, the session was ended by a signal (one
# that it handles, or a kill of it or of its whole process group that it cannot see coming) or its
# window manager could not start, no process carrying the session's environment may be left, nor
# anything in its temporary folder. Leftovers are listed and then killed, so that none outlives the
# test. Every wait has a bound of its own and says what did not happen.
set -euo pipefail
x_session=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelo-x-session-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0
# How long a session may take to end, and what it leaves to go, once it is told to or killed.
end_seconds=10

# left MARK: the ids of the processes whose environment holds MARK.
left() {
  grep -lsaF -- "$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
none_left() { [ -z "$(left "$1")" ]; }
empty() { [ -z "$(ls -A "$1")" ]; }
# ended PID: whether the process has ended (it is gone, or a zombie waiting for this script).
ended() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
# within SECONDS TEST...: runs TEST until it succeeds, for at most SECONDS; false if it never did.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# check CASE MARK: fails the case if a process with MARK is still there after the bound, and ends
# those.
check() {
  local pids
  if ! within "$end_seconds" none_left "$2"; then
    pids=$(left "$2")
    fail "$1: processes left behind $end_seconds s after x-session ended:"
    # shellcheck disable=SC2086
    ps -o pid,ppid,pgid,sid,args -p "$(echo $pids | tr ' ' ,)" || true
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
  else
    echo "ok $1"
  fi
}

# The command: asks the session's bus for its id, and a bus of its own too (the D-Bus library launches
# one when the environment names none); starts a daemon as daemons do (a child in a session of its
# own starts it and ends); says so on descriptor 4, then either ends or runs until it is killed. The
# session holds the pipe's other end, so that a session that ends first ends the wait too.
command='
set -e
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null
env -u DBUS_SESSION_BUS_ADDRESS dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetId >/dev/null
setsid sh -c "sleep infinity </dev/null >/dev/null 2>&1 4>&- &"
echo ready >&4
if [ "$STAY" = 1 ]; then exec sleep infinity 4>&-; fi
'

# A window manager that cannot start: the session tries three servers and ends with its error.
broken="$dir/broken-openbox"
mkdir "$broken"
printf '#!/bin/sh\necho "cannot open the display" >&2\nexit 1\n' >"$broken/openbox"
chmod +x "$broken/openbox"

# How each case ends the session, and the exit status x-session then has (128 + the signal).
declare -A signal=([command ends]="" [session terminated]=TERM [session quit]=QUIT [session killed]=KILL
                   [session group killed]=KILL [window manager fails]="")
declare -A status_wanted=([command ends]=0 [session terminated]=143 [session quit]=131 [session killed]=137
                          [session group killed]=137 [window manager fails]=1)
for how in "command ends" "session terminated" "session quit" "session killed" "session group killed" \
  "window manager fails"; do
  name=${how// /-}
  mark="KELO_X_SESSION_TEST_MARK=${dir##*.}.$name"
  ready="$dir/ready.$name"
  stay=1
  [ "$how" = "command ends" ] && stay=0
  # In a process group of its own (its id is the session's), which a case can kill whole; with a home
  # folder of its own, where the launched bus leaves its address, and a temporary folder of its own.
  home="$dir/home.$name"
  tmp="$dir/tmp.$name"
  mkdir "$home" "$tmp"
  vars=(-u DBUS_SESSION_BUS_ADDRESS "$mark" HOME="$home" TMPDIR="$tmp" STAY="$stay")
  if [ "$how" = "window manager fails" ]; then
    env "${vars[@]}" PATH="$broken:$PATH" setsid "$x_session" sh -c "$command" 2>"$dir/err.$name" &
    session=$!
  else
    mkfifo "$ready"
    env "${vars[@]}" setsid "$x_session" sh -c "$command" 4>"$ready" &
    session=$!
    line=""
    # The session's X server and window manager start first: the wait of a windowed start.
    read -r -t 120 line <"$ready" || true
    if [ "$line" != ready ]; then
      fail "$how: the command did not start its processes within 120 s"
    fi
  fi
  case "$how" in
    "session group killed") kill -KILL -- "-$session" ;;
    "command ends" | "window manager fails") ;;
    *) kill "-${signal[$how]}" "$session" ;;
  esac
  if ! within "$end_seconds" ended "$session"; then
    fail "$how: x-session did not end within $end_seconds s"
    kill -KILL "$session" 2>/dev/null || true
  fi
  status=0
  wait "$session" || status=$?
  if [ "$status" != "${status_wanted[$how]}" ]; then
    fail "$how: x-session exited with $status, not ${status_wanted[$how]}"
  fi
  if [ "$how" = "window manager fails" ] && ! grep -q '^x-session: openbox: cannot open the display$' "$dir/err.$name"; then
    fail "$how: x-session did not show the window manager's log"
  fi
  check "$how" "$mark"
  if ! within "$end_seconds" empty "$tmp"; then
    fail "$how: x-session left in its temporary folder: $(ls -A "$tmp")"
  fi
  # A bus that was killed rather than ended leaves its socket in the system's temporary folder.
  for file in "$home"/.dbus/session-bus/*; do
    [ -f "$file" ] || continue
    socket=$(grep -o "unix:path=[^,']*" "$file" | head -n 1) || true
    socket=${socket#unix:path=}
    if [ -n "$socket" ] && [ -S "$socket" ]; then rm -f "$socket"; fi
  done
done
[ "$failures" = 0 ]
