#!/usr/bin/env bash
# Kills a process that saves kelo.toml in a loop, 200 times at a random point, and checks after each
# kill that kelo.toml is there, not empty, parses and kept the key it started with.
set -euo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/kelo.toml"
printf '[seed]\nkeep = true\n' > "$file"
leftovers=0
for i in $(seq 1 200); do
  "$bin" "$file" &
  pid=$!
  sleep "0.0$(printf '%02d' $((RANDOM % 25 + 1)))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  if compgen -G "$file.new.*" > /dev/null; then leftovers=$((leftovers + 1)); fi
  if ! "$bin" --check "$file"; then
    echo "kill $i left a broken kelo.toml:"
    cat "$file" || true
    exit 1
  fi
done
echo "200 kills: kelo.toml intact after each ($leftovers left a kelo.toml.new behind)"
