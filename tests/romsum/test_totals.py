"""The sum of the window, as the digits of "qd271.txt", in both builds."""

import re

import pytest

from .romsumrun import OUTPUT, assert_silent, run, window

TOTALS = [
    ("all 00h", window(fill=0x00), b"0"),
    ("all FFh", window(fill=0xFF), b"2088960"),
    ("all 01h", window(fill=0x01), b"8192"),
    ("257 FFh", window(at=[(i, 0xFF) for i in range(257)]), b"65535"),
    ("258 FFh", window(at=[(i, 0xFF) for i in range(258)]), b"65790"),
    ("one 80h", window(at=[(4000, 0x80)]), b"128"),
    ("01h at offset 0", window(at=[(0, 0x01)]), b"1"),
    ("01h at offset 8191", window(at=[(8191, 0x01)]), b"1"),
    ("bytes 00h to FFh over and over", bytes(i & 0xFF for i in range(8192)), b"1044480"),
    ("9 and 1 make two digits", window(at=[(0, 9), (8191, 1)]), b"10"),
]


@pytest.mark.parametrize("rom_bytes, digits", [t[1:] for t in TOTALS], ids=[t[0] for t in TOTALS])
def test_total(build, workdir, rom, rom_bytes, digits):
    r = run(build, workdir, rom(rom_bytes))
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    data = (workdir / OUTPUT).read_bytes()
    assert data == digits
    assert re.fullmatch(rb"[0-9]{1,7}", data)  # no line end, NUL or 1Ah
    assert [p.name for p in workdir.iterdir()] == [OUTPUT]


def test_the_file_has_normal_attributes(build, workdir, rom):
    r = run(build, workdir, rom(window(fill=1)))
    assert r.returncode == 0, r.stderr
    assert (workdir / OUTPUT).stat().st_mode & 0o200  # not read-only


def assert_arguments_change_nothing(build, workdir, rom, args):
    r = run(build, workdir, rom(window(fill=0xFF)), args=args)
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).read_bytes() == b"2088960"
    assert [p.name for p in workdir.iterdir()] == [OUTPUT]


@pytest.mark.parametrize("args", [["x"], ["/?", "qd271.txt"], ["--help", "x"], ["-v", "0", "1"]])
def test_arguments_change_nothing(build, workdir, rom, args):
    assert_arguments_change_nothing(build, workdir, rom, args)


# The native program answers these alone, the GNU way (tests/release);
# ROMSUM.EXE looks at no argument.
@pytest.mark.parametrize("args", [["--help"], ["--version"]])
def test_the_dos_build_sums_also_with_help_or_version_alone(workdir, rom, args):
    assert_arguments_change_nothing("dos", workdir, rom, args)


def test_a_second_run_replaces_the_first(build, workdir, rom):
    assert run(build, workdir, rom(window(fill=0xFF))).returncode == 0
    r = run(build, workdir, rom(window(at=[(0, 0x80)])))
    assert r.returncode == 0, r.stderr
    assert (workdir / OUTPUT).read_bytes() == b"128"
