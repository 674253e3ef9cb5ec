"""dosrun: programs that start programs (EXEC, 4Bh): the child's PSP, its
environment and inherited handles, each of its ends and what its parent
finds after it (memory, handles, vectors, stack, 4Dh), nesting, overlays.

Run: DOSUTILS_BUILD=build python3 -m pytest tests/dosrun/test_exec.py
"""
import os
import re
import subprocess

import dosasm
import dosutils_testing as support
import pytest
from diskimage import Image

DOSRUN = str(support.DOSRUN)

# The parameter block of 4Bh 00h at `block` (an empty tail, two blank
# FCBs), its segments set to CS at run time, and the call of 4Bh 00h of
# the program named at `name`: carry and AX as 4Bh left them, DS = ES = CS
# again after it (DOS keeps only CS:IP).
EXEC = """
  mov %%cs, %%ax; mov %%ax, block+4; mov %%ax, block+8; mov %%ax, block+12
  mov $0x4b00, %%ax; mov $name, %%dx; mov $block, %%bx; int $0x21
  push %%cs; pop %%ds; push %%cs; pop %%es
"""
EXEC_DATA = """
block: .word 0, tail, 0, fcb, 0, fcb, 0  # and 01h's SS:SP and CS:IP after it
tail: .byte %(tail_len)d
  .ascii "%(tail)s"
  .byte 13
fcb: .byte 0
  .ascii "           "
  .fill 24, 1, 0
  .fill 8, 1, 0
name: .asciz "%(name)s"
"""
# Shrinks the COM program's block to 64 KiB, as a parent must before 4Bh.
SHRINK = "mov $0x4a00, %ax; mov $0x1000, %bx; int $0x21\n"


def exits(label, first, last):
    """Labels label+N, each ending the program with exit code N."""
    return "".join("%s%d: mov $0x4c%02x, %%ax; int $0x21\n" % (label, n, n)
                   for n in range(first, last + 1))


def parent(body, name="C:\\\\CHILD.COM", tail=""):
    """A COM parent: `body` may use %(exec)s for the call of 4Bh."""
    data = EXEC_DATA % {"tail_len": len(tail), "tail": tail, "name": name}
    return dosasm.com(body.replace("EXEC_CALL", EXEC % {}) + data)


# The parent: a file open twice (handle 5, then 6 with the no-inherit
# bit), its own INT 23h handler, INT 24h, the largest free block and a
# marker noted, then the child; after it each thing checked (exit 10-19), then
# PARENT written after what the child wrote through its copy of handle 5.
PARENT = SHRINK + """
  mov $0x3d02, %ax; mov $fname, %dx; int $0x21; jc f10; mov %ax, fh
  mov $0x3d82, %ax; mov $fname, %dx; int $0x21; jc f10
  mov $0x2523, %ax; mov $own23, %dx; int $0x21
  mov $0x3524, %ax; int $0x21; mov %bx, int24; mov %es, int24+2; push %cs; pop %es
  mov $0x4800, %ax; mov $0xffff, %bx; int $0x21; mov %bx, largest
  movw $0x5aa5, marker
  mov %sp, savedsp
EXEC_CALL
  jc f11
  cmp savedsp, %sp; jne f12
  cmpw $0x5aa5, marker; jne f13
  mov $0x4d00, %ax; int $0x21; cmp $0x002a, %ax; jne child_failed
  mov $0x4d00, %ax; int $0x21; test %ax, %ax; jnz f14
  mov $0x3523, %ax; int $0x21; cmp $own23, %bx; jne f15
  mov %es, %ax; mov %cs, %bx; cmp %ax, %bx; jne f15
  mov $0x3524, %ax; int $0x21; cmp int24, %bx; jne f15
  mov %es, %ax; cmp int24+2, %ax; jne f15
  push %cs; pop %es
  mov $0x4800, %ax; mov $0xffff, %bx; int $0x21; cmp largest, %bx; jne f16
  mov $0x4000, %ax; mov fh, %bx; mov $6, %cx; mov $ptext, %dx; int $0x21; jc f17
  mov $0x3e00, %ax; mov fh, %bx; int $0x21; jc f18
  mov $0x4c00, %ax; int $0x21
child_failed: add $0x40, %al; mov $0x4c, %ah; int $0x21
""" + exits("f", 10, 18) + """own23: iret
fh: .word 0
int24: .word 0, 0
largest: .word 0
savedsp: .word 0
marker: .word 0
fname: .asciz "FILE.TXT"
ptext: .ascii "PARENT"
"""

# The child: its PSP names another as its parent, whose INT 22h is its
# terminate address; CHILD through the inherited handle 5, which it then
# closes; handle 6 (no-inherit) is no handle of its; INT 23h and 24h changed; its
# environment's program name to standard output; exit 2Ah (else 1-6).
CHILD = """
  mov 0x16, %ax; mov %cs, %bx; cmp %ax, %bx; je b1
  mov 0x0a, %ax; xor %bx, %bx; mov %bx, %es; cmp %es:0x88, %ax; jne b1
  push %cs; pop %es
  mov $0x4000, %ax; mov $5, %bx; mov $5, %cx; mov $ctext, %dx; int $0x21; jc b2
  cmp $5, %ax; jne b2
  mov $0x4000, %ax; mov $6, %bx; mov $1, %cx; mov $ctext, %dx; int $0x21; jnc b3
  cmp $6, %ax; jne b3
  mov $0x3e00, %ax; mov $5, %bx; int $0x21; jc b4
  mov $0x2523, %ax; mov $0x1234, %dx; int $0x21
  mov $0x2524, %ax; mov $0x5678, %dx; int $0x21
  mov 0x2c, %ax; mov %ax, %es; xor %di, %di
1: cmpw $0, %es:(%di); je 2f; inc %di; cmp $0x8000, %di; jae b5; jmp 1b
2: add $4, %di; mov %di, %si
3: cmpb $0, %es:(%si); je 4f; inc %si; jmp 3b
4: mov %si, %cx; sub %di, %cx; mov %di, %dx
  push %es; pop %ds; mov $0x4000, %ax; mov $1, %bx; int $0x21; jc b6
  mov $0x4c2a, %ax; int $0x21
""" + exits("b", 1, 6) + """ctext: .ascii "CHILD"
"""

# A parent that runs its child `times` times, each a file handle of the
# child's own left open at its end (on DOS's 20 open files): exit 0 when
# 4Dh said AH = `how` each time, 20 + the round's AH otherwise, 30 when
# 4Bh failed (AL: 31 + its error).
LOOP = """
  mov $%(times)d, %%cx
again: push %%cx
EXEC_CALL
  pop %%cx
  jc failed
  mov $0x4d00, %%ax; int $0x21; cmp $%(how)d, %%ah; jne wrong
  loop again
  mov $0x4c00, %%ax; int $0x21
wrong: mov %%ah, %%al; add $20, %%al; mov $0x4c, %%ah; int $0x21
failed: add $31, %%al; mov $0x4c, %%ah; int $0x21
"""

# Each end of a child, its DATA.TXT opened first and left open: (the end's
# code, 4Dh's AH, dosrun's options, the children run: 25, more than DOS's
# 20 open files, where each can end so; --break-at comes once).
OPEN_DATA = "mov $0x3d00, %ax; mov $dname, %dx; int $0x21; jc 9f\n"
DATA_NAME = "\n9: mov $0x4c63, %ax; int $0x21\ndname: .asciz \"DATA.TXT\"\n"
ENDS = {
    "4Ch": (OPEN_DATA + "mov $0x4c07, %ax; int $0x21", 0, [], 25),
    "00h": (OPEN_DATA + "mov $0x0000, %ax; int $0x21", 0, [], 25),
    "INT 20h": (OPEN_DATA + "int $0x20", 0, [], 25),
    "RET to PSP:0000": (OPEN_DATA + "ret", 0, [], 25),
    "INT 23h, DOS's own": (OPEN_DATA + "int $0x23", 1, [], 25),
    "INT 23h's RETF with carry": (
        OPEN_DATA + "mov $0x2523, %ax; mov $h23, %dx; int $0x21\n"
        "  mov $0x0b00, %ax; int $0x21; mov $0x4c09, %ax; int $0x21\n"
        "h23: stc; lret $0", 1, ["--break-at", "0Bh"], 1),
    "critical error, abort": (
        OPEN_DATA + "mov $0x2524, %ax; mov $h24, %dx; int $0x21\n"
        "  mov $0x3c00, %ax; xor %cx, %cx; mov $dname, %dx; int $0x21\n"
        "  mov $0x4c09, %ax; int $0x21\n"
        "h24: mov $2, %al; iret", 2, ["--critical", "3Ch=02h"], 25),
}


class TestExec:
    @pytest.fixture(autouse=True)
    def scratch(self, tmp_path):
        self.dir = str(tmp_path)

    def files(self, files):
        for name, data in files.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)

    def image(self, files):
        """A FAT12 floppy image with the files (DOS names), by mtools."""
        img = Image.make(os.path.join(self.dir, "DISK.IMG"))
        for name, data in files.items():
            img.put(name, data)
        return img

    def run(self, options, program, args=()):
        return subprocess.run([DOSRUN, *options, program, *args], cwd=self.dir,
                              capture_output=True, timeout=30)

    @pytest.mark.parametrize("drive", ["host", "image"])
    def test_child_and_what_its_parent_finds_after_it(self, drive):
        """The child's PSP, handles and environment; after it the parent's
        stack, memory, vectors and handle as they were, 4Dh once; what both
        wrote through the one open file is there, in order."""
        programs = {"PARENT.COM": parent(PARENT), "CHILD.COM": dosasm.com(CHILD),
                    "FILE.TXT": b""}
        if drive == "host":
            self.files(programs)
            r = self.run([], "PARENT.COM")
            written = open(os.path.join(self.dir, "FILE.TXT"), "rb").read()
        else:
            image = self.image(programs)
            r = self.run(["--disk", str(image.path)], "C:\\PARENT.COM")
            written = image.type("FILE.TXT")
            assert image.fsck() == ""
        assert r.returncode == 0, r.stderr
        assert r.stdout == b"C:\\CHILD.COM"
        assert written == b"CHILDPARENT"

    @pytest.mark.parametrize("end", list(ENDS))
    @pytest.mark.parametrize("drive", ["host", "image"])
    def test_each_end_closes_the_childs_files(self, end, drive):
        """25 children, each ended one way with a file open: 4Dh tells the
        way each time, and no file stays open (DOS has 20)."""
        source, how, options, times = ENDS[end]
        programs = {"PARENT.COM": parent(SHRINK + LOOP % {"times": times, "how": how}),
                    "CHILD.COM": dosasm.com(source + DATA_NAME), "DATA.TXT": b"data"}
        if drive == "host":
            self.files(programs)
            r = self.run(options, "PARENT.COM")
        else:
            image = self.image(programs)
            r = self.run(["--disk", str(image.path), *options], "C:\\PARENT.COM")
            assert image.fsck() == ""
        assert r.returncode == 0, r.stderr

    def test_resident_keeps_its_memory_and_files(self):
        """31h: 4Dh AH = 3 and the code; the block kept (less memory after),
        its file still open at the run's end, closed then (fsck clean)."""
        child = dosasm.com("mov $0x3d02, %ax; mov $dname, %dx; int $0x21\n"
                           "  mov %ax, %bx; mov $0x4000, %ax; mov $4, %cx; mov $dname, %dx\n"
                           "  int $0x21\n"
                           "  mov $0x3105, %ax; mov $0x20, %dx; int $0x21\n"
                           "dname: .asciz \"DATA.TXT\"\n")
        body = SHRINK + """
  mov $0x4800, %ax; mov $0xffff, %bx; int $0x21; mov %bx, largest
EXEC_CALL
  jc 1f
  mov $0x4d00, %ax; int $0x21; cmp $0x0305, %ax; jne 2f
  mov $0x4800, %ax; mov $0xffff, %bx; int $0x21
  mov largest, %ax; sub %bx, %ax; cmp $0x22, %ax; jb 3f
  mov $0x4c00, %ax; int $0x21
1: mov $0x4c01, %ax; int $0x21
2: mov $0x4c02, %ax; int $0x21
3: mov $0x4c03, %ax; int $0x21
largest: .word 0
"""
        image = self.image({"PARENT.COM": parent(body), "CHILD.COM": child,
                            "DATA.TXT": b"0123456789"})
        r = self.run(["--disk", str(image.path)], "C:\\PARENT.COM")
        assert r.returncode == 0, r.stderr
        assert image.type("DATA.TXT") == b"DATA456789"
        assert image.fsck() == ""

    def test_nesting_three_deep(self):
        """A program that runs itself with a tail one longer, up to three:
        each adds one to its child's code."""
        body = SHRINK + """
  cmpb $3, 0x80; jae last
  mov 0x80, %cl; inc %cl; mov %cl, tail
  xor %ch, %ch; mov $tail+1, %di; mov $'x', %al; rep stosb; mov $13, %al; stosb
EXEC_CALL
  jc 1f
  mov $0x4d00, %ax; int $0x21; test %ah, %ah; jnz 1f
  inc %al; mov $0x4c, %ah; int $0x21
last: mov $0x4c40, %ax; int $0x21
1: mov $0x4c01, %ax; int $0x21
"""
        self.files({"NEST.COM": parent(body, name="C:\\\\NEST.COM", tail="   ")})
        r = self.run([], "NEST.COM")
        assert r.returncode == 0x43, r.stderr

    def test_nesting_to_the_limit(self):
        """A program that keeps 1 KiB (its stack moved into it) and runs
        itself until 4Bh refuses: 32 programs wait at once, the 33rd's 4Bh
        is 8, and each parent adds one to its child's code on the way back."""
        body = """
  mov $0x3fe, %sp
  mov $0x4a00, %ax; mov $0x40, %bx; int $0x21; jc 1f
EXEC_CALL
  jnc 2f
  cmp $8, %ax; jne 1f
  mov $0x4c40, %ax; int $0x21
2: mov $0x4d00, %ax; int $0x21; test %ah, %ah; jnz 1f
  inc %al; mov $0x4c, %ah; int $0x21
1: mov $0x4c01, %ax; int $0x21
"""
        self.files({"NEST.COM": parent(body, name="C:\\\\NEST.COM")})
        r = self.run([], "NEST.COM")
        assert r.returncode == 0x40 + 32, r.stderr

    @pytest.mark.parametrize("name, shrink, error", [
        ("C:\\\\CHILD.COM", False, 8),
        ("C:\\\\MISSING.COM", True, 2),
        ("C:\\\\SUB", True, 5),
        ("C:\\\\BAD.EXE", True, 0x0B),
        ("C:\\\\NOPE\\\\CHILD.COM", True, 3),
    ], ids=["no memory", "missing", "directory", "bad image", "no such directory"])
    def test_refusals(self, name, shrink, error):
        """DOS's answers to an EXEC it cannot do; the parent goes on."""
        body = (SHRINK if shrink else "") + """
EXEC_CALL
  jnc 1f
  mov $0x4c, %ah; int $0x21
1: mov $0x4c77, %ax; int $0x21
"""
        self.files({"PARENT.COM": parent(body, name=name), "CHILD.COM": dosasm.com(EXIT0),
                    "BAD.EXE": b"MZ" + bytes(30)})
        os.mkdir(os.path.join(self.dir, "SUB"))
        r = self.run([], "PARENT.COM")
        assert r.returncode == error, r.stderr

    def test_command_com_is_not_provided(self):
        """EXEC of C:\\COMMAND.COM that is not on the drive: 2, and one line
        naming COMMAND.COM /C, once for two calls."""
        body = SHRINK + """
EXEC_CALL
  jnc 1f
EXEC_CALL
  jnc 1f
  mov $0x4c, %ah; int $0x21
1: mov $0x4c77, %ax; int $0x21
"""
        self.files({"PARENT.COM": parent(body, name="C:\\\\COMMAND.COM")})
        r = self.run([], "PARENT.COM")
        assert r.returncode == 2, r.stderr
        lines = r.stderr.decode().splitlines()
        said = [l for l in lines if "COMMAND.COM /C" in l]
        assert len(said) == 1 and re.match(r"^dosrun: PARENT.COM: .*not provided$", said[0])

    def test_command_com_loaded_and_not_run_is_not_provided(self):
        """01h of C:\\COMMAND.COM /C CHILD: there is no COMMAND.COM to load
        and hand over, so 2 (file not found) each time, CHILD not run, and
        one line saying that loading COMMAND.COM (not its /C) is not
        provided, once for two calls."""
        body = SHRINK + """
  mov $2, %si
1: mov %cs, %ax; mov %ax, block+4; mov %ax, block+8; mov %ax, block+12
  mov $0x4b01, %ax; mov $name, %dx; mov $block, %bx; int $0x21
  push %cs; pop %ds; push %cs; pop %es
  jnc 2f
  cmp $2, %ax; jne 3f
  dec %si; jnz 1b
  mov $0x4c00, %ax; int $0x21
2: mov $0x4c77, %ax; int $0x21
3: mov $0x4c, %ah; int $0x21
"""
        self.files({"PARENT.COM": parent(body, name="C:\\\\COMMAND.COM", tail=" /C CHILD"),
                    "CHILD.COM": dosasm.com("mov $0x4c09, %ax; int $0x21")})
        r = self.run(["--trace"], "PARENT.COM")
        assert r.returncode == 0, r.stderr
        lines = r.stderr.decode().splitlines()
        assert not [l for l in lines if "child at" in l], lines
        said = [l for l in lines if "not provided" in l]
        assert said == ["dosrun: PARENT.COM: COMMAND.COM loaded and not run (EXEC 01h of "
                        "COMMAND.COM, as a debugger loads it) is not provided"], lines

    def test_mz_child(self):
        """An MZ child, relocated at its load segment: its code is 4Dh's;
        --trace tells where it starts and that its parent resumes after its
        4Bh."""
        child = dosasm.mz_asm("""
  .byte 0xB8
reloc_data: .word 2
  mov %cs, %bx; add $2, %bx; cmp %ax, %bx; jne 1f
  mov $0x4c11, %ax; int $0x21
1: mov $0x4c01, %ax; int $0x21
""", min_extra=0x10, max_extra=0x20)
        body = SHRINK + """
EXEC_CALL
  jc 1f
  mov $0x4d00, %ax; int $0x21; mov $0x4c, %ah; int $0x21
1: mov $0x4c77, %ax; int $0x21
"""
        self.files({"PARENT.COM": parent(body, name="C:\\\\CHILD.EXE"), "CHILD.EXE": child})
        r = self.run(["--trace"], "PARENT.COM")
        assert r.returncode == 0x11, r.stderr
        trace = r.stderr.decode()
        start = re.search(r"21h/4Bh int \S+ .* -> child at ([0-9A-F]{4}):0000\n", trace)
        assert start, trace
        end = re.search(r"21h/4Ch int ([0-9A-F]{4}):\S+ .* -> end of child, parent resumes at "
                        r"([0-9A-F]{4}:[0-9A-F]{4})\n", trace)
        assert end and end.group(1) == start.group(1), trace
        assert re.search(r"21h/4Bh int %s " % end.group(2), trace), trace

    def test_overlay_loaded_and_called(self):
        """03h: an MZ overlay at a block of the parent's, relocated by the
        factor given; the parent calls it and gets the relocated word."""
        overlay = dosasm.mz_asm(".byte 0xB8\nreloc_w: .word 0x0100\n lret\n")
        body = SHRINK + """
  mov $0x4800, %ax; mov $0x100, %bx; int $0x21; jc 1f
  mov %ax, oblock; mov %ax, oblock+2; mov %ax, target+2
  mov $0x4b03, %ax; mov $name, %dx; mov $oblock, %bx; int $0x21; jc 2f
  push %cs; pop %ds
  lcall *target
  push %cs; pop %ds
  sub oblock, %ax; cmp $0x0100, %ax; jne 3f
  mov $0x4c00, %ax; int $0x21
1: mov $0x4c01, %ax; int $0x21
2: mov $0x4c02, %ax; int $0x21
3: mov $0x4c03, %ax; int $0x21
oblock: .word 0, 0
target: .word 0, 0
"""
        self.files({"PARENT.COM": parent(body, name="C:\\\\OVL.EXE"), "OVL.EXE": overlay})
        r = self.run([], "PARENT.COM")
        assert r.returncode == 0, r.stderr

    def test_load_without_running(self):
        """01h: the child's start in the block, its PSP the current one; the
        parent starts it itself, and its end returns after the 4Bh."""
        body = SHRINK + """
  mov %cs, %ax; mov %ax, block+4; mov %ax, block+8; mov %ax, block+12
  mov $0x4b01, %ax; mov $name, %dx; mov $block, %bx; int $0x21
  push %cs; pop %ds; push %cs; pop %es
  jc 1f
  cmpb $1, started; je after
  movb $1, started
  mov $0x6200, %ax; int $0x21
  cmp block+20, %bx; jne 2f
  cmpw $0x100, block+18; jne 3f
  cli; mov block+16, %ss; mov block+14, %sp; sti
  mov %bx, %es; mov %bx, %ds
  ljmp *%cs:block+18
after:
  mov $0x4d00, %ax; int $0x21; cmp $0x0009, %ax; jne 4f
  mov $0x4c00, %ax; int $0x21
1: mov $0x4c01, %ax; int $0x21
2: mov $0x4c02, %ax; int $0x21
3: mov $0x4c03, %ax; int $0x21
4: mov $0x4c04, %ax; int $0x21
started: .byte 0
"""
        self.files({"PARENT.COM": parent(body), "CHILD.COM": dosasm.com("mov $0x4c09, %ax; int $0x21")})
        r = self.run([], "PARENT.COM")
        assert r.returncode == 0, r.stderr

    def test_files_closed_when_a_child_faults(self):
        """The run ends in the child (a fault): the child's file and its
        parent's copy are both closed, so the image holds what both wrote."""
        body = SHRINK + """
  mov $0x3c00, %ax; xor %cx, %cx; mov $oname, %dx; int $0x21; jc 1f; mov %ax, %bx
  mov $0x4000, %ax; mov $6, %cx; mov $ptext, %dx; int $0x21
EXEC_CALL
  mov $0x4c01, %ax; int $0x21
1: mov $0x4c02, %ax; int $0x21
oname: .asciz "OUT.TXT"
ptext: .ascii "PARENT"
"""
        child = dosasm.com("mov $0x4000, %ax; mov $5, %bx; mov $5, %cx; mov $ctext, %dx\n"
                           "  int $0x21\n  .byte 0x0f, 0xff\nctext: .ascii \"CHILD\"\n")
        image = self.image({"PARENT.COM": parent(body), "CHILD.COM": child})
        r = self.run(["--disk", str(image.path)], "C:\\PARENT.COM")
        assert r.returncode == 125, r.stderr
        assert image.type("OUT.TXT") == b"PARENTCHILD"
        assert image.fsck() == ""


EXIT0 = "mov $0x4c00, %ax; int $0x21"


# COMMAND.COM /C without a command interpreter. The child: its tail, then
# what it reads from standard input (64 bytes at most), to standard output;
# exit 2Ah.
ECHO_CHILD = """
  mov $0x4000, %ax; mov $1, %bx; xor %ch, %ch; mov 0x80, %cl; mov $0x81, %dx; int $0x21
  mov $0x3f00, %ax; xor %bx, %bx; mov $64, %cx; mov $buf, %dx; int $0x21; jc 1f
  mov %ax, %cx; mov $0x4000, %ax; mov $1, %bx; mov $buf, %dx; int $0x21
1: mov $0x4c2a, %ax; int $0x21
buf: .fill 64, 1, 0
"""
# The parent: the line run `times` times through 4Bh of C:\COMMAND.COM;
# 4Dh's code each time (AH 0, else exit 5Fh); then "P" through its own
# handle 1 and the last code as its exit code (60h + 4Bh's error if refused).
# `path`: the environment it hands down is PATH=path alone.
def comspec_parent(line, times=1, path=None):
    env = "" if path is None else (
        "  mov $envblk, %ax; mov $4, %cl; shr %cl, %ax; mov %cs, %bx; add %bx, %ax\n"
        "  mov %ax, block\n")
    body = SHRINK + env + """
  movw $%d, count
again:
EXEC_CALL
  jc 1f
  mov $0x4d00, %%ax; int $0x21; test %%ah, %%ah; jnz 2f
  mov %%al, code
  decw count; jnz again
  mov $0x4000, %%ax; mov $1, %%bx; mov $1, %%cx; mov $ptext, %%dx; int $0x21
  mov code, %%al; mov $0x4c, %%ah; int $0x21
1: add $0x60, %%al; mov $0x4c, %%ah; int $0x21
2: mov $0x4c5f, %%ax; int $0x21
count: .word 0
code: .byte 0
ptext: .ascii "P"
""" % times
    if path is not None:
        body += '  .balign 16\nenvblk: .ascii "PATH=%s"\n  .byte 0, 0\n' % path.replace("\\", "\\\\")
    return parent(body.replace("%%", "%"), name="C:\\\\COMMAND.COM", tail=" /C " + line)


def exit_child(code):
    return dosasm.com("mov $0x4c%02x, %%ax; int $0x21" % code)


# (line, files beside the parent, dosrun's options, exit code, stdout,
# files after the run). The child's output goes where the line sends it.
REDIRECTIONS = {
    "> a new file": ("CHILD a b >OUT.TXT", {}, [], 0x2A, b"P", {"OUT.TXT": b" a b "}),
    "> replaces": ("child x>out.txt", {"OUT.TXT": b"old text"}, [], 0x2A, b"P",
                   {"OUT.TXT": b" x"}),
    ">> appends": ("CHILD x >> OUT.TXT", {"OUT.TXT": b"old"}, [], 0x2A, b"P",
                   {"OUT.TXT": b"old x "}),
    ">> makes a missing file": ("CHILD x>>OUT.TXT", {}, [], 0x2A, b"P", {"OUT.TXT": b" x"}),
    "< and >": ("CHILD <IN.TXT >OUT.TXT", {"IN.TXT": b"input"}, [], 0x2A, b"P",
                {"OUT.TXT": b"  input"}),
    "no redirection": ("CHILD.COM one", {}, [], 0x2A, b" oneP", {}),
    "> NUL": ("CHILD a >NUL", {}, [], 0x2A, b"P", {}),
    "> under --write-protect": ("CHILD a >OUT.TXT", {}, ["--write-protect"], 1, b"P", {}),
    ">> under --write-protect": ("CHILD a >>OUT.TXT", {"OUT.TXT": b"old"}, ["--write-protect"],
                                 1, b"P", {"OUT.TXT": b"old"}),
    "> outside the drive": ("CHILD a >../OUT.TXT", {}, [], 1, b"P", {}),
    "< a missing file": ("CHILD <NONE.TXT", {}, [], 1, b"P", {}),
}

# (line, files, the line dosrun says, how many times for two runs of the line).
NOT_RUN = {
    "internal command": ("DIR >OUT.TXT", {}, "DIR is an internal command: internal commands "
                         "are not provided", 1),
    "pipe": ("CHILD | MORE", {}, "CHILD is piped ('|'): pipes are not provided", 1),
    "batch file": ("RUN x", {"RUN.BAT": b"@ECHO OFF\r\n"},
                   "RUN is a batch file: batch files are not provided", 1),
    "not found": ("NOPE x", {}, "NOPE is not a program in the current directory or PATH", 2),
}


class TestComspec:
    @pytest.fixture(autouse=True)
    def scratch(self, tmp_path):
        self.dir = tmp_path / "drive"
        self.dir.mkdir()

    def files(self, files):
        for name, data in files.items():
            (self.dir / name).parent.mkdir(parents=True, exist_ok=True)
            (self.dir / name).write_bytes(data)

    def run(self, options, program):
        return subprocess.run([DOSRUN, *options, program], cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30)

    @pytest.mark.parametrize("case", list(REDIRECTIONS))
    def test_redirections_on_the_host(self, case):
        """The line's program runs with its tail and its redirections, and
        its code is 4Dh's; the parent's own handle 1 is as it was after it.
        A redirection refused (write protection, outside the drive, '<' of
        a missing file) runs nothing: code 1 and dosrun's line naming it."""
        line, before, options, code, stdout, after = REDIRECTIONS[case]
        self.files({"PARENT.COM": comspec_parent(line), "CHILD.COM": dosasm.com(ECHO_CHILD),
                    **before})
        r = self.run(options, "PARENT.COM")
        assert (r.returncode, r.stdout) == (code, stdout), r.stderr
        made = {p.name: p.read_bytes() for p in self.dir.iterdir()
                if p.name not in ("PARENT.COM", "CHILD.COM", *before)}
        made.update({n: (self.dir / n).read_bytes() for n in before})
        assert made == {**before, **after}
        assert not (self.dir.parent / "OUT.TXT").exists()
        refused = [l for l in r.stderr.decode().splitlines() if "redirection" in l]
        assert len(refused) == (code == 1), r.stderr
        if refused:
            assert re.match(r"^dosrun: PARENT.COM: COMMAND.COM /C: \S+ cannot be opened for a "
                            r"redirection$", refused[0]), refused

    def test_redirections_on_an_image(self):
        """'>' then '>>' on a FAT image: the files read back by mtools, fsck
        clean (the child's files closed at its end)."""
        img = Image.make(str(self.dir / "DISK.IMG"))
        img.put("PARENT.COM", comspec_parent("CHILD a >OUT.TXT"))
        img.put("APPEND.COM", comspec_parent("CHILD <IN.TXT b>>OUT.TXT"))
        img.put("CHILD.COM", dosasm.com(ECHO_CHILD))
        img.put("IN.TXT", b"in")
        for program in ("C:\\PARENT.COM", "C:\\APPEND.COM"):
            r = self.run(["--disk", str(img.path)], program)
            assert (r.returncode, r.stdout) == (0x2A, b"P"), r.stderr
        assert img.type("OUT.TXT") == b" a   bin"
        assert img.fsck() == ""

    @pytest.mark.parametrize("files, path, code", [
        ({"A/CHILD.EXE": exit_child(0x2C), "B/CHILD.COM": exit_child(0x2B)}, "C:\\NONE;C:\\A;C:\\B",
         0x2C),
        ({"B/CHILD.EXE": exit_child(0x2C), "B/CHILD.COM": exit_child(0x2B)}, "C:\\A;C:\\B", 0x2B),
        ({"CHILD.EXE": exit_child(0x2D), "B/CHILD.COM": exit_child(0x2B)}, "C:\\B", 0x2D),
        ({"B/CHILD.COM": exit_child(0x2B)}, "", 1),
    ], ids=["PATH in order", ".COM before .EXE", "current directory first", "empty PATH"])
    def test_path_search(self, files, path, code):
        """The command is looked for as COMMAND.COM looks: the current
        directory, then PATH's in order, each as .COM then .EXE."""
        self.files({"PARENT.COM": comspec_parent("child", path=path), **files})
        r = self.run([], "PARENT.COM")
        assert r.returncode == code, r.stderr

    def test_a_path_of_its_own(self):
        """A command with a directory is taken there, not searched."""
        self.files({"PARENT.COM": comspec_parent("B\\\\CHILD"), "B/CHILD.COM": exit_child(0x2B),
                    "CHILD.COM": exit_child(0x2A)})
        r = self.run([], "PARENT.COM")
        assert r.returncode == 0x2B, r.stderr

    @pytest.mark.parametrize("case", list(NOT_RUN))
    def test_lines_not_run(self, case):
        """Run twice: 4Dh is 1 each time, nothing is written, and dosrun's
        line says why (once for what is not provided)."""
        line, files, said, times = NOT_RUN[case]
        self.files({"PARENT.COM": comspec_parent(line, times=2),
                    "CHILD.COM": dosasm.com(ECHO_CHILD), **files})
        r = self.run([], "PARENT.COM")
        assert (r.returncode, r.stdout) == (1, b"P"), r.stderr
        lines = r.stderr.decode().splitlines()
        assert lines.count("dosrun: PARENT.COM: COMMAND.COM /C: " + said) == times, lines
        assert not (self.dir / "OUT.TXT").exists()


# A parent that runs `pre` (0Eh, say), then 4Bh 00h of `name`, and ends
# with its child's code (60h + 4Bh's error when it is refused).
def exit_with_child(name, pre=""):
    return parent(SHRINK + pre + """
EXEC_CALL
  jc 1f
  mov $0x4d00, %ax; int $0x21; mov $0x4c, %ah; int $0x21
1: add $0x60, %al; mov $0x4c, %ah; int $0x21
""", name=name)


SELECT_D = "mov $0x0e03, %ax; mov $3, %dl; int $0x21\n"

# Children on D:: (the parent, on C: unless said; D: a host directory or an
# image; the exit code: the child's, 0 when it opened its own file by the
# name its environment gives, which it prints; what the parent printed
# after it; C:'s OUT.TXT afterwards).
OTHER_DRIVES = {
    "4Bh of D:\\SELF.COM": (exit_with_child("D:\\\\SELF.COM"), 0, b"D:\\SELF.COM", None),
    "4Bh of d:sub\\self.com": (exit_with_child("d:sub\\\\self.com"), 0, b"D:\\SUB\\SELF.COM",
                               None),
    "4Bh of SELF.COM after 0Eh to D:": (exit_with_child("SELF.COM", SELECT_D), 0,
                                        b"D:\\SELF.COM", None),
    "4Bh of E:\\SELF.COM, no drive": (exit_with_child("E:\\\\SELF.COM"), 0x63, b"", None),
    "/C D:SELF": (comspec_parent("D:SELF"), 0, b"D:\\SELF.COMP", None),
    "/C ONLYD on PATH=D:\\SUB": (comspec_parent("onlyd", path="C:\\;D:\\SUB"), 0,
                                 b"D:\\SUB\\ONLYD.COMP", None),
    "/C D:SELF >C:OUT.TXT": (comspec_parent("D:SELF >C:OUT.TXT"), 0, b"P", b"D:\\SELF.COM"),
}


@pytest.mark.parametrize("kind", ["dir", "image"])
@pytest.mark.parametrize("case", list(OTHER_DRIVES))
def test_a_child_on_another_drive(tmp_path, case, kind):
    """EXEC and COMSPEC /C of a program on D: (a host directory or an
    image): the child reads itself by the name its environment gives
    (D:\\...), its output goes where the line sends it, on any drive."""
    from asm_programs import SELF
    parent_image, code, stdout, out = OTHER_DRIVES[case]
    c = tmp_path / "c"
    c.mkdir()
    (c / "PARENT.COM").write_bytes(parent_image)
    (c / "SELF.COM").write_bytes(dosasm.com("mov $0x4c07, %ax; int $0x21"))  # not D:'s
    self_com = dosasm.com(SELF)
    if kind == "image":
        d = Image.make(str(tmp_path / "d.img"))
        d.put("SELF.COM", self_com)
        from diskimage import tool
        tool("mmd", "-i", d.target, "::SUB")
        d.put("SUB/SELF.COM", self_com)
        d.put("SUB/ONLYD.COM", self_com)
        d_path = str(d.path)
    else:
        d_path = str(tmp_path / "d")
        os.makedirs(os.path.join(d_path, "SUB"))
        for name in ("SELF.COM", "SUB/SELF.COM", "SUB/ONLYD.COM"):
            with open(os.path.join(d_path, name), "wb") as f:
                f.write(self_com)
    r = subprocess.run([DOSRUN, "--drive", "D:" + d_path, "PARENT.COM"], cwd=c,
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    assert (r.returncode, r.stdout) == (code, stdout), r.stderr
    assert ((c / "OUT.TXT").read_bytes() if (c / "OUT.TXT").exists() else None) == out
    if kind == "image":
        assert d.fsck() == ""
