"""--help and --version the GNU way, for check, romsum and dosrun: the
version line, the copyright as LICENSE has it, the licence with its NO
WARRANTY sentence; a help that starts with the usage the manual page's
SYNOPSIS gives and ends with where to report bugs (a section the README
has). The native programs answer them only as their one argument, and do
nothing else then; any other arguments leave them as they always were."""

import re
import subprocess

import pytest

from dosutils_testing import BUILD, DOSRUN, SOURCE, build_setting
from .test_manual import rendered, sections

PROGRAMS = {"check": BUILD / "check", "romsum": BUILD / "romsum", "dosrun": DOSRUN}
# What each native program leaves behind when it runs.
MADE = {"check": "CHECK.VAL", "romsum": "qd271.txt"}


def run(path, args, cwd):
    return subprocess.run([str(path), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)


def answer(tmp_path, name, option):
    """What `name option` prints; it ends with 0, says nothing on standard
    error and leaves the directory it ran in empty."""
    r = run(PROGRAMS[name], [option], tmp_path)
    assert (r.returncode, r.stderr) == (0, b"")
    assert list(tmp_path.iterdir()) == [], "it did more than answer"
    return r.stdout.decode()


def licence_copyright():
    """LICENSE's "Copyright (c) YEAR HOLDERS" line, as --version writes it."""
    line = next(l for l in (SOURCE / "LICENSE").read_text().splitlines()
                if l.startswith("Copyright"))
    return re.sub(r"^Copyright \(c\)", "Copyright (C)", line) + "."


@pytest.mark.parametrize("name", PROGRAMS)
def test_version_names_the_program_its_copyright_and_its_licence(tmp_path, name):
    lines = answer(tmp_path, name, "--version").splitlines()
    version = build_setting("CMAKE_PROJECT_VERSION")
    assert lines[:2] == [f"{name} (dosutils) {version}", licence_copyright()]
    assert lines[2].startswith("License ")
    assert lines[-2:] == ["This is free software: you are free to change and redistribute it.",
                          "There is NO WARRANTY, to the extent permitted by law."]
    # The binary as distributed: dosrun carries unicorn (GPL-2), the native
    # programs are the dosutils sources alone (MIT).
    assert ("GPLv2" in lines[2]) == (name == "dosrun")


def synopsis(name):
    """The SYNOPSIS lines of the page as `man` shows them, without the
    ones for running the DOS executable under dosrun."""
    page = BUILD / "man" / f"{name}.1"
    text = rendered(page).split("\nSYNOPSIS\n", 1)[1].split("\nDESCRIPTION\n", 1)[0]
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    assert sections(page.read_text())["SYNOPSIS"], "the page has a SYNOPSIS"
    return [l for l in lines if l.split()[0] == name]


@pytest.mark.parametrize("name", PROGRAMS)
def test_help_starts_with_the_pages_usage_and_ends_with_where_to_report_bugs(tmp_path, name):
    lines = answer(tmp_path, name, "--help").splitlines()
    usage = [re.sub(r"^(Usage:|  or:) +", "", l) for l in lines
             if re.match(r"^(Usage:|  or:) ", l)]
    assert lines[0].startswith("Usage: ")
    assert usage == synopsis(name)
    report = re.fullmatch(r'Report bugs: see "(.+)" in (/\S+)/README\.md', lines[-1])
    assert report, lines[-1]
    headings = re.findall(r"^## (.+)$", (SOURCE / "README.md").read_text(), re.M)
    assert report.group(1) in headings
    docdir = build_setting("CMAKE_INSTALL_PREFIX") + "/share/doc/dosutils"
    assert report.group(2) == docdir
    assert max(map(len, lines)) <= 79


@pytest.mark.parametrize("name", MADE)
@pytest.mark.parametrize("args", [["--help", "x"], ["x", "--version"], ["--bogus"], ["-h"]],
                         ids=lambda a: " ".join(a))
def test_with_any_other_arguments_the_native_programs_run_as_without_any(tmp_path, name, args):
    plain, given = tmp_path / "plain", tmp_path / "given"
    plain.mkdir()
    given.mkdir()
    want, got = run(PROGRAMS[name], [], plain), run(PROGRAMS[name], args, given)
    assert (got.returncode, got.stdout, got.stderr) == (want.returncode, want.stdout, want.stderr)
    assert sorted(p.name for p in given.iterdir()) == sorted(p.name for p in plain.iterdir())
    if (plain / MADE[name]).exists():
        assert (given / MADE[name]).read_bytes() == (plain / MADE[name]).read_bytes()
    # check always makes its file; the control that this compares runs.
    if name == "check":
        assert (given / MADE[name]).exists() and b"TALMIR" in got.stdout
