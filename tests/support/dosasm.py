"""Tiny real-mode test programs: GNU as (.code16) to flat bytes, and MZ headers."""
import os
import struct
import subprocess
import tempfile


def assemble(source, org):
    """Returns (bytes, symbols) of `source` linked at offset `org`."""
    with tempfile.TemporaryDirectory() as tmp:
        src, obj, elf, bin_ = (os.path.join(tmp, n) for n in ("p.S", "p.o", "p.elf", "p.bin"))
        with open(src, "w") as f:
            f.write(".code16\n.text\n.globl _start\n_start:\n" + source + "\n")
        subprocess.run(["as", "--32", "-o", obj, src], check=True)
        subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x%x" % org, "-e", "_start",
                        "-o", elf, obj], check=True)
        subprocess.run(["objcopy", "-O", "binary", "-j", ".text", elf, bin_], check=True)
        nm = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
        symbols = {}
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) == 3:
                symbols[parts[2]] = int(parts[0], 16)
        with open(bin_, "rb") as f:
            return f.read(), symbols


def com(source):
    """A COM image: the code at PSP:0100."""
    return assemble(source, 0x100)[0]


def mz(body, relocs=(), min_extra=0x40, max_extra=0xFFFF, ss=None, sp=0x200, cs=0, ip=0,
       pages=None, last=None):
    """An MZ image around `body` (linked at 0). `relocs`: body offsets of words
    holding a segment relative to the load segment. SS defaults to the first
    paragraph past the body."""
    table = b"".join(struct.pack("<HH", off & 0xF, off >> 4) for off in relocs)
    header_len = (0x1C + len(table) + 15) // 16 * 16
    total = header_len + len(body)
    if pages is None:
        pages = (total + 511) // 512
    if last is None:
        last = total % 512
    if ss is None:
        ss = (len(body) + 15) // 16
    header = struct.pack("<2s13H", b"MZ", last, pages, len(relocs), header_len // 16,
                         min_extra, max_extra, ss, sp, 0, ip, cs, 0x1C, 0)
    header += table
    return header + b"\0" * (header_len - len(header)) + body


def mz_asm(source, **kw):
    """An MZ image of `source`; every symbol named reloc* marks a word to relocate."""
    body, symbols = assemble(source, 0)
    relocs = [v for k, v in symbols.items() if k.startswith("reloc")]
    return mz(body, relocs, **kw)


# How a test program does its file operations: alone, as the child of a
# parent that started it with 4Bh 00h, or from protected mode as a DPMI
# client.
THROUGH = ["alone", "child", "protected"]


def place(path, image, through="alone"):
    """Writes the COM program `image` as `path`; through "child", a parent
    there (asm_programs.RUNS_CHILD) that runs it as CHILD.COM beside it
    and ends with its code; through "protected", the program run as a DPMI
    client (dpmi_programs.protected)."""
    if through == "alone":
        path.write_bytes(image)
        return
    if through == "protected":
        from dpmi_programs import protected
        path.write_bytes(protected(image))
        return
    from asm_programs import RUNS_CHILD
    path.write_bytes(com(RUNS_CHILD))
    (path.parent / "CHILD.COM").write_bytes(image)
