"""The system calls of the native check: each made only when it is needed
(strace -f of whole runs); and of dosrun's 42h, 3Fh and 40h on the host drive. hostdos opens no /dev/null for AUX and PRN, sets
SIGINT once, reads the file flags of a handle once, looks at what a handle is
once (not at every write), and reads the time zone only for a date it fills
or, at the start, for a FAT drive (whose closes date entries)."""

import re
import shutil
import subprocess

import pytest

import dosasm
from diskimage import Image
from dosutils_testing import BUILD, DOSRUN, TRACED_ENV

pytestmark = pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")


def trace(cwd, tmp_path, stdout):
    log = tmp_path / "strace.log"
    r = subprocess.run(["strace", "-f", "-qq", "-o", str(log), str(BUILD / "check")], cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                       env=TRACED_ENV, timeout=20)
    if b"ptrace" in r.stderr and b"Operation not permitted" in r.stderr:
        pytest.skip("strace cannot trace here: ptrace not permitted")
    assert r.returncode == 0, r.stderr
    # "PID call(args) = result": the calls alone, without the pid.
    return [line.split(None, 1)[1] for line in log.read_text().splitlines() if " " in line]


def count(calls, pattern):
    return sum(1 for c in calls if re.match(pattern, c))


@pytest.mark.parametrize("found", [True, False], ids=["found", "not found"])
def test_each_system_call_only_when_needed(tmp_path, workdir, found):
    if found:
        (workdir / "TALMIR.EXE").write_bytes(b"MZ" + bytes(510))
    with open(tmp_path / "out.txt", "wb") as out:  # a file: every write could stat it
        calls = trace(workdir, tmp_path, out)
    assert count(calls, r'open(at)?\(.*"/dev/null"') == 0
    assert count(calls, r"rt_sigaction\(SIGINT, \{") == 1
    assert count(calls, r"rt_sigaction\(SIG(PIPE|XFSZ), \{") == 2
    assert count(calls, r"fcntl\(\d+, F_SETFL") == 0
    for fd in (0, 1):  # what the standard handles are: learnt once each
        assert count(calls, r"fcntl\(%d, F_GETFL" % fd) <= 1
        assert count(calls, r"(new)?fstat(at)?\(%d, " % fd) <= 1
    assert count(calls, r"write\(1, ") >= (0 if found else 2)
    assert count(calls, r'open(at)?\(.*"/etc/localtime"') == (1 if found else 0)
    assert count(calls, r"(new)?fstat(at)?\(\d+, \"TALMIR.EXE\"") == (1 if found else 0)


def traced_dosrun(tmp_path, source, options=(), cwd=None):
    """The calls of dosrun running a COM program of `source`, tmp_path's
    PROG.COM, in cwd (tmp_path), with dosrun's options; no TZ, so that the
    C library reads the zone from /etc/localtime."""
    (tmp_path / "PROG.COM").write_bytes(dosasm.com(source))
    log = tmp_path / "strace.log"
    env = {k: v for k, v in TRACED_ENV.items() if k != "TZ"}
    r = subprocess.run(["strace", "-f", "-qq", "-o", str(log), str(DOSRUN), *options,
                        str(tmp_path / "PROG.COM")], cwd=cwd or tmp_path,
                       stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=20)
    if b"ptrace" in r.stderr and b"Operation not permitted" in r.stderr:
        pytest.skip("strace cannot trace here: ptrace not permitted")
    assert r.returncode == 0, r.stderr
    return [line.split(None, 1)[1] for line in log.read_text().splitlines() if " " in line]


def test_a_seek_on_the_host_drive_is_one_lseek(tmp_path):
    # 42h from each origin, four times each, against the same program without them.
    (tmp_path / "DATA.BIN").write_bytes(bytes(100))
    opened = """
  mov $name, %dx; mov $0x3d02, %ax; int $0x21; jc 9f; mov %ax, %bx
"""
    seeks = "".join(f"  mov ${al:#x}, %al; mov $0x42, %ah; xor %cx, %cx; mov $10, %dx;"
                    " int $0x21; jc 9f\n" for al in (0, 1, 2) for _ in range(4))
    end = """
  mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
name: .asciz "DATA.BIN"
"""
    plain = traced_dosrun(tmp_path, opened + end)
    seeking = traced_dosrun(tmp_path, opened + seeks + end)
    assert count(seeking, r"lseek\(") - count(plain, r"lseek\(") == 12


def test_a_read_or_a_write_on_the_host_drive_is_one_system_call(tmp_path):
    # 3Fh and 40h through a handle and through its 45h copy, which shares
    # the position the drive keeps, against the same program without them:
    # one read or write each, no lseek to find how far DOS's edge is.
    (tmp_path / "DATA.BIN").write_bytes(bytes(75))
    opened = """
  mov $name, %dx; mov $0x3d02, %ax; int $0x21; jc 9f; mov %ax, %bx
  mov $0x45, %ah; int $0x21; jc 9f; mov %ax, %di
"""
    moves = "".join(f"  mov ${ah:#x}, %ah; mov $10, %cx; mov $buf, %dx; int $0x21; jc 9f;"
                    " xchg %bx, %di\n" for ah in (0x3F, 0x40) for _ in range(4))
    end = """
  mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
name: .asciz "DATA.BIN"
buf: .fill 10
"""
    plain = traced_dosrun(tmp_path, opened + end)
    moving = traced_dosrun(tmp_path, opened + moves + end)
    assert [count(moving, p) - count(plain, p) for p in (r"read\(", r"write\(", r"lseek\(")] \
        == [4, 4, 0]
    # 40 bytes read, then 40 written after them: one position for both.
    assert (tmp_path / "DATA.BIN").stat().st_size == 80


# Runs of a program that ends at once: dosrun's options ({d} a host
# directory, {img} a FAT image), whether it starts outside every drive (a
# write-protected drive of its own directory then), and how many times
# the run opens /etc/localtime: only a FAT drive's close dates an entry.
ZONE_READS = [
    ("default", [], False, 0),
    ("host-directory-as-d", ["--drive", "D:{d}"], False, 0),
    ("write-protected-host-directory-as-d", ["--drive", "D:{d}:ro"], False, 0),
    ("program-outside-every-drive", [], True, 0),
    ("image-as-c", ["--disk", "{img}"], False, 1),
    ("image-as-d", ["--drive", "D:{img}"], False, 1),
]


@pytest.mark.parametrize("options, outside, reads", [c[1:] for c in ZONE_READS],
                         ids=[c[0] for c in ZONE_READS])
def test_the_time_zone_is_read_at_the_start_only_for_a_fat_drive(tmp_path, options, outside,
                                                                reads):
    (tmp_path / "d").mkdir()
    Image.make(tmp_path / "disk.img")
    given = [o.format(d=tmp_path / "d", img=tmp_path / "disk.img") for o in options]
    cwd = tmp_path / "c"
    cwd.mkdir()
    if not outside:
        cwd = tmp_path
    calls = traced_dosrun(tmp_path, "mov $0x4c00, %ax; int $0x21", given, cwd)
    assert count(calls, r'open(at)?\(.*"/etc/localtime"') == reads
