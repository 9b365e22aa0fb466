#!/bin/bash
# Kills a process that saves without pause at random points, again and again: the save file must
# always be there, 2048 bytes long and one whole save (every byte the same).
# usage: kill_during_saves.sh <save_stream binary> <rounds>
set -u
bin=$1
rounds=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelo_eep_kill_XXXXXX")
trap 'rm -rf "$dir"' EXIT
export KELO_EEP="$dir/kelo.eep"

"$bin" once 2>/dev/null || { echo "the first save failed"; exit 1; }

check() {
  if [ ! -f "$KELO_EEP" ]; then echo "round $1: kelo.eep is missing"; exit 1; fi
  size=$(stat -c %s "$KELO_EEP")
  if [ "$size" != 2048 ]; then echo "round $1: kelo.eep is $size bytes"; exit 1; fi
  kinds=$(od -An -v -tx1 "$KELO_EEP" | tr -s ' ' '\n' | grep -v '^$' | sort -u | wc -l)
  if [ "$kinds" != 1 ]; then echo "round $1: kelo.eep mixes two saves"; exit 1; fi
}

for round in $(seq 1 "$rounds"); do
  "$bin" 2>/dev/null &
  pid=$!
  sleep "$(printf '0.%03d' $((RANDOM % 25)))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check "$round"
done
echo "$rounds kills, kelo.eep whole every time"
