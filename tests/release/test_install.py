"""`cmake --install build --prefix P`: the tree a user gets, and the
installed programs run from there."""

import subprocess

import pytest

from dosutils_testing import BUILD, CMAKE

TREE = sorted([
    "bin/check", "bin/dosrun", "bin/romsum",
    "share/dosutils/CHECK.EXE", "share/dosutils/DOSUTILS.IMG", "share/dosutils/ROMSUM.EXE",
    "share/man/man1/check.1", "share/man/man1/dosrun.1", "share/man/man1/romsum.1",
    "share/doc/dosutils/LICENSE", "share/doc/dosutils/README.md",
])

REPORT_LINE = b"TALMIR  .EXE -- File not Found.\r\n"


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    p = tmp_path_factory.mktemp("prefix")
    r = subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(p)],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return p


def test_the_tree_holds_what_a_user_needs(prefix):
    files = sorted(str(f.relative_to(prefix)) for f in prefix.rglob("*") if f.is_file())
    assert files == TREE
    for name in ("check", "dosrun", "romsum"):
        assert (prefix / "bin" / name).stat().st_mode & 0o111
        assert (prefix / "share/man/man1" / f"{name}.1").read_bytes() == \
            (BUILD / "man" / f"{name}.1").read_bytes()
    for name in ("CHECK.EXE", "ROMSUM.EXE", "DOSUTILS.IMG"):
        assert (prefix / "share/dosutils" / name).read_bytes() == \
            (BUILD / "dos" / name).read_bytes()


def run(prefix, program, cwd, *args, stdin=b""):
    return subprocess.run([str(prefix / "bin" / program), *map(str, args)], cwd=cwd,
                          input=stdin, capture_output=True, timeout=20)


def test_the_installed_check_records_the_value(prefix, workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run(prefix, "check", workdir)
    assert (r.returncode, r.stdout) == (0, b"")
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"


def test_the_installed_dosrun_runs_the_installed_check(prefix, workdir):
    r = run(prefix, "dosrun", workdir, prefix / "share/dosutils/CHECK.EXE", stdin=b"\r\n")
    assert r.returncode == 0, r.stderr
    assert REPORT_LINE in r.stdout
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def test_the_installed_dosrun_runs_the_installed_romsum(prefix, workdir):
    rom = workdir.parent / "rom.bin"
    rom.write_bytes(b"\x01" * 8192)
    r = run(prefix, "dosrun", workdir, "--rom", rom, prefix / "share/dosutils/ROMSUM.EXE")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert (workdir / "qd271.txt").read_bytes() == b"8192"


def test_the_installed_romsum_runs(prefix, workdir):
    # Whether this host's /dev/mem gives the window decides 0 or 1; either
    # way romsum is silent and a digits file exists only after 0.
    r = run(prefix, "romsum", workdir)
    assert (r.stdout, r.stderr) == (b"", b"")
    assert r.returncode in (0, 1)
    assert (workdir / "qd271.txt").exists() == (r.returncode == 0)
