"""Below an 80386 CHECK.EXE says so on standard error and ends with 1
before it creates CHECK.VAL or asks anything; on a 386 (dosrun's default)
it runs as always."""

import pytest

from .checkrun import run

CPU_LINE = b"This program requires an 80386 or later.\r\n"


@pytest.mark.parametrize("cpu", ["8086", "286"])
@pytest.mark.parametrize("found", [True, False], ids=["found", "missing"])
def test_below_a_386_one_line_and_exit_code_1(workdir, cpu, found):
    if found:
        (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run("dos", workdir, stdin=b"\r\n", dosrun_options=["--cpu", cpu])
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", CPU_LINE)
    assert sorted(p.name for p in workdir.iterdir()) == (["TALMIR.EXE"] if found else [])


def test_a_386_runs_as_always(workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run("dos", workdir)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"
