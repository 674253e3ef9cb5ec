"""hostdos under the programs: drive C: confined to the current directory
(a DOS test program under dosrun), two runs at once on a missing output file,
and a file-size limit that must read as a full disk."""

import os
import resource
import subprocess

import pytest

import dosasm
import dosutils_testing as support
from dosutils_testing import BUILD, DOSRUN

ROMSUM_WINDOW = BUILD / "tests" / "romsum_window"

# FILEOP.COM, the command tail " c NAME" or " r NAME": c creates NAME and
# writes "owned" to it, r opens NAME for reading and copies up to 64 bytes
# of it to standard output. A failing service ends the program with its
# DOS error code; c ends with 40 + the bytes that the write took.
FILEOP = """
  mov $0x81, %si
1: lodsb; cmp $' ', %al; je 1b
  mov %al, mode
2: lodsb; cmp $' ', %al; je 2b
  lea -1(%si), %dx
  mov %dx, %di
3: cmpb $0x0d, (%di); je 4f
  inc %di; jmp 3b
4: movb $0, (%di)
  cmpb $'c', mode; je create
  mov $0x3d00, %ax; int $0x21; jc fail
  mov %ax, %bx; mov $0x3f00, %ax; mov $64, %cx; mov $buf, %dx; int $0x21; jc fail
  mov %ax, %cx; mov $1, %bx; mov $0x4000, %ax; mov $buf, %dx; int $0x21
  mov $0x4c00, %ax; int $0x21
create:
  mov $0x3c00, %ax; xor %cx, %cx; int $0x21; jc fail
  mov %ax, %bx; mov $0x4000, %ax; mov $5, %cx; mov $text, %dx; int $0x21; jc fail
  push %ax
  mov $0x3e00, %ax; int $0x21
  pop %ax; add $40, %al
fail: mov $0x4c, %ah; int $0x21
mode: .byte 0
text: .ascii "owned"
buf: .fill 64, 1, 0
"""


@pytest.fixture(params=dosasm.THROUGH)
def fileop(request, tmp_path):
    """FILEOP.COM alone, or as a parent's child (dosasm.place)."""
    path = tmp_path / "FILEOP.COM"
    dosasm.place(path, dosasm.com(FILEOP), request.param)
    return path


def run_fileop(fileop, cwd, mode, name, **kw):
    return subprocess.run([str(DOSRUN), str(fileop), mode, name], cwd=cwd, capture_output=True,
                          timeout=20, **kw)


# ---------------------------------------------------------------- confinement
def test_no_name_leaves_drive_c(tmp_path, workdir, fileop):
    victim = tmp_path / "VICTIM.TXT"
    victim.write_bytes(b"precious")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "SECRET.TXT").write_bytes(b"secret")
    (workdir / "LINK").symlink_to(outside)
    abs_there = os.path.exists("/tmp/abs.txt")
    for name in ["..\\VICTIM.TXT", "C:..\\VICTIM.TXT", "\\..\\VICTIM.TXT", "LINK\\NEW.TXT",
                 "link\\SECRET.TXT"] + ([] if abs_there else ["\\tmp\\abs.txt"]):
        r = run_fileop(fileop, workdir, "c", name)
        assert r.returncode == 3, (name, r)
    # Files of the system's are only ever read here, never created.
    for name in ["\\etc\\shadow", "\\etc\\passwd", "..\\VICTIM.TXT", "LINK\\SECRET.TXT"]:
        r = run_fileop(fileop, workdir, "r", name)
        assert (r.returncode, r.stdout) == (3, b""), (name, r)
    assert victim.read_bytes() == b"precious"
    assert (outside / "SECRET.TXT").read_bytes() == b"secret"
    assert sorted(p.name for p in outside.iterdir()) == ["SECRET.TXT"]
    if not abs_there and os.path.exists("/tmp/abs.txt"):
        os.unlink("/tmp/abs.txt")  # what a faulty build made
        pytest.fail("\\tmp\\abs.txt reached the host's /tmp")
    assert sorted(p.name for p in workdir.iterdir()) == ["LINK"]


def test_root_of_drive_c_is_the_current_directory(workdir, fileop):
    (workdir / "sub").mkdir()
    assert run_fileop(fileop, workdir, "c", "\\SUB\\..\\TOP.TXT").returncode == 45
    assert run_fileop(fileop, workdir, "c", "C:\\sub\\IN.TXT").returncode == 45
    assert (workdir / "TOP.TXT").read_bytes() == b"owned"
    r = run_fileop(fileop, workdir, "r", "sub\\in.txt")
    assert (r.returncode, r.stdout) == (0, b"owned")


# ------------------------------------------------------------ two runs at once
def check_command(build):
    if build == "native":
        return [str(BUILD / "check")], None
    return [str(DOSRUN), str(support.CHECK_EXE)], None


def romsum_command(build, rom):
    if build == "native":
        return [str(ROMSUM_WINDOW)], dict(os.environ, ROMSUM_WINDOW=str(rom))
    return [str(DOSRUN), "--rom", str(rom), str(support.ROMSUM_EXE)], None


def paired_runs(command, env, cwd, output, rounds):
    """Starts two runs at once, `rounds` times, with `output` absent each
    time; returns the failures."""
    failures = []
    for i in range(rounds):
        output.unlink(missing_ok=True)
        procs = [subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(2)]
        for p in procs:
            out, err = p.communicate(timeout=20)
            if p.returncode != 0:
                failures.append((i, p.returncode, out[-80:], err[-200:]))
    return failures


ROUNDS = {"native": 300, "dos": 150}


def test_two_checks_at_once_both_succeed(build, workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"MZ" + bytes(510))
    command, env = check_command(build)
    failures = paired_runs(command, env, workdir, workdir / "CHECK.VAL", ROUNDS[build])
    assert failures == []
    assert (workdir / "CHECK.VAL").read_bytes().endswith(b"\r\n")


def test_two_romsums_at_once_both_succeed(build, tmp_path, workdir):
    rom = tmp_path / "rom.bin"
    rom.write_bytes(bytes([1]) * 8192)
    command, env = romsum_command(build, rom)
    failures = paired_runs(command, env, workdir, workdir / "qd271.txt", ROUNDS[build])
    assert failures == []
    assert (workdir / "qd271.txt").read_bytes() == b"8192"


# ------------------------------------------------------------ ulimit -f 0
def no_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


def test_file_size_limit_is_a_full_disk(build, tmp_path, workdir, fileop):
    """Under `ulimit -f 0` the write that would grow a file is a full disk
    (a short count), not death by SIGXFSZ."""
    (workdir / "TALMIR.EXE").write_bytes(b"MZ" + bytes(510))
    command, env = check_command(build)
    r = subprocess.run(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, preexec_fn=no_file_size)
    assert r.returncode == 101, r
    assert b"Runtime error 101" in r.stdout
    assert (workdir / "CHECK.VAL").read_bytes() == b""

    rom = tmp_path / "rom.bin"
    rom.write_bytes(bytes([1]) * 8192)
    command, env = romsum_command(build, rom)
    r = subprocess.run(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, preexec_fn=no_file_size)
    assert r.returncode == 1, r
    assert (workdir / "qd271.txt").read_bytes() == b""

    if build == "dos":  # dosrun itself ends with the program's own code
        r = run_fileop(fileop, workdir, "c", "F.TXT", preexec_fn=no_file_size)
        assert r.returncode == 40, r  # the write took nothing
        assert (workdir / "F.TXT").read_bytes() == b""
