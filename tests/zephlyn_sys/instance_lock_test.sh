#!/usr/bin/env bash
# Two interactive processes on one data folder: the second one stops with "already running" and exit
# code 0; a restarted one (KELO_RESTARTED) waits for the first to end and then takes the lock.
set -euo pipefail
probe=$1
dir=$(mktemp -d)
trap 'touch "$dir/release"; wait; rm -rf "$dir"' EXIT
export KELO_DATA_DIR="$dir/data"
unset KELO_NO_DIALOGS KELO_HEADLESS KELO_MAX_RETRACES KELO_INPUT_SCRIPT KELO_RESTARTED

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits for a file to appear, up to a minute on a loaded machine.
wait_for() {
  local end=$((SECONDS + 60))
  until [ -e "$1" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "no $1"
    sleep 0.01
  done
}

# The first instance holds the lock until it is told to let go.
"$probe" hold "$dir/held" "$dir/release" &
first=$!
wait_for "$dir/held"

# A second instance: one line on stderr, the notice box, exit code 0, at once.
set +e
out=$("$probe" take 2>"$dir/err")
code=$?
set -e
[ "$code" = 0 ] || fail "second instance exit code $code"
[ "$(cat "$dir/err")" = "error: Zephlyn is already running" ] || fail "stderr: $(cat "$dir/err")"
[ "$out" = "[box] Zephlyn: Zephlyn is already running. Look for its window on the window list." ] || fail "stdout: $out"

# A restarted instance keeps trying while the lock is held, and gets it once the first one has ended:
# timed from the moment the first is told to let go.
KELO_RESTARTED=1 "$probe" take-noting "$dir/waiting" >"$dir/out" 2>"$dir/err" &
restarted=$!
wait_for "$dir/waiting"
kill -0 "$restarted" 2>/dev/null || fail "restarted instance ended while the lock was held: $(cat "$dir/out")"
start=$(date +%s%N)
touch "$dir/release"
wait "$first" || fail "first instance exit code $?"
set +e
wait "$restarted"
code=$?
set -e
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$code" = 0 ] || fail "restarted instance exit code $code: $(cat "$dir/err")"
[ "$(cat "$dir/out")" = "locked" ] || fail "restarted instance: $(cat "$dir/out") / $(cat "$dir/err")"
[ ! -s "$dir/err" ] || fail "restarted instance stderr: $(cat "$dir/err")"
[ "$elapsed_ms" -lt 5000 ] || fail "restarted instance took the lock $elapsed_ms ms after it was let go"
echo "ok (restarted instance took the lock $elapsed_ms ms after it was let go)"
