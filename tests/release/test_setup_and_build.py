"""What a new user meets first: tools/setup without root or sudo says what is
missing and the one command that installs it, and otherwise says a line a
step and one closing line (-v: everything); -DBUILD_TESTING=OFF builds
the programs, the DOS executables and the floppy without any test tool;
a suite left out for a missing tool says so in one configure line, and
tools/test fails when it has nothing to run or lacks cmake."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import dosutils_testing
from dosutils_testing import BUILD, CMAKE, SOURCE, build_tree, namespace_command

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
    r = dosutils_testing.configure(build, *options)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


def test_without_tests_no_test_tool_is_looked_for_and_everything_else_builds(tmp_path):
    build = tmp_path / "build"
    configure(build, "-DBUILD_TESTING=OFF")
    cache = (build / "CMakeCache.txt").read_text()
    assert re.findall(r"^[^#/\n]*(?:Python|PYTHON|GTest|GTEST|pytest)[^\n]*$", cache, re.M) == []
    r = build_tree(build)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr
    for made in ("check", "romsum", "dosrun", "dos/CHECK.EXE", "dos/ROMSUM.EXE",
                 "dos/DOSUTILS.IMG"):
        assert (build / made).is_file(), made
    assert not (build / "obj" / "tests").exists()
    # tools/test on such a build runs nothing, and says so.
    r = run_tools_test(tmp_path / "tree", build)
    assert r.returncode == 1
    assert r.stderr.startswith("tools/test: NO TESTS RAN: build/ is configured with "
                               "-DBUILD_TESTING=OFF"), r.stderr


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
    # tools/test fails before it builds anything, and names what is missing.
    r = run_tools_test(tmp_path / "tree", tmp_path / "build")
    assert r.returncode == 1
    said = r.stderr.splitlines()
    assert said[0] == "tools/test: NO TESTS RAN: configure left every suite out:"
    assert said[1:-1] == ["  " + l[len("-- dosutils: "):] for l in out.splitlines()
                          if l.startswith("-- dosutils:")]
    assert said[-1].startswith("tools/test: run tools/setup")
    assert not (tmp_path / "build" / "dosrun").exists()
    # No python3 at all: the same suites, for the same reason.
    out = configure(tmp_path / "nopython", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
    assert left_out(out, "gtest", "pytest") == suites


def tree_with(where, *parts):
    """A copy of the source's `parts` (tools/setup, debian/control...) in
    `where`, as a tree of its own."""
    for part in parts:
        (where / part).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE / part, where / part)
    return where


def run_tools_test(where, build, path=None):
    """tools/test of a tree of its own whose build/ is `build`."""
    tree_with(where, "tools/test", "tools/cmake.sh")
    (where / "build").symlink_to(build)
    env = dict(os.environ)
    if path is not None:
        env["PATH"] = path
    return subprocess.run(["/bin/sh", str(where / "tools" / "test")], env=env,
                          capture_output=True, text=True, timeout=120)


def test_tools_test_without_cmake_says_to_run_setup_first(tmp_path):
    bin_ = tmp_path / "bin"
    bin_.mkdir()
    (bin_ / "dirname").symlink_to(shutil.which("dirname"))
    r = run_tools_test(tmp_path / "tree", tmp_path / "no-build", path=str(bin_))
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == ("tools/test: cmake is not installed: run tools/setup first "
                        "(it installs what the build and the tests need)\n")


# Stand-ins for what tools/setup runs, each as loud as the real one: apt-get
# (about 700 lines of dpkg's), cmake (configure and build) and the check it
# builds; FAIL in the environment makes the build fail.
FAKES = {
    "apt-get": 'for i in $(seq 350); do echo "Selecting previously unselected package p$i."; '
               'echo "Unpacking p$i ..."; done\n',
    "cmake": 'if [ "$1" = --build ]; then\n'
             '  for i in $(seq 200); do echo "[ $i%] Building CXX object o$i.o"; done\n'
             '  [ -z "$FAIL" ] || { echo "error: it broke"; exit 2; }\n'
             '  printf \'#!/bin/sh\\necho report\\n: > CHECK.VAL\\n\' > build/check\n'
             '  chmod +x build/check\n'
             'else\n'
             '  mkdir -p build; for i in $(seq 60); do echo "-- Looking for thing $i"; done\n'
             'fi\n',
    "id": "echo 0\n",  # root: apt-get runs without sudo
}


def run_setup_with_fakes(where, *args, fail=False):
    tree = tree_with(where, "tools/setup", "tools/cmake.sh", "debian/control")
    bin_ = where / "bin"
    bin_.mkdir()
    for tool in ("dirname", "dpkg-query", "grep", "awk", "tr", "sed", "mktemp", "tail",
                 "rm", "mkdir", "wc", "od", "cat", "env", "sh", "nproc", "seq", "chmod"):
        (bin_ / tool).symlink_to(shutil.which(tool, path=os.defpath + ":/usr/bin:/bin"))
    for tool, body in FAKES.items():
        (bin_ / tool).write_text("#!/bin/sh\n" + body)
        (bin_ / tool).chmod(0o755)
    env = {"PATH": str(bin_), "DPKG_ADMINDIR": str(dpkg_status(where, ())),
           "TMPDIR": str(where)}
    if fail:
        env["FAIL"] = "1"
    return subprocess.run(["/bin/sh", str(tree / "tools" / "setup"), *args], env=env,
                          capture_output=True, text=True, timeout=60)


def test_setup_says_a_line_a_step_and_what_to_do_next(tmp_path):
    r = run_setup_with_fakes(tmp_path / "quiet")
    assert (r.returncode, r.stderr) == (0, "")
    lines = r.stdout.splitlines()
    noise = re.compile(r"Selecting previously|Unpacking|Building CXX|Looking for")
    assert [l for l in lines if noise.search(l)] == []
    assert lines[0].startswith("tools/setup: installing build-essential debhelper cmake ")
    assert lines[1:3] == ["tools/setup: configuring build/",
                          "tools/setup: building the programs, the DOS executables, the "
                          "floppy, the pages and the tests"]
    assert "report" in lines  # the demo's check ran
    assert lines[-1].startswith("tools/setup: built build/check")
    assert lines[-1].endswith("; next: tools/test")
    assert len(lines) < 20
    assert [p.name for p in (tmp_path / "quiet").glob("dosutils-setup.*")] == []
    # -v: all of it.
    loud = run_setup_with_fakes(tmp_path / "loud", "-v")
    assert loud.returncode == 0
    assert len(loud.stdout.splitlines()) > 900
    assert loud.stdout.splitlines()[-1] == lines[-1]


def test_setup_shows_the_end_of_a_failing_step_and_keeps_its_log(tmp_path):
    r = run_setup_with_fakes(tmp_path, fail=True)
    assert r.returncode == 1
    said = r.stderr.splitlines()
    assert said[-2] == "error: it broke"
    assert len(said) == 41
    logs = list(tmp_path.glob("dosutils-setup.*"))
    assert said[-1] == ("tools/setup: building the programs, the DOS executables, the "
                        f"floppy, the pages and the tests: failed (all of its output: {logs[0]})")
    assert "Selecting previously unselected package p1." in logs[0].read_text()


# A chroot made of a plain directory, its / no mount point: the system's
# directories bound into it (in the namespace alone: nothing of it reaches
# the host, and the directory is empty again when the namespace ends), the
# build at its own path.
CHROOT = """
set -e
mount --make-rprivate /
root=$1
shift
for d in /usr /etc /proc /dev /sys "$BUILD"; do
  mkdir -p "$root$d"
  mount --rbind "$d" "$root$d"
done
for l in bin lib lib64 sbin; do
  if [ -L "/$l" ]; then ln -s "$(readlink "/$l")" "$root/$l"; fi
done
# The build may itself lie below /tmp, which then exists already.
mkdir -p "$root/tmp"
chmod 1777 "$root/tmp"
exec chroot "$root" "$@"
"""


def test_a_googletest_skip_in_a_chroot_says_what_is_missing(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("needs root to make a chroot")
    gtests = BUILD / "hostdos_tests"
    if not gtests.exists():
        pytest.skip("no GoogleTest suites in this build (libgtest-dev)")
    root = tmp_path / "root"
    root.mkdir()
    r = subprocess.run(namespace_command(CHROOT, [str(root), str(gtests),
                                                  "--gtest_filter=OnTmpfs.NoRoomForAnEntryIsAccessDenied"]),
                       env=dict(os.environ, BUILD=str(BUILD)), capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "[  SKIPPED ] OnTmpfs.NoRoomForAnEntryIsAccessDenied" in r.stdout
    assert ("skip: no mount namespace for this test here (a chroot, whose / is no mount "
            "point): mount --make-rprivate /: Invalid argument") in r.stdout, r.stdout
