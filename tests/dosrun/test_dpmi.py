"""dosrun's DPMI host: hand-made 16- and 32-bit clients (GNU as) for the
entry, the INT 31h services, INT 21h from protected mode, exceptions and
every way a client ends.

Run: DOSUTILS_BUILD=build python3 -m pytest tests/dosrun/test_dpmi.py
"""
import os
import re
import shutil
import signal
import subprocess
import termios

import dosasm
import dosutils_testing as support
from dpmi_programs import client
import pytest
from diskimage import Image

from .test_exec import SHRINK, parent

DOSRUN = str(support.DOSRUN)
NO_ROM = r"dosrun: \S+: no ROM window on this host; FE000h-FFFFFh read as FFh\n"


def run(tmp_path, image, options=(), stdin=b"", name="PM.COM"):
    path = tmp_path / name
    path.write_bytes(image)
    return subprocess.run([DOSRUN, *options, name], cwd=tmp_path, input=stdin,
                          capture_output=True, timeout=20)


def stderr_of(r):
    return re.sub(NO_ROM, "", r.stderr.decode(errors="replace"))


# Each 16-bit case's body ends with 4Ch 00h when all its checks held; a
# check that fails jumps to `fail` (exit 2).
SERVICES_16 = {
    "the host found: 1687h's answer": r"""
  mov $0x0400, %ax; int $0x31; jc fail
  cmp $0x005a, %ax; jne fail
  test $1, %bx; jz fail
  cmp $3, %cl; jne fail""",
    "the initial selectors: CS code, DS and SS data of the same base, ES the PSP": r"""
  mov %cs, %bx; lar %bx, %ax; jnz fail
  test $0x0800, %ax; jz fail
  mov %ds, %bx; mov $0x0006, %ax; int $0x31; jc fail
  mov %cx, %si; mov %dx, %di
  mov %cs, %bx; mov $0x0006, %ax; int $0x31; jc fail
  cmp %cx, %si; jne fail; cmp %dx, %di; jne fail
  mov %ss, %bx; mov $0x0006, %ax; int $0x31; jc fail
  cmp %dx, %di; jne fail
  cmpw $0x20cd, %es:0; jne fail
  mov %es, %bx; lsl %bx, %ax; cmp $0xff, %ax; jne fail
  mov %es:0x2c, %bx; lar %bx, %ax; jnz fail
  mov %bx, %fs""",
    "0000h, 0007h, 0008h: a selector made for a piece of the program's memory": r"""
  mov $0x0000, %ax; mov $2, %cx; int $0x31; jc fail
  mov %ax, %si
  mov $0x0003, %ax; int $0x31; cmp $8, %ax; jne fail
  mov %ds, %bx; mov $0x0006, %ax; int $0x31; jc fail
  add $text, %dx; adc $0, %cx
  mov %si, %bx; mov $0x0007, %ax; int $0x31; jc fail
  xor %cx, %cx; mov $4, %dx; mov $0x0008, %ax; int $0x31; jc fail
  mov %si, %bx; lsl %bx, %ax; cmp $4, %ax; jne fail
  push %ds; mov %si, %ds; mov $0x40, %ah; mov $1, %bx; mov $5, %cx; xor %dx, %dx
  int $0x21; pop %ds; jc fail
  mov %si, %bx; mov $0x0001, %ax; int $0x31; jc fail
  mov $0x0001, %ax; int $0x31; jnc fail
  cmp $0x8022, %ax; jne fail""",
    "000Ah, 000Bh, 0009h: an alias, the descriptor's bytes, access rights refused": r"""
  mov %cs, %bx; mov $0x000a, %ax; int $0x31; jc fail
  mov %ax, %bx; push %ds; pop %es; mov $buffer, %di
  mov $0x000b, %ax; int $0x31; jc fail
  mov buffer+5, %al; and $0x1a, %al; cmp $0x12, %al; jne fail
  mov $0x0009, %ax; mov $0x82, %cl; xor %ch, %ch; int $0x31; jnc fail
  cmp $0x8021, %ax; jne fail""",
    "0100h-0102h: DOS memory and its selector": r"""
  mov $0x0100, %ax; mov $0x10, %bx; int $0x31; jc fail
  mov %dx, %si; mov %dx, %es; movw $0x1234, %es:0x00fe
  mov %ds, %bx; mov %bx, %es
  mov $0x0102, %ax; mov $0x20, %bx; mov %si, %dx; int $0x31; jc fail
  lsl %si, %ax; cmp $0x1ff, %ax; jne fail
  mov $0x0101, %ax; mov %si, %dx; int $0x31; jc fail
  mov $0x0100, %ax; mov $0xffff, %bx; int $0x31; jnc fail
  cmp $8, %ax; jne fail""",
    "0202h, 0204h: the host's own handlers; 0205h taken and given back": r"""
  mov $0x0204, %ax; mov $0x21, %bl; int $0x31; jc fail
  mov %cx, %si; mov %dx, %di
  mov $0x0205, %ax; mov %cs, %cx; mov $handler, %dx; int $0x31; jc fail
  mov $0x30, %ah; int $0x21
  cmp $0x55aa, %bx; jne fail
  mov $0x0205, %ax; mov $0x21, %bl; mov %si, %cx; mov %di, %dx; int $0x31; jc fail
  mov $0x30, %ah; int $0x21
  cmp $0x55aa, %bx; je fail
  jmp done
handler:
  mov $0x55aa, %bx; iret
done:""",
    "INT 21h from protected mode: a directory made, entered, named, left, removed": r"""
  mov $0x39, %ah; mov $dirname, %dx; int $0x21; jc fail
  mov $0x3b, %ah; mov $dirname, %dx; int $0x21; jc fail
  mov $0x47, %ah; xor %dl, %dl; mov $buffer, %si; int $0x21; jc fail
  mov buffer, %eax; cmp dirname, %eax; jne fail
  mov $0x3b, %ah; mov $dotdot, %dx; int $0x21; jc fail
  mov $0x3a, %ah; mov $dirname, %dx; int $0x21; jc fail
  mov $0x3b, %ah; mov $dirname, %dx; int $0x21; jnc fail
  mov $0x4400, %ax; mov $1, %bx; int $0x21; jc fail""",
    "INT 21h from protected mode: a file made, written, read back and removed": r"""
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21; jc fail
  mov %ax, %bx; mov $0x40, %ah; mov $5, %cx; mov $text, %dx; int $0x21; jc fail
  cmp $5, %ax; jne fail
  mov $0x3e, %ah; int $0x21; jc fail
  mov $0x3d00, %ax; mov $name, %dx; int $0x21; jc fail
  mov %ax, %bx; mov $0x3f, %ah; mov $20, %cx; mov $buffer, %dx; int $0x21; jc fail
  cmp $5, %ax; jne fail
  mov buffer+4, %al; cmp text+4, %al; jne fail
  mov $0x5700, %ax; int $0x21; jc fail
  mov %cx, %si; mov %dx, %di
  mov $0x3e, %ah; int $0x21
  mov $0x4e, %ah; xor %cx, %cx; mov $name, %dx; int $0x21; jc fail
  cmp %es:0x80+0x16, %si; jne fail; cmp %es:0x80+0x18, %di; jne fail
  mov %es:0x80+0x1a, %ax; cmp $5, %ax; jne fail
  mov $0x41, %ah; mov $name, %dx; int $0x21; jc fail
  mov $0x3d00, %ax; mov $name, %dx; int $0x21; jnc fail
  cmp $2, %ax; jne fail""",
}
DATA = r"""
dirname: .asciz "SUBDIR"
dotdot: .asciz ".."
text: .ascii "hello"
name: .asciz "PMFILE.TXT"
buffer: .fill 64, 1, 0
"""


@pytest.mark.parametrize("name", list(SERVICES_16))
def test_services_of_a_16_bit_client(tmp_path, name):
    r = run(tmp_path, client(SERVICES_16[name] + "\n  mov $0x4c00, %ax; int $0x21", data=DATA))
    assert (r.returncode, stderr_of(r)) == (0, "")


def test_text_and_files_of_a_32_bit_client(tmp_path):
    """09h and 40h with 32-bit offsets, a file written and read through the
    transfer buffer, the count in ECX over its size, and 4Ch's code."""
    body = r"""
  mov $0x0900, %eax; mov $dollar, %edx; int $0x21
  mov $0x3c00, %eax; xor %ecx, %ecx; mov $name, %edx; int $0x21; jc fail32
  mov %eax, %ebx; mov $0x4000, %eax; mov $40000, %ecx; mov $0, %edx; int $0x21
  jc fail32; cmp $40000, %eax; jne fail32
  mov $0x3e00, %eax; int $0x21
  mov $0x4c05, %eax; int $0x21
fail32: mov $0x4c02, %eax; int $0x21
"""
    data = 'dollar: .ascii "thirty-two$"\nname: .asciz "BIG.BIN"\n'
    image = client(body, bits=32, data=data)
    r = run(tmp_path, image, options=["--trace=TRACE"])
    assert (r.returncode, r.stdout, stderr_of(r)) == (5, b"thirty-two", "")
    # --trace: each piece of the 40h through the transfer buffer, at the
    # client's INT 21h
    pieces = re.findall(r"^dosrun: 21h/40h pm [0-9A-F]{4}:[0-9A-F]{4} AX=4000 BX=\S+ CX=(\w+) "
                        r".* -> AX=(\w+) .* CF=0", (tmp_path / "TRACE").read_text(), re.M)
    assert pieces == [("8000", "8000"), ("1C40", "1C40")]
    # the bytes from offset 0 of the program's segment: the PSP, then the image
    written = (tmp_path / "BIG.BIN").read_bytes()
    assert len(written) == 40000 and written[0x100:0x110] == image[:16]


# An exception handler that counts and steps over a 2-byte instruction:
# the frame's EIP is at +0Ch (32-bit) or +06h (16-bit) past the return.
HANDLED_32 = r"""
  mov $0x0203, %eax; mov $0, %bl; mov %cs, %cx; mov $on_divide, %edx; int $0x31; jc fail32
  mov $5, %esi
again:
  xor %ecx, %ecx; xor %edx, %edx; mov $7, %eax
  div %ecx
  dec %esi; jnz again
  mov count, %al; mov $0x4c, %ah; int $0x21
on_divide:
  addl $2, 12(%esp)
  incb count
  lret
fail32: mov $0x4c02, %eax; int $0x21
"""


def test_exceptions_handled_five_in_a_row(tmp_path):
    """A 32-bit client's divide-error handler (0203h) gets DPMI's frame five
    times and steps over the DIV; after the third the engine would have seen
    a double fault, had the host not told it each was delivered."""
    r = run(tmp_path, client(HANDLED_32, bits=32, data="count: .byte 0\n"))
    assert (r.returncode, stderr_of(r)) == (5, "")


def test_a_handler_that_faults_itself_ends_when_its_stack_is_full(tmp_path):
    """A divide-error handler that divides by zero: nested on the host's
    exception stack until it is full, then the fault line (no hang)."""
    body = r"""
  mov $0x0203, %ax; mov $0, %bl; mov %cs, %cx; mov $on_divide, %dx; int $0x31; jc fail
on_divide:
  xor %cx, %cx; xor %dx, %dx; div %cx"""
    r = run(tmp_path, client(body))
    assert r.returncode == 125
    assert re.match(r"^dosrun: [0-9A-F]{4}:[0-9A-F]{8}: divide error, in its handler, whose "
                    r"stack is full\n$", stderr_of(r)), stderr_of(r)


def test_general_protection_handled_in_a_16_bit_client(tmp_path):
    body = r"""
  mov $0x0203, %ax; mov $13, %bl; mov %cs, %cx; mov $on_gp, %dx; int $0x31; jc fail
  mov $0x7ff7, %ax
  mov %ax, %es
  mov $0x4c09, %ax; int $0x21
on_gp:
  push %bp; mov %sp, %bp; addw $2, 8(%bp); pop %bp
  lret"""
    r = run(tmp_path, client(body))
    assert (r.returncode, stderr_of(r)) == (9, "")


# Each end leaves a file written and not closed by the program: a FAT
# image's entry says its size only once hostdos closed it.
WRITES_AND_THEN = r"""
  mov $0x3c00, %ax; xor %cx, %cx; mov $name, %dx; int $0x21; jc fail
  mov %ax, %bx; mov $0x40, %ah; mov $5, %cx; mov $text, %dx; int $0x21; jc fail
  THEN"""
ENDS = {
    "4Ch in protected mode": ("mov $0x4c03, %ax; int $0x21", [], 3,
                              r"^$"),
    "an unhandled exception (the fault line)": (
        "xor %cx, %cx; xor %dx, %dx; div %cx", [], 125,
        r"^dosrun: [0-9A-F]{4}:[0-9A-F]{8}: divide error\n$"),
    "Ctrl-C at a DOS call": ("mov $0x3f, %ah; xor %bx, %bx; mov $1, %cx; mov $text, %dx; int $0x21",
                             ["--break-at", "3Fh"], -signal.SIGINT, r"^$"),
}


@pytest.mark.parametrize("name", list(ENDS))
def test_each_end_closes_the_files(tmp_path, name):
    then, options, code, stderr = ENDS[name]
    img = Image.make(str(tmp_path / "DISK.IMG"))
    img.put("PM.COM", client(WRITES_AND_THEN.replace("THEN", then), data=DATA))
    r = subprocess.run([DOSRUN, "--disk", str(img.path), *options, "C:\\PM.COM"], cwd=tmp_path,
                       capture_output=True, timeout=20, input=b"x")
    assert r.returncode == code
    assert re.search(stderr, stderr_of(r)), stderr_of(r)
    assert img.type("PMFILE.TXT") == b"hello"


# The real-mode segment of the program (DS's base / 16) into BP; the call
# structure at `rmcall` cleared by the program's image.
SEGMENT_TO_BP = r"""
  mov %ds, %bx; mov $0x0006, %ax; int $0x31; jc fail
  shr $4, %dx; shl $12, %cx; or %cx, %dx; mov %dx, %bp
  push %ds; pop %es"""
REAL_MODE = {
    "0300h: INT 21h 09h in real mode, with the program's real-mode DS": (r"""
  movw $0x0900, rmcall+0x1c; movw $rmtext, rmcall+0x14; mov %bp, rmcall+0x24
  mov $0x0300, %ax; mov $0x21, %bx; xor %cx, %cx; mov $rmcall, %di; int $0x31; jc fail""",
        b"down and back"),
    "0301h: a far call of real-mode code, RETF": (r"""
  movw $rm_far, rmcall+0x2a; mov %bp, rmcall+0x2c
  mov $0x0301, %ax; xor %bx, %bx; xor %cx, %cx; mov $rmcall, %di; int $0x31; jc fail
  cmpw $0x1234, rmcall+0x1c; jne fail""", b""),
    "0302h: a real-mode interrupt procedure, IRET, and two words of the stack": (r"""
  movw $rm_iret, rmcall+0x2a; mov %bp, rmcall+0x2c
  push $0x5a5a; push $0x0101
  mov $0x0302, %ax; xor %bx, %bx; mov $2, %cx; mov $rmcall, %di; int $0x31; jc fail
  add $4, %sp
  cmpw $0x5b5b, rmcall+0x10; jne fail""", b""),
    "0303h: a real-mode callback, called from real mode, back through its structure": (r"""
  push %ds; push %cs; pop %ds; mov $on_callback, %si; pop %ds
  push %ds; push %cs; pop %ds; mov $cbcall, %di; mov $0x0303, %ax
  pop %ds; push %ds; pop %es
  push %ds; push %cs; pop %ds; int $0x31; pop %ds; jc fail
  mov %cx, rmcall+0x2c; mov %dx, rmcall+0x2a
  mov $0x0301, %ax; xor %bx, %bx; xor %cx, %cx; mov $rmcall, %di; int $0x31; jc fail
  cmpw $0x7777, rmcall+0x10; jne fail
  mov rmcall+0x2c, %cx; mov rmcall+0x2a, %dx; mov $0x0304, %ax; int $0x31; jc fail
  mov $0x0304, %ax; int $0x31; jnc fail
  jmp callback_done
on_callback:
  lodsw; mov %ax, %es:0x2a(%di); lodsw; mov %ax, %es:0x2c(%di); addw $4, %es:0x2e(%di)
  movw $0x7777, %es:0x10(%di)
  iret
callback_done:""", b""),
    "0306h: the raw switch down, INT 21h in real mode, and up again": (r"""
  mov $0x0306, %ax; int $0x31; jc fail
  mov %bx, up+2; mov %cx, up; mov %si, down+2; mov %di, down
  mov %ds, saved_ds; mov %ss, saved_ss; mov %cs, saved_cs
  mov %bp, %ax; mov %bp, %cx; mov %bp, %dx; mov %sp, %bx; mov %bp, %si; mov $in_real, %di
  ljmp *down
in_real:
  mov $0x09, %ah; mov $rmtext, %dx; int $0x21
  mov saved_ds, %ax; mov %ax, %cx; mov saved_ss, %dx; mov %sp, %bx; mov saved_cs, %si
  mov $in_protected, %di
  ljmp *up
in_protected:
  mov %cs, %ax; cmp saved_cs, %ax; jne fail""", b"down and back"),
}
REAL_DATA = DATA + r"""
rmtext: .ascii "down and back$"
rmcall: .fill 50, 1, 0
cbcall: .fill 50, 1, 0
up: .word 0, 0
down: .word 0, 0
saved_ds: .word 0
saved_ss: .word 0
saved_cs: .word 0
rm_far: mov $0x1234, %ax; lret
rm_iret: push %bp; mov %sp, %bp; mov 8(%bp), %bx; add 10(%bp), %bx; pop %bp; iret
"""


@pytest.mark.parametrize("name", list(REAL_MODE))
def test_real_mode_from_a_16_bit_client(tmp_path, name):
    body, stdout = REAL_MODE[name]
    r = run(tmp_path, client(SEGMENT_TO_BP + body + "\n  mov $0x4c00, %ax; int $0x21",
                             data=REAL_DATA))
    assert (r.returncode, r.stdout, stderr_of(r)) == (0, stdout, "")


# A child client's ends with code 3: 4Ch in protected mode (16- and 32-bit),
# and 4Ch in real mode through 0300h.
CHILD_ENDS = {
    "4Ch, 16-bit": ("mov $0x4c03, %ax; int $0x21", 16),
    "4Ch, 32-bit": ("mov $0x4c03, %eax; int $0x21", 32),
    "4Ch through 0300h": ("movw $0x4c03, rmcall+0x1c; push %ds; pop %es; mov $rmcall, %di\n"
                          "  mov $0x0300, %ax; mov $0x21, %bx; xor %cx, %cx; int $0x31", 16),
}


@pytest.mark.parametrize("end", list(CHILD_ENDS))
def test_a_child_client_ends_and_its_parent_goes_on_in_real_mode(tmp_path, end):
    """A parent EXECs a client that ends with code 3: the parent finds 3
    with 4Dh, in real mode, and a second child enters protected mode again
    (the first one's host state is gone)."""
    body, bits = CHILD_ENDS[end]
    (tmp_path / "CHILD.COM").write_bytes(client(body, bits=bits,
                                                data="rmcall: .fill 50, 1, 0\n"))
    body = SHRINK + """
EXEC_CALL
  jc failed
  mov $0x4d00, %ax; int $0x21; cmp $0x0003, %ax; jne failed
EXEC_CALL
  jc failed
  mov $0x4d00, %ax; int $0x21; mov $0x4c, %ah; add $40, %al; int $0x21
failed: mov $0x4c01, %ax; int $0x21
"""
    r = run(tmp_path, parent(body), name="PARENT.COM")
    assert (r.returncode, stderr_of(r)) == (43, "")


@pytest.mark.parametrize("key, code", [(b"q", 5), (b"x", 125), (b"\x03", -signal.SIGINT)])
def test_each_end_puts_the_terminal_back(tmp_path, key, code):
    """On a terminal: a client's 08h (DOS's key read, passed down) puts it
    in key mode; 4Ch, an unhandled exception and Ctrl-C at the read each
    end the program with the terminal as it was."""
    body = r"""
  mov $0x02, %ah; mov $'R', %dl; int $0x21
  mov $0x08, %ah; int $0x21
  cmp $'q', %al; jne divide
  mov $0x4c05, %ax; int $0x21
divide:
  xor %cx, %cx; xor %dx, %dx; div %cx"""
    (tmp_path / "PM.COM").write_bytes(client(body))
    c = support.Console([DOSRUN, "PM.COM"], str(tmp_path), stdout=subprocess.PIPE)
    try:
        assert c.proc.stdout.read(1) == b"R"
        assert c.in_key_mode(), "no key mode"
        c.type(key)
        c.proc.communicate(timeout=20)
        lflag = c.modes()[3]
    finally:
        c.close()
    assert c.proc.returncode == code
    assert lflag & termios.ICANON and lflag & termios.ECHO


def test_what_is_not_provided_is_told_once(tmp_path):
    """INT 31h: carry and 8001h; INT 21h 4Bh 01h (a pointer service with no
    way through the transfer buffer): carry and 1; 71h: 7100h, as in real
    mode. One line each, the first time."""
    body = r"""
  mov $0x0e00, %ax; int $0x31; jnc fail
  cmp $0x8001, %ax; jne fail
  mov $0x0e00, %ax; int $0x31; jnc fail
  mov $0x4b01, %ax; int $0x21; jnc fail; cmp $1, %ax; jne fail
  mov $0x4b01, %ax; int $0x21; jnc fail
  mov $0x716c, %ax; int $0x21; jnc fail; cmp $0x7100, %ax; jne fail
  mov $0x4c00, %ax; int $0x21"""
    r = run(tmp_path, client(body))
    assert (r.returncode, stderr_of(r)) == (
        0, "dosrun: PM.COM: INT 31h function 0E00h (DPMI) is not provided\n"
           "dosrun: PM.COM: INT 21h service 4Bh from protected mode is not provided\n"
           "dosrun: PM.COM: INT 21h service 71h is not provided\n")


def test_the_engine_checks_no_data_segment_limit_nor_write_protection(tmp_path):
    """As dosrun(1) says: a read past a data segment's limit and a write
    through a read-only data selector go through (a processor would raise
    general protection); a program that relies on those faults is not told."""
    body = r"""
  mov $0x0000, %ax; mov $1, %cx; int $0x31; jc fail
  mov %ax, %si
  mov %ds, %bx; mov $0x0006, %ax; int $0x31; jc fail
  mov %si, %bx; mov $0x0007, %ax; int $0x31; jc fail
  xor %cx, %cx; mov $0x0f, %dx; mov $0x0008, %ax; int $0x31; jc fail
  lar %bx, %cx; shr $8, %cx; and $0xf1, %cl; mov $0x0009, %ax; int $0x31; jc fail
  mov %si, %es
  movb $0x2a, %es:text+1
  mov %es:text, %al
  cmpb $0x2a, text+1; jne fail
  mov $0x4c00, %ax; int $0x21"""
    r = run(tmp_path, client(body, data=DATA))
    assert (r.returncode, stderr_of(r)) == (0, "")


# ------------------------------------------------- programs of other makers
FASM_TOOLS = "/usr/share/fasm/tools"
SMALL_ASM = """org 100h
  mov ah, 9
  mov dx, message
  int 21h
  ret
answer = 42
message db 'hi$'
"""


@pytest.fixture
def fasm_tools(tmp_path):
    """Debian's fasm: its three DOS tools assembled from the sources it
    ships, and SMALL.ASM assembled with its symbols (SMALL.FAS)."""
    if not shutil.which("fasm") or not os.path.isdir(os.path.join(FASM_TOOLS, "dos")):
        pytest.skip("needs Debian's fasm (tools/setup installs it)")
    shutil.copytree(FASM_TOOLS, tmp_path / "tools")
    for tool in ("listing", "prepsrc", "symbols"):
        subprocess.run(["fasm", tool + ".asm", str(tmp_path / (tool.upper() + ".EXE"))],
                       cwd=tmp_path / "tools" / "dos", check=True, capture_output=True)
    (tmp_path / "SMALL.ASM").write_text(SMALL_ASM)
    subprocess.run(["fasm", "SMALL.ASM", "SMALL.COM", "-s", "SMALL.FAS"], cwd=tmp_path,
                   check=True, capture_output=True)
    return tmp_path


def run_tool(tmp_path, tool, *args):
    r = subprocess.run([DOSRUN, tool, *args], cwd=tmp_path, capture_output=True, timeout=60)
    assert r.returncode == 0, stderr_of(r)
    # fasm's DOS tools try the long-name open first, then 3Dh
    assert stderr_of(r) == "dosrun: %s: INT 21h service 71h is not provided\n" % tool
    return r


def test_fasm_listing_gives_the_bytes_fasm_assembled(fasm_tools):
    """LISTING.EXE, a 32-bit DPMI client: each line's bytes are those of
    SMALL.COM at its offset, and every source line is there."""
    run_tool(fasm_tools, "LISTING.EXE", "SMALL.FAS", "SMALL.LST")
    image = (fasm_tools / "SMALL.COM").read_bytes()
    lines = (fasm_tools / "SMALL.LST").read_text().splitlines()
    found = bytearray()
    for line in lines:
        m = re.match(r"^([0-9A-F]{8}): ((?:[0-9A-F]{2} )+)", line)
        if m:
            assert int(m.group(1), 16) == len(found), line
            found += bytes.fromhex(m.group(2))
    assert bytes(found) == image
    for source in SMALL_ASM.splitlines():
        assert any(line.rstrip().endswith(source.strip()) for line in lines), source


def test_fasm_symbols_and_prepsrc(fasm_tools):
    """SYMBOLS.EXE: the two symbols' values (the message at 100h plus its
    offset in SMALL.COM); PREPSRC.EXE: the source's lines, preprocessed."""
    run_tool(fasm_tools, "SYMBOLS.EXE", "SMALL.FAS", "SMALL.SYM")
    symbols = (fasm_tools / "SMALL.SYM").read_text()
    at = 0x100 + (fasm_tools / "SMALL.COM").read_bytes().index(b"hi$")
    assert re.search(r"^message: 0x0*%x, defined in SMALL.ASM\[7\]$" % at, symbols, re.M | re.I)
    assert re.search(r"^answer: 0x0*2a, defined in SMALL.ASM\[6\]$", symbols, re.M | re.I)
    run_tool(fasm_tools, "PREPSRC.EXE", "SMALL.FAS", "SMALL.PRE")
    pre = [l for l in (fasm_tools / "SMALL.PRE").read_text().splitlines() if l.strip()]
    source = [re.sub(r"\s+", "", l) for l in SMALL_ASM.splitlines()]
    assert [re.sub(r"\s+", "", l).replace('"', "'") for l in pre] == source


GO32_SOURCE = """
\t.text
\t.globl start
start:
\tmovl $message, %edx
\tmovb $0x09, %ah
\tint $0x21
\tmovl $0x4c07, %eax
\tint $0x21
\t.data
message:
\t.ascii "a go32 program$"
"""


def test_a_go32_stub_program_runs_to_its_end(tmp_path):
    """binutils-djgpp's ld puts its go32 stub before the COFF image: the
    stub finds the DPMI host (no server to EXEC), loads the image into
    memory of 0501h and runs it; its INT 21h 09h and 4Ch from protected
    mode."""
    if not shutil.which("i586-pc-msdosdjgpp-ld"):
        pytest.skip("needs binutils-djgpp (tools/setup installs it)")
    (tmp_path / "go32.s").write_text(GO32_SOURCE)
    subprocess.run(["i586-pc-msdosdjgpp-as", "-o", "go32.o", "go32.s"], cwd=tmp_path, check=True)
    subprocess.run(["i586-pc-msdosdjgpp-ld", "-e", "start", "-o", "GO32.EXE", "go32.o"],
                   cwd=tmp_path, check=True)
    r = subprocess.run([DOSRUN, "GO32.EXE"], cwd=tmp_path, capture_output=True, timeout=20)
    assert (r.returncode, r.stdout) == (7, b"a go32 program")
    assert stderr_of(r) == "dosrun: GO32.EXE: INT 21h service 58h is not provided\n"


def test_memory_blocks_of_0501h(tmp_path):
    """0501h gives blocks above 1 MiB that a 4 GiB selector reaches; 0503h
    grows one and keeps its bytes; 0502h frees; 0500h's largest block
    shrinks by what is taken; too large a block is 8013h."""
    body = r"""
  push %ds; pop %es
  mov $0x0500, %eax; mov $info, %edi; int $0x31; jc fail32
  mov info, %ebp
  mov $0x0501, %eax; mov $0x0001, %ebx; xor %ecx, %ecx; int $0x31; jc fail32
  shl $16, %ebx; mov %cx, %bx; cmp $0x100000, %ebx; jb fail32
  push %si; push %di
  mov %ebx, %edx; mov %ebx, %ecx; shr $16, %ecx
  mov $0x0000, %eax; push %ecx; mov $1, %ecx; int $0x31; pop %ecx; jc fail32
  mov %eax, %ebx; mov $0x0007, %eax; int $0x31; jc fail32
  mov $0x0008, %eax; mov $0xffff, %ecx; mov $0xffff, %edx; int $0x31; jc fail32
  mov %bx, %fs
  movl $0x12345678, %fs:0xfffc
  mov $0x0500, %eax; mov $info, %edi; int $0x31
  mov info, %eax; add $0x10000, %eax; cmp %eax, %ebp; jne fail32
  pop %di; pop %si
  mov $0x0503, %eax; mov $0x0004, %ebx; xor %ecx, %ecx; int $0x31; jc fail32
  shl $16, %ebx; mov %cx, %bx
  mov %ebx, %edx; mov %ebx, %ecx; shr $16, %ecx; mov %fs, %bx
  mov $0x0007, %eax; int $0x31; jc fail32
  mov %bx, %fs; cmpl $0x12345678, %fs:0xfffc; jne fail32
  mov $0x0502, %eax; int $0x31; jc fail32
  mov $0x0502, %eax; int $0x31; jnc fail32; cmp $0x8023, %ax; jne fail32
  mov $0x0501, %eax; mov $0x7fff, %ebx; xor %ecx, %ecx; int $0x31; jnc fail32
  cmp $0x8013, %ax; jne fail32
  mov $0x4c00, %eax; int $0x21
fail32: mov $0x4c02, %eax; int $0x21
"""
    r = run(tmp_path, client(body, bits=32, data="info: .fill 48, 1, 0\n"))
    assert (r.returncode, stderr_of(r)) == (0, "")


# --------------------------------------------- hostile pointers of a client
# SEGMENT_AT(label, limit): SI a new data selector whose base is DS's plus
# `label` and whose limit is `limit`.
def segment_at(label, limit, access=None):
    rights = "" if access is None else (
        "  mov %%si, %%bx; mov $0x%02x, %%cl; xor %%ch, %%ch; mov $0x0009, %%ax; int $0x31; "
        "jc fail\n" % access)
    return r"""
  mov $0x0000, %%ax; mov $1, %%cx; int $0x31; jc fail
  mov %%ax, %%si
  mov %%ds, %%bx; mov $0x0006, %%ax; int $0x31; jc fail
  add $%s, %%dx; adc $0, %%cx
  mov %%si, %%bx; mov $0x0007, %%ax; int $0x31; jc fail
  xor %%cx, %%cx; mov $0x%x, %%dx; mov $0x0008, %%ax; int $0x31; jc fail
%s""" % (label, limit, rights)


NULL_DS = "xor %ax, %ax; mov %ax, %ds\n"
# The selector's base FFFFFF00h with a 64 KiB limit: its bytes wrap to 0.
WRAPPING = segment_at("0", 0xffff) + r"""
  mov $0xffff, %cx; mov $0xff00, %dx; mov $0x0007, %ax; int $0x31; jc fail"""
HOSTILE_DOS = {
    "3Fh into the null selector (the vector table at linear 0)": (
        NULL_DS + "mov $0x3f, %ah; xor %bx, %bx; mov $16, %cx; xor %dx, %dx; int $0x21",
        "3Fh: the buffer at DS:(E)DX"),
    "40h of 17 bytes from a segment of 16": (
        segment_at("text", 0x0f) + "mov %si, %ds; mov $0x40, %ah; mov $1, %bx; mov $17, %cx\n"
        "  xor %dx, %dx; int $0x21", "40h: the buffer at DS:(E)DX"),
    "3Fh into a read-only data segment": (
        segment_at("buffer", 0x3f, access=0x91) + "mov %si, %ds; mov $0x3f, %ah; xor %bx, %bx\n"
        "  mov $1, %cx; xor %dx, %dx; int $0x21", "3Fh: the buffer at DS:(E)DX"),
    "40h whose bytes wrap past 4 GiB": (
        WRAPPING + "\n  mov %si, %ds; mov $0x40, %ah; mov $1, %bx; mov $0x200, %cx\n"
        "  xor %dx, %dx; int $0x21", "40h: the buffer at DS:(E)DX"),
    "39h of a name that the segment ends before its NUL": (
        segment_at("noend", 0x0f) + "mov %si, %ds; mov $0x39, %ah; xor %dx, %dx; int $0x21",
        "39h: the name at DS:(E)DX"),
    "09h of a text that the segment ends before its '$'": (
        segment_at("noend", 0x0f) + "mov %si, %ds; mov $0x09, %ah; xor %dx, %dx; int $0x21",
        "09h: the text at DS:(E)DX"),
    "47h's 64 bytes at FFF0h of a 64 KiB segment": (
        "mov $0x47, %ah; xor %dl, %dl; mov $0xfff0, %si; int $0x21",
        "47h: the buffer at DS:(E)SI"),
    "4Eh with the DTA set at the null selector": (
        "push %ds; " + NULL_DS + "mov $0x1a, %ah; mov $0x80, %dx; int $0x21; pop %ds\n"
        "  mov $0x4e, %ah; xor %cx, %cx; mov $pattern, %dx; int $0x21", "4Eh: the DTA"),
    "0Ah whose buffer's size (its first byte) reaches past its segment": (
        segment_at("sized", 0x0f) + "mov %si, %ds; mov $0x0a, %ah; xor %dx, %dx; int $0x21",
        "0Ah: the buffer at DS:(E)DX"),
    "44h 02h's CX bytes past the segment's end": (
        "mov $0x4402, %ax; xor %bx, %bx; mov $0x20, %cx; mov $0xfff0, %dx; int $0x21",
        "44h: the buffer at DS:(E)DX"),
    "4B00h with its block at the null selector": (
        "xor %ax, %ax; mov %ax, %es; mov $0x4b00, %ax; mov $pattern, %dx; xor %bx, %bx\n"
        "  int $0x21", "4Bh: the block at ES:(E)BX"),
    "56h's new name at ES:(E)DI past its segment's end": (
        segment_at("noend", 0x0f) + "mov %si, %es; mov $0x56, %ah; mov $pattern, %dx\n"
        "  xor %di, %di; int $0x21", "56h: the new name at ES:(E)DI"),
}
HOSTILE_DATA = DATA + r"""
noend: .ascii "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
pattern: .asciz "*.*"
sized: .byte 20
"""


@pytest.mark.parametrize("name", list(HOSTILE_DOS))
def test_a_dos_call_whose_pointer_leaves_its_segment_is_a_general_protection_fault(
        tmp_path, name):
    """The host follows no client pointer the CPU would refuse: the call is
    the client's general protection fault at its INT 21h, here unhandled
    (the old code read or wrote whatever the linear address held)."""
    body, what = HOSTILE_DOS[name]
    r = run(tmp_path, client(body + "\n  mov $0x4c00, %ax; int $0x21", data=HOSTILE_DATA))
    assert r.returncode == 125, (r.returncode, stderr_of(r))
    assert re.match(r"^dosrun: [0-9A-F]{4}:[0-9A-F]{8}: general protection \(INT 21h %s leaves "
                    r"its segment\)\n$" % re.escape(what), stderr_of(r)), stderr_of(r)
    assert r.stdout == b""


def test_the_general_protection_fault_of_a_pointer_goes_to_the_clients_handler(tmp_path):
    """With a handler of 0Dh (0203h) the fault is the client's: its frame
    names the INT 21h, which the handler steps over (leaving SI = 9, the
    exit code); nothing was read."""
    body = r"""
  mov $0x0203, %ax; mov $13, %bl; mov %cs, %cx; mov $on_gp, %dx; int $0x31; jc fail
  mov $3, %si
  push %ds; """ + HOSTILE_DOS["3Fh into the null selector (the vector table at linear 0)"][0] + r"""
  pop %ds
  mov %si, %ax; mov $0x4c, %ah; int $0x21
on_gp:
  push %bp; mov %sp, %bp; addw $2, 8(%bp); pop %bp
  mov $9, %si
  lret"""
    r = run(tmp_path, client(body, data=HOSTILE_DATA), stdin=b"x" * 16)
    assert (r.returncode, stderr_of(r)) == (9, "")


HOSTILE_DPMI = {
    "000Bh into the null selector": (
        "mov %cs, %bx; xor %ax, %ax; mov %ax, %es; xor %di, %di; mov $0x000b, %ax", 0x8022),
    "000Bh at FFFCh of a 64 KiB segment": (
        "mov %cs, %bx; push %ds; pop %es; mov $0xfffc, %di; mov $0x000b, %ax", 0x8021),
    "000Ch from the null selector": (
        "mov $0x0000, %ax; mov $1, %cx; int $0x31; jc fail; mov %ax, %bx\n"
        "  xor %ax, %ax; mov %ax, %es; xor %di, %di; mov $0x000c, %ax", 0x8022),
    "0500h's 48 bytes at FFF0h": (
        "push %ds; pop %es; mov $0xfff0, %di; mov $0x0500, %ax", 0x8021),
    "0300h's structure at the null selector": (
        "xor %ax, %ax; mov %ax, %es; xor %di, %di; mov $0x21, %bl; xor %cx, %cx\n"
        "  mov $0x0300, %ax", 0x8022),
    "0300h copying 8000h words of a stack that has fewer": (
        "push %ds; pop %es; mov $buffer, %di; mov $0x21, %bl; mov $0x8000, %cx\n"
        "  mov $0x0300, %ax", 0x8021),
    "0303h's structure at the null selector": (
        "push %cs; pop %ds; mov $fail, %si; xor %ax, %ax; mov %ax, %es; xor %di, %di\n"
        "  mov $0x0303, %ax", 0x8022),
}


@pytest.mark.parametrize("name", list(HOSTILE_DPMI))
def test_an_int_31h_pointer_the_host_may_not_follow_is_refused(tmp_path, name):
    """8022h for a selector that names no usable segment, 8021h for bytes
    past its limit: carry set and nothing touched."""
    setup, error = HOSTILE_DPMI[name]
    body = "%s\n  int $0x31; jnc fail\n  cmp $0x%04x, %%ax; jne fail" % (setup, error)
    # 42: a junk structure's simulated INT 21h may well end the program too
    r = run(tmp_path, client(body + "\n  mov $0x4c2a, %ax; int $0x21", data=HOSTILE_DATA))
    assert (r.returncode, stderr_of(r)) == (42, "")


def test_the_crash_line_names_the_full_eip_of_protected_mode(tmp_path):
    """A 32-bit client's code at offset 10000h of a code segment (copied into
    a 0501h block) makes a DOS call and then kills the CPU emulator: the line
    names selector:EIP with all its digits (the old code: the low 16 bits)."""
    body = r"""
  mov $0x0501, %ax; xor %bx, %bx; mov $2, %bx; xor %cx, %cx; int $0x31; jc fail
  mov %bx, blockhi; mov %cx, blocklo
  mov $0x0000, %ax; mov $2, %cx; int $0x31; jc fail
  mov %ax, %di
  mov %di, %bx; call place; add $8, %bx; call place
  lar %si, %cx; shr $8, %cx; and $0x60, %cl; or $0x9a, %cl; mov $0x40, %ch
  mov $0x0009, %ax; int $0x31; jc fail
  mov %bx, far+4
  mov %di, %es; mov $far_code, %esi; mov $0x10000, %edi; mov $far_end-far_code, %ecx
  rep movsb
  ljmp *far
place:
  mov blockhi, %cx; mov blocklo, %dx; mov $0x0007, %ax; int $0x31; jc fail
  mov $1, %cx; mov $0xffff, %dx; mov $0x0008, %ax; int $0x31; jc fail
  ret
far_code:
  mov $0x4400, %ax; xor %ebx, %ebx; int $0x21
  .byte 0xff, 0xdf
far_end:"""
    data = "blockhi: .word 0\nblocklo: .word 0\nfar: .long 0x10000\n .word 0\n"
    r = run(tmp_path, client(body, bits=32, data=data))
    assert r.returncode == 125, (r.returncode, stderr_of(r))
    assert re.match(r"^dosrun: [0-9A-F]{4}:00010008: the CPU emulator died by SIGABRT",
                    stderr_of(r)), stderr_of(r)


# ------------------------------------------------ Ctrl-C in protected mode
# Each handler writes 'H' (keeping AX and DX: DOS runs the call again with
# the registers the handler leaves) and counts its calls at `calls`.
SAY_H = "push %ax; push %dx; mov $0x02, %ah; mov $'H', %dl; int $0x21; pop %dx; pop %ax"
PM_HANDLER = r"""
  mov $0x0205, %ax; mov $0x23, %bl; mov %cs, %cx; mov $on_break, %dx; int $0x31; jc fail"""
# 0201h: the real-mode vector to `on_break` in the program's own segment.
REAL_HANDLER = r"""
  mov %cs, %bx; mov $0x0006, %ax; int $0x31; jc fail
  shr $4, %dx; shl $12, %cx; or %dx, %cx
  mov $on_break, %dx; mov $0x23, %bl; mov $0x0201, %ax; int $0x31; jc fail"""
BREAKS = {
    "the client's own handler (0205h), IRET: the read runs again": (
        PM_HANDLER, "incb %ds:calls; " + SAY_H + "; iret", 7),
    "the client's own handler, RETF with carry: the program ends": (
        PM_HANDLER, "incb %ds:calls; " + SAY_H + "; stc; lret", 255),
    "the program's real-mode handler (0201h), reflected, IRET: the read runs again": (
        REAL_HANDLER, "incb %cs:calls; " + SAY_H + "; iret", 7),
    "the program's real-mode handler, RETF with carry: the program ends": (
        REAL_HANDLER, "incb %cs:calls; " + SAY_H + "; stc; lret", 255),
}


@pytest.mark.parametrize("name", list(BREAKS))
def test_ctrl_c_in_protected_mode_goes_to_the_int_23h_handler(tmp_path, name):
    """Ctrl-C at a client's 08h read on a terminal, as DPMI has it: the
    client's protected-mode INT 23h handler, else INT 23h reflected to the
    real-mode chain, here the program's; its return read as DOS reads it
    (the old code ended the program by SIGINT, no handler called)."""
    setup, handler, code = BREAKS[name]
    body = setup + r"""
  mov $0x02, %ah; mov $'R', %dl; int $0x21
  mov $0x08, %ah; int $0x21
  cmp $'q', %al; jne fail
  cmpb $1, calls; jne fail
  mov $0x4c07, %ax; int $0x21
on_break:
  """ + handler
    (tmp_path / "PM.COM").write_bytes(client(body, data="calls: .byte 0\n"))
    c = support.Console([DOSRUN, "PM.COM"], str(tmp_path), stdout=subprocess.PIPE)
    try:
        assert c.proc.stdout.read(1) == b"R"
        assert c.in_key_mode(), "no key mode"
        c.type(b"\x03")
        assert c.proc.stdout.read(1) == b"H"
        if code == 7:
            c.type(b"q")
        out, _ = c.proc.communicate(timeout=20)
        lflag = c.modes()[3]
    finally:
        c.close()
    assert (c.proc.returncode, out) == (code, b"")
    assert lflag & termios.ICANON and lflag & termios.ECHO


def test_buffered_input_and_control_data_from_protected_mode(tmp_path):
    """0Ah and 0Ch 0Ah read a line into the client's buffer through the
    transfer buffer (the count, the bytes and the CR; the byte after the
    size is left alone); 44h 02h goes down with its buffer and gets DOS's
    own answer, as in real mode (the old code: carry and "from protected
    mode is not provided" for each)."""
    body = r"""
  mov $0x0a, %ah; mov $line, %dx; int $0x21
  cmpb $5, line+1; jne fail
  cmpl $0x6c6c6568, line+2; jne fail
  cmpw $0x0d6f, line+6; jne fail
  cmpb $0x55, line+12; jne fail
  mov $0x0c0a, %ax; mov $line, %dx; int $0x21
  cmpb $2, line+1; jne fail
  cmpw $0x6b6f, line+2; jne fail
  mov $0x4402, %ax; xor %bx, %bx; mov $4, %cx; mov $line, %dx; int $0x21; jnc fail
  cmp $1, %ax; jne fail
  mov $0x4c00, %ax; int $0x21"""
    r = run(tmp_path, client(body, data="line: .byte 10\n .fill 11, 1, 0\n .byte 0x55\n"),
            stdin=b"hello\rok\r")
    assert (r.returncode, stderr_of(r)) == (
        0, "dosrun: PM.COM: INT 21h service 44h subfunction 02h is not provided\n")


EXEC_BODY = r"""
  mov %ds, block+4; mov %ds, block+8; mov %ds, block+12
  push %ds; pop %es
  mov $0x4b00, %ax; mov $child, %dx; mov $block, %bx; int $0x21; jc fail
  mov $0x4d00, %ax; int $0x21; cmp $42, %al; jne fail
  mov $0x4b00, %ax; mov $missing, %dx; mov $block, %bx; int $0x21; jnc fail
  cmp $2, %ax; jne fail
  mov $0x4c07, %ax; int $0x21"""
EXEC_DATA = r"""
child: .asciz "CHILD.COM"
missing: .asciz "NONE.COM"
block: .word 0, tail, 0, fcb, 0, fcb, 0
tail: .byte 4
  .ascii " abc\r"
fcb: .byte 0
  .ascii "NAME    TXT"
  .fill 25, 1, 0
"""
# The child, in real mode: its command tail and its first FCB's name out,
# then 4Ch 42.
EXEC_CHILD = r"""
  mov $0x40, %ah; mov $1, %bx; xor %ch, %ch; mov 0x80, %cl; mov $0x81, %dx; int $0x21
  mov $0x40, %ah; mov $1, %bx; mov $11, %cx; mov $0x5d, %dx; int $0x21
  mov $0x4c2a, %ax; int $0x21"""


def test_exec_from_protected_mode(tmp_path):
    """4B00h from a client: the name, the block, the command tail and the
    FCB translated through the transfer buffer; the child runs in real mode
    and ends with 42 (4Dh in the client); a missing file is DOS's 2 (the
    old code: carry and "not provided" at once)."""
    (tmp_path / "CHILD.COM").write_bytes(dosasm.com(EXEC_CHILD))
    r = run(tmp_path, client(EXEC_BODY, data=EXEC_DATA))
    assert (r.returncode, r.stdout, stderr_of(r)) == (7, b" abcNAME    TXT", "")
