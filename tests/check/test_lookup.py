"""The lookup and the value record, the same bytes from both builds."""

import os
import stat
import subprocess

import pytest

from .checkrun import command, run
from .expect import REPORT, runtime_error, value_line


def start_cluster(path):
    """The starting cluster the host reports for a file (see README): a
    fold of its device and inode numbers, 0 for an empty file, never 0
    for a file with data; read as a signed word."""
    st = os.lstat(path)
    if st.st_size == 0:
        return 0
    x = (st.st_ino ^ (st.st_dev * 0x9E3779B97F4A7C15)) & (2**64 - 1)
    v = (x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48)) & 0xFFFF or 1
    return v - 0x10000 if v >= 0x8000 else v


def test_found_records_the_start_cluster(build, workdir):
    target = workdir / "TALMIR.EXE"
    target.write_bytes(b"MZ" + b"\0" * 600)
    r = run(build, workdir)
    assert (r.returncode, r.stdout) == (0, b"")
    assert (workdir / "CHECK.VAL").read_bytes() == value_line(start_cluster(target))


def test_empty_target_records_zero(build, workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run(build, workdir)
    assert r.returncode == 0
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"


def test_both_builds_record_the_same_line(workdir):
    (workdir / "talmir.exe").write_bytes(b"x" * 100)
    lines = set()
    for build in ("native", "dos"):
        assert run(build, workdir).returncode == 0
        lines.add((workdir / "CHECK.VAL").read_bytes())
    assert len(lines) == 1
    assert lines.pop().endswith(b"\r\n")


@pytest.mark.parametrize("old", [b"", b"12345\r\n", b"old text that is longer than any value line\r\n" * 40])
@pytest.mark.parametrize("found", [True, False])
def test_older_content_is_replaced(build, workdir, old, found):
    (workdir / "CHECK.VAL").write_bytes(old)
    if found:
        (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run(build, workdir, stdin=b"\r\n")
    assert r.returncode == 0
    assert (workdir / "CHECK.VAL").read_bytes() == (b"0\r\n" if found else b"")


def test_not_found_leaves_check_val_empty(build, workdir):
    r = run(build, workdir, stdin=b"\r\n")
    assert (r.returncode, r.stdout) == (0, REPORT)
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def test_target_only_in_a_subdirectory_is_not_found(build, workdir):
    (workdir / "SUB").mkdir()
    (workdir / "SUB" / "TALMIR.EXE").write_bytes(b"MZ")
    (workdir / "TALMIR.EXE.BAK").write_bytes(b"MZ")
    r = run(build, workdir, stdin=b"\r\n")
    assert (r.returncode, r.stdout) == (0, REPORT)


def test_directory_named_like_the_target_is_passed_over(build, workdir):
    (workdir / "TALMIR.EXE").mkdir()
    r = run(build, workdir, stdin=b"\r\n")
    assert (r.returncode, r.stdout) == (0, REPORT)


def test_read_only_check_val_stops_before_the_search(build, workdir):
    old = b"7\r\n"
    val = workdir / "CHECK.VAL"
    val.write_bytes(old)
    val.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    r = run(build, workdir, stdin=b"\r\n")
    assert r.returncode == 5
    assert runtime_error(5).fullmatch(r.stdout), r.stdout
    assert val.read_bytes() == old


def test_check_val_taken_by_a_directory(build, workdir):
    (workdir / "CHECK.VAL").mkdir()
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run(build, workdir)
    assert r.returncode == 5
    assert runtime_error(5).fullmatch(r.stdout), r.stdout
    assert (workdir / "CHECK.VAL").is_dir()


def test_check_val_planted_as_a_link_cuts_nothing(build, workdir, tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    (workdir / "CHECK.VAL").symlink_to(victim)
    r = run(build, workdir, stdin=b"\r\n")
    assert r.returncode == 5
    assert runtime_error(5).fullmatch(r.stdout), r.stdout
    assert victim.read_bytes() == b"precious"


def test_arguments_change_nothing(workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    for build in ("native", "dos"):
        from .checkrun import command
        import subprocess
        r = subprocess.run(command(build) + ["/x", "TALMIR.EXE", "--help"], cwd=workdir,
                           capture_output=True, timeout=20)
        assert (r.returncode, r.stdout) == (0, b"")
        assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"


# The native program answers these alone, the GNU way (tests/release);
# CHECK.EXE looks at no argument.
@pytest.mark.parametrize("alone", ["--help", "--version"])
def test_the_dos_build_looks_also_with_help_or_version_alone(workdir, alone):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = subprocess.run(command("dos") + [alone], cwd=workdir, capture_output=True, timeout=20)
    assert (r.returncode, r.stdout) == (0, b"")
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"


@pytest.mark.parametrize("stdout", ["closed", "read-only"])
def test_found_run_needs_no_usable_standard_output(build, workdir, stdout):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    ro = workdir.parent / "ro.txt"
    ro.write_bytes(b"")
    with open(ro, "rb") as f:
        if stdout == "closed":
            r = run(build, workdir, preexec_fn=lambda: os.close(1), stdout=None)
        else:
            r = run(build, workdir, stdout=f)
    assert r.returncode == 0, r.stderr
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"
