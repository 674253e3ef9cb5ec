"""The sum of the window, as the digits of "qd271.txt", in both builds."""

import re
from typing import NamedTuple

import pytest

from .romsumrun import OUTPUT, assert_silent, run, window


class Total(NamedTuple):
    """A ROM window and the digits of its sum."""

    id: str
    rom_bytes: bytes
    digits: bytes


TOTALS = [
    Total("all 00h", rom_bytes=window(fill=0x00), digits=b"0"),
    Total("all FFh", rom_bytes=window(fill=0xFF), digits=b"2088960"),
    Total("all 01h", rom_bytes=window(fill=0x01), digits=b"8192"),
    Total("257 FFh", rom_bytes=window(at=[(i, 0xFF) for i in range(257)]), digits=b"65535"),
    Total("258 FFh", rom_bytes=window(at=[(i, 0xFF) for i in range(258)]), digits=b"65790"),
    Total("one 80h", rom_bytes=window(at=[(4000, 0x80)]), digits=b"128"),
    Total("01h at offset 0", rom_bytes=window(at=[(0, 0x01)]), digits=b"1"),
    Total("01h at offset 8191", rom_bytes=window(at=[(8191, 0x01)]), digits=b"1"),
    Total("bytes 00h to FFh over and over", rom_bytes=bytes(i & 0xFF for i in range(8192)),
          digits=b"1044480"),
    Total("9 and 1 make two digits", rom_bytes=window(at=[(0, 9), (8191, 1)]), digits=b"10"),
]


@pytest.mark.parametrize("case", TOTALS, ids=[t.id for t in TOTALS])
def test_total(build, workdir, rom, case):
    r = run(build, workdir, rom(case.rom_bytes))
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    data = (workdir / OUTPUT).read_bytes()
    assert data == case.digits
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
