#!/usr/bin/env python3
"""Prints the speed, memory and size figures of check, romsum and dosrun.

Each time figure is the median ratio of interleaved whole-process runs
(A B A B ...) of a program and a reference that this script builds itself
with the C compiler (C programs doing the same host work; check's and
romsum's against libc.so, as those two are linked, the others static). Peak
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
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from guest import guest_rows  # noqa: E402  (it assembles with tests/support's dosasm)
from measure import (Table, floppy_image, instructions, interleaved,  # noqa: E402
                     make_big_directory, peak_kib)

# ------------------------------------------------------ reference programs
# The found road of check as the least C program does it: create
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


# What the dynamic loader costs at each start: a no-op linked against
# libc.so (what a static link would save check and romsum), and one that
# also loads libunicorn.so (one call into it, so that the library is
# needed: the reason dosrun is linked statically).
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

def build_dos_programs(directory):
    """hello by bcc and by cc."""
    src = directory / "hello.c"
    src.write_text(HELLO_C)
    built = {"hello_com": None, "hello_linux": [str(directory / "hello")]}
    subprocess.run(["cc", "-O2", "-static", "-o", built["hello_linux"][0], str(src)],
                   check=True)
    if shutil.which("bcc"):
        subprocess.run(["bcc", "-ansi", "-Md", "-o", str(directory / "HELLO.COM"), str(src)],
                       check=True)
        built["hello_com"] = str(directory / "HELLO.COM")
    return built


def build_references(directory):
    # check's and romsum's references are linked as they are (libc.so).
    sources = {"check_ref": (SCAN_C, []), "scan_ref": (SCAN_C, ["-DSCAN_ONLY"]),
               "noop_ref": (NOOP_C, ["-static"]), "devmem_ref": (DEVMEM_C, []),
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
        self.quick = quick
        # Third-party sources fetched for the bench, kept for the next run.
        self.cache = build / "bench-sources"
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
    table.add("check found road / C reference (libc.so)", f"{ratio:.2f}x", "<= 1.10x",
              ratio <= 1.10)

    ratio, codes = interleaved([run.romsum], ref["dynamic_noop"], empty, pairs)
    road = "ends with 1" if codes == {(1, 0)} else f"exit codes {sorted(codes)}"
    table.add(f"romsum ({road}) / no-op (libc.so)", f"{ratio:.2f}x", "<= 1.10x", ratio <= 1.10)
    ratio, _ = interleaved(ref["devmem_ref"], ref["dynamic_noop"], empty, pairs)
    table.add("  the limit: /dev/mem try / no-op (libc.so)", f"{ratio:.2f}x", "-", True)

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
    noop_kib = peak_kib(peak, run.ref["dynamic_noop"], found)
    table.add("  for scale: peak memory of a no-op (libc.so)", f"{noop_kib:,} KiB", "-", True)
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


def hello_rows(table, run):
    """A bcc-built hello's start-up."""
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
                     hello_rows, big_directory_rows, guest_rows):
            rows(table, run)
    print(f"({run.pairs} interleaved pairs a figure, {run.big_pairs} in the large directory)")


if __name__ == "__main__":
    main()
