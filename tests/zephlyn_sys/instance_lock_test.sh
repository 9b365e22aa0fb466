#!/usr/bin/env bash
# Two interactive processes on one data folder: the second one stops with "already running" and exit
# code 0; a restarted one (KELO_RESTARTED) waits for the first to end and then takes the lock.
set -euo pipefail
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KELO_DATA_DIR="$dir/data"
unset KELO_NO_DIALOGS KELO_HEADLESS KELO_MAX_RETRACES KELO_INPUT_SCRIPT KELO_RESTARTED

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() { for _ in $(seq 500); do [ -e "$1" ] && return 0; sleep 0.01; done; fail "no $1"; }

# The first instance holds the lock for 1.5 s.
"$probe" hold 1500 "$dir/held" &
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

# A restarted instance keeps trying and gets the lock once the first one has ended.
start=$(date +%s%N)
out=$(KELO_RESTARTED=1 "$probe" take 2>"$dir/err")
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$out" = "locked" ] || fail "restarted instance: $out / $(cat "$dir/err")"
[ ! -s "$dir/err" ] || fail "restarted instance stderr: $(cat "$dir/err")"
[ "$elapsed_ms" -ge 500 ] && [ "$elapsed_ms" -lt 5000 ] || fail "restarted instance took $elapsed_ms ms"
wait "$first"
echo "ok (restarted instance waited $elapsed_ms ms)"
