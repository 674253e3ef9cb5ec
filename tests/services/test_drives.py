"""Drives beside C: (--drive L:PATH): a host directory or a FAT image as
D:, with C: the current directory or --disk's image, in one run: names with
a letter, each drive's current directory, 0Eh and 19h, the letters of no
drive, write protection and confinement on D:, the files read back from the
host and by mtools, fsck.fat clean."""

import pytest

from dosasm import THROUGH
from .checked import dos, program
from .drive import Drive


def passed(done):
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    return done


# C: and D:, each a host directory or an image.
LAYOUTS = [("local", "fat"), ("fat", "fat"), ("fat", "local"), ("local", "local")]


@pytest.mark.parametrize("c_kind, d_kind", LAYOUTS,
                         ids=[f"C:{c}-D:{d}" for c, d in LAYOUTS])
@pytest.mark.parametrize("through", THROUGH)
def test_a_program_copies_a_file_from_d_to_c_and_writes_on_both(tmp_path, c_kind, d_kind,
                                                                 through):
    c = Drive(c_kind, tmp_path, "c", "c.img")
    d = Drive(d_kind, tmp_path, "d", "d.img")
    d.put("SRC.TXT", b"from D:")
    d.mkdir("SUB")
    d.put("SUB/DEEP.TXT", b"deep")
    c.put("SRC.TXT", b"from C:")
    image = program([
        # Two files open at once, one on each drive (on two images each
        # drive's first file): each handle reads and writes its own.
        (dos(0x3D, 0, dx="dsrc"), {"cf": 0}),
        ("  mov %ax, %si" + dos(0x3C, cx=0, dx="cdst"), {"cf": 0}),
        ("  mov %ax, %di; mov %si, %bx" + dos(0x3F, cx=64, dx="buf"), {"cf": 0, "ax": 7}),
        ("  mov %di, %bx" + dos(0x40, cx=7, dx="buf"), {"cf": 0, "ax": 7}),
        (dos(0x3E), {"cf": 0}),
        ("  mov %si, %bx" + dos(0x3E), {"cf": 0}),
        (dos(0x3C, cx=0, dx="dnew"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x40, cx=3, dx="new") + dos(0x3E), {"cf": 0}),
        # Each drive's current directory is its own.
        (dos(0x3B, dx="dsub"), {"cf": 0}),
        (dos(0x47, dx=4, si="cwd"), {"cf": 0, "byte": ("cwd", ord("S"))}),
        ("", {"byte": ("cwd+3", 0)}),
        (dos(0x47, dx=0, si="cwd"), {"cf": 0, "byte": ("cwd", 0)}),
        (dos(0x3D, 0, dx="ddeep") + "\n  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
        # 19h and 0Eh: D: current, then C: again.
        (dos(0x19), {"al": 2}),
        (dos(0x0E, dx=3), {"al": 5}),
        (dos(0x19), {"al": 3}),
        (dos(0x3D, 0, dx="deep") + "\n  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
        (dos(0x0E, dx=2), {"al": 5}),
        (dos(0x36, dx=4), {"cx": 512}),
        # F: is no drive.
        (dos(0x47, dx=6, si="cwd"), {"cf": 1, "ax": 0x0F}),
        (dos(0x36, dx=6), {"ax": 0xFFFF}),
        (dos(0x3C, cx=0, dx="fnew"), {"cf": 1, "ax": 3}),
    ], data=r"""
dsrc: .asciz "D:\\SRC.TXT"
cdst: .asciz "C:\\DST.TXT"
dnew: .asciz "d:NEW.TXT"
dsub: .asciz "D:SUB"
ddeep: .asciz "D:DEEP.TXT"
deep: .asciz "DEEP.TXT"
fnew: .asciz "F:\\NEW.TXT"
new: .ascii "new"
cwd: .fill 64
buf: .fill 64
""")
    passed(c.run(image, "--drive", f"D:{d.where}", through=through))
    assert c.read("DST.TXT") == b"from D:"
    assert d.read("NEW.TXT") == b"new"
    assert (c.read("SRC.TXT"), d.read("SRC.TXT")) == (b"from C:", b"from D:")
    assert not c.exists("NEW.TXT") and not d.exists("DST.TXT")
    c.clean()
    d.clean()


@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("kind", ["local", "fat"])
def test_a_write_protected_d_refuses_every_write_as_a_protected_disk(tmp_path, kind, through):
    # Critical error 00h (write-protected) on drive D: (AL = 3) for each
    # change; the program's INT 24h handler notes AL and DI and fails the
    # call (AX = 53h). Reads go on; C: takes writes.
    d = Drive(kind, tmp_path, "d", "d.img")
    d.put("A.TXT", b"a")
    c = Drive("local", tmp_path, "c")
    fail = {"cf": 1, "ax": 0x53, "byte": ("seen", 3), "byte ": ("code", 0)}
    steps = [(dos(0x25, 0x24, dx="h24"), {})]
    for call in (dos(0x3C, cx=0, dx="new"), dos(0x5B, cx=0, dx="new"), dos(0x41, dx="a"),
                 dos(0x43, 1, cx=0x21, dx="a"), "  push %ds; pop %es" + dos(0x56, dx="a", di="b"),
                 dos(0x39, dx="dir")):
        steps.append(("  movb $0xff, seen; movb $0xff, code\n" + call, fail))
    steps += [
        (dos(0x3D, 2, dx="a"), {"cf": 0}),
        ("  mov %ax, %bx; movb $0xff, seen" + dos(0x40, cx=1, dx="a"), fail),
        (dos(0x3F, cx=1, dx="buf"), {"cf": 0, "ax": 1, "byte": ("buf", ord("a"))}),
        (dos(0x3E), {"cf": 0}),
        (dos(0x3C, cx=0, dx="cnew") + "\n  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
    ]
    image = program(steps, data=r"""
h24: mov %al, %cs:seen; push %di; pop %ax; mov %al, %cs:code; mov $3, %al; iret
seen: .byte 0xff
code: .byte 0xff
new: .asciz "D:NEW.TXT"
a: .asciz "D:A.TXT"
b: .asciz "D:B.TXT"
dir: .asciz "D:\\DIR"
cnew: .asciz "C:NEW.TXT"
buf: .fill 4
""")
    before = d.state()
    passed(c.run(image, "--drive", f"D:{d.where}:ro", through=through))
    assert d.state() == before
    assert c.read("NEW.TXT") == b""
    d.clean()


def test_a_program_outside_every_drive_reads_itself_on_a_protected_drive_of_its_own(tmp_path):
    # PROG.COM lies in no drive's directory: D: is its own directory,
    # write-protected, where it reads the data appended to its file.
    image = program([
        (dos(0x3D, 0, dx="self"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x42, 2, cx=0xFFFF, dx=0xFFFC), {"cf": 0}),
        (dos(0x3F, cx=4, dx="buf"), {"cf": 0, "ax": 4, "byte": ("buf", ord("D"))}),
        ("", {"byte": ("buf+3", ord("A"))}),
        (dos(0x3E), {"cf": 0}),
        (dos(0x3C, cx=0, dx="new"), {"cf": 1, "ax": 0x53}),
        (dos(0x0E, dx=2), {"al": 5}),
    ], data=r"""
self: .asciz "D:\\PROG.COM"
new: .asciz "D:NEW.TXT"
buf: .fill 4
""") + b"DATA"
    c = Drive("local", tmp_path, "c")
    passed(c.run(image))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["PROG.COM", "c"]
