"""CHECK.EXE and ROMSUM.EXE really run under dosrun --disk on FAT12 and FAT16
images made here by mkfs.fat and mtools; mtype, mshowfat, mdir and fsck.fat
say what the programs left on them."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import time
from typing import NamedTuple

import pytest

from dosasm import THROUGH, com, place
from diskimage import (FLOPPY_CLUSTER as CLUSTER, FLOPPY_DATA, FLOPPY_FATS, FLOPPY_ROOT, Image,
                       check, dosrun, fat12_at, fat12_entry, romsum, set_fat12, signed, tool)
from dosutils_testing import DOSRUN, TRACED_ENV


def data(n, seed=1):
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(n))


# ---------------------------------------------------------------- check: found
def files_before(img):
    img.put("A.TXT", data(3000))
    img.put("B.BIN", data(700, 2))
    img.put("TALMIR.EXE", data(1500, 3))


def hole_of_a_deleted_file(img):
    img.put("A.TXT", data(2000))
    img.put("GONE.BIN", data(3 * CLUSTER, 2))
    img.put("C.TXT", data(100, 3))
    img.delete("GONE.BIN")
    img.put("TALMIR.EXE", data(1500, 4))


def empty_target(img):
    img.put("A.TXT", data(2000))
    img.put("TALMIR.EXE", b"")


def label_and_long_name_before(img):
    img.put("A long file name.txt", data(2000))
    img.put("TALMIR.EXE", data(600, 5))


class Found(NamedTuple):
    """An image that holds TALMIR.EXE: the mkfs.fat options and size (KiB)
    it is made with, and the function that fills it."""

    id: str
    options: tuple
    kib: int
    fill: object


FOUND = [
    Found("fat12-files-before-the-target", options=(), kib=1440, fill=files_before),
    Found("fat12-hole-of-a-deleted-file", options=(), kib=1440, fill=hole_of_a_deleted_file),
    Found("fat12-empty-target-cluster-0", options=(), kib=1440, fill=empty_target),
    Found("fat12-label-and-long-name-before", options=("-n", "DISKLABEL"), kib=1440,
          fill=label_and_long_name_before),
]


@pytest.mark.parametrize("case", FOUND, ids=[c.id for c in FOUND])
def test_check_records_the_first_cluster_that_mshowfat_reports(tmp_path, case):
    img = Image.make(tmp_path / "disk.img", case.kib, case.options)
    case.fill(img)
    chain = img.clusters("TALMIR.EXE")
    r = check(img.path)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    expected = signed(chain[0]) if chain else 0
    assert img.type("CHECK.VAL") == b"%d\r\n" % expected
    assert img.fsck() == ""


def test_check_on_fat16_reads_a_cluster_above_7fffh_as_negative(tmp_path):
    img = Image.make(tmp_path / "disk.img", 32 * 1024, ("-F", "16", "-s", "1"))
    img.put("FILLER.BIN", b"\xAA" * (0x8010 * 512))
    img.put("TALMIR.EXE", data(2000))
    first = img.clusters("TALMIR.EXE")[0]
    assert first > 0x7FFF
    r = check(img.path)
    assert r.returncode == 0, r.stderr
    assert img.type("CHECK.VAL") == b"%d\r\n" % (first - 0x10000)
    assert int(img.type("CHECK.VAL")) < 0
    assert img.fsck() == ""


def test_check_and_romsum_on_the_one_partition_of_an_mbr(tmp_path, rom):
    img = Image.partitioned(tmp_path / "disk.img")
    img.put("A.TXT", data(3000))
    img.put("TALMIR.EXE", data(1500, 3))
    img.put("QD271.TXT", data(2000, 4))
    mbr = img.bytes()[:512]
    r = check(img.path)
    assert (r.returncode, r.stderr) == (0, b"")
    assert img.type("CHECK.VAL") == b"%d\r\n" % img.clusters("TALMIR.EXE")[0]
    assert romsum(img.path, rom[0]).returncode == 0
    assert img.type("QD271.TXT") == b"%d" % rom[1]
    assert img.bytes()[:512] == mbr


# ------------------------------------------------------------ check: not found
def hidden_target(img):
    img.put("A.TXT", data(2000))
    img.put("TALMIR.EXE", data(1500, 3))
    img.attrib("+h", "TALMIR.EXE")


def target_deleted(img):
    img.put("TALMIR.EXE", data(1500, 3))
    img.put("B.TXT", data(100, 2))
    img.delete("TALMIR.EXE")


def target_is_a_directory(img):
    tool("mmd", "-i", img.target, "::TALMIR.EXE")


def target_in_a_subdirectory(img):
    tool("mmd", "-i", img.target, "::SUB")
    img.put("SUB/TALMIR.EXE", data(1500, 3))


NOT_FOUND = [
    ("hidden-target-passed-over", hidden_target),
    ("target-only-in-a-subdirectory", target_in_a_subdirectory),
    ("deleted-target", target_deleted),
    ("directory-named-like-the-target", target_is_a_directory),
]


@pytest.mark.parametrize("case", NOT_FOUND, ids=[c[0] for c in NOT_FOUND])
def test_check_not_found_reports_and_leaves_check_val_empty(tmp_path, case):
    img = Image.make(tmp_path / "disk.img")
    case[1](img)
    before, free = img.listing(), img.free_bytes()
    r = check(img.path)
    assert r.returncode == 0, r.stderr
    assert b"TALMIR" in r.stdout  # the report names the file
    assert img.type("CHECK.VAL") == b""
    after = img.listing()
    assert [l for l in after if not l.startswith("CHECK    VAL")] == before
    assert len(after) == len(before) + 1
    assert img.free_bytes() == free
    assert img.fsck() == ""


def test_check_stops_with_005_at_a_read_only_check_val(tmp_path):
    img = Image.make(tmp_path / "disk.img")
    img.put("TALMIR.EXE", data(1500))
    img.put("CHECK.VAL", b"old\r\n")
    img.attrib("+r", "CHECK.VAL")
    digest = img.digest()
    r = check(img.path)
    assert r.returncode == 5
    assert r.stdout.startswith(b"Runtime error 005 at ")
    assert img.digest() == digest  # CHECK.VAL untouched, and all else
    assert img.type("CHECK.VAL") == b"old\r\n"


# -------------------------------------------------------------------- romsum
@pytest.fixture
def rom(tmp_path):
    window = bytes((i * 31 + 7) & 0xFF for i in range(8192))
    path = tmp_path / "rom.bin"
    path.write_bytes(window)
    return path, sum(window)


def test_romsum_writes_the_digits_on_the_image(tmp_path, rom):
    img = Image.make(tmp_path / "disk.img")
    img.put("A.TXT", data(1000))
    r = romsum(img.path, rom[0])
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert img.type("QD271.TXT") == b"%d" % rom[1]
    assert img.fsck() == ""


def test_romsum_cuts_a_longer_old_file_and_frees_its_clusters(tmp_path, rom):
    img = Image.make(tmp_path / "disk.img")
    img.put("QD271.TXT", data(10 * CLUSTER - 3))
    img.put("AFTER.BIN", data(2000, 2))
    free = img.free_bytes()
    r = romsum(img.path, rom[0])
    assert r.returncode == 0, r.stderr
    assert img.type("QD271.TXT") == b"%d" % rom[1]
    assert img.free_bytes() == free + 9 * CLUSTER  # ten clusters before, one now
    assert img.type("AFTER.BIN") == data(2000, 2)
    assert img.fsck() == ""


def full_image(tmp_path):
    img = Image.make(tmp_path / "disk.img")
    img.put("TALMIR.EXE", data(1500))
    img.put("FILLER.BIN", b"\x55" * img.free_bytes())
    assert img.free_bytes() == 0
    return img


def test_a_full_image_romsum_1_with_an_empty_file(tmp_path, rom):
    img = full_image(tmp_path)
    r = romsum(img.path, rom[0])
    assert r.returncode == 1
    assert img.exists("QD271.TXT") and img.type("QD271.TXT") == b""
    assert img.fsck() == ""


def test_a_full_image_check_101(tmp_path):
    img = full_image(tmp_path)
    r = check(img.path)
    assert r.returncode == 101
    assert r.stdout.startswith(b"Runtime error 101 at ")
    assert img.type("CHECK.VAL") == b""
    assert img.fsck() == ""


WRITE_PROTECTED = [
    ("image-without-write-permission", "mode"),
    ("write-protect-option", "option"),
]


# The report reaches standard output whatever the shell made it: the disk is
# write-protected, not the file the shell opened.
@pytest.mark.parametrize("to", ["pipe", "file"])
@pytest.mark.parametrize("case", WRITE_PROTECTED, ids=[c[0] for c in WRITE_PROTECTED])
def test_a_write_protected_disk_check_150_romsum_1_image_unchanged(tmp_path, rom, case, to):
    img = Image.make(tmp_path / "disk.img")
    img.put("TALMIR.EXE", data(1500))
    img.put("QD271.TXT", b"12345")
    options = ("--write-protect",) if case[1] == "option" else ()
    if case[1] == "mode":
        img.path.chmod(0o444)
    digest = img.digest()
    with open(tmp_path / "out.txt", "wb") as out:
        r = check(img.path, *options, stdout=out if to == "file" else subprocess.PIPE)
    shown = (tmp_path / "out.txt").read_bytes() if to == "file" else r.stdout
    assert r.returncode == 150
    assert shown.startswith(b"Runtime error 150 at "), shown
    assert romsum(img.path, rom[0], *options).returncode == 1
    assert img.digest() == digest


# ------------------------------------------------------------- bad images
def test_random_bytes_as_an_image_exit_2_one_line_unchanged(tmp_path):
    path = tmp_path / "random.img"
    raw = bytes((i * 2654435761 >> 13) & 0xFF for i in range(1474560))
    path.write_bytes(raw)
    r = check(path)
    assert r.returncode == 2
    assert r.stdout == b""
    line = r.stderr.decode()
    assert line.count("\n") == 1 and line.startswith(f"dosrun: --disk {path}: ")
    assert path.read_bytes() == raw


def test_one_writer_at_a_time_readers_share(tmp_path):
    img = Image.make(tmp_path / "disk.img")
    img.put("TALMIR.EXE", data(1500))
    digest = img.digest()
    with open(img.path, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_SH)  # another dosrun reading it
        r = check(img.path)
        assert r.returncode == 2 and r.stdout == b""
        assert r.stderr.decode() == f"dosrun: --disk {img.path}: in use by another program (locked)\n"
        assert img.digest() == digest
        assert check(img.path, "--write-protect").returncode == 150  # a reader too
    assert check(img.path).returncode == 0  # the lock went with its holder


class Loop(NamedTuple):
    """A file whose old chain loops, the program that meets the loop, and
    the exit code it must end with."""

    id: str
    name: str
    program: str
    code: int


LOOPS = [
    Loop("romsum-cut-meets-a-loop-in-qd271", name="QD271.TXT", program="romsum", code=1),
    Loop("check-create-meets-a-loop-in-check-val", name="CHECK.VAL", program="check",
         code=150 + 0x0C),
]


@pytest.mark.parametrize("case", LOOPS, ids=[c.id for c in LOOPS])
def test_a_fat_loop_is_a_critical_error_not_a_hang(tmp_path, rom, case):
    name, program, code = case.name, case.program, case.code
    img = Image.make(tmp_path / "disk.img")
    img.put("A.TXT", data(1000))
    img.put(name, data(4 * CLUSTER))
    img.put("TALMIR.EXE", data(700, 2))
    chain = img.clusters(name)
    raw = set_fat12(img.bytes(), chain[-1], chain[1])  # the end links back
    img.path.write_bytes(raw)
    r = romsum(img.path, rom[0]) if program == "romsum" else check(img.path)
    assert r.returncode == code, (r.stdout, r.stderr)
    after = img.bytes()
    # Nothing outside the chain's FAT entries and clusters changes.
    inside = set()
    for c in chain:
        for fat in FLOPPY_FATS:
            inside.update((fat12_at(fat, c), fat12_at(fat, c) + 1))
        inside.update(range(FLOPPY_DATA + (c - 2) * CLUSTER, FLOPPY_DATA + (c - 1) * CLUSTER))
    assert [i for i in range(len(raw)) if raw[i] != after[i] and i not in inside] == []
    assert img.type("A.TXT") == data(1000)


# ------------------------------------------------------------ killed mid-run
# Creates LOOP.BIN over and over and writes 1 to 64 blocks of 700 bytes into
# it each time: creates, cuts, allocations and closes all the while.
WRITER = com("""
again:
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  jc again
  mov %ax, %bx
  incw count
  mov count, %si
  and $63, %si
  inc %si
1: mov $0x4000, %ax; mov $700, %cx; mov $buf, %dx; int $0x21
  dec %si
  jnz 1b
  mov $0x3e00, %ax; int $0x21
  jmp again
name: .asciz "LOOP.BIN"
count: .word 0
buf: .fill 700, 1, 0x4c
""")

KILL_AFTER = [0.05, 0.2, 0.5, 1.0]


@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("seconds", KILL_AFTER, ids=[f"after-{s}s" for s in KILL_AFTER])
def test_sigkill_mid_run_leaves_at_worst_lost_clusters(tmp_path, seconds, through):
    img = Image.make(tmp_path / "disk.img")
    img.put("BEFORE.BIN", data(5000, 1))
    img.put("TALMIR.EXE", data(1500, 2))
    chains = {n: img.clusters(n) for n in ("BEFORE.BIN", "TALMIR.EXE")}
    program = tmp_path / "WRITER.COM"
    place(program, WRITER, through)
    host = tmp_path / "host"
    host.mkdir()
    p = subprocess.Popen([str(DOSRUN), "--disk", str(img.path), str(program)], cwd=host,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    assert p.poll() is None, "the writer runs until it is killed"
    p.send_signal(signal.SIGKILL)
    p.wait()
    report = img.fsck()
    # What fsck.fat may find: LOOP.BIN's chain longer than its entry says,
    # clusters that no file owns, and (killed between the two copies of one
    # FAT entry) FATs that differ, where the first, written first, is the
    # one to use. Nothing about another file.
    for line in report.splitlines():
        assert "BEFORE.BIN" not in line and "TALMIR.EXE" not in line, report
        assert "cross" not in line.lower() and "shares" not in line, report
        if "differ" in line:
            assert "FATs differ but appear to be intact" in line, report
    assert img.type("BEFORE.BIN") == data(5000, 1)
    assert img.type("TALMIR.EXE") == data(1500, 2)
    assert {n: img.clusters(n) for n in chains} == chains
    # fsck.fat repairs it to a clean image.
    tool("fsck.fat", "-a", img.path, check=False)
    assert img.fsck() == ""


# ------------------------------------------------- stopped after any write
# Writes NEW.BIN in three pieces of 20,000 bytes (closed and opened again
# after the first, so that its entry names its chain while it grows), past
# its end (a gap) and over its middle, then makes it again (its chain
# freed) with 700 bytes.
REWRITER = com("""
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  jc 9f
  mov %ax, %bx
  mov $0x4000, %ax; mov $20000, %cx; mov $buf, %dx; int $0x21
  mov $0x3e00, %ax; int $0x21
  mov $0x3d02, %ax; mov $name, %dx; int $0x21
  jc 9f
  mov %ax, %bx
  mov $0x4202, %ax; xor %cx, %cx; xor %dx, %dx; int $0x21
  mov $2, %si
1: mov $0x4000, %ax; mov $20000, %cx; mov $buf, %dx; int $0x21
  cmp $20000, %ax; jne 9f
  dec %si; jnz 1b
  mov $0x4200, %ax; mov $1, %cx; mov $4464, %dx; int $0x21
  mov $0x4000, %ax; mov $5000, %cx; mov $buf, %dx; int $0x21
  mov $0x4200, %ax; xor %cx, %cx; mov $1000, %dx; int $0x21
  mov $0x4000, %ax; mov $30000, %cx; mov $buf, %dx; int $0x21
  mov $0x3e00, %ax; int $0x21
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  mov %ax, %bx
  mov $0x4000, %ax; mov $700, %cx; mov $buf, %dx; int $0x21
  mov $0x3e00, %ax; int $0x21
  mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
name: .asciz "NEW.BIN"
buf: .fill 30000, 1, 0x4e
""")
def chain_is_whole(raw, name11):
    """Whether the chain that the root entry `name11` of a floppy image names
    runs through clusters in use to an end mark in the first FAT (fsck.fat
    does not look past the size the entry gives). True with no entry."""
    root = FLOPPY_ROOT
    for slot in range(224):
        entry = raw[root + 32 * slot:root + 32 * slot + 32]
        if entry[:11] == name11:
            break
    else:
        return True
    c, seen = entry[26] | entry[27] << 8, set()
    while 2 <= c < 0xFF8 and c not in seen:
        seen.add(c)
        c = fat12_entry(raw, FLOPPY_FATS[0], c)
    return c == 0 and not seen or c >= 0xFF8


# All that fsck.fat -n may say of such an image, line by line.
STOPPED_MAY_SHOW = re.compile(
    r"(fsck\.fat \d|FATs differ but appear to be intact\.|  Using first FAT\.|"
    r"Reclaimed \d+ unused clusters|/NEW\.BIN$|  File size is \d+ bytes, cluster chain length is"
    r"|  Truncating file to \d+ bytes\.|Leaving filesystem unchanged\.|.*: \d+ files, |$)")
PWRITE = re.compile(r'pwrite64\(\d+, "((?:\\x[0-9a-f]{2})*)", (\d+), (\d+)\)\s+=\s+(\d+)$')


@pytest.mark.parametrize("through", THROUGH)
def test_stopped_after_any_write_the_image_is_whole_and_the_writes_few(tmp_path, through):
    # Every pwrite the run makes, traced with its bytes, is laid again onto
    # the image as it was, one more each time: the image as a dosrun killed
    # right after that write leaves it. fsck.fat may find only lost
    # clusters, NEW.BIN longer in its chain than in its entry, or FATs that
    # differ with the first intact (never a chain through a free cluster,
    # a loop or a cross-link); the other files stay as they were. And
    # a write of many clusters takes a few system calls, not a few a cluster.
    if shutil.which("strace") is None:
        pytest.skip("needs strace")
    img = Image.make(tmp_path / "disk.img")
    img.put("BEFORE.BIN", data(5000, 1))
    img.put("TALMIR.EXE", data(1500, 2))
    before = img.bytes()
    program = tmp_path / "REWRITE.COM"
    place(program, REWRITER, through)
    log = tmp_path / "strace.log"
    r = subprocess.run(["strace", "-qq", "-e", "trace=pwrite64", "-s", "65536", "-xx", "-o",
                        str(log), str(DOSRUN), "--disk", str(img.path), str(program)],
                       cwd=tmp_path, capture_output=True, env=TRACED_ENV, timeout=60)
    if b"ptrace" in r.stderr and b"Operation not permitted" in r.stderr:
        pytest.skip("strace cannot trace here: ptrace not permitted")
    assert r.returncode == 0, r.stderr
    assert img.type("NEW.BIN") == b"N" * 700 and img.fsck() == ""
    writes = [PWRITE.search(line) for line in log.read_text().splitlines()]
    assert None not in writes
    assert len(writes) <= 60, f"{len(writes)} writes"
    raw = bytearray(before)
    stopped = Image(tmp_path / "stopped.img")
    for n, w in enumerate(writes, 1):
        at, length = int(w.group(3)), int(w.group(4))
        assert int(w.group(2)) == length == int(w.group(4))
        raw[at:at + length] = bytes.fromhex(w.group(1).replace("\\x", ""))
        stopped.path.write_bytes(raw)
        report = tool("fsck.fat", "-n", stopped.path, check=False).stdout.decode()
        found = [line for line in report.splitlines() if not STOPPED_MAY_SHOW.match(line)]
        assert found == [], (n, report)
        assert chain_is_whole(raw, b"NEW     BIN"), n
        assert stopped.type("BEFORE.BIN") == data(5000, 1), n
        assert stopped.type("TALMIR.EXE") == data(1500, 2), n
    assert bytes(raw) == img.bytes()


# ------------------------------------------------------------ every end closes
# Creates X.DAT, writes 3,000 bytes, says "R" and then ends as its command
# tail says, X.DAT still open: c 4Ch, o 00h (AL not 0: the code is 0 all
# the same), t INT 20h, r waits in 3Fh on handle 0 (standard input, for a
# signal), s spins with no DOS call (for two Ctrl-C), f runs into FF DF,
# which the CPU emulator dies on, u into an invalid opcode, a fault of
# dosrun's own. A second character * first makes all 20 handles copies of
# X.DAT (45h, and 46h onto 0-4; r then reads X.DAT at its end again and
# again) and then, with every handle in use, 46h of X.DAT onto handle 6,
# which duplicates before it closes what handle 6 was. `name`: X.DAT on
# the current drive, or on another.
X_DAT = data(3000, 5)


def ender(name="X.DAT"):
    return com("""
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  mov %ax, %di
  mov %ax, %bx
  mov $0x4000, %ax; mov $3000, %cx; mov $buf, %dx; int $0x21
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
  cmpb $'*', %cs:0x83; jne ends
  mov $14, %si
copies: mov $0x4500, %ax; mov %di, %bx; int $0x21; dec %si; jnz copies
  xor %cx, %cx
standard: mov $0x4600, %ax; mov %di, %bx; int $0x21; inc %cx; cmp $5, %cx; jne standard
  mov $0x4600, %ax; mov %di, %bx; mov $6, %cx; int $0x21
ends: mov %cs:0x82, %al
  cmp $'c', %al; je exit
  cmp $'o', %al; je old
  cmp $'t', %al; je int20
  cmp $'s', %al; je spin
  cmp $'f', %al; je fault
  cmp $'u', %al; je invalid
reads: mov $0x3f00, %ax; xor %bx, %bx; mov $16, %cx; mov $buf, %dx; int $0x21
  jc 1f
  test %ax, %ax; jz reads
1: mov $0x4c01, %ax; int $0x21
exit: mov $0x4c00, %ax; int $0x21
old: mov $0x0077, %ax; int $0x21
  mov $0x4c09, %ax; int $0x21
int20: int $0x20
spin: jmp spin
fault: .byte 0xff, 0xdf
invalid: .byte 0x0f, 0xff
name: .asciz "NAME"
ready: .ascii "R"
buf: .byte """.replace("NAME", name) + ", ".join(str(b) for b in X_DAT))

ENDS = [
    # id, tail, signals sent after "R", exit status
    ("exit-4ch", "c", (), 0),
    ("old-terminate-00h", "o", (), 0),
    ("int-20h", "t", (), 0),
    ("ctrl-c-ended-by-the-default-int-23h", "r", (signal.SIGINT,), -signal.SIGINT),
    ("second-ctrl-c-without-a-dos-call", "s", (signal.SIGINT, signal.SIGINT), -signal.SIGINT),
    ("machine-fault-the-emulator-dies", "f", (), 125),
    ("machine-fault-invalid-opcode", "u", (), 125),
    ("sigterm", "r", (signal.SIGTERM,), -signal.SIGTERM),
    ("sighup", "r", (signal.SIGHUP,), -signal.SIGHUP),
    ("sigquit", "r", (signal.SIGQUIT,), -signal.SIGQUIT),
]
# The same ends with all 20 handles copies of X.DAT after a 46h.
ENDS += [(id + "-all-handles-after-46h", tail + "*", signals, status)
         for id, tail, signals, status in list(ENDS)]


@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("letter", ["C", "D"], ids=["C:", "D:"])
@pytest.mark.parametrize("case", ENDS, ids=[c[0] for c in ENDS])
def test_every_end_closes_the_programs_files(tmp_path, case, letter, through):
    # The image C: (--disk), or D: (--drive) with C: an empty directory.
    _, tail, signals, status = case
    img = Image.make(tmp_path / "disk.img")
    program = tmp_path / "ENDER.COM"
    place(program, ender("X.DAT" if letter == "C" else "D:X.DAT"), through)
    host = tmp_path / "host"
    host.mkdir()
    drive = ["--disk", str(img.path)] if letter == "C" else ["--drive", f"D:{img.path}"]
    p = subprocess.Popen([str(DOSRUN), *drive, str(program), tail], cwd=host,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert p.stdout.read(1) == b"R"
        for sig in signals:
            time.sleep(0.3)  # the program is waiting or spinning by now
            p.send_signal(sig)
        # Two signals that reach a busy machine before it runs count as one:
        # the last one again until it ends (standard input stays open, so
        # the end is the signal's).
        for _ in range(100 if signals else 0):
            try:
                p.wait(timeout=0.2)
                break
            except subprocess.TimeoutExpired:
                p.send_signal(signals[-1])
        p.wait(timeout=20)
        _, err = p.communicate(timeout=20)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert p.returncode == status, err
    assert img.type("X.DAT") == X_DAT
    assert [l.split()[:3] for l in img.listing()] == [["X", "DAT", "3000"]]
    assert img.fsck() == ""


# Writes 700-byte blocks into one open file for as long as it runs (short
# counts once the disk is full): most of its time is in the drive's writes.
STREAMER = com("""
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21
  mov %ax, %si
  mov $0x4000, %ax; mov $1, %bx; mov $1, %cx; mov $ready, %dx; int $0x21
1: mov $0x4000, %ax; mov %si, %bx; mov $700, %cx; mov $buf, %dx; int $0x21
  jmp 1b
name: .asciz "S.DAT"
ready: .ascii "R"
buf: .fill 700, 1, 0x53
""")

SIGTERM_AFTER = [0.01, 0.03, 0.1, 0.3]


@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("seconds", SIGTERM_AFTER, ids=[f"after-{s}s" for s in SIGTERM_AFTER])
def test_sigterm_in_the_middle_of_a_write_closes_the_file_whole(tmp_path, seconds, through):
    img = Image.make(tmp_path / "disk.img")
    program = tmp_path / "STREAMER.COM"
    place(program, STREAMER, through)
    host = tmp_path / "host"
    host.mkdir()
    p = subprocess.Popen([str(DOSRUN), "--disk", str(img.path), str(program)], cwd=host,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert p.stdout.read(1) == b"R"
    time.sleep(seconds)
    p.send_signal(signal.SIGTERM)
    _, err = p.communicate(timeout=20)
    assert p.returncode == -signal.SIGTERM, err
    got = img.type("S.DAT")
    assert len(got) > 0 and got == b"\x53" * len(got)
    assert img.fsck() == ""  # the entry's size and chain agree, nothing lost


# ------------------------------------------------------- PROGRAM on the disk
# A program on the image says "disk", one of the same name in the host
# directory says "host"; each exits 0.
def say(word):
    return com("mov $0x0900, %%ax; mov $msg, %%dx; int $0x21; mov $0x4c00, %%ax; int $0x21\n"
               'msg: .ascii "%s$"' % word)


class ProgramName(NamedTuple):
    """PROGRAM as written on dosrun's command line with --disk: the exit
    code, the standard output and a regex of the standard error."""

    name: str
    code: int
    stdout: bytes
    stderr: str


PROGRAM_NAMES = [
    ProgramName("C:\\HELLO.COM", code=0, stdout=b"disk", stderr=r"^$"),
    ProgramName("c:hello.com", code=0, stdout=b"disk", stderr=r"^$"),
    ProgramName("C:\\SUB\\HELLO.COM", code=0, stdout=b"sub", stderr=r"^$"),
    ProgramName("C:SUB/../HELLO.COM", code=0, stdout=b"disk", stderr=r"^$"),
    ProgramName("HELLO.COM", code=0, stdout=b"host", stderr=r"^$"),
    ProgramName("C:\\NONE.COM", code=127, stdout=b"",
                stderr=r"^dosrun: C:\\NONE.COM: no such file on the disk\n$"),
    ProgramName("C:\\NOSUB\\HELLO.COM", code=127, stdout=b"",
                stderr=r"^dosrun: C:\\NOSUB\\HELLO.COM: no such directory on the disk\n$"),
    ProgramName("C:\\SUB", code=126, stdout=b"",
                stderr=r"^dosrun: C:\\SUB: not a file on the disk\n$"),
    ProgramName("C:\\NUL", code=126, stdout=b"",
                stderr=r"^dosrun: C:\\NUL: not a file on the disk\n$"),
]


@pytest.mark.parametrize("name, code, out, err", PROGRAM_NAMES,
                         ids=[c.name for c in PROGRAM_NAMES])
def test_program_written_for_drive_c_is_read_from_the_image(tmp_path, name, code, out, err):
    img = Image.make(tmp_path / "disk.img")
    img.put("HELLO.COM", say("disk"))
    tool("mmd", "-i", img.target, "::SUB")
    img.put("SUB/HELLO.COM", say("sub"))
    host = tmp_path / "host"
    host.mkdir()
    (host / "HELLO.COM").write_bytes(say("host"))
    r = subprocess.run([str(DOSRUN), "--disk", str(img.path), name], cwd=host,
                       capture_output=True, timeout=30)
    assert (r.returncode, r.stdout) == (code, out), r.stderr
    assert re.match(err, r.stderr.decode()), r.stderr
    assert sorted(p.name for p in host.iterdir()) == ["HELLO.COM"]
