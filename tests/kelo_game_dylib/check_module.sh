#!/bin/sh
# Checks a linked game module: its first LOAD segment starts at 0xb0000000, its dynamic symbols are
# exactly the globals of the version script, and it has no undefined symbols and needs no library.
set -eu
module=$1
script=$2
fail() { echo "check_module: $*" >&2; exit 1; }

first_load=$(readelf -lW "$module" | awk '$1 == "LOAD" { print $3; exit }')
[ "$first_load" = "0x00000000b0000000" ] || fail "first LOAD at $first_load, not 0x00000000b0000000"

expected=$(sed -e 's/local:.*//' -e 's/{ *global://' "$script" | tr ';' '\n' | tr -d ' {}' | grep -v '^$' | sort)
exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | sort)
if [ "$exported" != "$expected" ]; then
  echo "check_module: exports differ from the version script (- expected, + exported):" >&2
  tmp=$(mktemp -d)
  printf '%s\n' "$expected" > "$tmp/expected"
  printf '%s\n' "$exported" > "$tmp/exported"
  diff -u "$tmp/expected" "$tmp/exported" >&2 || true
  rm -rf "$tmp"
  exit 1
fi

undefined=$(nm -u "$module")
[ -z "$undefined" ] || fail "undefined symbols: $undefined"
if readelf -dW "$module" | grep -q NEEDED; then fail "needs a library: $(readelf -dW "$module" | grep NEEDED)"; fi
echo "check_module: $module: LOAD at 0xb0000000, $(printf '%s\n' "$exported" | wc -l) exports, no imports"
