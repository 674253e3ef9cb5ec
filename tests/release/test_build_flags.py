"""A second build of this tree with Debian's build flags, as
dh_auto_configure makes it (dpkg-buildflags with hardening=+all): the host
programs take the flags, the DOS executables and the floppy come out byte
for byte the same, and its install refuses a floppy changed after the
build until the build has made it again."""

import os
import shutil
import subprocess

import pytest

from dosutils_testing import (BUILD, CHECK_EXE, CMAKE, ROMSUM_EXE, build_setting,
                              build_tree, configure)

TARGETS = ["check", "romsum", "dosrun", "floppy", "manpages"]


def debian_flags():
    r = subprocess.run(["dpkg-buildflags", "--export=sh"], capture_output=True, text=True,
                       env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all"), timeout=20)
    assert r.returncode == 0, r.stderr
    flags = {}
    for line in r.stdout.splitlines():
        name, value = line[len("export "):].split("=", 1)
        flags[name] = value.strip('"')
    # debhelper hands CMake the preprocessor flags with the compiler's.
    flags["CXXFLAGS"] += " " + flags["CPPFLAGS"]
    return flags


@pytest.fixture(scope="module")
def flagged(tmp_path_factory):
    build = tmp_path_factory.mktemp("debian-flags")
    flags = debian_flags()
    assert "-fstack-protector-strong" in flags["CXXFLAGS"] and "-z,now" in flags["LDFLAGS"]
    env = dict(os.environ, CXXFLAGS=flags["CXXFLAGS"], LDFLAGS=flags["LDFLAGS"])
    # The release date of the build compared with, whatever its source.
    env["SOURCE_DATE_EPOCH"] = build_setting("DOSUTILS_EPOCH")
    for r in (configure(build, "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_INSTALL_PREFIX=/usr", env=env),
              build_tree(build, "--target", *TARGETS, env=env)):
        assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    return build


def test_the_host_programs_take_the_hardening_flags(flagged):
    for target in ("hostdos", "check_core", "romsum_core", "dosrun"):
        flags = next(flagged.glob(f"obj/*/CMakeFiles/{target}.dir/flags.make")).read_text()
        assert "-fstack-protector-strong" in flags and "-D_FORTIFY_SOURCE=2" in flags, target
    link = next(flagged.glob("obj/dosrun/CMakeFiles/dosrun.dir/link.txt")).read_text()
    assert "-Wl,-z,relro" in link and "-Wl,-z,now" in link
    # The protection is in our own code (Debian's compiler adds none by
    # itself): objects of each program call the stack protector's check.
    for part in ("hostdos", "check", "dosrun"):
        objects = sorted(flagged.glob(f"obj/{part}/CMakeFiles/*.dir/**/*.o"))
        r = subprocess.run(["nm", "-u", *map(str, objects)], capture_output=True, text=True,
                           timeout=60)
        assert objects and r.returncode == 0, (part, r.stderr)
        assert "__stack_chk_fail" in r.stdout, part


# What hardening-check says of each program built with Debian's flags, as
# the README gives it: check and romsum have every protection those flags
# give; dosrun is static at a fixed address (its link: dosrun/CMakeLists.txt).
HARDENING = {
    "check": {"Position Independent Executable": "yes", "Stack protected": "yes",
              "Fortify Source functions": "yes", "Read-only relocations": "yes",
              "Immediate binding": "yes"},
    "dosrun": {"Position Independent Executable": "no, normal executable!",
               "Read-only relocations": "yes", "Immediate binding": "no, not found!"},
}
HARDENING["romsum"] = HARDENING["check"]


@pytest.mark.parametrize("program", sorted(HARDENING))
def test_hardening_check_finds_what_the_readme_says(flagged, program):
    if not shutil.which("hardening-check"):
        pytest.skip("no hardening-check (devscripts)")
    r = subprocess.run(["hardening-check", str(flagged / program)], capture_output=True,
                       text=True, timeout=60)
    found = dict(line.strip().split(": ", 1) for line in r.stdout.splitlines()[1:])
    # "yes (some protected functions found)" is a yes.
    found = {k: v.split(" (")[0] for k, v in found.items()}
    assert {k: found.get(k) for k in HARDENING[program]} == HARDENING[program], r.stdout


@pytest.mark.parametrize("built", [CHECK_EXE, ROMSUM_EXE, BUILD / "dos" / "DOSUTILS.IMG"],
                         ids=lambda p: p.name)
def test_the_dos_files_are_byte_identical(flagged, built):
    assert (flagged / "dos" / built.name).read_bytes() == built.read_bytes()


def test_the_install_carries_the_floppy_as_built(flagged, tmp_path):
    image = flagged / "dos" / "DOSUTILS.IMG"
    made = image.read_bytes()

    def install(n):
        dest = tmp_path / str(n)
        r = subprocess.run([CMAKE, "--install", str(flagged), "--prefix", str(dest)],
                           capture_output=True, text=True, timeout=120)
        return r, dest / "share" / "dosutils" / "DOSUTILS.IMG"

    image.chmod(0o644)
    with open(image, "r+b") as f:
        f.seek(0x2600)  # the root directory: the first entry's name
        f.write(b"X")
    r, installed = install(1)
    assert r.returncode != 0
    assert "is not the image the build made" in " ".join((r.stderr + r.stdout).split())
    assert not installed.exists()
    r = build_tree(flagged, "--target", "floppy")
    assert r.returncode == 0, r.stderr
    r, installed = install(2)
    assert r.returncode == 0, r.stderr
    assert installed.read_bytes() == made
