"""What a new user meets first: tools/setup without root or sudo says what is
missing and the one command that installs it; -DBUILD_TESTING=OFF builds
the programs, the DOS executables and the floppy without any test tool;
a suite left out for a missing tool says so in one configure line."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from dosutils_testing import CMAKE, SOURCE

CTEST = str(Path(CMAKE).with_name("ctest")) if os.sep in CMAKE else "ctest"

@pytest.fixture
def reachable():
    """A directory that a normal user reaches too (pytest's own are root's
    alone when root runs the tests)."""
    d = Path(tempfile.mkdtemp(prefix="dosutils-setup-"))
    d.chmod(0o755)
    yield d
    shutil.rmtree(d)


def dpkg_status(where, installed):
    """A dpkg database (DPKG_ADMINDIR) that holds just the `installed` packages."""
    admin = where / "dpkg"
    admin.mkdir()
    (admin / "status").write_text("".join(
        f"Package: {p}\nStatus: install ok installed\nVersion: 1\nArchitecture: amd64\n"
        f"Maintainer: nobody\nDescription: {p}\n\n" for p in installed))
    return admin


def as_normal_user_without_sudo(where):
    """The command prefix and the search path of a normal user who has no
    sudo: the tools that setup needs up to its end, and no sudo among them;
    and setup itself with the package list, where that user can read them."""
    where.mkdir()
    bin_ = where / "bin"
    bin_.mkdir()
    for tool in ("dirname", "dpkg-query", "grep", "id", "awk", "tr", "sed"):
        (bin_ / tool).symlink_to(shutil.which(tool, path=os.defpath + ":/usr/bin:/bin"))
    for part in ("tools/setup", "debian/control"):
        (where / part).parent.mkdir(exist_ok=True)
        shutil.copy(SOURCE / part, where / part)
    prefix = []
    if os.geteuid() == 0:
        prefix = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"]
    return prefix, str(bin_), where / "tools" / "setup"


def run_setup(where, installed):
    prefix, path, setup = as_normal_user_without_sudo(where)
    env = {"PATH": path, "DPKG_ADMINDIR": str(dpkg_status(where, installed))}
    r = subprocess.run([*prefix, "/bin/sh", str(setup)], env=env, capture_output=True,
                       timeout=60)
    assert r.returncode == 1, r.stderr
    assert r.stdout == b""
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 3, lines
    assert lines[0].startswith("tools/setup: missing packages: ")
    missing = lines[0].split(": ", 2)[2].split()
    assert lines[1:] == [
        "tools/setup: as root, install them with this command, then run tools/setup again:",
        "    apt-get install -y --no-install-recommends " + " ".join(missing)]
    return missing


def test_setup_without_root_or_sudo_names_the_packages_and_the_command(reachable):
    missing = run_setup(reachable / "none", ())
    assert {"cmake", "libunicorn-dev", "mtools"} <= set(missing)
    # What is there already is not asked for again.
    assert run_setup(reachable / "some", ("cmake", "mtools")) == \
        [p for p in missing if p not in ("cmake", "mtools")]


def configure(build, *options):
    r = subprocess.run([CMAKE, "-S", str(SOURCE), "-B", str(build), *options],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def test_without_tests_no_test_tool_is_looked_for_and_everything_else_builds(tmp_path):
    build = tmp_path / "build"
    configure(build, "-DBUILD_TESTING=OFF")
    cache = (build / "CMakeCache.txt").read_text()
    assert re.findall(r"^[^#/\n]*(?:Python|PYTHON|GTest|GTEST|pytest)[^\n]*$", cache, re.M) == []
    r = subprocess.run([CMAKE, "--build", str(build), "-j", str(os.cpu_count() or 1)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr
    for made in ("check", "romsum", "dosrun", "dos/CHECK.EXE", "dos/ROMSUM.EXE",
                 "dos/DOSUTILS.IMG"):
        assert (build / made).is_file(), made
    assert not (build / "obj" / "tests").exists()


LEFT_OUT = {
    # The pytest suites are named as the parts register them.
    "pytest": r"-- dosutils: the pytest suites \((\w+(?:, \w+)*)\) left out: "
              r"no python3 that can import pytest \(python3-pytest\)",
    "gtest": re.escape("-- dosutils: the GoogleTest suites (hostdos, fat) left out: "
                       "no GoogleTest (libgtest-dev)"),
}


def left_out(out, *kinds):
    """The configure lines that say what is left out, one of each kind in
    order; the pytest suites they name."""
    said = [line for line in out.splitlines() if line.startswith("-- dosutils:")]
    assert len(said) == len(kinds), said
    for line, kind in zip(said, kinds):
        assert re.fullmatch(LEFT_OUT[kind], line), line
    return re.fullmatch(LEFT_OUT["pytest"], said[-1]).group(1).split(", ")


def test_a_suite_left_out_for_a_missing_tool_says_so_in_one_line(tmp_path):
    # A python3 that cannot import pytest (no site packages), and no GoogleTest.
    python = tmp_path / "python3"
    python.write_text('#!/bin/sh\nexec %s -S "$@"\n' % sys.executable)
    python.chmod(0o755)
    out = configure(tmp_path / "build", f"-DPython3_EXECUTABLE={python}",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
    suites = left_out(out, "gtest", "pytest")
    assert {"check", "disk", "dosrun", "release", "romsum", "hostdos_programs"} <= set(suites)
    tests = subprocess.run([CTEST, "--test-dir", str(tmp_path / "build"), "-N"],
                           capture_output=True, text=True, timeout=60).stdout
    assert re.findall(r"Test +#\d+: (\S+)", tests) == []
    # No python3 at all: the same suites, for the same reason.
    out = configure(tmp_path / "nopython", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
    assert left_out(out, "gtest", "pytest") == suites
