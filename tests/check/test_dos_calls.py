"""check as DOS sees it (the DOS build under dosrun --trace and --break-at):
the services it calls, in order and by which way, and Ctrl-Break met at
each of them: exit code 255, no report, CHECK.VAL as the rules say."""

import re

import pytest

from .checkrun import run
from .expect import REPORT

TRACE = re.compile(r"^dosrun: 21h/([0-9A-F]{2})h (\w+) [0-9A-F]{4}:[0-9A-F]{4} "
                   r"AX=([0-9A-F]{4}) BX=([0-9A-F]{4}) CX=([0-9A-F]{4}) .* -> (.*)$", re.M)

OLD = b"old\r\n"


def calls(stderr):
    """The traced calls as short notes: "35h AL=23h", "40h BX=5 CX=3", ..."""
    notes = []
    for ah, how, ax, bx, cx, _ in TRACE.findall(stderr.decode()):
        note = ah + "h"
        if ah in ("25", "35"):
            note += " AL=%sh" % ax[2:]
        elif ah in ("3E", "44"):
            note += " BX=%d" % int(bx, 16)
        elif ah == "40":
            note += " BX=%d CX=%d" % (int(bx, 16), int(cx, 16))
        if how != "int":
            note += " " + how
        notes.append(note)
    return notes


VECTORS_TAKEN = ["35h AL=23h", "25h AL=23h", "35h AL=24h", "25h AL=24h"]
VECTORS_BACK = ["35h AL=23h", "25h AL=23h", "35h AL=24h", "25h AL=24h"]

FOUND_RUN = [
    *VECTORS_TAKEN,                 # Ctrl-Break and critical-error calls taken over
    "44h BX=1",                     # standard output made ready: device or file?
    "3Ch", "44h BX=5",              # CHECK.VAL created or emptied, and asked about
    "1Ah vector", "11h vector",     # the search: CallDos, PUSHF and a far call of 0:84h
    "40h BX=5 CX=3", "3Eh BX=5",    # the close: the value line "0" CR LF, then the handle
    *VECTORS_BACK,
    "4Ch",
]


def test_found_run_calls_dos_in_this_order(workdir):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    r = run("dos", workdir, dosrun_options=["--trace"])
    assert r.returncode == 0, r.stderr
    assert calls(r.stderr) == FOUND_RUN
    assert (workdir / "CHECK.VAL").read_bytes() == b"0\r\n"


@pytest.mark.parametrize("service, code, val", [
    # Before the create: CHECK.VAL untouched. 35h and 25h do not look for
    # Ctrl-C, so DOS acts on it at the next call that does (44h), when
    # check's own Ctrl-Break call is already in place.
    ("35h", 255, OLD), ("25h", 255, OLD), ("44h", 255, OLD), ("3Ch", 255, OLD),
    # After the create and before the write-out: empty.
    ("1Ah", 255, b""), ("11h", 255, b""), ("40h", 255, b""),
    # At the close of the handle, after the write-out: as written.
    ("3Eh", 255, b"0\r\n"),
    # DOS does not look at 4Ch: the run ends as always.
    ("4Ch", 0, b"0\r\n"),
])
def test_ctrl_break_at_each_call_of_a_found_run(workdir, service, code, val):
    (workdir / "TALMIR.EXE").write_bytes(b"")
    (workdir / "CHECK.VAL").write_bytes(OLD)
    r = run("dos", workdir, dosrun_options=["--break-at", service])
    assert (r.returncode, r.stdout, r.stderr) == (code, b"", b"")  # vectors put back too
    assert (workdir / "CHECK.VAL").read_bytes() == val


@pytest.mark.parametrize("service", ["40h", "3Fh"])
def test_ctrl_break_in_the_report_or_the_wait(workdir, service):
    r = run("dos", workdir, stdin=b"\r\n", dosrun_options=["--break-at", service])
    assert (r.returncode, r.stderr) == (255, b"")
    assert REPORT.startswith(r.stdout)  # what was written of it, and no run-time error
    assert (workdir / "CHECK.VAL").read_bytes() == b""
