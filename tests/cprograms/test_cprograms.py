"""Each program of programs/ built twice from its one source: with bcc
(`bcc -ansi -Md`, its own C library) as a DOS COM program run under dosrun,
and with the host's cc as a Linux program. Run in work directories set up
alike, the two must give the same standard output (CR LF taken as LF), the
same files (DOS names have no case: compared upper-cased) and the same exit
code, which the table also names, so that two runs failing alike fail.
The DOS build runs twice: on the host directory and on a FAT image
(--disk) holding the same files, read back with mtools. Programs that
run others (system(), spawnl) find them beside them: the COM files in the
DOS build's directory or image, the Linux builds in the Linux one."""

import os
import shutil
import subprocess
from pathlib import Path
from typing import NamedTuple

import pytest

from diskimage import Image, tool
from dosutils_testing import DOSRUN

PROGRAMS = Path(__file__).resolve().parent / "programs"

# A file's bytes that no two offsets share often: seek and copy find them.
PATTERN = bytes((i * 37 + i // 251) & 0xFF for i in range(3000))


class Case(NamedTuple):
    """One program run alike by both builds: its arguments, standard input
    and files at the start; the exit code both must give, and a line their
    output must hold (None: any output)."""

    id: str
    program: str
    args: list
    stdin: bytes
    files: dict
    code: int
    shown: str | None


CASES = [
    Case("hello-and-exit-code", program="hello", args=[], stdin=b"", files={}, code=7,
         shown="hello, world"),
    Case("cat-standard-input", program="cat", args=[],
         stdin=b"first line\r\nsecond\n\x1a not the end\n" * 50, files={}, code=0, shown="second"),
    Case("cat-empty-input", program="cat", args=[], stdin=b"", files={}, code=1, shown=None),
    Case("copy-a-file", program="copy", args=["IN.DAT", "OUT.DAT"], stdin=b"",
         files={"IN.DAT": PATTERN}, code=0, shown="copied 3000 bytes"),
    Case("copy-an-empty-file", program="copy", args=["EMPTY", "COPY"], stdin=b"",
         files={"EMPTY": b""}, code=0, shown="copied 0 bytes"),
    Case("copy-a-missing-file", program="copy", args=["NONE.TXT", "OUT.DAT"], stdin=b"", files={},
         code=2, shown="cannot open"),
    Case("count-lines", program="lines", args=[],
         stdin=b"one two three\nfour\n\n  five six  \nno end", files={}, code=4, shown="4 8 39"),
    Case("argument-echo", program="args", args=["one", "TWO", "3", "x.y"], stdin=b"", files={},
         code=4, shown="4: [x.y]"),
    Case(
        "directory-listing",
        program="listing",
        args=[],
        stdin=b"",
        files={"ALPHA.TXT": b"alpha\n", "BETA": PATTERN[:1234], "EMPTY.DAT": b"", "Z.Z": b"z",
               "SUB/INNER.TXT": b"not listed"},
        code=4,
        shown="4 files, 1241 bytes"),
    Case("seek-and-size", program="seek", args=[], stdin=b"", files={"DATA.BIN": PATTERN[:300]},
         code=0, shown="grown 103"),
    Case("rename-and-delete", program="rename", args=[], stdin=b"",
         files={"GONE.TXT": b"x\n", "KEEP.TXT": b"kept\n"}, code=0, shown="SECOND.TXT: there"),
    Case("time-formatting", program="clock", args=[], stdin=b"", files={}, code=0,
         shown="2038-01-19 03:14:07"),
    Case("growing-blocks", program="blocks", args=[], stdin=b"", files={}, code=0,
         shown="40368 bytes in 12 blocks"),
]


@pytest.fixture(scope="session")
def built(tmp_path_factory):
    """Every program, built once each way: {name: (COM path, Linux path)}."""
    if not shutil.which("bcc"):
        pytest.fail("bcc is not installed (tools/setup installs it)")
    out = tmp_path_factory.mktemp("built")
    programs = {}
    for source in sorted(PROGRAMS.glob("*.c")):
        com, host = out / (source.stem.upper() + ".COM"), out / source.stem
        subprocess.run(["bcc", "-ansi", "-Md", "-o", str(com), str(source)], check=True,
                       cwd=PROGRAMS)
        subprocess.run(["cc", "-std=c89", "-D_POSIX_C_SOURCE=200809L", "-Wall", "-Werror",
                        "-Wno-unused-function", "-o", str(host), str(source)], check=True)
        programs[source.stem] = (com, host)
    return programs


def set_up(directory, files):
    directory.mkdir()
    for name, data in files.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def files_of(directory):
    """{NAME: bytes} of the plain files the run left, below the directory."""
    return {str(p.relative_to(directory)).upper(): p.read_bytes()
            for p in sorted(directory.rglob("*")) if p.is_file()}


def run(command, cwd, stdin):
    done = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, timeout=60)
    return done.returncode, done.stdout.replace(b"\r\n", b"\n")


def image_with(path, files):
    """A FAT image holding the files (and their directories)."""
    img = Image.make(path)
    for name in sorted(files):
        if "/" in name:
            tool("mmd", "-D", "s", "-i", img.target, "::" + name.rsplit("/", 1)[0], check=False)
        img.put(name, files[name])
    return img


def files_on(img, directory):
    """The image's files, copied out by mtools, as files_of gives them."""
    directory.mkdir()
    tool("mcopy", "-s", "-n", "-i", img.target, "::*", str(directory), check=False)
    return files_of(directory)


def run_dos(drive, com, args, files, tmp_path, stdin=b""):
    """The DOS build run on the host directory ("host") or on a FAT image
    ("fat", fsck.fat clean after it): its code, output and files."""
    if drive == "host":
        set_up(tmp_path / "dos", files)
        code, out = run([str(DOSRUN), str(com)] + args, tmp_path / "dos", stdin)
        return code, out, files_of(tmp_path / "dos")
    img = image_with(tmp_path / "disk.img", files)
    (tmp_path / "cwd").mkdir()
    code, out = run([str(DOSRUN), "--disk", str(img.path), str(com)] + args, tmp_path / "cwd",
                    stdin)
    left = files_on(img, tmp_path / "out")
    assert img.fsck() == ""
    return code, out, left


@pytest.mark.parametrize("drive", ["host", "fat"])
@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_same_as_the_linux_build(case, drive, built, tmp_path):
    args, stdin, files, code = case.args, case.stdin, case.files, case.code
    com, host = built[case.program]
    set_up(tmp_path / "linux", files)
    linux_code, linux_out = run([str(host)] + args, tmp_path / "linux", stdin)
    dos_code, dos_out, dos_files = run_dos(drive, com, args, files, tmp_path, stdin)
    assert dos_out.decode("latin-1") == linux_out.decode("latin-1")
    assert dos_files == files_of(tmp_path / "linux")
    assert (dos_code, linux_code) == (code, code)
    if case.shown is not None:
        assert case.shown in linux_out.decode("latin-1")


@pytest.mark.parametrize("drive", ["host", "fat"])
def test_system_runs_a_second_program(drive, built, tmp_path):
    """shell's system("lines <IN.TXT >OUT.TXT"): lines, found in the
    current directory (DOS, through COMSPEC /C) or on PATH (Linux, through
    the shell), reads IN.TXT and writes OUT.TXT; shell prints lines's code
    and ends with it + 10, alike in both builds."""
    text = b"one two\nthree\n\nfour five six\n"
    shell_com, shell_host = built["shell"]
    lines_com, lines_host = built["lines"]
    linux = tmp_path / "linux"
    set_up(linux, {"IN.TXT": text})
    shutil.copy(lines_host, linux / "lines")
    done = subprocess.run([str(shell_host)], cwd=linux, capture_output=True, timeout=60,
                          env={**os.environ, "PATH": "%s:%s" % (linux, os.environ["PATH"])})
    files = {"IN.TXT": text, "LINES.COM": lines_com.read_bytes()}
    dos_code, dos_out, dos_files = run_dos(drive, shell_com, [], files, tmp_path)
    assert dos_out == done.stdout == b"lines ended 4\n"
    assert dos_files["OUT.TXT"].replace(b"\r\n", b"\n") == (linux / "OUT.TXT").read_bytes()
    assert (linux / "OUT.TXT").read_bytes() == b"4 6 29\n"
    assert (dos_code, done.returncode) == (14, 14)


# The driver's runs: its arguments (NAME, and the second step's program in
# place of copy), the files at the start, its exit code and a line of its
# output. Its steps, copy and args, lie beside it.
DRIVER_CASES = [
    Case("both-steps-run", program="driver", args=["PROG"], stdin=b"",
         files={"PROG.C": PATTERN}, code=0, shown="built PROG.EXE"),
    Case("the-first-step-fails-and-the-second-is-not-run", program="driver", args=["PROG"],
         stdin=b"", files={}, code=2, shown="step 1: copy failed with 2"),
    Case("the-second-step-fails-with-its-code", program="driver", args=["PROG", "args"],
         stdin=b"", files={"PROG.C": PATTERN}, code=2, shown="2: [PROG.EXE]"),
    Case("the-second-step-cannot-create-its-file", program="driver", args=["PROG"], stdin=b"",
         files={"PROG.C": PATTERN, "PROG.EXE/IN.TXT": b"a directory"}, code=4,
         shown="step 2: copy failed with 4"),
    Case("the-second-steps-program-is-not-there", program="driver", args=["PROG", "nolink"],
         stdin=b"", files={"PROG.C": PATTERN}, code=1, shown="step 2: cannot run nolink"),
]
STEPS = ["copy", "args"]


@pytest.mark.parametrize("drive", ["host", "fat"])
@pytest.mark.parametrize("case", DRIVER_CASES, ids=[c.id for c in DRIVER_CASES])
def test_a_driver_runs_its_steps_by_spawnl(case, drive, built, tmp_path):
    """driver's spawnl(P_WAIT, ...) of each step: 4Bh 00h of COPY.COM or
    ARGS.COM with the tail of its arguments on DOS, fork and execv of
    ./copy or ./args on Linux; the same output (the steps' own between
    the driver's lines), files and exit code."""
    com, host = built[case.program]
    linux = tmp_path / "linux"
    set_up(linux, case.files)
    for name in STEPS:
        shutil.copy(built[name][1], linux / name)
    linux_code, linux_out = run([str(host)] + case.args, linux, b"")
    files = dict(case.files, **{name.upper() + ".COM": built[name][0].read_bytes()
                               for name in STEPS})
    dos_code, dos_out, dos_files = run_dos(drive, com, case.args, files, tmp_path)
    assert dos_out.decode("latin-1") == linux_out.decode("latin-1")
    steps = {name.upper() for name in STEPS} | {name.upper() + ".COM" for name in STEPS}
    assert {n: d for n, d in dos_files.items() if n not in steps} == \
        {n: d for n, d in files_of(linux).items() if n not in steps}
    assert (dos_code, linux_code) == (case.code, case.code)
    assert case.shown in linux_out.decode("latin-1")
