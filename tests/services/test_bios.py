"""The BIOS of a headless PC as dosrun answers it (INT 10h, 11h, 12h, 15h,
16h, 1Ah, 2Fh, 33h, 67h), each checked by a COM program of its own; what
is not provided is told once and the run goes on; --trace shows each call."""

import re
import subprocess
import time

import pytest

from dosutils_testing import DOSRUN
from .checked import bios, program


def run(tmp_path, image, *options, stdin=b""):
    prog = tmp_path / "BIOS.COM"
    prog.write_bytes(image)
    done = subprocess.run([str(DOSRUN), *options, str(prog)], cwd=tmp_path, input=stdin,
                          capture_output=True, timeout=30)
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    return done


BIOS_CHECKS = program([
    (bios(0x10, 0x0E41), {}),
    (bios(0x10, 0x1301, bp="text", cx=3), {}),
    (bios(0x10, 0x1302, bp="pairs", cx=2), {}),
    (bios(0x10, 0x0F00), {"al": 3, "ah": 80, "bh": 0}),
    (bios(0x10, 0x0300, bx=0), {"dx": 0}),
    (bios(0x11, 0), {"ax": 0x0021}),
    (bios(0x12, 0), {"ax": 640}),
    (bios(0x15, 0x8800), {"cf": 0, "ax": 0}),
    (bios(0x15, 0xC000), {"cf": 1, "ah": 0x86}),
    (bios(0x15, 0x8700), {"cf": 1, "ah": 0x86}),
    (bios(0x16, 0x0000), {"ax": 0x1579}),           # 'y', waited for
    (bios(0x16, 0x0100), {"zf": 0, "ax": 0x2D78}),  # 'x' waits, left there
    (bios(0x16, 0x0000), {"ax": 0x2D78}),
    (bios(0x16, 0x1000), {"ax": 0x1C0D}),           # Enter
    (bios(0x16, 0x0200), {"al": 0}),
    (bios(0x16, 0x1100), {"zf": 1}),                # nothing more
    (bios(0x16, 0x0000), {"ax": 0x2C1A}),           # the end of input: Ctrl-Z
    (bios(0x1A, 0x0000) + "\n  mov %cx, ticks+2; mov %dx, ticks", {"al": 0}),
    (bios(0x1A, 0x0200) + "\n  mov %cx, rtc; mov %dx, rtc+2", {"cf": 0}),
    (bios(0x1A, 0x0400) + "\n  mov %cx, rtc+4; mov %dx, rtc+6", {"cf": 0}),
    (bios(0x21, 0x4000, bx=1, cx=12, dx="ticks"), {}),
    (bios(0x2F, 0x1600), {"al": 0}),
    (bios(0x2F, 0x4300), {"al": 0x80}),  # the XMS driver (test_xms.py)
    (bios(0x2F, 0xB800), {"al": 0}),
    (bios(0x2F, 0x4A00), {"al": 0}),
    (bios(0x2F, 0x4A01, bx=0x1234), {"ax": 0x4A01, "bx": 0x1234}),
    (bios(0x33, 0x0000), {"ax": 0}),
    (bios(0x10, 0x0900, cx=5), {"ax": 0x0900}),
    (bios(0x10, 0x0900, cx=5), {}),
    (bios(0x67, 0x4000), {"ax": 0x4000}),
    # No EMS: vector 67h's segment holds no driver name at offset 0Ah.
    ("  xor %ax, %ax; mov %ax, %es; mov %es:0x19e, %es; cmpl $0x584d4d45, %es:0x0a; je 9f", {}),
    ("  jmp 8f\n9: mov $0x4c63, %ax; int $0x21\n8:", {}),
], data="""
text: .ascii "BC\\n"
pairs: .byte 'D', 7, 'E', 7
ticks: .fill 4
rtc: .fill 8
""")


def bcd(b):
    return (b >> 4) * 10 + (b & 15)


def test_the_bios_answers_as_a_headless_pc(tmp_path):
    before = time.localtime()
    done = run(tmp_path, BIOS_CHECKS, stdin=b"yx\r")
    after = time.localtime()
    out = done.stdout
    assert out[:6] == b"ABC\nDE"
    ticks = int.from_bytes(out[6:10], "little")
    rtc = out[10:18]
    hour, minute, second = bcd(rtc[1]), bcd(rtc[0]), bcd(rtc[3])
    year, month, day = bcd(rtc[5]) * 100 + bcd(rtc[4]), bcd(rtc[7]), bcd(rtc[6])
    assert (year, month, day) in {(t.tm_year, t.tm_mon, t.tm_mday) for t in (before, after)}
    assert (hour, minute) in {(t.tm_hour, t.tm_min) for t in (before, after)}
    # 18.2065 ticks a second since midnight, as the clock read after it says.
    assert abs(ticks / 18.2065 - (hour * 3600 + minute * 60 + second)) < 2.5
    # Each function not provided, once; the run went on to its end.
    notes = re.findall(r"INT (\w+) function (\w+) is not provided", done.stderr.decode())
    assert sorted(notes) == [("10h", "09h"), ("15h", "87h"), ("2Fh", "4A01h"), ("67h", "40h")]


# INT 15h E801h for --memory MB (None: the default): AX and CX the KiB
# from 1 MiB to 16 MiB, BX and DX the 64 KiB blocks above; 88h is 0 in
# every case.
E801 = {
    "1 MiB, no extended memory": ("1", 0, 0),
    "2 MiB": ("2", 0x400, 0),
    "the default, 16 MiB": (None, 0x3C00, 0),
    "17 MiB": ("17", 0x3C00, 0x10),
    "64 MiB": ("64", 0x3C00, 0x300),
    "3072 MiB, the most": ("3072", 0x3C00, 0xBF00),
}


@pytest.mark.parametrize("case", E801, ids=list(E801))
def test_int_15h_tells_the_extended_memory(tmp_path, case):
    memory, below, above = E801[case]
    image = program([
        (bios(0x15, 0xE801, bx=0x1111, cx=0x2222, dx=0x3333), {"cf": 0, "ax": below, "cx": below,
                                                              "bx": above, "dx": above}),
        (bios(0x15, 0x8800), {"cf": 0, "ax": 0}),
    ])
    done = run(tmp_path, image, *(["--memory", memory] if memory else []))
    assert done.stderr == b""


def test_trace_shows_bios_and_multiplex_calls(tmp_path):
    image = program([(bios(0x12, 0), {}), (bios(0x2F, 0x1600), {}),
                     (bios(0x10, 0x0E21), {})])
    done = run(tmp_path, image, "--trace")
    lines = done.stderr.decode().splitlines()
    assert re.match(r"dosrun: 12h/00h int 00B0:\w{4} AX=0000 .* -> AX=0280 .* CF=0 ZF=\d$",
                    lines[0]), lines
    assert lines[1].startswith("dosrun: 2Fh/1600h int ")
    assert lines[2].startswith("dosrun: 10h/0Eh int ")
    assert lines[3].startswith("dosrun: 21h/4Ch int ")
    assert done.stdout == b"!"


def test_a_key_typed_on_a_terminal_waits_before_any_return(tmp_path):
    from dosutils_testing import Console
    image = program([
        (bios(0x10, 0x0E3F), {}),
        ("\n1: mov $0x0100, %ax; int $0x16; jz 1b", {"al": ord("k")}),
        (bios(0x16, 0x0000), {"ax": 0x256B}),
    ])
    prog = tmp_path / "KEY.COM"
    prog.write_bytes(image)
    console = Console([DOSRUN, prog], tmp_path)
    try:
        console.read_until(b"?")
        time.sleep(0.1)  # typed between two looks, or during one: either way it waits
        console.type(b"k")
        assert console.wait() == 0, console.proc.stderr.read()
        assert console.read_for(0.2) == b"?"  # the BIOS echoes no key
    finally:
        console.close()
