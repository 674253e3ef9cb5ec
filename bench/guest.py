"""The figures of DOS programs under dosrun, each beside its floor: guest
nanoseconds per instruction on four kinds of code against the same program
built with cc -O2; the cost of a DOS or BIOS call against the Linux call
behind it, also from protected mode (a DPMI client); 4Fh per call at three
sizes on both drives, and a whole listing against a readdir + fstatat scan;
a 1 MB write on three drives."""

import os
import shutil
import subprocess

import dosasm
import fat_dirs
from dpmi_programs import client
from measure import instructions, interleaved, median_seconds

# ------------------------------------------------------------ guest code
# A sieve as bcc compiles it: the flags and every local in memory, so a
# store every few instructions. The exit code is the count's low byte, the
# same from both builds.
SIEVE_C = r"""
#ifndef ROUNDS
#define ROUNDS 60
#endif
#define N 8000
char flags[N + 1];
int main() {
  int i, k, count, round;
  for (round = 0; round < ROUNDS; ++round) {
    count = 0;
    for (i = 2; i <= N; ++i) flags[i] = 1;
    for (i = 2; i <= N; ++i)
      if (flags[i]) {
        for (k = i + i; k <= N; k += i) flags[k] = 0;
        ++count;
      }
  }
  return count & 0xFF;
}
"""

# A loop without a store, in registers only (bcc keeps every local in
# memory, so it is written in assembly), and the same arithmetic in C for
# cc -O2: 16-bit words, the exit code the sum's low byte.
NO_STORE_ASM = """
  xor %dx, %dx; xor %di, %di
1: mov %di, %bx; xor %si, %si
2: xor %si, %bx; mov %bx, %ax; shr $3, %ax; add %ax, %bx; rol $1, %bx
  inc %si; cmp $50000, %si; jne 2b
  add %bx, %dx
  inc %di; cmp $ROUNDS, %di; jne 1b
  mov %dl, %al; mov $0x4c, %ah; int $0x21
"""
NO_STORE_C = r"""
int main(void) {
  unsigned short sum = 0;
  for (unsigned short n = 0; n != ROUNDS; ++n) {
    unsigned short b = n;
    for (unsigned short a = 0; a != 50000; ++a) {
      b ^= a;
      b += b >> 3;
      b = (unsigned short)(b << 1 | b >> 15);
    }
    sum += b;
  }
  return sum & 0xFF;
}
"""

# The third-party program: compress 4.2 (Debian's ncompress), a 16-bit-era
# LZW compressor, fetched with apt-get source at bench time and built with
# 12-bit codes (its own setting for 16-bit machines) by bcc and by cc -O2;
# both must write the same bytes. bcc's C library lacks stdint.h, a stat
# and a few calls compress makes about files, which a filter never needs:
# those come from here.
COMPRESS_PACKAGE = "ncompress"
COMPRESS_SHIM_STDINT = """typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned long uint32_t;
typedef long int32_t;
typedef long intmax_t;
"""
COMPRESS_SHIM_STAT = """#include <sys/types.h>
struct stat { unsigned short st_mode, st_nlink, st_uid, st_gid, st_ino, st_dev;
  long st_size, st_atime, st_mtime, st_ctime; };
#define S_IFMT 0170000
#define S_IFREG 0100000
#define S_IFDIR 0040000
#define S_IFLNK 0120000
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
int stat(); int lstat(); int fstat(); int chmod();
"""
COMPRESS_SHIM_CALLS = r"""
#include <stdio.h>
int signal() { return 0; }
int stat() { return -1; }
int lstat() { return -1; }
int access() { return -1; }
int chmod() { return 0; }
int chown() { return 0; }
int utime() { return 0; }
void perror(s) char *s; { fputs(s, stderr); fputs(": error\n", stderr); }
"""
COMPRESS_FLAGS = ["-DBITS=12", "-DIBUFSIZ=1024", "-DOBUFSIZ=1024"]


def text_input(path, size):
    """Words from a small vocabulary in a fixed pseudo-random order: text
    that compresses about as prose does."""
    words = ("the a of to in is for that with on as by at from this be it not or are "
             "directory file handle drive image cluster entry sector program service "
             "listing search buffer table").split()
    out, x = [], 12345
    while sum(map(len, out)) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(words[x % len(words)] + (" " if x & 0x300 else "\n"))
    path.write_text("".join(out)[:size])
    return str(path)


def fetch_compress(cache):
    """compress42.c from Debian's source package (kept in `cache` for the
    next run), or the reason it cannot be had."""
    found = list(cache.glob(f"{COMPRESS_PACKAGE}-*/compress42.c"))
    if found:
        return found[0], None
    if not shutil.which("apt-get") or not shutil.which("dpkg-source"):
        return None, "no apt-get source here"
    cache.mkdir(parents=True, exist_ok=True)
    r = subprocess.run(["apt-get", "source", "-qq", COMPRESS_PACKAGE], cwd=cache, capture_output=True, text=True)
    found = list(cache.glob(f"{COMPRESS_PACKAGE}-*/compress42.c"))
    if r.returncode != 0 or not found:
        why = (r.stderr.strip().splitlines() or ["no compress42.c in it"])[-1]
        return None, f"apt-get source {COMPRESS_PACKAGE}: {why}"
    return found[0], None


def build_compress(source, directory):
    """COMPRESS.COM by bcc and compress by cc -O2 -static, or the reason."""
    shim = directory / "shim"
    (shim / "sys").mkdir(parents=True)
    (shim / "stdint.h").write_text(COMPRESS_SHIM_STDINT)
    (shim / "sys" / "stat.h").write_text(COMPRESS_SHIM_STAT)
    (shim / "calls.c").write_text(COMPRESS_SHIM_CALLS)
    com, native = directory / "COMPRESS.COM", directory / "compress"
    dos = subprocess.run(["bcc", "-ansi", "-Md", f"-I{shim}", "-Dinline=", *COMPRESS_FLAGS,
                          "-o", str(com), str(source), str(shim / "calls.c")],
                         capture_output=True, text=True)
    linux = subprocess.run(["cc", "-O2", "-static", "-w", *COMPRESS_FLAGS, "-o", str(native),
                            str(source)], capture_output=True, text=True)
    if dos.returncode != 0 or linux.returncode != 0:
        return None, "does not build: " + (dos.stderr + linux.stderr).strip().splitlines()[-1]
    return (str(com), str(native)), None


def build_guest_code(run):
    """The three programs, each [dosrun, PROGRAM] and its Linux build, with
    the standard input they read; or the reason one is missing."""
    d = run.tmp / "guest"
    d.mkdir()
    rounds = 4 if run.quick else 60
    built = {}
    (d / "sieve.c").write_text(SIEVE_C)
    if shutil.which("bcc"):
        subprocess.run(["bcc", "-ansi", "-Md", f"-DROUNDS={rounds}", "-o", str(d / "SIEVE.COM"),
                        str(d / "sieve.c")], check=True)
        subprocess.run(["cc", "-O2", "-static", f"-DROUNDS={rounds}", "-o", str(d / "sieve"),
                        str(d / "sieve.c")], check=True)
        built["a store-heavy bcc loop (a sieve)"] = ((str(d / "SIEVE.COM"), str(d / "sieve")), None)
    else:
        built["a store-heavy bcc loop (a sieve)"] = (None, "no bcc")
    loops = 40 if run.quick else 400
    (d / "LOOP.COM").write_bytes(dosasm.com(NO_STORE_ASM.replace("ROUNDS", str(loops))))
    (d / "loop.c").write_text(NO_STORE_C)
    subprocess.run(["cc", "-O2", "-static", f"-DROUNDS={loops}", "-o", str(d / "loop"),
                    str(d / "loop.c")], check=True)
    built["a loop without stores (registers only)"] = ((str(d / "LOOP.COM"), str(d / "loop")), None)
    # The same source in 32-bit code after a DPMI client's entry: its 16-bit
    # operations with the operand-size prefix, in protected mode.
    (d / "LOOP32.COM").write_bytes(client(NO_STORE_ASM.replace("ROUNDS", str(loops)), bits=32))
    built["the loop in 32-bit protected mode (DPMI)"] = ((str(d / "LOOP32.COM"), str(d / "loop")),
                                                         None)
    name = "compress 4.2 (Debian's ncompress) on text"
    source, why = fetch_compress(run.cache) if not run.quick or run.cache.exists() else \
        (None, "--quick fetches nothing (a full run fetches it)")
    if source and not shutil.which("bcc"):
        source, why = None, "no bcc"
    built[name] = build_compress(source, d) if source else (None, why)
    inputs = {name: text_input(d / "input.txt", 16_384 if run.quick else 262_144)}
    return built, inputs


def outputs_agree(dosrun, com, native, stdin, cwd):
    """Both builds, run once each on the same input: the same exit code and
    the same bytes out."""
    outs = []
    for cmd in ([dosrun, com], [native]):
        with open(stdin or os.devnull, "rb") as given:
            r = subprocess.run(cmd, cwd=cwd, stdin=given, capture_output=True, check=False)
        outs.append((r.returncode, r.stdout))
    return outs[0] == outs[1]


def guest_code_rows(table, run):
    """ns per guest instruction and the ratio to the cc -O2 build."""
    built, inputs = build_guest_code(run)
    empty = run.tmp / "guest" / "EMPTY.COM"
    empty.write_bytes(dosasm.com("  mov $0x4c00, %ax; int $0x21"))
    aims = {"a store-heavy": (3.0, None), "a loop without": (2.0, None), "the loop in": (2.0, None),
            "compress": (None, 15.0)}
    for name, (programs, why) in built.items():
        ns_aim, ratio_aim = next(v for k, v in aims.items() if name.startswith(k))
        if not programs:
            table.skip(f"guest ns per instruction: {name}", why)
            table.skip(f"  dosrun / cc -O2 -static build: {name}", why)
            continue
        com, native = programs
        stdin = inputs.get(name)
        if not outputs_agree(run.dosrun, com, native, stdin, run.tmp):
            raise SystemExit(f"bench: {name}: the two builds do not give the same output")
        ratio, _ = interleaved([run.dosrun, com], [native], run.tmp, run.big_pairs, stdin=stdin)
        prog, start = median_seconds([run.dosrun, com], [run.dosrun, str(empty)], run.tmp,
                                     run.big_pairs, stdin=stdin)
        count = instructions(run.dosrun, com, cwd=run.tmp, stdin=stdin)
        ns = (prog - start) / count * 1e9
        table.add(f"guest ns per instruction: {name} ({count:,})", f"{ns:.2f} ns",
                  f"<= {ns_aim}" if ns_aim else "-", ns_aim is None or ns <= ns_aim)
        table.add(f"  dosrun / cc -O2 -static build: {name}", f"{ratio:.1f}x",
                  f"<= {ratio_aim}x" if ratio_aim else "-", ratio_aim is None or ratio <= ratio_aim)


# ------------------------------------------------------- calls and floors
CALLS = 100_000

# Each DOS or BIOS call in a loop of 10 x 10,000 (SI counts); the setup
# opens what it needs. The Linux call behind each, for the floor program.
SERVICES = [
    ("INT 21h 19h (current drive)", "mov $0x19, %ah; int $0x21", "", "none",
     "none (getppid for scale)"),
    ("INT 21h 42h 01h (position of an open file)",
     "mov $0x4201, %ax; xor %cx, %cx; xor %dx, %dx; int $0x21",
     "mov $0x3d00, %ax; mov $data, %dx; int $0x21; mov %ax, %bx\n", "lseek",
     "lseek(SEEK_CUR)"),
    ("INT 21h 3Fh (16 bytes of a file)", "mov $0x3f00, %ax; mov $16, %cx; mov $buf, %dx; int $0x21",
     "mov $0x3d00, %ax; mov $data, %dx; int $0x21; mov %ax, %bx\n", "read", "read(16)"),
    ("INT 21h 40h (16 bytes to a file)", "mov $0x4000, %ax; mov $16, %cx; mov $buf, %dx; int $0x21",
     "mov $0x3c00, %ax; xor %cx, %cx; mov $out, %dx; int $0x21; mov %ax, %bx\n", "write",
     "write(16)"),
    ("INT 21h 2Ch (the time)", "mov $0x2c, %ah; int $0x21", "", "time",
     "gettimeofday + localtime_r"),
    ("INT 16h 01h (a key waiting? none)", "mov $0x01, %ah; int $0x16", "", "poll",
     "poll(stdin, 0)"),
    ("INT 1Ah 00h (the tick count)", "xor %ah, %ah; int $0x1a", "", "time",
     "gettimeofday + localtime_r"),
]

CALLS_FLOOR_C = r"""
#include <poll.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* kind = argv[1];
  long n = atol(argv[2]);
  int fd = strcmp(kind, "write") == 0 ? open("OUT.BIN", O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                      : open("DATA.BIN", O_RDONLY);
  char buf[16];
  long sum = 0;
  for (long i = 0; i < n; ++i) {
    if (strcmp(kind, "none") == 0) sum += getppid();
    else if (strcmp(kind, "lseek") == 0) sum += lseek(fd, 0, SEEK_CUR);
    else if (strcmp(kind, "read") == 0) sum += read(fd, buf, sizeof buf);
    else if (strcmp(kind, "write") == 0) sum += write(fd, buf, sizeof buf);
    else if (strcmp(kind, "poll") == 0) {
      struct pollfd p = {0, POLLIN, 0};
      sum += poll(&p, 1, 0);
    } else {
      struct timeval tv;
      struct tm lt;
      gettimeofday(&tv, 0);
      time_t now = tv.tv_sec;
      localtime_r(&now, &lt);
      sum += lt.tm_sec;
    }
  }
  return sum == -1;
}
"""


# The same calls from protected mode, as a 32-bit DPMI client makes them
# (40h through the host's transfer buffer): the same code, assembled as
# 32-bit code after the client's entry.
PROTECTED_SERVICES = [(name + " from protected mode", call, setup, kind, behind)
                      for name, call, setup, kind, behind in SERVICES
                      if kind in ("none", "write")]


def service_loop(call, setup="", bits=16):
    """The loop as a COM program, or as a 32-bit DPMI client (ECX and EDX
    whole for 40h: their upper halves cleared)."""
    body = setup + f"""
  mov $10, %di
1: mov $10000, %si
2: {call}
  dec %si; jnz 2b
  dec %di; jnz 1b
  mov $0x4c00, %ax; int $0x21
"""
    data = """
data: .asciz "DATA.BIN"
out: .asciz "OUT.BIN"
buf: .fill 16
"""
    if bits == 32:
        return client("xor %ecx, %ecx; xor %edx, %edx\n" + body, bits=32, data=data)
    return dosasm.com(body + data)


def call_rows(table, run):
    """Each call's cost in dosrun (the loop less its NOP twin) beside the
    Linux call's (the floor program with 100,000 calls less with none)."""
    d = run.tmp / "calls"
    d.mkdir()
    (d / "DATA.BIN").write_bytes(bytes(16 * CALLS + 16))
    src = d / "floor.c"
    src.write_text(CALLS_FLOOR_C)
    floor = str(d / "floor")
    subprocess.run(["cc", "-O2", "-static", "-o", floor, str(src)], check=True)
    quiet, keep = os.pipe()  # standard input with no key, ever
    try:
        rows = [(row, 16) for row in SERVICES] + [(row, 32) for row in PROTECTED_SERVICES]
        for i, ((name, call, setup, kind, behind), bits) in enumerate(rows):
            loop, twin = d / f"CALL{i}.COM", d / f"NONE{i}.COM"
            loop.write_bytes(service_loop(call, setup, bits))
            twin.write_bytes(service_loop("nop; " * 8, setup, bits))
            calls, none = median_seconds([run.dosrun, str(loop)], [run.dosrun, str(twin)], d,
                                         run.big_pairs, stdin=quiet)
            host, bare = median_seconds([floor, kind, str(CALLS)], [floor, kind, "0"], d,
                                        run.big_pairs, stdin=quiet)
            ours, theirs = (calls - none) / CALLS * 1e6, (host - bare) / CALLS * 1e6
            table.add(f"cost per call: {name} / {behind} {theirs:.3f} us", f"{ours:.2f} us",
                      "<= 0.30 us" if kind == "none" else "-", kind != "none" or ours <= 0.30)
    finally:
        os.close(quiet)
        os.close(keep)


# ------------------------------------------------------------- listings
LISTING_FLOOR_C = r"""
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
int main(void) {
  DIR* d = opendir(".");
  if (!d) return 1;
  struct dirent* e;
  struct stat st;
  long files = 0;
  while ((e = readdir(d)) != 0)
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ++files;
  return files == 0;
}
"""


def listing(pattern, whole, times=1):
    """`times` over: 4Eh of `pattern`, then (whole) 4Fh until no more files."""
    rest = "1: jc 2f\n  mov $0x4f00, %ax; int $0x21; jmp 1b\n2:" if whole else ""
    return dosasm.com(f"""
  mov $0x1a00, %ax; mov $dta, %dx; int $0x21
  mov ${times}, %di
3: mov $0x4e00, %ax; xor %cx, %cx; mov $pattern, %dx; int $0x21
  {rest}
  dec %di; jnz 3b
  mov $0x4c00, %ax; int $0x21
pattern: .asciz "{pattern}"
dta: .fill 64
""")


def listing_rows(table, run):
    """4Fh per call at three sizes on the host and on a 32 MiB FAT16 image;
    a whole listing of the largest host directory against the floor."""
    d = run.tmp / "listings"
    d.mkdir()
    host_sizes = [10, 100, 1_000] if run.quick else [10, 1_000, 100_000]
    fat_sizes = host_sizes[:2] + [min(host_sizes[2], 65_000)]  # a FAT directory: 65,536 at most
    image = fat_dirs.make_image(d / "fat16.img", 32 * 1024, "-F", "16")
    for n in fat_sizes:
        fat_dirs.add_directory(image, f"D{n}", n)
    for n in host_sizes:
        (d / f"D{n}").mkdir()
        for i in range(n):
            os.close(os.open(d / f"D{n}" / f"F{i:07d}.DAT", os.O_WRONLY | os.O_CREAT, 0o644))
    for drive, sizes, disk in (("host", host_sizes, []), ("FAT16 image", fat_sizes, ["--disk", image])):
        for n in sizes:
            # The directory listed over and over, about 100,000 4Fh calls in
            # all, against as many 4Eh calls alone.
            times = max(1, (10 if run.quick else 100_000) // n)
            whole, first = d / f"LIST{n}.COM", d / f"FIRST{n}.COM"
            whole.write_bytes(listing(f"D{n}\\\\*.*", True, times))
            first.write_bytes(listing(f"D{n}\\\\*.*", False, times))
            t_all, t_one = median_seconds([run.dosrun, *disk, str(whole)],
                                          [run.dosrun, *disk, str(first)], d, run.big_pairs)
            us = (t_all - t_one) / (times * (n - 1)) * 1e6
            table.add(f"4Fh per call, {n:,} entries, {drive}", f"{us:.2f} us",
                      "<= 3 us" if drive == "host" else "-", drive != "host" or us <= 3.0)
    src = d / "floor.c"
    src.write_text(LISTING_FLOOR_C)
    subprocess.run(["cc", "-O2", "-static", "-o", str(d / "floor"), str(src)], check=True)
    big = d / f"D{host_sizes[2]}"
    (big / "LIST.COM").write_bytes(listing("*.*", True))
    ratio, _ = interleaved([run.dosrun, str(big / "LIST.COM")], [str(d / "floor")], big,
                           run.big_pairs)
    table.add(f"dosrun listing of {host_sizes[2]:,} entries / readdir + fstatat scan",
              f"{ratio:.2f}x", "<= 1.2x", ratio <= 1.2)


# --------------------------------------------------------------- writes
WRITE_FLOOR_C = r"""
#include <fcntl.h>
#include <unistd.h>
#include <stdlib.h>
static char buf[32768];
int main(int argc, char** argv) {
  for (int n = 0; n < WRITES; ++n) {
    int fd = open("OUT.BIN", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 1;
    for (int i = 0; argc > 1 && i < 32; ++i)
      if (write(fd, buf, sizeof buf) != sizeof buf) return 1;
    if (close(fd) != 0 || unlink("OUT.BIN") != 0) return 1;
  }
  return 0;
}
"""


def write_program(writes, times):
    """`times` over: 3Ch OUT.BIN, `writes` x 40h of 32 KiB, 3Eh, 41h."""
    body = "mov $0x4000, %ax; mov $32768, %cx; mov $buf, %dx; int $0x21; jc 9f\n" * writes
    return dosasm.com(f"""
  mov ${times}, %di
1: mov $0x3c00, %ax; xor %cx, %cx; mov $out, %dx; int $0x21; jc 9f
  mov %ax, %bx
  {body}
  mov $0x3e00, %ax; int $0x21; jc 9f
  mov $0x4100, %ax; mov $out, %dx; int $0x21; jc 9f
  dec %di; jnz 1b
  mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
out: .asciz "OUT.BIN"
buf: .fill 32768
""")


def write_rows(table, run):
    """A 1 MB write (then the file deleted) on a floppy, a FAT16 image and
    the host, less the same program without the writes, 16 times over in a
    run; the host drive's against a C program doing the same."""
    d = run.tmp / "writes"
    d.mkdir()
    times = 2 if run.quick else 16
    (d / "WRITE.COM").write_bytes(write_program(32, times))
    (d / "NOWRITE.COM").write_bytes(write_program(0, times))
    src = d / "floor.c"
    src.write_text(WRITE_FLOOR_C)
    floor = str(d / "floor")
    subprocess.run(["cc", "-O2", "-static", f"-DWRITES={times}", "-o", floor, str(src)],
                   check=True)
    drives = [("host", [])]
    for name, kib, options in (("1.44 MB floppy", 1440, []), ("32 MiB FAT16", 32768, ["-F", "16"])):
        drives.append((name, ["--disk", fat_dirs.make_image(d / f"{kib}.img", kib, *options)]))
    ms = {}
    for name, disk in drives:
        full, empty = median_seconds([run.dosrun, *disk, str(d / "WRITE.COM")],
                                     [run.dosrun, *disk, str(d / "NOWRITE.COM")], d,
                                     run.big_pairs)
        ms[name] = (full - empty) / times * 1e3
    host, bare = median_seconds([floor, "write"], [floor], d, run.big_pairs)
    table.add(f"1 MB write, host drive / C floor {(host - bare) / times * 1e3:.2f} ms",
              f"{ms['host']:.2f} ms", "-", True)
    for name in ("1.44 MB floppy", "32 MiB FAT16"):
        ratio = ms[name] / ms["host"]
        table.add(f"1 MB write, {name} ({ms[name]:.2f} ms) / host drive", f"{ratio:.2f}x",
                  "<= 1.5x" if "floppy" in name else "-", "floppy" not in name or ratio <= 1.5)


def guest_rows(table, run):
    for rows in (guest_code_rows, call_rows, listing_rows, write_rows):
        rows(table, run)

