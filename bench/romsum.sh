#!/bin/sh
# Measures romsum: the size of ROMSUM.EXE, and the instructions dosrun
# executes for one run (a window of FFh bytes), per ROM byte.
set -e
cd "$(dirname "$0")/.."
BUILD=${DOSUTILS_BUILD:-$PWD/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "ROMSUM.EXE: $(stat -c %s "$BUILD/dos/ROMSUM.EXE") bytes"

python3 -c 'import sys; sys.stdout.buffer.write(b"\xff" * 8192)' > "$work/rom.bin"
mkdir "$work/run"
count=$(cd "$work/run" && "$BUILD/dosrun" --count-instructions --rom "$work/rom.bin" \
          "$BUILD/dos/ROMSUM.EXE" 2>&1 >/dev/null |
        sed -n 's/^dosrun: \([0-9]*\) instructions$/\1/p')
[ -n "$count" ] || { echo "dosrun gave no instruction count" >&2; exit 1; }
awk -v n="$count" 'BEGIN { printf "one run under dosrun: %d instructions, %.3f per ROM byte\n", n, n / 8192 }'
