#!/bin/sh
# Prints every sanitizer report of the test run (files in $1) and fails when
# there is one.
dir=$1
found=0
for f in "$dir"/*; do
  [ -f "$f" ] || continue
  echo "== $f"
  cat "$f"
  found=1
done
[ "$found" -eq 0 ] && echo "no sanitizer reports"
exit "$found"
