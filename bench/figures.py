#!/usr/bin/env python3
"""Prints the speed, memory and size figures of check, romsum and dosrun.

Each time figure is the median ratio of interleaved whole-process runs
(A B A B ...) of a program and a reference that this script builds itself
with the C compiler (static C programs doing the same host work). Peak
memory is the child's ru_maxrss from wait4; instructions come from
dosrun --count-instructions. The machines are noisy: only ratios hold, and
nothing here is a test.

usage: bench/figures.py [--build DIR] [--pairs N] [--quick]

--quick runs every figure once over with a few pairs and small directories:
a check that the bench starts and prints each line (the test suite runs it),
not a figure to quote."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import dosasm  # noqa: E402  the test programs' assembler (GNU as)

# ------------------------------------------------------ reference programs
# The found road of check as the least static C program does it: create
# CHECK.VAL, scan the directory for TALMIR.EXE (any case), stat it, write
# one line, close. With -DSCAN_ONLY it only scans and stops at the match.
SCAN_C = r"""
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
#ifndef SCAN_ONLY
  int out = open("CHECK.VAL", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return 1;
#endif
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  static char buf[32768];
  const char* match = 0;
  ssize_t n;
  while (!match && (n = getdents64(dir, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      struct dirent64* d = (struct dirent64*)(buf + at);
      if (strcasecmp(d->d_name, "TALMIR.EXE") == 0) { match = d->d_name; break; }
      at += d->d_reclen;
    }
  }
#ifndef SCAN_ONLY
  struct stat st;
  if (match && fstatat(dir, match, &st, 0) == 0) {
    char line[8];
    int len = 0;
    unsigned v = (unsigned)st.st_ino & 0x7FFF;
    char digits[8];
    int k = 0;
    do { digits[k++] = (char)('0' + v % 10); v /= 10; } while (v);
    while (k) line[len++] = digits[--k];
    line[len++] = '\r';
    line[len++] = '\n';
    if (write(out, line, len) != len) return 1;
  }
  if (close(out) != 0) return 1;
#endif
  return match ? 0 : 2;
}
"""

NOOP_C = "int main(void) { return 0; }\n"

# Peak memory of one run: the child's ru_maxrss from wait4. A child made by
# fork starts with its parent's resident pages and keeps that count as its
# high-water mark through the exec, so the child is made by vfork from this
# small static program, whose own pages are few (its figure for a static
# no-op shows how few).
PEAK_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
"""

# What romsum does where there is no /dev/mem: try the open, and end.
DEVMEM_C = r"""
#include <fcntl.h>
#include <unistd.h>
int main(void) {
  int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}
"""


# What the dynamic loader costs at each start, the reason the programs are
# linked statically: a no-op linked against libc.so, and one that also loads
# libunicorn.so (one call into it, so that the library is needed).
UNICORN_NOOP_C = r"""
#include <unicorn/unicorn.h>
int main(void) { return uc_version(0, 0) == 0; }
"""


# A C program of the kind people bring to dosrun: hello by printf, built with
# bcc for DOS and with cc -O2 -static for Linux (static as every other
# reference here, so that the loader's start-up is not counted on one side).
HELLO_C = r"""
#include <stdio.h>
int main() { printf("hello, world\n"); return 0; }
"""

# DOS service calls in a loop of 10 x 10,000 (SI counts), and the same loop
# with the call's bytes as NOPs: the difference is the calls' cost. 19h asks
# nothing of the host; 42h 01h (the position of an open file) asks the host
# where the file is.
CALLS = 100_000


def service_loop(call, setup=""):
    return dosasm.com(setup + f"""
  mov $10, %di
1: mov $10000, %si
2: {call}
  dec %si; jnz 2b
  dec %di; jnz 1b
  mov $0x4c00, %ax; int $0x21
name: .asciz "DATA.BIN"
""")


SERVICE_LOOPS = {
    "19h (current drive, no host call)": ("mov $0x19, %ah; int $0x21", ""),
    "42h 01h (position of an open file, offset 0)":
        ("mov $0x4201, %ax; xor %cx, %cx; xor %dx, %dx; int $0x21",
         "mov $0x3d00, %ax; mov $name, %dx; int $0x21; mov %ax, %bx\n"),
}


def build_dos_programs(directory):
    """hello by bcc and by cc; the service loops and their empty twins."""
    src = directory / "hello.c"
    src.write_text(HELLO_C)
    built = {"hello_com": None, "hello_linux": [str(directory / "hello")]}
    subprocess.run(["cc", "-O2", "-static", "-o", built["hello_linux"][0], str(src)],
                   check=True)
    if shutil.which("bcc"):
        subprocess.run(["bcc", "-ansi", "-Md", "-o", str(directory / "HELLO.COM"), str(src)],
                       check=True)
        built["hello_com"] = str(directory / "HELLO.COM")
    for name, (call, setup) in SERVICE_LOOPS.items():
        for kind, code in (("calls", call), ("none", "nop; " * 8)):
            path = directory / f"LOOP{len(built)}.COM"
            path.write_bytes(service_loop(code, setup))
            built[(name, kind)] = str(path)
    return built


def build_references(directory):
    sources = {"check_ref": (SCAN_C, ["-static"]), "scan_ref": (SCAN_C, ["-static", "-DSCAN_ONLY"]),
               "noop_ref": (NOOP_C, ["-static"]), "devmem_ref": (DEVMEM_C, ["-static"]),
               "peak": (PEAK_C, ["-static"]), "dynamic_noop": (NOOP_C, []),
               "unicorn_noop": (UNICORN_NOOP_C, ["-lunicorn"])}
    built = {}
    for name, (text, flags) in sources.items():
        src = directory / f"{name}.c"
        src.write_text(text)
        exe = directory / name
        subprocess.run(["cc", "-O2", "-o", str(exe), str(src), *flags], check=True)
        built[name] = [str(exe)]
    return built


# ------------------------------------------------------------ measurement
def spawn(cmd, cwd):
    """One whole-process run: wall time in seconds, ru_maxrss in KiB, exit code."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
                   (os.POSIX_SPAWN_DUP2, devnull, 2)]
        here = os.getcwd()
        os.chdir(cwd)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=actions)
            _, status, usage = os.wait4(pid, 0)
            elapsed = time.perf_counter() - start
        finally:
            os.chdir(here)
    finally:
        os.close(devnull)
    return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def interleaved(a, b, cwd, pairs, warmup=3):
    """Median of a/b over `pairs` runs of A and B in turn; the exit codes."""
    for _ in range(warmup):
        spawn(a, cwd)
        spawn(b, cwd)
    ratios = []
    codes = set()
    for _ in range(pairs):
        ta, _, ca = spawn(a, cwd)
        tb, _, cb = spawn(b, cwd)
        ratios.append(ta / tb)
        codes.add((ca, cb))
    return statistics.median(ratios), codes


def median_seconds(a, b, cwd, runs):
    """Medians of the wall times of A and B, run in turn."""
    ta, tb = [], []
    for _ in range(runs):
        ta.append(spawn(a, cwd)[0])
        tb.append(spawn(b, cwd)[0])
    return statistics.median(ta), statistics.median(tb)


def peak_kib(peak, cmd, cwd, runs=5):
    """The highest ru_maxrss of `runs` runs, in KiB."""
    kib = 0
    for _ in range(runs):
        r = subprocess.run(peak + cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, check=True)
        kib = max(kib, int(r.stdout))
    return kib


def instructions(dosrun, *args, cwd):
    r = subprocess.run([dosrun, "--count-instructions", *args], cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    for line in r.stderr.splitlines():
        if line.startswith("dosrun: ") and line.endswith(" instructions"):
            return int(line.split()[-2])  # "dosrun: PROGRAM: N instructions"
    sys.exit(f"dosrun gave no instruction count: {r.stderr.strip()}")


def floppy_image(path, found):
    """A 1.44 MB FAT12 image made by mkfs.fat holding the files of `found`."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1",
               PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    subprocess.run(["mkfs.fat", "-C", str(path), "1440"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    for f in sorted(found.iterdir()):
        subprocess.run(["mcopy", "-i", str(path), str(f), "::" + f.name], env=env, check=True)
    return str(path)


def make_big_directory(path, entries):
    path.mkdir()
    for i in range(entries):
        os.close(os.open(path / f"F{i:07d}.DAT", os.O_WRONLY | os.O_CREAT, 0o644))


# ----------------------------------------------------------------- figures
class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, aim, met):
        self.rows.append((figure, value, aim, "met" if met else "NOT MET"))
        print(f"{figure:<76} {value:>14}   aim {aim:<12} {self.rows[-1][3]}", flush=True)


class Run:
    """What every group of figures uses: the programs, the references, the
    directories in which they run, the number of pairs."""

    def __init__(self, build, tmp, pairs, quick):
        self.check, self.romsum, self.dosrun = (str(build / n)
                                                for n in ("check", "romsum", "dosrun"))
        self.check_exe = str(build / "dos" / "CHECK.EXE")
        self.romsum_exe = str(build / "dos" / "ROMSUM.EXE")
        self.tmp, self.pairs, self.big_pairs = tmp, pairs, max(11, pairs // 4)
        self.big_entries = 100_000
        if quick:
            self.pairs = self.big_pairs = 3
            self.big_entries = 1_000
        self.ref = build_references(tmp)
        self.found = tmp / "found"
        self.found.mkdir()
        (self.found / "TALMIR.EXE").write_bytes(b"MZ" + bytes(510))
        self.empty = tmp / "empty"
        self.empty.mkdir()


def speed_rows(table, run):
    """check, romsum and dosrun against their references, and start-up costs."""
    ref, found, empty, pairs = run.ref, run.found, run.empty, run.pairs
    ratio, codes = interleaved([run.check], ref["check_ref"], found, pairs)
    table.add("check found road / static C reference", f"{ratio:.2f}x", "<= 1.10x",
              ratio <= 1.10)

    ratio, codes = interleaved([run.romsum], ref["noop_ref"], empty, pairs)
    road = "ends with 1" if codes == {(1, 0)} else f"exit codes {sorted(codes)}"
    table.add(f"romsum ({road}) / static no-op", f"{ratio:.2f}x", "<= 1.10x", ratio <= 1.10)
    ratio, _ = interleaved(ref["devmem_ref"], ref["noop_ref"], empty, pairs)
    table.add("  the limit: static /dev/mem try / static no-op", f"{ratio:.2f}x", "-", True)

    ratio, codes = interleaved([run.dosrun, run.check_exe], [run.check], found, pairs)
    table.add("dosrun CHECK.EXE / native check (found road)", f"{ratio:.2f}x", "<= 2.0x",
              ratio <= 2.0)

    ratio, _ = interleaved(ref["dynamic_noop"], ref["noop_ref"], empty, pairs)
    table.add("start-up: dynamic no-op (libc.so) / static no-op", f"{ratio:.2f}x", "-", True)
    ratio, _ = interleaved(ref["unicorn_noop"], [run.dosrun, run.check_exe], found, pairs)
    table.add("start-up: no-op loading libunicorn.so / dosrun CHECK.EXE (found)",
              f"{ratio:.2f}x", "-", True)


def fat_image_rows(table, run):
    """CHECK.EXE on a FAT image made by mkfs.fat against the host directory."""
    dosrun, check_exe = run.dosrun, run.check_exe
    floppy = floppy_image(run.tmp / "floppy.img", run.found)
    ratio, codes = interleaved([dosrun, "--disk", floppy, check_exe], [dosrun, check_exe],
                               run.found, run.pairs)
    table.add("dosrun CHECK.EXE, 1.44 MB FAT image / host directory", f"{ratio:.2f}x", "-",
              codes == {(0, 0)})
    count = instructions(dosrun, "--disk", floppy, check_exe, cwd=run.found)
    table.add("CHECK.EXE instructions on a 1.44 MB FAT image (found)", f"{count}", "-", True)


def memory_rows(table, run):
    peak, found = run.ref["peak"], run.found
    native_kib = peak_kib(peak, [run.check], found)
    dosrun_kib = peak_kib(peak, [run.dosrun, run.check_exe], found)
    table.add("peak memory: native check (found road)", f"{native_kib:,} KiB", "<= 1,024 KiB",
              native_kib <= 1024)
    table.add("peak memory: dosrun CHECK.EXE (found road)", f"{dosrun_kib:,} KiB",
              "<= 6,144 KiB", dosrun_kib <= 6144)
    noop_kib = peak_kib(peak, run.ref["noop_ref"], found)
    table.add("  for scale: peak memory of the static no-op", f"{noop_kib:,} KiB", "-", True)


def romsum_and_size_rows(table, run):
    """ROMSUM.EXE's instructions per ROM byte; the sizes of both DOS programs."""
    for fill in (0x00, 0xFF):
        rom = run.tmp / f"rom{fill:02X}.bin"
        rom.write_bytes(bytes([fill]) * 8192)
        count = instructions(run.dosrun, "--rom", str(rom), run.romsum_exe, cwd=run.empty)
        per_byte = count / 8192
        table.add(f"ROMSUM.EXE instructions per ROM byte ({fill:02X}h window)",
                  f"{per_byte:.3f} ({count})", "<= 2.25", per_byte <= 2.25)
    size = Path(run.romsum_exe).stat().st_size
    table.add("ROMSUM.EXE size", f"{size} bytes", "< 512", size < 512)
    table.add("CHECK.EXE size", f"{Path(run.check_exe).stat().st_size} bytes", "-", True)


def dos_program_rows(table, run):
    """A bcc-built hello's start-up; dosrun's cost per DOS service call."""
    dosrun, empty = run.dosrun, run.empty
    progs = build_dos_programs(run.tmp)
    if progs["hello_com"]:
        ratio, codes = interleaved([dosrun, progs["hello_com"]], progs["hello_linux"], empty,
                                   run.pairs)
        table.add("start-up: dosrun HELLO.COM (bcc -ansi -Md) / hello by cc -O2 -static",
                  f"{ratio:.2f}x", "-", codes == {(0, 0)})
    else:
        table.add("start-up: dosrun HELLO.COM (bcc -ansi -Md) / hello by cc -O2 -static",
                  "no bcc", "-", False)
    (empty / "DATA.BIN").write_bytes(bytes(100))
    for name in SERVICE_LOOPS:
        calls, none = median_seconds([dosrun, progs[(name, "calls")]],
                                     [dosrun, progs[(name, "none")]], empty, run.big_pairs)
        table.add(f"dosrun's cost per DOS service call: {name}",
                  f"{(calls - none) / CALLS * 1e6:.2f} us", "-", True)
    (empty / "DATA.BIN").unlink()


def big_directory_rows(table, run):
    """check in 100,000 entries, the match there and absent, against a bare scan."""
    big = run.tmp / "big"
    make_big_directory(big, run.big_entries)
    entries = f"{run.big_entries:,} entries"
    (big / "TALMIR.EXE").write_bytes(b"MZ" + bytes(510))
    order = os.listdir(big)  # the order in which both read the directory
    where = f"entry {order.index('TALMIR.EXE') + 1:,} of {len(order):,}"
    ratio, _ = interleaved([run.check], run.ref["scan_ref"], big, run.big_pairs)
    table.add(f"check, {entries}, TALMIR.EXE there ({where}) / readdir scan",
              f"{ratio:.2f}x", "<= 1.05x", ratio <= 1.05)
    (big / "TALMIR.EXE").unlink()
    ratio, _ = interleaved([run.check], run.ref["scan_ref"], big, run.big_pairs)
    table.add(f"check, {entries}, TALMIR.EXE absent / readdir scan", f"{ratio:.2f}x",
              "<= 1.05x", ratio <= 1.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("DOSUTILS_BUILD", ROOT / "build"))
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--quick", action="store_true",
                        help="3 pairs a figure, small directories: that every line prints")
    args = parser.parse_args()
    table = Table()
    with tempfile.TemporaryDirectory(prefix="dosutils-bench-") as tmp:
        run = Run(Path(args.build).resolve(), Path(tmp), args.pairs, args.quick)
        for rows in (speed_rows, fat_image_rows, memory_rows, romsum_and_size_rows,
                     dos_program_rows, big_directory_rows):
            rows(table, run)
    print(f"({run.pairs} interleaved pairs a figure, {run.big_pairs} in the large directory)")


if __name__ == "__main__":
    main()
