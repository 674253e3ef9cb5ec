"""The XMS driver as dosrun answers it: found by INT 2Fh 4300h/4310h and
called at its entry; extended memory blocks (allocate, move each way, lock,
resize, free, their errors), the HMA, A20 and XMS 3.0's functions, each
checked by a COM program (checked.py) on the memory --memory gives."""

import re
import subprocess

import pytest

from dosutils_testing import DOSRUN
from dpmi_programs import client
from .checked import bios, program, xms

# The driver's entry, kept at `entry`; it must start with a short jump and
# three NOPs, where another driver may hook it.
FIND = [
    (bios(0x2F, 0x4300), {"al": 0x80}),
    (bios(0x2F, 0x4310) + "\n  mov %bx, entry; mov %es, entry+2",
     {"byte0": ("%es:(%bx)", 0xEB), "byte1": ("%es:1(%bx)", 0x03),
      "byte2": ("%es:4(%bx)", 0x90)}),
]


def move(length, source, dest):
    """Function 0Bh of `length` bytes: each end ("h1", offset) for the block
    whose handle is at label h1, or ("real", "SEG", "label") for handle 0
    and the real-mode address SEG:label (SEG a segment register)."""
    code = [f"movl ${length:#x}, mv"]
    for at, end in ((4, source), (10, dest)):
        if end[0] == "real":
            code += [f"movw $0, mv+{at}", f"movw ${end[2]}, mv+{at + 2}",
                     f"mov %{end[1]}, %ax", f"mov %ax, mv+{at + 4}"]
        else:
            code += [f"mov {end[0]}, %ax", f"mov %ax, mv+{at}", f"movl ${end[1]:#x}, mv+{at + 2}"]
    return "\n  " + "; ".join(code) + xms(0x0B, si="mv")


def same(a, b, n):
    """Code that leaves ZF set when the n bytes at labels a and b agree."""
    return f"\n  push %ds; pop %es; mov ${a}, %si; mov ${b}, %di; mov ${n}, %cx; cld; repe cmpsb"


def handle(label):
    """DX = the handle kept at label."""
    return f"\n  mov {label}, %dx"


DATA = """
entry: .long 0
h1: .word 0
h2: .word 0
h3: .word 0
mv: .fill 16, 1, 0
pattern: .ascii "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$"
  .ascii "the second half of the 128 bytes, moved there and back again....."
buf: .fill 128, 1, 0
buf2: .fill 128, 1, 0
word: .word 0
"""

# 16 MiB: 15,296 KiB above the HMA (110000h to 1000000h).
BLOCKS = program(FIND + [
    (xms(0x00), {"ax": 0x0300, "dx": 1}),
    (xms(0x08, bx=0x1200), {"ax": 15296, "dx": 15296, "bx": 0x1200}),
    (xms(0x09, dx=64) + "\n  mov %dx, h1", {"ax": 1}),
    (xms(0x09, dx=4) + "\n  mov %dx, h2", {"ax": 1}),
    (xms(0x08), {"ax": 15296 - 68, "dx": 15296 - 68, "bl": 0}),
    # Conventional to a block, block to block, block to conventional.
    (move(128, ("real", "ds", "pattern"), ("h1", 0x100)), {"ax": 1}),
    (move(128, ("h1", 0x100), ("h2", 0)), {"ax": 1}),
    (move(128, ("h2", 0), ("real", "ds", "buf")), {"ax": 1}),
    (same("pattern", "buf", 128), {"zf": 1}),
    # Locked: the block's linear address, the first page past the HMA, and
    # its bytes there read through a 32-bit offset from FS = 0 (the engine
    # does not hold real mode to 64 KiB).
    (handle("h1") + xms(0x0C), {"ax": 1, "dx": 0x0011, "bx": 0x0000}),
    ("\n  xor %ax, %ax; mov %ax, %fs; movzwl %dx, %esi; shl $16, %esi; mov %bx, %si"
     "\n  addr32 mov %fs:0x100(%esi), %eax", {"eax": 0x33323130}),
    (handle("h2") + xms(0x0C), {"ax": 1, "dx": 0x0012, "bx": 0x0000}),
    (handle("h1") + xms(0x0E), {"ax": 1, "bh": 1, "bl": 126, "dx": 64}),
    (handle("h1") + xms(0x0A), {"ax": 0, "bl": 0xAB}),  # locked
    (handle("h1") + xms(0x0F, bx=128), {"ax": 0, "bl": 0xAB}),
    (handle("h1") + xms(0x0D), {"ax": 1}),
    (handle("h1") + xms(0x0D), {"ax": 0, "bl": 0xAA}),  # not locked
    # Grown past h2: moved after it, its bytes with it.
    (handle("h1") + xms(0x0F, bx=128), {"ax": 1}),
    (handle("h1") + xms(0x0C), {"ax": 1, "dx": 0x0012, "bx": 0x1000}),
    (handle("h1") + xms(0x0D), {"ax": 1}),
    (move(128, ("h1", 0x100), ("real", "ds", "buf2")), {"ax": 1}),
    (same("pattern", "buf2", 128), {"zf": 1}),
    (handle("h1") + xms(0x0E), {"ax": 1, "bh": 0, "dx": 128}),
    (handle("h1") + xms(0x0A), {"ax": 1}),
    (handle("h1") + xms(0x0A), {"ax": 0, "bl": 0xA2}),  # freed: no handle
    (xms(0x0C, dx=0x55), {"ax": 0, "bl": 0xA2}),
    # The move's errors: odd length, bad handles, offsets and lengths
    # outside the block (h2 has 4 KiB), a freed handle.
    (move(127, ("real", "ds", "pattern"), ("h2", 0)), {"ax": 0, "bl": 0xA7}),
    (move(2, ("h1", 0), ("h2", 0)), {"ax": 0, "bl": 0xA3}),
    (move(2, ("h2", 0), ("h1", 0)), {"ax": 0, "bl": 0xA5}),
    (move(2, ("h2", 0x2000), ("real", "ds", "buf")), {"ax": 0, "bl": 0xA4}),
    (move(2, ("real", "ds", "buf"), ("h2", 0x2000)), {"ax": 0, "bl": 0xA6}),
    (move(0x200, ("real", "ds", "buf"), ("h2", 0xF00)), {"ax": 0, "bl": 0xA7}),
    (move(0x1000, ("real", "ds", "buf"), ("h2", 0)), {"ax": 1}),  # all of it
    # Out of memory, for 09h and 0Fh.
    (xms(0x09, dx=15296), {"ax": 0, "bl": 0xA0}),
    (handle("h2") + xms(0x0D), {"ax": 1}),
    (handle("h2") + xms(0x0F, bx=15297), {"ax": 0, "bl": 0xA0}),
    # XMS 3.0: 88h, 89h, 8Eh, 8Fh with 32-bit sizes; ECX the last byte.
    (xms(0x88), {"eax": 15296 - 4 - 64, "edx": 15296 - 4, "ecx": 0xFFFFFF, "bl": 0}),
    ("\n  mov $1024, %edx" + xms(0x89) + "\n  mov %dx, h3", {"ax": 1}),
    (handle("h3") + xms(0x8E), {"ax": 1, "bh": 0, "cx": 126, "edx": 1024}),
    ("\n  mov $2048, %ebx" + handle("h3") + xms(0x8F), {"ax": 1}),
    (handle("h3") + xms(0x8E), {"ax": 1, "edx": 2048}),
    # Handle 0 reaches the HMA: a word written at FFFF:0010 read by a move.
    ("\n  mov $0xffff, %ax; mov %ax, %es; movw $0x4d4d, %es:0x10", {}),
    (move(2, ("real", "es", "0x10"), ("real", "ds", "word")), {"ax": 1}),
    ("\n  mov word, %ax", {"ax": 0x4D4D}),
], data=DATA)

# The HMA and A20; the upper memory functions are not provided (80h).
HMA_A20 = program(FIND + [
    (xms(0x01, dx=0xFFFF), {"ax": 1}),
    (xms(0x01, dx=0xFFFF), {"ax": 0, "bl": 0x91}),
    (xms(0x02), {"ax": 1}),
    (xms(0x02), {"ax": 0, "bl": 0x93}),
    (xms(0x03), {"ax": 1}),
    (xms(0x05), {"ax": 1}),
    (xms(0x07), {"ax": 1, "bl": 0}),
    (xms(0x06), {"ax": 0, "bl": 0x94}),  # A20 still on
    (xms(0x04), {"ax": 0, "bl": 0x94}),
    (xms(0x07), {"ax": 1}),
    (xms(0x10, dx=0xFFFF), {"ax": 0, "bl": 0x80}),
    (xms(0x10, dx=0xFFFF), {"ax": 0, "bl": 0x80}),
    (xms(0x12), {"ax": 0, "bl": 0x80}),
], data=DATA)

# Without extended memory: no HMA, nothing free, but 128 handles of empty
# blocks, and no 129th.
NO_MEMORY = program(FIND + [
    (xms(0x00), {"ax": 0x0300, "dx": 0}),
    (xms(0x08), {"ax": 0, "dx": 0, "bl": 0xA0}),
    (xms(0x09, dx=1), {"ax": 0, "bl": 0xA0}),
    (xms(0x01, dx=0xFFFF), {"ax": 0, "bl": 0x90}),
    ("\n  mov $128, %cx\n1: push %cx" + xms(0x09, dx=0) + "\n  pop %cx; cmp $1, %ax; jne 2f"
     "\n  loop 1b\n2:", {"cx": 0}),
    (xms(0x09, dx=0), {"ax": 0, "bl": 0xA1}),
], data=DATA)

# 128 MiB: 08h's 16-bit sizes stop at FFFFh, 88h's do not.
WIDE = program(FIND + [
    (xms(0x08), {"ax": 0xFFFF, "dx": 0xFFFF}),
    (xms(0x88), {"eax": 128 * 1024 - 1088, "edx": 128 * 1024 - 1088, "ecx": 0x7FFFFFF}),
], data=DATA)

# XMS and DPMI share the memory: the parent's locked XMS block is at
# 110000h (64 KiB); its child, a DPMI client, gets a 0501h block past it
# and ends with 42; back in the parent, XMS's free memory is as before the
# child (the host freed the client's block).
SHARED = program([
    ("\n  mov $0x4a00, %ax; mov $0x1000, %bx; int $0x21", {"cf": 0}),
] + FIND + [
    (xms(0x09, dx=64) + "\n  mov %dx, h1", {"ax": 1}),
    (handle("h1") + xms(0x0C), {"ax": 1, "dx": 0x0011, "bx": 0}),
    ("\n  push %cs; pop %es; mov %cs, %ax; mov %ax, block+4; mov %ax, block+8; mov %ax, block+12"
     "\n  mov $0x4b00, %ax; mov $name, %dx; mov $block, %bx; int $0x21"
     "\n  push %cs; pop %ds; push %cs; pop %es", {"cf": 0}),
    ("\n  mov $0x4d00, %ax; int $0x21", {"ax": 42}),
    (xms(0x08), {"ax": 15296 - 64, "dx": 15296 - 64}),
], data=DATA + """
block: .word 0, tail, 0, fcb, 0, fcb, 0
tail: .byte 0, 13
fcb: .byte 0
  .ascii "           "
  .fill 32, 1, 0
name: .asciz "CHILD.COM"
""")
CHILD = r"""
  mov $0x0501, %eax; mov $1, %ebx; xor %ecx, %ecx; int $0x31; jc fail32
  shl $16, %ebx; mov %cx, %bx
  cmp $0x120000, %ebx; jb fail32
  mov $0x4c2a, %eax; int $0x21
fail32: mov $0x4c02, %eax; int $0x21
"""

CASES = {
    "blocks: allocate, move, lock, resize, free and their errors": (BLOCKS, []),
    "the HMA, A20, and upper memory not provided": (HMA_A20, []),
    "--memory 1: no extended memory, 128 handles": (NO_MEMORY, ["--memory", "1"]),
    "--memory 128: 16-bit and 32-bit sizes": (WIDE, ["--memory", "128"]),
    "a locked XMS block and a DPMI client's 0501h block apart": (SHARED, []),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_xms(tmp_path, case):
    image, options = CASES[case]
    prog = tmp_path / "XMS.COM"
    prog.write_bytes(image)
    (tmp_path / "CHILD.COM").write_bytes(client(CHILD, bits=32))
    done = subprocess.run([str(DOSRUN), *options, str(prog)], cwd=tmp_path, capture_output=True,
                          timeout=30)
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    told = "" if image is not HMA_A20 else (
        "dosrun: XMS.COM: XMS function 10h is not provided\n"
        "dosrun: XMS.COM: XMS function 12h is not provided\n")
    assert done.stderr.decode().replace(str(prog), "XMS.COM") == told


def test_each_xms_call_is_traced(tmp_path):
    """--trace gives each far call of the driver a line, as it does a DOS
    call: the function, the caller's return address, the registers in and
    out (here 00h's version and 09h's error of no memory, with --memory 1)."""
    prog = tmp_path / "XMS.COM"
    prog.write_bytes(program(FIND + [
        (xms(0x00), {"ax": 0x0300}),
        (xms(0x09, dx=1), {"ax": 0, "bl": 0xA0}),
    ], data=DATA))
    done = subprocess.run([str(DOSRUN), "--trace", "--memory", "1", str(prog)], cwd=tmp_path,
                          capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    lines = [l for l in done.stderr.decode().splitlines() if l.startswith("dosrun: XMS/")]
    regs = r"AX=(\w{4}) BX=(\w{4}) CX=\w{4} DX=(\w{4}) SI=\w{4} DI=\w{4} BP=\w{4} DS=\w{4} ES=\w{4}"
    pattern = re.compile(r"^dosrun: XMS/(\w\w)h far [0-9A-F]{4}:[0-9A-F]{4} %s -> %s$"
                         % (regs, regs))
    seen = [pattern.match(l) for l in lines]
    assert all(seen) and len(seen) == 2, lines
    # (function, AX in, DX in, AX out, BX out, DX out)
    got = [m.groups() for m in seen]
    assert [(g[0], g[1], g[4]) for g in got] == [("00", "0000", "0300"), ("09", "0900", "0000")]
    assert got[0][6] == "0000" and got[1][3] == "0001" and got[1][5][2:] == "A0", lines
