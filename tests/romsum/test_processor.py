"""Below an 80386 ROMSUM.EXE says so on standard error and ends with 1
before it touches any file; on a 386 (dosrun's default) it runs as always."""

import pytest

from .romsumrun import OUTPUT, assert_silent, run, window

CPU_LINE = b"This program requires an 80386 or later.\r\n"


@pytest.mark.parametrize("cpu", ["8086", "286"])
def test_below_a_386_one_line_and_exit_code_1(workdir, rom, cpu):
    r = run("dos", workdir, rom(window(fill=1)), dosrun_options=["--cpu", cpu])
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", CPU_LINE)
    assert list(workdir.iterdir()) == []


def test_a_386_runs_as_always(workdir, rom):
    r = run("dos", workdir, rom(window(fill=1)))
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).read_bytes() == b"8192"
