"""The console on a real pseudo-terminal through dosrun: Ctrl-C at each kind
of read (the key 03h to the reads that do not look for it, INT 23h at those
that do), the edited line, keys in key mode, the terminal as it was after
each kind of end; and every read of a handle 0 that cannot be read, or is at
its end, answered at once."""

import os
import signal
import subprocess
import termios
from typing import NamedTuple

import pytest

from dosutils_testing import DOSRUN
from .checked import bios, dos, program

CTRL_C = b"\x03"


def mark(c):
    """02h: `c` on the screen. Once it shows, the program is past the last
    service that looks for Ctrl-C before the read that follows."""
    return (dos(0x02, dx=ord(c)), {})


HANG_UP = "hang up"


def on_terminal(consoles, tmp_path, image, typed, end_by=None, read_only=False):
    """Runs `image` on a console of its own. At each (mark, keys) of `typed`
    it waits for the mark on the screen and for key mode, then types the
    keys; `end_by`: a signal sent after the last, or HANG_UP: the terminal
    hangs up (dosrun ignoring SIGHUP, as under nohup). The console, ended."""
    prog = tmp_path / "PROG.COM"
    prog.write_bytes(image)
    run = [DOSRUN, prog]
    if end_by == HANG_UP:
        run = ["sh", "-c", 'trap "" HUP; exec "$0" "$@"', *run]
    console = consoles(run, tmp_path, read_only=read_only)
    for shown, keys in typed:
        assert shown in console.read_until(shown, timeout=20), (shown, console.screen)
        assert console.in_key_mode(), "never in key mode"
        if keys:
            console.type(keys)
    if end_by == HANG_UP:
        console.hang_up()
    elif end_by:
        console.proc.send_signal(end_by)
    console.code = console.wait(timeout=20)
    return console


def as_it_was(console):
    """The terminal as a fresh pseudo-terminal is: a line, echoed, CR read as
    LF, Ctrl-C and Ctrl-Z the terminal's signals."""
    iflag, _, _, lflag, _, _, cc = console.modes()
    assert lflag & termios.ICANON and lflag & termios.ECHO and lflag & termios.ISIG
    assert iflag & termios.ICRNL
    assert cc[termios.VSUSP] == b"\x1a"


# ------------------------------------------------ Ctrl-C to a read of keys
def key_read(kind, key):
    """The steps of one read of `key` (03h or 'x') by `kind`, checked."""
    scan = {0x03: 0x2E03, ord("x"): 0x2D78}[key]
    if kind == "07h":
        return [(dos(0x07), {"al": key})]
    if kind == "06h polled":
        return [("\n1: mov $0xff, %dl; mov $0x0600, %ax; int $0x21; jz 1b", {"al": key})]
    function = int(kind[4:6], 16) << 8
    if function in (0x0000, 0x1000):
        return [(bios(0x16, function), {"ax": scan})]
    # A polling program: it waits, then takes the key the look left there.
    return [(f"\n1: mov ${function:#x}, %ax; int $0x16; jz 1b", {"ax": scan}),
            (bios(0x16, 0x0000), {"ax": scan})]


@pytest.mark.parametrize("kind", ["07h", "06h polled", "16h/00h", "16h/10h", "16h/01h polled",
                                  "16h/11h polled"])
def test_ctrl_c_typed_is_a_key_to_a_read_that_does_not_look_for_it(consoles, tmp_path, kind):
    image = program([mark("A"), *key_read(kind, 0x03), mark("B"), *key_read(kind, 0x03),
                     mark("C"), *key_read(kind, ord("x")), mark("D")])
    # The second Ctrl-C is a key too: the first did not wait to be acted on.
    c = on_terminal(consoles, tmp_path, image, [(b"A", CTRL_C), (b"B", CTRL_C), (b"C", b"x")])
    err = c.proc.stderr.read()
    assert c.code == 0, (c.code, err)
    assert (c.screen, err) == (b"ABCD", b"")  # no key echoed, nothing said
    as_it_was(c)


ENDS_BY_INT_23H = r"""
h23: mov $0x4c23, %ax; int $0x21
line: .byte 20, 0x55
  .fill 21
buf: .fill 16
"""


@pytest.mark.parametrize("kind, read, shown", [
    ("01h", dos(0x01), b"A"),
    ("08h", dos(0x08), b"A"),
    ("0Ah", dos(0x0A, dx="line"), b"A^C\r\n"),
    ("3Fh", dos(0x3F, bx=0, cx=16, dx="buf"), b"A^C\r\n"),
    ("0Ch then 01h", dos(0x0C, al=0x01), b"A"),
])
def test_ctrl_c_typed_at_a_read_that_looks_for_it_is_int_23h(consoles, tmp_path, kind, read,
                                                              shown):
    image = program([(dos(0x25, al=0x23, dx="h23"), {}), mark("A"), (read, {}),
                     ("\n  mov $0x4c01, %ax; int $0x21", {})], data=ENDS_BY_INT_23H)
    c = on_terminal(consoles, tmp_path, image, [(b"A", CTRL_C)])
    assert c.code == 0x23, c.proc.stderr.read()
    assert c.screen == shown
    as_it_was(c)


# ------------------------------------------------ scenarios on a terminal
LINE = r"""
line: .byte 10, 0x55
  .fill 11
buf: .fill 16
"""


# A program that waits for a key as C's kbhit() does: 0Bh until AL = FFh.
POLL_0BH = "\n1: mov $0x0b00, %ax; int $0x21; cmp $0xff, %al; jne 1b"


class Scenario(NamedTuple):
    """A program on a terminal of its own: its steps, the keys typed at
    each (mark, keys), how the run ends (a signal after the last keys,
    HANG_UP, or None), the exit code, how the screen begins, and whether
    the terminal is opened for reading only."""

    steps: list
    typed: list
    end_by: object
    code: int
    screen: bytes
    read_only: bool = False


SCENARIOS = {
    "a terminal opened for reading only: the line is echoed to it all the same": Scenario(
        steps=[mark("A"), (dos(0x0A, dx="line"), {"byte": ("line+1", 2)})],
        typed=[(b"A", b"hi\r")], end_by=None, code=0, screen=b"Ahi\r\n", read_only=True),
    "the terminal hangs up at a line read: what was typed, then the end of input": Scenario(
        steps=[mark("A"), (dos(0x3F, bx=0, cx=16, dx="buf"), {"cf": 0, "ax": 2}),
               ("", {"byte": ("buf+1", ord("b"))}),
               (dos(0x3F, bx=0, cx=16, dx="buf"), {"cf": 0, "ax": 0}),
               (dos(0x07), {"al": 0x1A})],
        typed=[(b"A", b"ab"), (b"Aab", None)],
        end_by=HANG_UP,
        code=0,
        screen=b"Aab"),
    "0Ah: a line edited by backspace, delete and a tab": Scenario(
        steps=[mark("A"), (dos(0x0A, dx="line"), {"byte": ("line+1", 4), "byte ": ("line+4", 9)}),
               ("", {"byte": ("line+2", ord("a")), "byte ": ("line+5", ord("d"))}),
               ("", {"byte": ("line+6", 0x0D)})],
        typed=[(b"A", b"ab\x08c\tX\x7fd\r")],
        end_by=None,
        code=0,
        screen=b"Aab\b \bc      X\b \bd\r\n"),
    "3Fh: Ctrl-Z in a line is the byte 1Ah, the line ends in CR LF": Scenario(
        steps=[mark("A"), (dos(0x3F, bx=0, cx=16, dx="buf"), {"cf": 0, "ax": 4}),
               ("", {"byte": ("buf+1", 0x1A), "byte ": ("buf+3", 0x0A)})],
        typed=[(b"A", b"a\x1a\r")],
        end_by=None,
        code=0,
        screen=b"Aa^Z\r\n"),
    "3Fh: the rest of a line in a later read, not waited for": Scenario(
        steps=[mark("A"), (dos(0x3F, bx=0, cx=2, dx="buf"), {"ax": 2}),
               (dos(0x3F, bx=0, cx=16, dx="buf"), {"ax": 3, "byte": ("buf", ord("c"))})],
        typed=[(b"A", b"abc\r")],
        end_by=None,
        code=0,
        screen=b"Aabc\r\n"),
    "the rest of a line that 3Fh left goes to 0Bh, INT 16h and 01h, not waited for": Scenario(
        steps=[mark("A"), (dos(0x3F, bx=0, cx=1, dx="buf"), {"ax": 1, "byte": ("buf", ord("a"))}),
               (dos(0x0B), {"al": 0xFF}), (bios(0x16, 0x0100), {"zf": 0, "ax": 0x3062}),
               (dos(0x01), {"al": ord("b")}), (dos(0x08), {"al": 0x0D}), (dos(0x07), {"al": 0x0A}),
               (dos(0x0B), {"al": 0}), mark("B")],
        typed=[(b"A", b"ab\r")],
        end_by=None,
        code=0,
        screen=b"Aab\r\nbB"),
    "01h echoes, 08h and 07h do not; keys typed ahead in key mode wait": Scenario(
        steps=[mark("A"), (dos(0x01), {"al": ord("k")}), (dos(0x08), {"al": ord("q")}),
               (dos(0x07), {"al": ord("z")}), mark("B")],
        typed=[(b"A", b"kqz")],
        end_by=None,
        code=0,
        screen=b"AkB"),
    "0Bh polled sees a key typed before any RETURN, not echoed; the next read takes it": Scenario(
        steps=[mark("A"), (POLL_0BH, {}), (dos(0x08), {"al": ord("x")}), mark("B")],
        typed=[(b"A", b"x")], end_by=None, code=0, screen=b"AB"),
    "44h/06h polled on handle 0 sees a key typed before any RETURN, as 0Bh does": Scenario(
        steps=[mark("A"), ("\n1: mov $0x4406, %ax; xor %bx, %bx; int $0x21; cmp $0xff, %al; jne 1b",
                           {}),
               (dos(0x0B), {"al": 0xFF}), (dos(0x07), {"al": ord("k")}), mark("B")],
        typed=[(b"A", b"k")], end_by=None, code=0, screen=b"AB"),
    "the key a polling INT 16h 01h looked at starts the line that 0Ah reads": Scenario(
        steps=[mark("A"), ("\n1: mov $0x0100, %ax; int $0x16; jz 1b", {"ax": 0x1E61}),
               (dos(0x0A, dx="line"), {"byte": ("line+1", 3), "byte ": ("line+2", ord("a"))}),
               ("", {"byte": ("line+4", ord("c"))})],
        typed=[(b"A", b"abc\r")], end_by=None, code=0, screen=b"Aabc\r\n"),
    "the key that 0Bh saw starts the line that 3Fh reads": Scenario(
        steps=[mark("A"), (POLL_0BH, {}),
               (dos(0x3F, bx=0, cx=16, dx="buf"), {"ax": 4, "byte": ("buf", ord("q"))})],
        typed=[(b"A", b"qr\r")], end_by=None, code=0, screen=b"Aqr\r\n"),
    "normal end in key mode, after a key read": Scenario(
        steps=[mark("A"), (bios(0x16, 0x0000), {"ax": 0x256B})], typed=[(b"A", b"k")], end_by=None,
        code=0, screen=b"A"),
    "INT 23h of DOS's own at 01h: dosrun ends by SIGINT": Scenario(
        steps=[mark("A"), (dos(0x01), {})], typed=[(b"A", CTRL_C)], end_by=None,
        code=-signal.SIGINT, screen=b"A"),
    "a fault after a key read": Scenario(
        steps=[mark("A"), (dos(0x07), {"al": ord("k")}), ("\n  ud2", {})], typed=[(b"A", b"k")],
        end_by=None, code=125, screen=b"A"),
    "SIGTERM at a key read": Scenario(steps=[mark("A"), (dos(0x07), {})], typed=[(b"A", None)],
                                      end_by=signal.SIGTERM, code=-signal.SIGTERM, screen=b"A"),
    "SIGHUP at a line read": Scenario(steps=[mark("A"), (dos(0x0A, dx="line"), {})],
                                      typed=[(b"A", None)], end_by=signal.SIGHUP,
                                      code=-signal.SIGHUP, screen=b"A"),
}


@pytest.mark.parametrize("name", SCENARIOS)
def test_terminal_scenario(consoles, tmp_path, name):
    case = SCENARIOS[name]
    c = on_terminal(consoles, tmp_path, program(case.steps, data=LINE), case.typed, case.end_by,
                    case.read_only)
    assert c.code == case.code, c.proc.stderr.read()
    assert c.screen.startswith(case.screen), c.screen
    if case.end_by != HANG_UP:  # else there is no terminal any more
        as_it_was(c)


# ------------------------------------------------ handles that cannot be read
def reads_of_handle_0(code_3fh):
    """Every read of handle 0, each checked to answer as the end of input.
    code_3fh: the error of 3Fh and 44h/06h, or None: they read nothing."""
    refused = {"cf": 1, "ax": code_3fh} if code_3fh else None
    return [
        (dos(0x01), {"al": 0x1A}),
        (dos(0x07), {"al": 0x1A}),
        (dos(0x08), {"al": 0x1A}),
        (dos(0x0A, dx="line"), {"byte": ("line+1", 0)}),
        (dos(0x0B), {"al": 0}),
        (dos(0x0C, al=0x01), {"al": 0x1A}),
        (dos(0x06, dx=0xFF), {"zf": 1, "al": 0}),
        (bios(0x16, 0x0100), {"zf": 1}),
        (bios(0x16, 0x1100), {"zf": 1}),
        (bios(0x16, 0x0000), {"ax": 0x2C1A}),
        (dos(0x3F, bx=0, cx=4, dx="buf"), refused or {"cf": 0, "ax": 0}),
        (dos(0x44, al=0x06, bx=0), refused or {"cf": 0, "al": 0}),
    ]


ACCESS_DENIED, INVALID_HANDLE = 5, 6
COPY_OF_1 = [(dos(0x46, bx=1, cx=0), {"cf": 0})]


def copy_of(name, access):
    """Handle 0 a copy of `name` opened with `access`."""
    return [(dos(0x3D, al=access, dx=name), {"cf": 0}),
            ("\n  mov %ax, %bx; xor %cx, %cx; mov $0x4600, %ax; int $0x21", {"cf": 0})]


class Unreadable(NamedTuple):
    """A handle 0 that cannot be read: the steps that make it, what
    standard input and standard output are, and the error of 3Fh and
    44h/06h (None: they read nothing)."""

    setup: list
    stdin: str
    stdout: str
    code_3fh: int | None


UNREADABLE = {
    "a copy of standard output, a pipe": Unreadable(setup=COPY_OF_1, stdin="pipe", stdout="pipe",
                                                    code_3fh=ACCESS_DENIED),
    "a copy of standard output, a file": Unreadable(setup=COPY_OF_1, stdin="pipe", stdout="file",
                                                    code_3fh=ACCESS_DENIED),
    "standard input the writing end of a pipe": Unreadable(setup=[], stdin="writing end",
                                                           stdout="pipe", code_3fh=ACCESS_DENIED),
    "CON opened for writing": Unreadable(setup=copy_of("con", 1), stdin="typed ahead",
                                         stdout="pipe", code_3fh=ACCESS_DENIED),
    "a file of the drive opened for writing": Unreadable(setup=copy_of("a.txt", 1), stdin="pipe",
                                                         stdout="pipe", code_3fh=ACCESS_DENIED),
    "closed": Unreadable(setup=[(dos(0x3E, bx=0), {"cf": 0})], stdin="pipe", stdout="pipe",
                         code_3fh=INVALID_HANDLE),
    "NUL": Unreadable(setup=copy_of("nul", 0), stdin="pipe", stdout="pipe", code_3fh=None),
    "AUX": Unreadable(setup=[(dos(0x46, bx=3, cx=0), {"cf": 0})], stdin="pipe", stdout="pipe",
                      code_3fh=None),
    "standard input at its end": Unreadable(setup=[], stdin="at its end", stdout="pipe",
                                            code_3fh=None),
}


DATA = r"""
con: .asciz "CON"
nul: .asciz "NUL"
a.txt: .asciz "A.TXT"
line: .byte 20, 0x55
  .fill 21
buf: .fill 16
"""


def run_with(tmp_path, image, stdin="pipe", stdout="pipe"):
    """Runs `image` beside A.TXT ("in the file"); standard input a pipe that
    stays open and empty (or holds keys typed ahead, or is at its end, or is
    its writing end), so that a read that waits on it keeps waiting and the
    test times out; standard output a pipe or a file. Checks the exit code
    and that A.TXT is as it was."""
    (tmp_path / "PROG.COM").write_bytes(image)
    (tmp_path / "A.TXT").write_bytes(b"in the file")
    read_end, write_end = os.pipe()
    if stdin == "typed ahead":
        os.write(write_end, b"abc\r")
    elif stdin == "at its end":
        os.close(write_end)
        write_end = None
    given = write_end if stdin == "writing end" else read_end
    out = open(tmp_path / "OUT", "wb") if stdout == "file" else subprocess.PIPE
    try:
        done = subprocess.run([str(DOSRUN), "PROG.COM"], cwd=tmp_path, stdin=given, stdout=out,
                              stderr=subprocess.PIPE, timeout=20)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
        if stdout == "file":
            out.close()
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    assert (tmp_path / "A.TXT").read_bytes() == b"in the file"


@pytest.mark.parametrize("name", UNREADABLE)
def test_a_read_of_handle_0_that_cannot_be_read_answers_at_once(tmp_path, name):
    case = UNREADABLE[name]
    run_with(tmp_path, program(case.setup + reads_of_handle_0(case.code_3fh), data=DATA),
             case.stdin, case.stdout)


def test_direct_console_input_takes_a_key_that_waits_and_never_waits(tmp_path):
    """06h with DL = FFh: the bytes of a pipe, not echoed (FFh is a byte too),
    then at its end no key; 01h's echo of FFh is the byte FFh."""
    image = program([
        (dos(0x06, dx=0xFF), {"zf": 0, "al": ord("a")}),
        (dos(0x06, dx=0xFF), {"zf": 0, "al": 0xFF}),
        (dos(0x01), {"al": 0xFF}),
        (dos(0x06, dx=0xFF), {"zf": 1, "al": 0}),
    ])
    prog = tmp_path / "PROG.COM"
    prog.write_bytes(image)
    # The pipe holds its bytes before the program starts: a reader thread
    # could still be writing them when the first 06h looks.
    read_end, write_end = os.pipe()
    os.write(write_end, b"a\xff\xff")
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stdin:
        done = subprocess.run([str(DOSRUN), prog], cwd=tmp_path, stdin=stdin,
                              capture_output=True, timeout=20)
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    assert done.stdout == b"\xff"


def test_handle_0_a_file_of_the_drive_waits_as_its_reads_find(tmp_path):
    """0Bh and a polling INT 16h say that a byte waits where 01h, 07h and
    08h read one: up to the file's end."""
    run_with(tmp_path, program(copy_of("a.txt", 0) + [
        (dos(0x0B), {"al": 0xFF}),
        (bios(0x16, 0x0100), {"zf": 0, "ax": 0x1769}),  # 'i' waits, left there
        (dos(0x07), {"al": ord("i")}),
        (dos(0x0B), {"al": 0xFF}),
        (dos(0x42, al=2, bx=0, cx=0xFFFF, dx=0xFFFF), {"cf": 0}),  # the last byte
        (dos(0x08), {"al": ord("e")}),
        (dos(0x0B), {"al": 0}),
        (bios(0x16, 0x0100), {"zf": 1}),
        (dos(0x01), {"al": 0x1A}),
    ], data=DATA))
