"""Hand-made DPMI clients (GNU as): a COM program that enters protected
mode through the host's entry and then runs the code it is given."""
import dosasm


def client(body, bits=16, data=""):
    """A COM client: it keeps 64 KiB, finds the host, gives it its private
    memory and enters protected mode (AX = 1 for a 32-bit client), then runs
    `body`, 16-bit code with DS = a selector for the PSP's segment. A 32-bit
    body runs after a far jump to a 32-bit code selector of the same base
    (CS32 in the source). Exit 1: the entry failed; 2: a check failed."""
    to32 = ""
    if bits == 32:
        to32 = r"""
  mov $0x0000, %ax; mov $1, %cx; int $0x31; jc fail
  mov %ax, %bx; mov %ax, jump32+2
  mov %cs, %si; mov %bx, %di
  mov %si, %bx; mov $0x0006, %ax; int $0x31; jc fail
  mov %di, %bx; mov $0x0007, %ax; int $0x31; jc fail
  xor %cx, %cx; mov $0xffff, %dx; mov $0x0008, %ax; int $0x31; jc fail
  lar %si, %cx; shr $8, %cx; and $0x60, %cl; or $0x9a, %cl; mov $0x40, %ch
  mov $0x0009, %ax; int $0x31; jc fail
  ljmp *jump32
jump32: .word code32, 0
.code32
code32:
"""
    return dosasm.com(r"""
  mov $0x4a00, %%ax; mov $0x1000, %%bx; int $0x21
  mov $0x1687, %%ax; int $0x2f; test %%ax, %%ax; jnz entry_failed
  mov %%di, entry; mov %%es, entry+2
  mov %%si, %%bx; mov $0x48, %%ah; int $0x21; jc entry_failed
  mov %%es, %%dx; mov %%ax, %%es
  mov $%d, %%ax
  lcall *entry
  jc entry_failed
  %s
  %s
fail:
  mov $0x4c02, %%ax; int $0x21
.code16
entry_failed:
  mov $0x4c01, %%ax; int $0x21
entry: .word 0, 0
%s
""" % (1 if bits == 32 else 0, to32, body, data))


def protected(image):
    """The COM program `image` run as a 16-bit DPMI client: its first three
    bytes jump to a prologue after it, which enters protected mode, puts
    them back and goes to 0100h with the registers it started with, CS, DS
    and SS selectors of the PSP's segment and ES the PSP's selector: the
    same code, its DOS calls made from protected mode. Exit F1h: no host."""
    org = 0x100 + len(image)
    first = image[:3]
    prologue = dosasm.assemble(r"""
  pusha
  mov $0x4a00, %%ax; mov $0x1000, %%bx; int $0x21
  mov $0x1687, %%ax; int $0x2f; test %%ax, %%ax; jnz no_host
  mov %%di, entry; mov %%es, entry+2
  mov %%si, %%bx; mov $0x48, %%ah; int $0x21; jc no_host
  mov %%ax, %%es; xor %%ax, %%ax
  lcall *entry
  jc no_host
  movw $0x%04x, 0x100; movb $0x%02x, 0x102
  popa
  jmp 0x100
no_host: mov $0x4cf1, %%ax; int $0x21
entry: .word 0, 0
""" % (first[0] | first[1] << 8, first[2]), org)[0]
    jump = org - (0x100 + 3)
    return bytes([0xE9, jump & 0xFF, jump >> 8]) + image[3:] + prologue
