"""What becomes of "qd271.txt" on every road, and the exit code: 0 when the
digits were written, 1 when a file step failed, and nothing printed."""

import os
import subprocess

import pytest

from .romsumrun import WINDOW, OUTPUT, assert_silent, run, run_in_namespace, window

FF = window(fill=0xFF)  # 2088960


def test_a_longer_file_ends_with_the_new_digits(build, workdir, rom):
    (workdir / OUTPUT).write_bytes(b"1234567890 and an older line\r\n\x1a")
    r = run(build, workdir, rom(window(at=[(0, 0x80)])))
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).read_bytes() == b"128"


def test_a_read_only_file_stays_as_it_was(build, workdir, rom):
    path = workdir / OUTPUT
    path.write_bytes(b"4711")
    path.chmod(0o444)
    r = run(build, workdir, rom(FF))
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert path.read_bytes() == b"4711"
    assert path.stat().st_mode & 0o777 == 0o444


def test_a_directory_of_that_name(build, workdir, rom):
    (workdir / OUTPUT).mkdir()
    r = run(build, workdir, rom(FF))
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).is_dir()
    assert list((workdir / OUTPUT).iterdir()) == []


# A 4 KiB disk with every block taken: the file can be made, the digits
# cannot be stored.
SMALL_DISK = """
mount -t tmpfs -o size=4k tmpfs disk
cd disk
"""
FULL_DISK = SMALL_DISK + "dd if=/dev/zero of=filler bs=1024 || true\n"


def saved(disk):
    """What "qd271.txt" held on the disk after the run, or None."""
    return (disk / "saved" / OUTPUT).read_bytes() if (disk / "saved" / "present").exists() else None


AFTER = f"[ -f {OUTPUT} ] && touch ../saved/present && cat {OUTPUT} > ../saved/{OUTPUT}"


def test_a_full_disk_leaves_the_file_present_and_empty(build, disk, rom):
    r = run_in_namespace(build, disk, rom(FF), FULL_DISK, after=AFTER)
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert saved(disk) == b""


def test_the_full_disk_test_can_tell(build, disk, rom):
    # The same disk with room for the digits: the full disk is what fails.
    r = run_in_namespace(build, disk, rom(FF), SMALL_DISK, after=AFTER)
    assert r.returncode == 0, r.stderr
    assert saved(disk) == b"2088960"


READ_ONLY_DISK = f"""
mount -t tmpfs -o size=64k tmpfs disk
printf 4711 > disk/{OUTPUT}
mount -o remount,bind,ro disk
cd disk
"""


def test_a_read_only_file_system(build, disk, rom):
    r = run_in_namespace(build, disk, rom(FF), READ_ONLY_DISK, after=AFTER)
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert saved(disk) == b"4711"


@pytest.mark.parametrize("existing", [None, b"4711"], ids=["missing", "existing"])
def test_write_protected_disk_fails_through_dos_handling(workdir, rom, existing):
    # DOS's own critical-error handling, with no terminal to ask, answers
    # Fail: the service fails (error 83) and romsum ends with 1, silently.
    if existing is not None:
        (workdir / OUTPUT).write_bytes(existing)
    r = run("dos", workdir, rom(FF), dosrun_options=["--write-protect"])
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    if existing is None:
        assert not (workdir / OUTPUT).exists()
    else:
        assert (workdir / OUTPUT).read_bytes() == existing


# Each file service in turn meets a device error; DOS's handling fails it.
# The open and the cut meet it before anything changed, the create before the
# file is made, the write at the close after the cut, the close after the
# digits reached the disk.
@pytest.mark.parametrize("service, code, before, after", [
    ("3Dh", "02h", b"4711", b"4711"),
    ("3Ch", "02h", None, None),
    ("40h", "0Ah", b"4711", b"4711"),
    ("3Eh", "0Ch", b"4711", b"2088960"),
    ("3Eh", "0Ch", None, b"2088960"),
])
def test_critical_error_at_each_service_fails_the_run(workdir, rom, service, code, before, after):
    path = workdir / OUTPUT
    if before is not None:
        path.write_bytes(before)
    r = run("dos", workdir, rom(FF), dosrun_options=["--critical", f"{service}={code}"])
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert (path.read_bytes() if path.exists() else None) == after


@pytest.mark.parametrize("contents", [None, b"", b"x" * 8191, FF + b"\x00"],
                         ids=["no variable", "empty", "short", "long"])
def test_without_a_rom_window_nothing_is_recorded(workdir, rom, contents):
    # The native core's host seam: no window to read, no total, no file.
    env = dict(os.environ)
    env.pop("ROMSUM_WINDOW", None)
    if contents is not None:
        env["ROMSUM_WINDOW"] = str(rom(contents))
    r = subprocess.run([str(WINDOW)], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20)
    assert r.returncode == 1
    assert_silent(r)
    assert list(workdir.iterdir()) == []
    (workdir / OUTPUT).write_bytes(b"4711")
    r = subprocess.run([str(WINDOW)], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20)
    assert r.returncode == 1
    assert (workdir / OUTPUT).read_bytes() == b"4711"
