#!/bin/sh
# Measures check: the size of CHECK.EXE, the instructions dosrun executes for
# a found run, and the memory of both builds reading a 100 MB line.
set -e
cd "$(dirname "$0")/.."
BUILD=${DOSUTILS_BUILD:-$PWD/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "CHECK.EXE: $(stat -c %s "$BUILD/dos/CHECK.EXE") bytes"

mkdir "$work/found"
: > "$work/found/TALMIR.EXE"
(cd "$work/found" && "$BUILD/dosrun" --count-instructions "$BUILD/dos/CHECK.EXE" 2>&1 >/dev/null |
  sed -n 's/^dosrun: \([0-9]*\) instructions$/found run under dosrun: \1 instructions/p')

mkdir "$work/missing"
python3 - "$BUILD" "$work/missing" <<'PY'
import subprocess, sys, time
build, cwd = sys.argv[1], sys.argv[2]

def peak_kib(cmd, line_bytes):
    """The program's own peak resident size (VmHWM) once it has taken the
    whole line but not yet its end."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    chunk = b"x" * (1 << 20)
    left = line_bytes
    while left > 0:
        n = min(left, len(chunk))
        p.stdin.write(chunk[:n])
        left -= n
    p.stdin.flush()
    time.sleep(0.5)  # the last bytes in the pipe are read
    with open(f"/proc/{p.pid}/status") as f:
        hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    p.stdin.write(b"\r\n")
    p.stdin.close()
    p.wait()
    return hwm

for name, cmd in (("native check", [f"{build}/check"]),
                  ("CHECK.EXE under dosrun", [f"{build}/dosrun", f"{build}/dos/CHECK.EXE"])):
    small = peak_kib(cmd, 1000)
    large = peak_kib(cmd, 100 * 1000 * 1000)
    print(f"{name}: peak memory {small} KiB for a 1 kB line, {large} KiB for a 100 MB line")
PY
