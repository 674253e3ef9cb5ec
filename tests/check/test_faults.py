"""Full disks, read-only disks and device errors: the run stops with the
error number, and nobody is asked anything."""

from typing import NamedTuple

import pytest

from .checkrun import run, run_in_namespace
from .expect import REPORT, runtime_error

# A small disk filled to the last block, with an empty TALMIR.EXE on it.
FULL_DISK = """
mount -t tmpfs -o size=64k tmpfs disk
cd disk
: > TALMIR.EXE
dd if=/dev/zero of=filler bs=4096 2>/dev/null || true
"""


def test_full_disk_at_the_close_gives_101(build, disk):
    r = run_in_namespace(build, disk, FULL_DISK, after="cat CHECK.VAL > ../saved/CHECK.VAL")
    assert r.returncode == 101, r.stderr
    assert runtime_error(101).fullmatch(r.stdout), r.stdout
    assert (disk / "saved" / "CHECK.VAL").read_bytes() == b""


READ_ONLY_DISK = """
mount -t tmpfs -o size=64k tmpfs disk
printf 'old\\r\\n' > disk/CHECK.VAL
mount -o remount,bind,ro disk
cd disk
"""


def test_read_only_file_system_is_a_write_protected_disk(build, disk):
    r = run_in_namespace(build, disk, READ_ONLY_DISK, after="cat CHECK.VAL > ../saved/CHECK.VAL")
    assert r.returncode == 150, r.stderr
    assert runtime_error(150).fullmatch(r.stdout), r.stdout
    assert (disk / "saved" / "CHECK.VAL").read_bytes() == b"old\r\n"


class ProtectedDisk(NamedTuple):
    """A disk that refuses CHECK.VAL: the build that runs, the options of
    dosrun (the DOS build) and the shell lines that make the disk read-only."""

    id: str
    build: str
    options: tuple
    setup: str


# What the user's shell opened is not the program's disk: a write-protected
# disk (a read-only file system, --write-protect) refuses CHECK.VAL, and the
# report of it still reaches standard output, a file or a pipe.
PROTECTED_DISKS = [
    ProtectedDisk("native-read-only-file-system", build="native", options=(), setup=READ_ONLY_DISK),
    ProtectedDisk("dos-read-only-file-system", build="dos", options=(), setup=READ_ONLY_DISK),
    ProtectedDisk("dos-write-protect-option", build="dos", options=("--write-protect",),
                  setup="cd disk\n"),
]


@pytest.mark.parametrize("to", ["file", "pipe"])
@pytest.mark.parametrize("case", PROTECTED_DISKS, ids=[c.id for c in PROTECTED_DISKS])
def test_standard_output_redirected_by_the_shell_is_not_write_protected(disk, tmp_path, case,
                                                                         to):
    out_path = tmp_path / "out.txt"
    with open(out_path, "wb") as out:
        r = run_in_namespace(case.build, disk, case.setup, stdout=out if to == "file" else None,
                             dosrun_options=case.options)
    shown = out_path.read_bytes() if to == "file" else r.stdout
    assert r.returncode == 150, r.stderr
    assert runtime_error(150).fullmatch(shown), shown


@pytest.mark.parametrize("options, code", [
    (["--write-protect"], 150),
    (["--critical", "3Ch=02h"], 152),
    (["--critical", "3Ch=0Ch"], 162),
])
def test_critical_error_at_the_create(workdir, options, code):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run("dos", workdir, dosrun_options=options)
    assert r.returncode == code, r.stderr
    assert runtime_error(code).fullmatch(r.stdout), r.stdout
    assert not (workdir / "CHECK.VAL").exists()


def test_critical_error_in_the_search_reads_as_not_found(workdir, console):
    # On a terminal, DOS's own handler would ask; check's must not.
    (workdir / "TALMIR.EXE").write_bytes(b"")
    c = console("dos", workdir, dosrun_options=["--critical", "11h=02h"])
    screen = c.read_until(b"Press RETURN to Continue...\r\n")
    assert screen.endswith(REPORT), screen
    c.type(b"\r")
    assert c.wait() == 0
    assert b"Abort" not in c.screen and b"Retry" not in c.screen
    assert (workdir / "CHECK.VAL").read_bytes() == b""
