"""What the ends of check leave on standard output, and the places that its
run-time error reports name."""

import re
import subprocess
from pathlib import Path

import pytest

from .checkrun import BUILD, run
from .expect import REPORT, runtime_error

SOURCE = Path(__file__).resolve().parents[2]

# Standard output is a file opened for reading and writing at offset 0
# (`check 1<>log.txt`) that already holds text: an end writes what waits
# for it over the start and cuts nothing.
EARLIER = b"earlier text of the log, longer than anything check writes\r\n" * 10


def found(workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    return b"", 0, b""


def not_found(workdir):
    return b"\r\n", 0, REPORT


def stopped(workdir):
    (workdir / "CHECK.VAL").write_bytes(b"")
    (workdir / "CHECK.VAL").chmod(0o444)
    return b"", 5, None  # the report line, checked below


@pytest.mark.parametrize("road", [found, not_found, stopped], ids=lambda f: f.__name__)
def test_an_end_cuts_no_standard_output(build, workdir, road):
    stdin, code, written = road(workdir)
    log = workdir.parent / "log.txt"
    log.write_bytes(EARLIER)
    with open(log, "r+b") as f:
        r = run(build, workdir, stdin=stdin, stdout=f)
    assert r.returncode == code, r.stderr
    text = log.read_bytes()
    if written is None:
        written = text[:len(b"Runtime error 005 at 0000:0000.\r\n")]
        assert runtime_error(5).fullmatch(written), text
    assert text == written + EARLIER[len(written):]


# ------------------------------------------------- one place for every check
def check_statements():
    """The number of CheckIo statements in check's sources."""
    count = 0
    for source in (SOURCE / "check").glob("*.cc"):
        count += len(re.findall(r"^\s*CheckIo\(\);", source.read_text(), re.M))
    return count


def objdump(*args):
    return subprocess.run(["objdump", *args], capture_output=True, text=True,
                          check=True).stdout


def return_addresses(disassembly, target):
    """The address after each call of `target` in objdump's listing."""
    places = []
    lines = [l for l in disassembly.splitlines() if re.match(r"\s*[0-9a-f]+:\t", l)]
    for line, following in zip(lines, lines[1:]):
        if re.search(r"\tcall[lw]?\s+" + target + r"(?!\S)", line):
            places.append(int(following.split(":")[0], 16))
    return places


def native_places():
    return return_addresses(objdump("-d", str(BUILD / "check")), r"[0-9a-f]+ <_Z7CheckIov>")


def dos_places(tmp_path):
    """From the link map: where CheckIo starts and where the code ends; then
    the load image (the file after its 32-byte header) as 16-bit code."""
    layout = (BUILD / "obj" / "check" / "check_dos.dos" / "CHECK.EXE.map").read_text()
    check_io = int(re.search(r"\.text\._Z7CheckIov\s+0x([0-9a-f]+)", layout).group(1), 16)
    code_end = int(re.search(r"\*\(\.rodata [^\n]*\n\s*\S+\s+0x([0-9a-f]+)", layout).group(1), 16)
    image = tmp_path / "image.bin"
    image.write_bytes((BUILD / "dos" / "CHECK.EXE").read_bytes()[32:])
    listing = objdump("-D", "-b", "binary", "-m", "i8086", f"--stop-address={code_end:#x}",
                      str(image))
    return return_addresses(listing, f"{check_io:#x}")


def test_every_check_names_a_place_of_its_own(build, tmp_path):
    places = native_places() if build == "native" else dos_places(tmp_path)
    statements = check_statements()
    assert statements >= 6, "the count of CheckIo statements in the sources"
    assert len(set(places)) == len(places) == statements, [hex(p) for p in places]
