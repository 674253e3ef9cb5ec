"""dosrun: loader, exit codes, service bridge, INT 23h/24h frames, options.

Run: DOSUTILS_BUILD=build python3 -m pytest tests/dosrun
"""
import collections
import contextlib
import glob
import os
import random
import re
import signal
import struct
import subprocess
import termios
import time
from typing import NamedTuple

import asm_programs as P
import dosasm
import dosutils_testing as support
import pytest
from diskimage import Image, tool

DOSRUN = str(support.DOSRUN)
PSP = support.PSP


def com(src):
    return dosasm.com(src)


class Run(NamedTuple):
    """One run of a program: what makes its image, the arguments after it
    and the options before it; the exit code, the standard output and a
    regex of the standard error it must give."""

    image: object
    args: list
    options: list
    code: int
    stdout: bytes
    stderr: str


CASES = {
    "exit 4Ch": Run(image=lambda: com(P.EXIT42), args=[], options=[], code=42, stdout=b"",
                    stderr=r"^$"),
    "exit INT 20h": Run(image=lambda: com(P.EXIT_INT20), args=[], options=[], code=0, stdout=b"",
                        stderr=r"^$"),
    "exit RET to PSP:0": Run(image=lambda: com(P.EXIT_RET), args=[], options=[], code=0,
                             stdout=b"", stderr=r"^$"),
    "output 40h and 06h": Run(image=lambda: com(P.OUTPUT), args=[], options=[], code=0,
                              stdout=b"hi!", stderr=r"^$"),
    "pushf + far call through 0:84h": Run(image=lambda: com(P.FAR_CALL), args=[], options=[],
                                          code=0, stdout=b"far", stderr=r"^$"),
    "command tail": Run(image=lambda: com(P.TAIL), args=["a", "bc"], options=[], code=0,
                        stdout=b"\x05 a bc\r", stderr=r"^$"),
    "command tail: an argument with a blank or a tab between quotes, as C libraries read it": Run(
        image=lambda: com(P.TAIL),
        args=["two words", "x", 'say "hi"', "C:\\My Dir\\", "a\\\" b", "t\tab", 'q"'], options=[],
        code=0,
        stdout=b'\x3d "two words" x "say \\"hi\\"" "C:\\My Dir\\\\" "a\\\\\\" b" "t\tab" q"\r',
        stderr=r"^$"),
    "command tail: an empty argument is two quotes, as C libraries read it": Run(
        image=lambda: com(P.TAIL), args=["", "b", ""], options=[], code=0,
        stdout=b'\x08 "" b ""\r', stderr=r"^$"),
    "MZ relocation": Run(image=lambda: dosasm.mz_asm(P.RELOC), args=[], options=[], code=0,
                         stdout=b"reloc ok", stderr=r"^$"),
    "code that changes itself": Run(image=lambda: com(P.SELF_MODIFYING), args=[], options=[],
                                    code=7, stdout=b"", stderr=r"^$"),
    "code that changes itself: the instruction after the store": Run(
        image=lambda: com(P.REWRITES_NEXT), args=[], options=[], code=15, stdout=b"", stderr=r"^$"),
    "code that changes itself: the block that runs": Run(image=lambda: com(P.REWRITES_ITS_BLOCK),
                                                         args=[], options=[], code=10, stdout=b"",
                                                         stderr=r"^$"),
    "code that changes itself: written into another segment": Run(
        image=lambda: com(P.CODE_IN_ANOTHER_SEGMENT), args=[], options=[], code=6, stdout=b"",
        stderr=r"^$"),
    "code that changes itself: the block a RET returns to, pushed out of the first table": Run(
        image=lambda: com(P.RET_TO_REWRITTEN_BLOCK), args=[], options=[], code=2, stdout=b"",
        stderr=r"^$"),
    "code that changes itself: a REP STOSB over itself, wrapping round its segment": Run(
        image=lambda: com(P.STOSB_OVER_ITSELF), args=[], options=[], code=7, stdout=b"",
        stderr=r"^$"),
    "code that changes itself: a REP STOSB of A4h (MOVSB) over itself": Run(
        image=lambda: com(P.STOSB_A4_OVER_ITSELF), args=[], options=[], code=7, stdout=b"",
        stderr=r"^$"),
    "code that changes itself: a REP STOSB zeroes itself, then 20 rounds over the zeros": Run(
        image=lambda: com(P.STOSB_ZEROES_ITSELF), args=[], options=[], code=7, stdout=b"",
        stderr=r"^$"),
    "300 FPU instructions in a row": Run(image=lambda: com(P.LONG_FPU_BLOCK), args=[], options=[],
                                         code=7, stdout=b"", stderr=r"^$"),
    "code filled with FPU instructions by REP STOSB, then run": Run(
        image=lambda: com(P.FILLED_WITH_FPU), args=[], options=[], code=7, stdout=b"",
        stderr=r"^$"),
    "4,000 translation blocks": Run(image=lambda: com(P.MANY_BLOCKS), args=[], options=[], code=7,
                                    stdout=b"", stderr=r"^$"),
    "services not provided: one line each, the run goes on": Run(
        image=lambda: com(P.NOT_PROVIDED),
        args=[],
        options=[],
        code=5,
        stdout=b"",
        stderr=r"^dosrun: \S*PROG.COM: INT 21h service EEh is not provided\n"
               r"dosrun: \S*PROG.COM: INT 21h service EFh is not provided\n$"),
    "missing program": Run(image=None, args=[], options=[], code=127, stdout=b"",
                           stderr=r"^dosrun: .*\n$"),
    "directory as program": Run(image=".", args=[], options=[], code=126, stdout=b"",
                                stderr=r"^dosrun: .*directory.*\n$"),
    "device as program": Run(image="/dev/null", args=[], options=[], code=126, stdout=b"",
                             stderr=r"^dosrun: .*not a regular file.*\n$"),
    "IP wraps at the code segment's end": Run(image=lambda: com(P.WRAP), args=[], options=[],
                                              code=16, stdout=b"", stderr=r"^$"),
    "fault: an instruction across the segment's end": Run(
        image=lambda: com(P.ACROSS_THE_END),
        args=[],
        options=[],
        code=125,
        stdout=b"",
        stderr=r"^dosrun: 00B0:FFFE: general protection: .*across the end of its code segment "
               r"\(is it a DOS program\?\)\n$"),
    "truncated MZ header": Run(image=b"MZ\x10\x00\x01", args=[], options=[], code=126, stdout=b"",
                               stderr=r"truncated MZ header"),
    "truncated MZ image": Run(image=lambda: dosasm.mz(b"\x90" * 64, pages=3), args=[], options=[],
                              code=126, stdout=b"", stderr=r"truncated MZ image"),
    "inconsistent MZ pages": Run(image=lambda: dosasm.mz(b"\x90" * 64, pages=0), args=[],
                                 options=[], code=126, stdout=b"",
                                 stderr=r"inconsistent MZ header"),
    "relocation outside image": Run(image=lambda: dosasm.mz(b"\xcd\x20" + b"\0" * 30, relocs=[31]),
                                    args=[], options=[], code=126, stdout=b"",
                                    stderr=r"relocation 0 at 0001:000F outside"),
    "image too large": Run(image=lambda: dosasm.mz(b"\x90" * 700000), args=[], options=[],
                           code=126, stdout=b"", stderr=r"too large"),
    "minimum allocation too large": Run(image=lambda: dosasm.mz(b"\xcd\x20", min_extra=0xA000),
                                        args=[], options=[], code=126, stdout=b"",
                                        stderr=r"too large"),
    "COM too large": Run(image=b"\x90" * 70000, args=[], options=[], code=126, stdout=b"",
                         stderr=r"COM image"),
    "fault: invalid opcode": Run(
        image=lambda: com(P.FAULT_UD), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0100: invalid opcode \(is it a DOS program\?\)\n$"),
    "fault: jump outside memory (no HMA with --memory 1)": Run(
        image=lambda: com(P.FAULT_JUMP), args=[], options=["--memory", "1"], code=125, stdout=b"",
        stderr=r"^dosrun: FFFF:0010: code outside memory \(is it.*\n$"),
    "fault: read outside memory (no HMA with --memory 1)": Run(
        image=lambda: com(P.FAULT_READ), args=[], options=["--memory", "1"], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0100: reading 100010h, outside memory .*\n$"),
    "A20 on: FFFF:0010 is 100000h, written there and read through F800:8000": Run(
        image=lambda: com(P.HMA_ALIAS), args=[], options=[], code=0,
        stdout=b"\x34\x12\x00\x00\xa5", stderr=r"^$"),
    "A20 on: code in the HMA at FFFF:0010 runs": Run(
        image=lambda: com(P.CODE_IN_HMA), args=[], options=[], code=9, stdout=b"", stderr=r"^$"),
    "A20 on: DOS reads and writes buffers in the HMA": Run(
        image=lambda: com(P.BUFFERS_IN_HMA), args=[], options=[], code=0, stdout=b"hma",
        stderr=r"^$"),
    "protected mode: HLT in extended memory, named at selector:EIP": Run(
        image=lambda: com(P.PROTECTED_MODE % {"at": 0x300000, "code": ".byte 0xf4"}), args=[],
        options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 0008:00300000: HLT, and no interrupt comes to end it\n$"),
    "protected mode: HLT at 20000h, where real mode's IP would wrap": Run(
        image=lambda: com(P.PROTECTED_MODE % {"at": 0x20000, "code": ".byte 0xf4"}), args=[],
        options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 0008:00020000: HLT, and no interrupt comes to end it\n$"),
    "protected mode: INT 21h there, which nothing serves yet": Run(
        image=lambda: com(P.PROTECTED_MODE % {"at": 0x300000, "code": ".byte 0xcd, 0x21"}), args=[],
        options=[], code=125,
        stdout=b"", stderr=r"^dosrun: 0008:00300000: INT 21h in protected mode, which nothing "
                          r"serves\n$"),
    "protected mode: code in extended memory that changes itself runs as changed": Run(
        image=lambda: com(P.PROTECTED_MODE % {"at": 0x300000, "code": P.CHANGES_EXTENDED_CODE}),
        args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 0008:003000[0-9A-F]{2}: HLT, and no interrupt comes to end it\n$"),
    "protected mode: a write above --memory's RAM": Run(
        image=lambda: com(P.PROTECTED_MODE % {"at": 0x300000, "code": ".byte 0xf4"}), args=[],
        options=["--memory", "2"],
        code=125, stdout=b"",
        stderr=r"^dosrun: 0008:[0-9A-F]{4}: writing 300000h, outside memory \(in the block "
               r"from there\)\n$"),
    "fault: INT 60h unserved": Run(
        image=lambda: com(P.FAULT_INT60), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0100: INT 60h, which nothing serves \(is.*\n$"),
    "fault: divide error": Run(
        image=lambda: com(P.FAULT_DIV), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0102: divide error \(is it a DOS program\?\)\n$"),
    "a text file as the program": Run(
        image=b"Hello, world!\r\nThis is no program.\r\n", args=[], options=[], code=125,
        stdout=b"", stderr=r"^dosrun: 00B0:001D: invalid opcode \(is it a DOS program\?\)\n$"),
    "the start of a Linux program as the program": Run(
        image=b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x03\x00\x3e\x00", args=[], options=[],
        code=126, stdout=b"",
        stderr=r"^dosrun: \S*PROG.COM: a Linux executable \(ELF\), not a DOS program\n$"),
    "fault: bound range exceeded, after a DOS call": Run(
        image=lambda: com(P.FAULT_BOUND), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0105: bound range exceeded\n$"),
    "CPU exceptions of four kinds, seven handled by the program in a row": Run(
        image=lambda: com(P.HANDLED_EXCEPTIONS), args=[], options=[], code=7, stdout=b"DGUDBGD",
        stderr=r"^$"),
    "after seven handled exceptions, an unhandled divide error is a fault": Run(
        image=lambda: com(P.HANDLED_THEN_UNHANDLED), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0153: divide error\n$"),
    "fault just after a service names the program, not DOS": Run(
        image=lambda: com(P.FAULT_AFTER_SERVICE), args=[], options=[], code=125, stdout=b"",
        stderr=r"^dosrun: 00B0:0107: the CPU emulator died by SIGABRT .*\n$"),
    "check-vectors catches 60h": Run(
        image=lambda: com(P.SET_VECTOR), args=[], options=["--check-vectors"], code=124,
        stdout=b"", stderr=r"^dosrun: vector 60h changed: 00B0:1234, was 0050:0180\n$"),
    "check-vectors: none changed": Run(image=lambda: com(P.EXIT42), args=[],
                                       options=["--check-vectors"], code=42, stdout=b"",
                                       stderr=r"^$"),
    "vector change without the option": Run(image=lambda: com(P.SET_VECTOR), args=[], options=[],
                                            code=0, stdout=b"", stderr=r"^$"),
    "count-instructions": Run(image=lambda: com(P.COUNT), args=[],
                              options=["--count-instructions"], code=0, stdout=b"",
                              stderr=r"^dosrun: \S*PROG.COM: 2 instructions\n$"),
    "count-instructions: a service's return counts as DOS's IRET": Run(
        image=lambda: com("mov $0x3000, %ax; int $0x21\n" + P.COUNT), args=[],
        options=["--count-instructions"], code=0, stdout=b"",
        stderr=r"^dosrun: \S*PROG.COM: 5 instructions\n$"),
    "write-protect, default INT 24h fails": Run(image=lambda: com(P.CREATE), args=[],
                                                options=["--write-protect"], code=83, stdout=b"",
                                                stderr=r"^$"),
    "critical 3Ch=02h, default INT 24h fails": Run(image=lambda: com(P.CREATE), args=[],
                                                   options=["--critical", "3Ch=02h"], code=83,
                                                   stdout=b"", stderr=r"^$"),
    "bad option": Run(image=lambda: com(P.EXIT42), args=[], options=["--bogus"], code=2,
                      stdout=b"", stderr=r"^dosrun: .*\n$"),
    "bad --critical": Run(image=lambda: com(P.EXIT42), args=[], options=["--critical", "1x=2"],
                          code=2, stdout=b"", stderr=r"^dosrun: .*\n$"),
    "--critical without =": Run(image=lambda: com(P.EXIT42), args=[], options=["--critical=11h"],
                                code=2, stdout=b"", stderr=r"^dosrun: .*\n$"),
    "bad --break-at": Run(image=lambda: com(P.EXIT42), args=[], options=["--break-at", "3Fx"],
                          code=2, stdout=b"", stderr=r"^dosrun: --break-at.*\n$"),
    "command tail too long": Run(image=lambda: com(P.EXIT42), args=["x" * 130], options=[], code=2,
                                 stdout=b"", stderr=r"^dosrun: .*\n$"),
}

def project_version():
    cache = (support.BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)


USAGE = r"^Usage: dosrun "


class OptionRun(NamedTuple):
    """The command line the GNU way: the arguments, where PROG stands for a
    program that exits 42, CREATE for one that creates a file (83 when that
    fails), TAIL for one that prints its command tail; the exit code, and
    regexes of the standard output and the standard error."""

    args: list
    code: int
    stdout: str
    stderr: str


OPTION_CASES = {
    "-h": OptionRun(args=["-h"], code=0, stdout=USAGE, stderr=r"^$"),
    "--he, an abbreviation of --help": OptionRun(args=["--he"], code=0, stdout=USAGE, stderr=r"^$"),
    "-V": OptionRun(
        args=["-V"],
        code=0,
        stdout=r"^dosrun \(dosutils\) %s\nCopyright \(C\) \d{4} the dosutils authors\.\n"
               r"License GPLv2: GNU GPL version 2 [^\n]*\n[^\n]*MIT \(Expat\)\.\n"
               r"This is free software[^\n]*\n"
               r"There is NO WARRANTY, to the extent permitted by law\.\n$",
        stderr=r"^$"),
    "--vers, an abbreviation of --version": OptionRun(args=["--vers"], code=0,
                                                      stdout=r"^dosrun \(dosutils\) %s\n",
                                                      stderr=r"^$"),
    "-v is no option": OptionRun(args=["-v", "PROG"], code=2, stdout=r"^$",
                                 stderr=r"^dosrun: -v: unknown option \(see dosrun --help\)\n$"),
    "-x after a long option": OptionRun(
        args=["--trace", "-x", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: -x: unknown option \(see dosrun --help\)\n$"),
    "-x in a cluster after a long option": OptionRun(
        args=["--trace", "-xh", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: -x: unknown option \(see dosrun --help\)\n$"),
    "--bogus": OptionRun(args=["--bogus", "PROG"], code=2, stdout=r"^$",
                         stderr=r"^dosrun: --bogus: unknown option \(see dosrun --help\)\n$"),
    "--c is ambiguous": OptionRun(
        args=["--c", "PROG"],
        code=2,
        stdout=r"^$",
        stderr=r"^dosrun: --c: ambiguous, it could be --critical, --check-vectors, "
               r"--count-instructions, --cpu \(see dosrun --help\)\n$"),
    "--wr, an abbreviation of --write-protect": OptionRun(args=["--wr", "CREATE"], code=83,
                                                          stdout=r"^$", stderr=r"^$"),
    "--cr=, an abbreviation with its value": OptionRun(args=["--cr=3Ch=02h", "CREATE"], code=83,
                                                       stdout=r"^$", stderr=r"^$"),
    "--critical twice: two services": OptionRun(
        args=["--critical", "11h=02h", "--critical", "3Ch=02h",
              "CREATE"],
        code=83,
        stdout=r"^$",
        stderr=r"^$"),
    "--disk twice": OptionRun(
        args=["--disk", "A.IMG", "--disk", "B.IMG", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --disk: given twice \(A.IMG, then B.IMG\); it takes one\n$"),
    "--rom twice": OptionRun(
        args=["--rom", "a.bin", "--rom=b.bin", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --rom: given twice \(a.bin, then b.bin\); it takes one\n$"),
    "--cpu twice": OptionRun(
        args=["--cpu", "286", "--cpu", "286", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --cpu: given twice \(286, then 286\); it takes one\n$"),
    "--cpu=386": OptionRun(args=["--cpu=386", "PROG"], code=2, stdout=r"^$",
                           stderr=r"^dosrun: --cpu 386: expected 8086 or 286\n$"),
    "--cpu=8088": OptionRun(args=["--cpu=8088", "PROG"], code=2, stdout=r"^$",
                            stderr=r"^dosrun: --cpu 8088: expected 8086 or 286\n$"),
    "--cpu= without a value": OptionRun(args=["--cpu=", "PROG"], code=2, stdout=r"^$",
                                        stderr=r"^dosrun: --cpu: expected 8086 or 286\n$"),
    "--break-at twice": OptionRun(
        args=["--break-at", "3Fh", "--break-at", "40h", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --break-at: given twice \(3Fh, then 40h\); it takes one\n$"),
    "--check-vectors=1": OptionRun(
        args=["--check-vectors=1", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --check-vectors: takes no value \(see dosrun --help\)\n$"),
    "--trace= without FILE": OptionRun(
        args=["--trace=", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --trace: needs a FILE after the =, not an empty name\n$"),
    "--trace=FILE twice": OptionRun(
        args=["--trace=a.log", "--tr=b.log", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --trace: given twice \(a.log, then b.log\); it takes one\n$"),
    "--trace=FILE in no directory": OptionRun(
        args=["--trace=NODIR/T.LOG", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --trace NODIR/T.LOG: No such file or directory\n$"),
    "--trace FILE: FILE is PROGRAM": OptionRun(args=["--trace", "PROG", "T.LOG"], code=42,
                                               stdout=r"^$", stderr=r"^dosrun: 21h/4Ch "),
    "--disk without IMAGE": OptionRun(
        args=["--disk"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --disk: needs an IMAGE \(see dosrun --help\)\n$"),
    "--disk missing": OptionRun(args=["--disk", "NONE.IMG", "PROG"], code=2, stdout=r"^$",
                                stderr=r"^dosrun: --disk NONE.IMG: [^\n]*\n$"),
    "--drive C:, which is the current directory or --disk's": OptionRun(
        args=["--drive", "C:x", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --drive C:x: C: is the current directory, or --disk's IMAGE\n$"),
    "--drive D: twice": OptionRun(
        args=["--drive", "D:a", "--drive=d:b", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --drive d:b: D: is given twice \(a, then b\)\n$"),
    "--drive without a letter": OptionRun(
        args=["--drive", "a.img", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --drive a.img: expected L:PATH, a drive letter, [^\n]*\n$"),
    "--drive with no PATH": OptionRun(
        args=["--drive", "D:", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --drive D:: expected L:PATH, a drive letter, [^\n]*\n$"),
    "--drive missing": OptionRun(args=["--drive", "E:NONE.IMG:ro", "PROG"], code=2, stdout=r"^$",
                                 stderr=r"^dosrun: --drive E:NONE.IMG:ro: [^\n]*\n$"),
    "--break-at 3Fx": OptionRun(
        args=["--break-at", "3Fx", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --break-at 3Fx: expected a SERVICE in hex, e.g. 3Fh\n$"),
    "--critical 11h": OptionRun(
        args=["--critical=11h", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --critical 11h: expected SERVICE=CODE in hex, e.g. 11h=02h\n$"),
    "-- before a PROGRAM named -h": OptionRun(args=["--", "-h"], code=127, stdout=r"^$",
                                              stderr=r"^dosrun: -h: No such file or directory\n$"),
    "after PROGRAM, options are its ARGS": OptionRun(args=["TAIL", "-h", "--trace"], code=0,
                                                     stdout=r"^\x0b -h --trace\r$", stderr=r"^$"),
    "no PROGRAM": OptionRun(args=[], code=2, stdout=r"^$",
                            stderr=r"^dosrun: no PROGRAM given \(see dosrun --help\)\n$"),
    "command tail too long": OptionRun(
        args=["PROG", "x" * 130], code=2, stdout=r"^$",
        stderr=r"^dosrun: PROG: command tail of 131 bytes exceeds DOS's 126\n$"),
    "command tail too long once quoted": OptionRun(
        args=["PROG", *["a b"] * 22], code=2, stdout=r"^$",
        stderr=r"^dosrun: PROG: command tail of 132 bytes exceeds DOS's 126\n$"),
    "command tail of 126 bytes once quoted": OptionRun(args=["PROG", *["a b"] * 21], code=42,
                                                       stdout=r"^$", stderr=r"^$"),
    "--env NAME not set on the host": OptionRun(
        args=["--env", "DOSRUN_TEST_UNSET", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --env DOSRUN_TEST_UNSET: not set in dosrun's environment, [^\n]*\n$"),
    "--env =VALUE": OptionRun(args=["--env", "=x", "PROG"], code=2, stdout=r"^$",
                              stderr=r"^dosrun: --env =x: needs a NAME, not an empty one\n$"),
    "--env= without NAME": OptionRun(args=["--env=", "PROG"], code=2, stdout=r"^$",
                                     stderr=r"^dosrun: --env: needs a NAME, not an empty one\n$"),
    "--env twice, --e an abbreviation": OptionRun(args=["--env", "A=1", "--e=B=2", "PROG"],
                                                  code=42, stdout=r"^$", stderr=r"^$"),
    **{f"--memory {label}": OptionRun(
        args=["--memory", value, "PROG"], code=2, stdout=r"^$",
        stderr=rf"^dosrun: --memory {re.escape(value)}: expected a size in MiB from 1 to 3072 "
               r"\(the default 16\)\n$")
       for label, value in (("0", "0"), ("3073, above the range", "3073"),
                            ("not a number", "lots"), ("a unit after the number", "16M"),
                            ("negative", "-1"), ("a fraction", "1.5"),
                            ("five digits", "16384"), ("a sign", "+16"))},
    "--memory= without a value": OptionRun(
        args=["--memory=", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --memory: expected a size in MiB from 1 to 3072 \(the default 16\)\n$"),
    "--memory twice": OptionRun(
        args=["--memory", "16", "--memory", "64", "PROG"], code=2, stdout=r"^$",
        stderr=r"^dosrun: --memory: given twice \(16, then 64\); it takes one\n$"),
    "--memory 1": OptionRun(args=["--memory", "1", "PROG"], code=42, stdout=r"^$", stderr=r"^$"),
    "--memory 3072": OptionRun(args=["--memory=3072", "PROG"], code=42, stdout=r"^$",
                               stderr=r"^$"),
}

NO_ROM = r"^dosrun: \S+: no ROM window on this host; FE000h-FFFFFh read as FFh\n"

# What dosrun does not provide, as dosrun(1)'s LIMITS says a program sees
# it. name: (source that ends with 0 when it sees that, stderr regex).
BAD = "\n  mov $0x4c00, %ax; int $0x21\nbad: mov $0x4c01, %ax; int $0x21\n"
LIMITS = {
    "no command interpreter": (
        "mov $0x4b00, %ax; mov $name, %dx; mov $block, %bx; int $0x21; jnc bad\n"
        "  cmp $2, %ax; jne bad" + BAD +
        'name: .asciz "C:\\\\COMMAND.COM"\nblock: .fill 14, 1, 0\n',
        r"^dosrun: \S+: COMMAND.COM /C \(a command line run by the command interpreter, "
        r"EXEC of COMMAND.COM\) is not provided\n$"),
    "no upper memory blocks (XMS 10h)": (
        "mov $0x4310, %ax; int $0x2f; push %es; push %bx; mov %sp, %bp\n"
        "  mov $0x1000, %ax; mov $0xffff, %dx; lcallw *(%bp)\n"
        "  test %ax, %ax; jnz bad; cmp $0x80, %bl; jne bad" + BAD,
        r"^dosrun: \S+: XMS function 10h is not provided\n$"),
    "no mode can be set": ("mov $0x0013, %ax; int $0x10; mov $0x0f00, %ax; int $0x10\n"
                           "  cmp $3, %al; jne bad" + BAD,
                           r"^dosrun: \S+: INT 10h function 00h is not provided\n$"),
    "video memory keeps nothing": ("mov $0xb800, %ax; mov %ax, %es; movb $0x41, %es:0\n"
                                   "  cmpb $0xff, %es:0; jne bad\n"
                                   "  mov $0xa000, %ax; mov %ax, %es; movw $0, %es:0\n"
                                   "  cmpw $0xffff, %es:0; jne bad" + BAD, r"^$"),
    "IN reads 0, OUT is ignored": ("mov $0x5555, %ax; in $0x61, %al; test %al, %al; jnz bad\n"
                                   "  mov $0x3da, %dx; mov $0x5555, %ax; in %dx, %ax\n"
                                   "  test %ax, %ax; jnz bad\n"
                                   "  mov $0x03, %al; out %al, $0x61; out %al, $0x43" + BAD,
                                   r"^$"),
    "no long-name services": ("mov $0x7160, %ax; int $0x21; jnc bad\n"
                              "  cmp $0x7100, %ax; jne bad" + BAD,
                              r"^dosrun: \S+: INT 21h service 71h is not provided\n$"),
}


ONE_LINE = r"^dosrun: [^\n]*\n$"


def fuzz_cases():
    """name: (image, the exit codes it may end with, stderr regex)."""
    cases = {}
    for opening in P.ABORTING_OPENINGS:
        cases["opening " + opening.hex(" ")] = (opening, (125,), r"^dosrun: [^\n]*00B0:0100[^\n]*\n$")
    cases["0-byte image: runs off the segment's end, on into INT 20h at PSP:0000"] = (
        b"", (0,), r"^$")
    # Mutated MZ headers around a body of HLT instructions: whatever is
    # loaded, the first instruction stops the machine (125), or the loader
    # refuses the image (126). The entry point and the header size stay, so
    # that execution starts in the body; those get cases of their own.
    halts = b"\xf4" * 600
    base = dosasm.mz(halts, relocs=[0x10, 0x100], min_extra=0x10)
    fields = [i for i in range(2, 0x20) if i not in (0x08, 0x09, 0x14, 0x15, 0x16, 0x17)]
    for seed in range(40):
        rng = random.Random(seed)
        image = bytearray(base)
        for _ in range(rng.randint(1, 3)):
            image[rng.choice(fields)] = rng.randrange(256)
        cases["MZ seed %d" % seed] = (bytes(image), (125, 126), ONE_LINE)
    cases["MZ entry past the image: zeros up to FFFFh, wrap, HLT"] = (
        dosasm.mz(halts, ip=0x1000), (125,),
        r"^dosrun: 00C0:0000: HLT, and no interrupt comes to end it \(is it a DOS program\?\)\n$")
    cases["MZ entry at A000:0000, no memory to run"] = (
        dosasm.mz(halts, cs=0xA000 - 0xC0), (125,), r"^dosrun: A000:0000: [^\n]*\n$")
    past = bytearray(base)
    past[0x08:0x0A] = (0x40, 0x00)  # 1,024 bytes of header in a file of 632
    cases["MZ header past the image"] = (bytes(past), (126,), r"^dosrun: .*header of 1024 bytes")
    return cases


# The CPUs that dosrun leaves out of unicorn, as unicorn_x86_only.cc names
# them, and the ending of the names unicorn builds for each.
GUEST_SUFFIX = {
    "arm": "arm", "arm64": "aarch64", "m68k": "m68k", "mips": "mips", "mipsel": "mipsel",
    "mips64": "mips64", "mips64el": "mips64el", "ppc": "ppc", "ppc64": "ppc64",
    "riscv32": "riscv32", "riscv64": "riscv64", "s390": "s390x", "sparc": "sparc",
    "sparc64": "sparc64", "tricore": "tricore",
}


def children(pid):
    """The pids of dosrun's child processes."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split()]


@contextlib.contextmanager
def case(*what, **named):
    """Names the case of a loop in its failure (the loop stops there)."""
    try:
        yield
    except AssertionError as e:
        label = ", ".join([*map(str, what), *("%s=%s" % kv for kv in named.items())])
        e.args = ("[%s] %s" % (label, e.args[0] if e.args else ""),)
        raise


class TestDosrun:
    @pytest.fixture(autouse=True)
    def scratch(self, tmp_path):
        """Each test's programs and files in a directory of its own."""
        self.dir = str(tmp_path)

    def program(self, image, name="PROG.COM"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(image)
        return path

    def run_dosrun(self, options, path, args=(), stdin=b"", timeout=20):
        return subprocess.run([DOSRUN, *options, path, *args], cwd=self.dir, input=stdin,
                              capture_output=True, timeout=timeout)

    def assert_stderr(self, regex, stderr):
        text = stderr.decode(errors="replace")
        # the no-ROM line is the host's business, not the case's
        text = re.sub(NO_ROM, "", text)
        assert re.search(regex, text, re.S)

    @pytest.mark.parametrize("name", list(CASES))
    def test_cases(self, name):
        case = CASES[name]
        image = case.image
        if image is None:
            path = os.path.join(self.dir, "MISSING.EXE")
        elif isinstance(image, str):
            path = os.path.join(self.dir, image)
        else:
            path = self.program(image() if callable(image) else image)
        r = self.run_dosrun(case.options, path, case.args)
        assert r.returncode == case.code, r.stderr
        assert r.stdout == case.stdout
        self.assert_stderr(case.stderr, r.stderr)

    def test_help(self):
        r = subprocess.run([DOSRUN, "--help"], capture_output=True)
        assert r.returncode == 0
        for word in (b"127", b"126", b"125", b"124", b"--rom", b"--critical", b"--write-protect",
                     b"--check-vectors", b"--count-instructions", b"--trace", b"--break-at",
                     b"--disk", b"--drive", b"--cpu", b"--env", b"--memory", b"--version",
                     b"man dosrun"):
            assert word in r.stdout
        lines = r.stdout.decode().splitlines()
        assert len(lines) <= 24, "--help fits a screen"
        assert max(map(len, lines)) <= 79
        # One line per option: from the first option to the last, each line
        # starts with one.
        starts = [i for i, l in enumerate(lines) if re.match(r"^  (-\w, |    )--\w", l)]
        assert starts == list(range(starts[0], starts[0] + 14)), "one line per option"

    def test_each_wrap_of_unicorn_is_linked(self):
        """A wrap of a unicorn name links silently when the name is not
        there (section GC drops the wrapper): each wrapper written in
        dosrun's sources is among the names configure wraps (or left out by
        a check of its own), and in dosrun."""
        if not support.DOSRUN_WRAPS:
            pytest.skip("dosrun is linked without the wraps (another unicorn, see configure)")
        written = set()
        for source in glob.glob(os.path.join(support.SOURCE, "dosrun", "*.cc")):
            with open(source) as f:
                written |= set(re.findall(r"\b__wrap_(\w+)\(", f.read()))
        assert written == set(support.DOSRUN_WRAPS) | set(support.DOSRUN_WRAPS_LEFT_OUT)
        assert not set(support.DOSRUN_WRAPS) & set(support.DOSRUN_WRAPS_LEFT_OUT)
        symbols = subprocess.run(["nm", DOSRUN], capture_output=True, text=True,
                                 check=True).stdout
        defined = set(re.findall(r"^\S+ [Tt] (\S+)$", symbols, re.M))
        missing = ["__wrap_" + name for name in support.DOSRUN_WRAPS
                   if "__wrap_" + name not in defined]
        assert missing == [], "wrappers dropped at the link"

    def test_live_registers_are_measured(self):
        """On the unicorn the wraps are written for, configure finds where
        the engine's CPU state keeps each register an interrupt hook holds
        (dosrun/regs_probe.cc): the handle's CPU pointer, its state pointer,
        the state's size, then EAX..EDI, EBP, ESP, DS, ES, SS, CS, EIP and
        CR0, each at an offset of its own inside the state, the general
        registers eight bytes apart as the engine's 64-bit words."""
        if not support.DOSRUN_WRAPS:
            pytest.skip("dosrun is linked without the wraps (another unicorn, see configure)")
        found = [int(n) for n in (support.build_setting("DOSRUN_LIVE_REGS") or "").split(";")
                 if n]
        assert len(found) == 3 + 14, "the probe found the registers"
        size, at = found[2], found[3:]
        assert len(set(at)) == len(at) and all(o % 4 == 0 and o + 4 <= size for o in at)
        general = sorted(at[:8])
        assert general == list(range(general[0], general[0] + 64, 8))

    def test_no_other_cpu_is_linked(self):
        """unicorn's names end in the guest they are built for: none of a
        CPU left out is in dosrun, while the archive has them and dosrun
        has x86's."""
        if not support.DOSRUN_LEFT_OUT:
            pytest.skip("dosrun is linked with every CPU of libunicorn.a (see configure)")
        assert set(support.DOSRUN_LEFT_OUT) == set(GUEST_SUFFIX)

        def suffixes(path):
            r = subprocess.run(["nm", "-g", "--defined-only", str(path)], capture_output=True,
                               text=True, timeout=60)
            names = [line.split()[-1] for line in r.stdout.splitlines() if line.strip()]
            return collections.Counter(s for name in names
                                       for s in ("x86_64", *GUEST_SUFFIX.values())
                                       if name.endswith("_" + s))
        archive = suffixes(support.build_setting("UNICORN_ARCHIVE"))
        linked = suffixes(DOSRUN)
        assert archive["x86_64"] > 1000 and linked["x86_64"] > 1000
        for cpu, suffix in GUEST_SUFFIX.items():
            with case(cpu):
                assert archive[suffix] > 1000
                assert linked[suffix] == 0

    def test_a_cpu_left_out_ends_the_run_with_its_line(self):
        """unicorn asked for a CPU that dosrun leaves out reaches its stub,
        which ends the run as a machine fault, naming it; x86 starts."""
        if not support.DOSRUN_LEFT_OUT:
            pytest.skip("dosrun is linked with every CPU of libunicorn.a (see configure)")
        program = str(support.BUILD / "tests" / "unicorn_other_cpu")
        r = subprocess.run([program, "x86"], capture_output=True, timeout=20)
        assert (r.returncode, r.stderr) == (0, b"")
        for cpu in support.DOSRUN_LEFT_OUT:
            with case(cpu):
                r = subprocess.run([program, cpu], capture_output=True, timeout=20)
                assert r.returncode == 125, r.stderr
                assert r.stderr.decode() == ("dosrun: PROG.EXE: the CPU emulator was asked for "
                                             "a CPU that dosrun leaves out (%s_uc_init)\n" % cpu)

    def test_an_engine_call_that_fails_is_told_once(self):
        """A call of unicorn's that Machine makes and the engine refuses is
        one line in uc_strerror's words, naming the call, and the machine
        is failed from then on (the run ends as a fault); a second failure
        adds no line."""
        program = str(support.BUILD / "tests" / "dosrun_engine_failure")
        r = subprocess.run([program], capture_output=True, timeout=20)
        assert (r.returncode, r.stderr.decode()) == (
            1, "dosrun: PROG.EXE: the CPU emulator failed: uc_ctl_remove_cache: "
               "Invalid argument (UC_ERR_ARG)\n")

    def test_hello_to_terminal_pipe_and_file(self):
        """A program that prints by 02h or 09h: the same bytes on a real
        terminal, in a pipe and in a file, and nothing on stderr."""
        for name, source, text, code in (
                ("09h", P.HELLO_09, b"Hello by 09h\r\n", 36),
                ("02h", P.HELLO_02, b"Hello by 02h\r\n", 10)):
            path = self.program(com(source), "HELLO%s.COM" % name[:2])
            with case(name, to="pipe"):
                r = self.run_dosrun([], path)
                assert (r.returncode, r.stdout, r.stderr) == (code, text, b"")
            with case(name, to="file"):
                out = os.path.join(self.dir, "OUT.TXT")
                with open(out, "wb") as f:
                    r = subprocess.run([DOSRUN, path], cwd=self.dir, stdout=f,
                                       stderr=subprocess.PIPE, timeout=20)
                with open(out, "rb") as f:
                    assert (r.returncode, f.read(), r.stderr) == (code, text, b"")
            with case(name, ctrl_c="just before it"):
                # DOS looks for Ctrl-C at both: met there, before a byte is
                # written; with no handler of its own the program ends so.
                r = self.run_dosrun(["--break-at", name], path)
                assert (r.returncode, r.stdout) == (-signal.SIGINT, b""), r.stderr
            with case(name, to="terminal"):
                c = support.Console([DOSRUN, path], self.dir)
                try:
                    assert c.wait() == code
                    assert c.read_until(text) == text
                    assert c.proc.stderr.read() == b""
                finally:
                    c.close()

    @pytest.mark.parametrize("name", list(LIMITS))
    def test_limits(self, name):
        source, err = LIMITS[name]
        r = self.run_dosrun([], self.program(com(source)))
        assert (r.returncode, r.stdout) == (0, b""), r.stderr
        self.assert_stderr(err, r.stderr)

    def test_cpu_reads_as_a_386_under_dos(self):
        """CR0 and the machine status word as a 386 under DOS gives them (ET
        set, real mode), before the first DOS call and after one; MOV from
        CR0, SMSW to a register and SMSW to memory."""
        source = """
          mov %cr0, %eax; mov %eax, buf; smsw %ax; mov %ax, buf+4; smsw buf+6
          mov $0x3000, %ax; int $0x21
          mov %cr0, %eax; mov %eax, buf+8; smsw %ax; mov %ax, buf+12; smsw buf+14
          mov $0x4000, %ax; mov $1, %bx; mov $16, %cx; mov $buf, %dx; int $0x21
          mov $0x4c00, %ax; int $0x21
        buf: .fill 16, 1, 0
        """
        r = self.run_dosrun([], self.program(com(source)))
        assert (r.returncode, r.stderr) == (0, b"")
        assert struct.unpack("<IHHIHH", r.stdout) == (0x10, 0x10, 0x10) * 2

    # --- the environment --------------------------------------------------------
    def environment(self, options, env=None):
        """Runs ENV.COM (programs.ENVIRONMENT) in the test's directory: what
        it saw, with the memory arena around its environment checked."""
        path = self.program(com(P.ENVIRONMENT), "ENV.COM")
        r = subprocess.run([DOSRUN, *options, path], cwd=self.dir, capture_output=True,
                           timeout=20, env=env)
        assert (r.returncode, r.stderr) == (0, b""), r.stderr
        psp, env_seg, largest = struct.unpack("<3H", r.stdout[:6])
        env_mcb, psp_mcb, block = r.stdout[6:22], r.stdout[22:38], r.stdout[38:]
        strings = []
        while block[sum(len(v) + 1 for v in strings)] != 0:
            at = sum(len(v) + 1 for v in strings)
            strings.append(block[at:block.index(b"\0", at)])
        at = sum(len(v) + 1 for v in strings) + 1
        count = struct.unpack("<H", block[at:at + 2])[0]
        name = block[at + 2:block.index(b"\0", at + 2)]
        used = at + 2 + len(name) + 1
        # The block holds what it holds, in whole paragraphs; the PSP's block
        # follows its header, and after 4Ah the rest of memory is one free
        # block for 48h.
        size = struct.unpack("<H", env_mcb[3:5])[0]
        assert (env_mcb[0], struct.unpack("<H", env_mcb[1:3])[0]) == (ord("M"), psp)
        assert (size, len(block)) == ((used + 15) // 16, 16 * size)
        assert env_seg + size + 1 == psp
        assert (psp_mcb[0], psp_mcb[1:5]) == (ord("M"), struct.pack("<HH", psp, 0x100))
        assert largest == 0xA000 - (psp + 0x100) - 1
        return [v.decode() for v in strings], count, name.decode(), psp

    def test_environment(self):
        """The variables as a program finds them: the default block, what
        --env adds as COMMAND.COM's SET would, then the program's name."""
        host = dict(os.environ, DOSRUN_TEST_VALUE="from the host")
        defaults = ["COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"]
        big = "x" * 2000
        table = {
            "the default block": ([], defaults),
            "--env adds, names upper-cased, values as given, a name again replaces it": (
                ["--env", "tmp=C:\\Tmp", "--env", "Path=C:\\BIN;C:\\", "--env",
                 "DOSRUN_TEST_VALUE", "--env", "Eq=a=b", "--env", "TMP=D:\\"],
                ["COMSPEC=C:\\COMMAND.COM", "PATH=C:\\BIN;C:\\", "TMP=D:\\",
                 "DOSRUN_TEST_VALUE=from the host", "EQ=a=b"]),
            "an empty value removes the name": (
                ["--env", "comspec=", "--env", "X=1", "--env", "X="], ["PATH=C:\\"]),
            "2,000 bytes of variables: the PSP above them": (["--env", "BIG=" + big],
                                                             defaults + ["BIG=" + big]),
        }
        for name, (options, want) in table.items():
            with case(name):
                strings, count, program, psp = self.environment(options, host)
                assert (strings, count, program) == (want, 1, "C:\\ENV.COM")
                assert (psp == PSP) == (name != "2,000 bytes of variables: the PSP above them")

    def test_environment_up_to_32_kib(self):
        """The block may hold DOS's 32 KiB and no more: one byte over is a
        bad option, with one line."""
        fixed = len("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0BIG=\0\0\1\0C:\\ENV.COM\0")
        value = "v" * (32768 - fixed)
        strings, count, program, psp = self.environment(["--env", "BIG=" + value])
        assert (strings[-1], program) == ("BIG=" + value, "C:\\ENV.COM")
        r = self.run_dosrun(["--env", "BIG=" + value + "v"], self.program(com(P.ENVIRONMENT),
                                                                          "ENV.COM"))
        assert (r.returncode, r.stdout) == (2, b"")
        self.assert_stderr(r"^dosrun: --env: the environment of 32769 bytes [^\n]* exceeds "
                           r"DOS's 32768\n$", r.stderr)

    # --- PROGRAM as DOS users type it --------------------------------------------
    def files(self, files):
        """Host files under the test's directory (name with "/": in a
        subdirectory), made with their directories."""
        for name, data in files.items():
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def image(self, files, directories=()):
        """A FAT12 floppy image with the files (DOS names), by mtools."""
        img = Image.make(os.path.join(self.dir, "DISK.IMG"))
        for d in directories:
            tool("mmd", "-i", img.target, "::" + d)
        for name, data in files.items():
            img.put(name, data)
        return str(img.path)

    def test_program_names_as_dos_users_type_them(self):
        """No extension: NAME.COM, then NAME.EXE, then NAME itself; any case,
        on the host and on a disk; each program tells itself by its exit
        code."""
        def ends(code):
            return com("mov $0x4c%02x, %%ax; int $0x21" % code)

        def ends_mz(code):
            return dosasm.mz_asm("mov $0x4c%02x, %%ax; int $0x21" % code)
        self.files({"ARGS.COM": ends(1), "TOOL.COM": ends(1), "TOOL.EXE": ends_mz(2),
                    "ONLY.EXE": ends_mz(3), "lower.com": ends(4), "Sub/Mixed.Com": ends(5),
                    "PLAIN": ends(6)})
        image = self.image({"ARGS.COM": ends(1), "TOOL.COM": ends(1), "TOOL.EXE": ends_mz(2),
                            "SUB/MIXED.COM": ends(5), "ONLY.EXE": ends_mz(3)}, ["SUB"])
        table = [
            ([], "args", 1), ([], "Args.Com", 1), ([], "./ARGS", 1), ([], "tool", 1),
            ([], "TOOL.EXE", 2), ([], "only", 3), ([], "LOWER", 4), ([], "LOWER.COM", 4),
            ([], "sub/mixed", 5), ([], "SUB/MIXED.COM", 5), ([], "plain", 6),
            ([], "none", 127),
            (["--disk", image], "C:\\args", 1), (["--disk", image], "c:tool", 1),
            (["--disk", image], "C:\\Only", 3), (["--disk", image], "c:\\sub\\Mixed", 5),
            (["--disk", image], "C:\\NONE", 127),
        ]
        for options, typed, code in table:
            with case(typed, options=options):
                r = subprocess.run([DOSRUN, *options, typed], cwd=self.dir, capture_output=True,
                                   timeout=20)
                assert r.returncode == code, r.stderr
                if code == 127:
                    self.assert_stderr(r"^dosrun: %s: [^\n]*\n$" % re.escape(typed), r.stderr)

    def test_own_name_opens_the_program(self):
        """Whatever directory dosrun starts from, a program inside drive C:
        finds in its environment a name that opens its own file."""
        self.files({"SELF.COM": com(P.SELF), "Sub/Self.com": com(P.SELF),
                    "Sub/Deeper/X.TXT": b""})
        os.symlink("Sub", os.path.join(self.dir, "link"))
        image = self.image({"SUB/SELF.COM": com(P.SELF)}, ["SUB"])
        table = [
            ("", [], "SELF.COM", "C:\\SELF.COM"),
            ("", [], "sub/self", "C:\\SUB\\SELF.COM"),
            ("", [], os.path.join(self.dir, "Sub", "Self.com"), "C:\\SUB\\SELF.COM"),
            ("", [], "link/self.com", "C:\\SUB\\SELF.COM"),
            ("Sub", [], "../Sub/Self.com", "C:\\SELF.COM"),
            ("", [], "sub/deeper/../self", "C:\\SUB\\SELF.COM"),
            ("", ["--disk", image], "C:\\sub\\self", "C:\\SUB\\SELF.COM"),
            ("", ["--drive", "D:" + image], "D:\\sub\\self", "D:\\SUB\\SELF.COM"),
            ("", ["--drive", "d:" + os.path.join(self.dir, "Sub")], "d:self", "D:\\SELF.COM"),
            # Outside C: (Sub), inside D:: D:'s name, not C:\SELF.COM (Sub's own).
            ("Sub", ["--drive", "D:" + self.dir], "../SELF.COM", "D:\\SELF.COM"),
            ("", ["--drive", "D:" + os.path.join(self.dir, "Sub")], "link/deeper/../self",
             "C:\\SUB\\SELF.COM"),
        ]
        for cwd, options, typed, name in table:
            with case(typed, cwd=cwd, options=options):
                r = subprocess.run([DOSRUN, *options, typed], cwd=os.path.join(self.dir, cwd),
                                   capture_output=True, timeout=20)
                assert (r.returncode, r.stdout.decode(), r.stderr) == (0, name, b"")

    def test_a_program_outside_every_drive_opens_itself_on_a_drive_of_its_own(self):
        """A program outside every drive finds in its environment its name on
        a write-protected drive of its own directory, the first letter from
        D: that no drive takes; C: holds a SELF.COM of other bytes, which
        C:\\SELF.COM would open (exit 3)."""
        self.files({"prog/SELF.COM": com(P.SELF), "prog/Long-Name.com": com(P.SELF),
                    "c/SELF.COM": com(P.EXIT42), "d/X.TXT": b""})
        os.symlink("../prog/SELF.COM", os.path.join(self.dir, "c", "link.com"))
        image = self.image({"SELF.COM": com(P.EXIT42)})
        d = os.path.join(self.dir, "d")
        table = [
            ("c", [], "../prog/self", "D:\\SELF.COM"),
            ("c", ["--drive", "D:" + d], "../prog/SELF.COM", "E:\\SELF.COM"),
            ("c", ["--drive", "D:" + d, "--drive", "E:" + image], "../prog/self", "F:\\SELF.COM"),
            ("c", ["--disk", image], "../prog/self", "D:\\SELF.COM"),
            ("prog", ["--disk", image], "SELF.COM", "D:\\SELF.COM"),
            ("c", [], "link.com", "D:\\SELF.COM"),
            ("c", [], os.path.join(self.dir, "prog", "SELF.COM"), "D:\\SELF.COM"),
        ]
        for cwd, options, typed, name in table:
            with case(typed, cwd=cwd, options=options):
                r = subprocess.run([DOSRUN, *options, typed], cwd=os.path.join(self.dir, cwd),
                                   capture_output=True, timeout=20)
                assert (r.returncode, r.stdout.decode(), r.stderr) == (0, name, b"")
        # A name that is no 8.3 name is cut as DOS cuts it, and opens nothing.
        r = subprocess.run([DOSRUN, "../prog/Long-Name.com"], cwd=os.path.join(self.dir, "c"),
                           capture_output=True, timeout=20)
        assert (r.returncode, r.stdout) == (2, b"D:\\LONG-NAME.COM")

    def test_files_that_are_no_program(self):
        """A batch file, a Linux executable, a script: one line and 126
        before anything runs. A COM program may start with almost any byte:
        one that starts as ELF does, but is no ELF file, runs."""
        with open("/bin/true", "rb") as f:
            elf = f.read(4096)
        almost = b"\x7fELF\x00" + b"\x90" * (0x47 - 5) + com(P.EXIT42)  # JG 0147h, taken
        bat = "a batch file, and batch files are not run"
        table = {
            "RUN.BAT": (b"echo hi\r\n", 126, bat),
            "run.bat": (b"\xb4\x4c\xcd\x21", 126, bat),
            "BUILD.COM": (b"@echo off\r\necho hi\r\n", 126,
                          "a batch file \\(it starts with @ECHO\\), and batch files are not run"),
            "TOOL": (b"#!/bin/sh\necho hi\n", 126, "a script \\(#!\\), not a DOS program"),
            "TRUE": (elf, 126, "a Linux executable \\(ELF\\), not a DOS program"),
            "ALMOST.COM": (almost, 42, None),
        }
        for name, (data, code, message) in table.items():
            with case(name):
                path = self.program(data, name)
                r = self.run_dosrun([], path)
                assert (r.returncode, r.stdout) == (code, b""), r.stderr
                if message:
                    self.assert_stderr(r"^dosrun: %s: %s\n$" % (re.escape(path), message),
                                       r.stderr)
        image = self.image({"RUN.BAT": b"echo hi\r\n"})
        r = self.run_dosrun(["--disk", image], "C:\\RUN.BAT")
        assert r.returncode == 126
        self.assert_stderr(r"^dosrun: C:\\RUN.BAT: %s\n$" % bat, r.stderr)

    @pytest.mark.parametrize("name", list(OPTION_CASES))
    def test_options(self, name):
        programs = {"PROG": com(P.EXIT42), "CREATE": com(P.CREATE), "TAIL": com(P.TAIL)}
        case = OPTION_CASES[name]
        for word in case.args:
            if word in programs:
                self.program(programs[word], word)
        r = subprocess.run([DOSRUN, *case.args], cwd=self.dir, capture_output=True, timeout=20)
        assert r.returncode == case.code, r.stderr
        out = case.stdout
        if "%s" in out:
            out = out % re.escape(project_version())
        assert re.search(out, r.stdout.decode(errors="replace"), re.S)
        self.assert_stderr(case.stderr, r.stderr)

    def test_write_protect_creates_nothing(self):
        self.run_dosrun(["--write-protect"], self.program(com(P.CREATE)))
        assert not os.path.exists(os.path.join(self.dir, "WP.TXT"))

    # --- ROM window --------------------------------------------------------
    def rom_run(self, options):
        r = self.run_dosrun(options, self.program(com(P.ROM)))
        assert r.returncode == 0, r.stderr
        return r

    def test_rom_file(self):
        rom = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(8192))
        with open(os.path.join(self.dir, "rom.bin"), "wb") as f:
            f.write(rom)
        r = self.rom_run(["--rom", "rom.bin"])
        assert r.stdout == rom[:16] + rom[-16:] + struct.pack("<I", sum(rom))
        assert r.stderr == b""

    def test_no_rom(self):
        if os.access("/dev/mem", os.R_OK):
            pytest.skip("this host has /dev/mem")
        r = self.rom_run([])
        assert r.stdout == b"\xff" * 32 + struct.pack("<I", 255 * 8192)
        assert re.search(NO_ROM + "$", r.stderr.decode())
        # A program that never reads the window is not told about it.
        r = self.run_dosrun([], self.program(com(P.EXIT42)))
        assert (r.returncode, r.stderr) == (42, b"")

    def test_empty_area_reads_ffh(self):
        rom = bytes([0x42]) + bytes(8191)
        with open(os.path.join(self.dir, "rom.bin"), "wb") as f:
            f.write(rom)
        r = self.run_dosrun(["--rom", "rom.bin"], self.program(com(P.EMPTY_AREA)))
        assert r.returncode == 0, r.stderr
        assert r.stdout == b"\xff" * 16 + b"\x77\xff" + b"\xff\xff" + b"\xff\x42"

    def test_rom_not_a_window(self):
        for size in (100, 8191, 8193):
            with open(os.path.join(self.dir, "rom%d.bin" % size), "wb") as f:
                f.write(b"\0" * size)
        os.mkdir(os.path.join(self.dir, "romdir"))
        for rom, message in (("rom100.bin", "8192"), ("rom8191.bin", "8192"),
                             ("rom8193.bin", "8192"), ("/dev/zero", "not a regular file"),
                             ("romdir", "directory"), ("missing.bin", "No such file")):
            with case(rom=rom):
                r = self.run_dosrun(["--rom", rom], self.program(com(P.EXIT42)))
                assert r.returncode == 2
                assert re.search(r"^dosrun: --rom .*%s.*\n$" % message, r.stderr.decode())

    def test_host_writes_over_code_that_ran(self):
        """Code that has run and is then written by dosrun's side (a service,
        a frame) runs as it is now, not as it was translated."""
        for name, source, files, code in (
                ("overlay read by 3Fh", P.OVERLAY, {"OVL.BIN": P.OVERLAY_CODE}, 2),
                ("3Fh into the code after its INT 21h", P.READ_INTO_NEXT,
                 {"NEXT.BIN": P.READ_INTO_NEXT_CODE}, 2),
                ("4Eh into a DTA over code", P.DTA_OVER_CODE,
                 {"CODE.BIN": P.DTA_OVER_CODE_SIZE}, 5),
                ("INT frame laid over code", P.FRAME_OVER_CODE, {}, 0)):
            with case(name):
                for file, data in files.items():
                    with open(os.path.join(self.dir, file), "wb") as f:
                        if isinstance(data, int):
                            f.truncate(data)  # a file of that size, with no bytes written
                        else:
                            f.write(data)
                r = self.run_dosrun([], self.program(com(source)))
                assert r.returncode == code, r.stderr

    def test_fifo_refused_at_once(self):
        fifo = os.path.join(self.dir, "FIFO.COM")
        os.mkfifo(fifo)
        exit42 = self.program(com(P.EXIT42))
        for options, path, code in (([], fifo, 126), (["--rom", fifo], exit42, 2)):
            with case(options=options):
                r = subprocess.run([DOSRUN, *options, path], cwd=self.dir, capture_output=True,
                                   timeout=5)
                assert r.returncode == code, r.stderr
                assert re.search(r"^dosrun: .*FIFO.COM: not a regular file.*\n$", r.stderr.decode())

    # --- the CPU emulator gives up -------------------------------------------
    def test_fuzz(self):
        """Hostile images end at once with one of dosrun's exit codes and one
        line, never with a crash or a hang."""
        for name, (image, codes, message) in fuzz_cases().items():
            with case(name):
                r = self.run_dosrun([], self.program(image, "FUZZ.EXE"), timeout=5)
                assert r.returncode in codes, r.stderr
                self.assert_stderr(message, r.stderr)

    def test_signals_end_dosrun(self):
        """dosrun runs the machine in its own process, with no child that
        could outlive it: a signal sent to dosrun ends it by that signal."""
        path = self.program(com(P.SPIN))
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with case(sig=sig.name):
                p = subprocess.Popen([DOSRUN, path], cwd=self.dir, stdout=subprocess.PIPE)
                try:
                    assert p.stdout.read(1) == b"R"
                    assert children(p.pid) == []
                    p.send_signal(sig)
                    assert p.wait(timeout=10) == (-sig)
                finally:
                    if p.poll() is None:
                        p.kill()
                    p.communicate()

    def test_crash_signals_are_faults(self):
        """Each crash signal, as the CPU emulator would die of it in the
        middle of a run: 125 and dosrun's one line naming the signal."""
        crashes = [signal.SIGABRT, signal.SIGILL]
        if not support.SANITIZED:  # the sanitizers report these themselves
            crashes += [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE]
        path = self.program(com(P.SPIN))
        for sig in crashes:
            with case(sig=sig.name):
                p = subprocess.Popen([DOSRUN, path], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                try:
                    assert p.stdout.read(1) == b"R"
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=10)
                finally:
                    if p.poll() is None:
                        p.kill()
                    p.communicate()
                assert p.returncode == 125, err
                assert (re.search(r"^dosrun: [0-9A-F]{4}:[0-9A-F]{4}: the CPU "
                                 r"emulator died by %s [^\n]*\n$" % sig.name, err.decode()))

    def test_stores_over_code_past_a_full_translation_buffer(self):
        """Programs that store over their own code until their translations
        have filled the CPU emulator's buffer more than once, one storing
        ahead of itself, one into the block that runs: each ends as on a
        processor, exit 7 (9 for a wrong count), where unicorn 2.0.1 died
        (125, "while the program wrote over code it runs"). The two run at
        once, some ten seconds each."""
        runs = {}
        try:
            for name, source in (("ahead", P.STOSW_RUNS_AHEAD_OF_ITSELF),
                                 ("block", P.REWRITES_AN_ADD_OF_ITS_BLOCK)):
                path = self.program(com(source), name.upper() + ".COM")
                runs[name] = subprocess.Popen([DOSRUN, path], cwd=self.dir,
                                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE)
            for name, p in runs.items():
                with case(program=name):
                    out, err = p.communicate(timeout=180)
                    assert (p.returncode, out) == (7, b""), err
                    self.assert_stderr(r"^$", err)
        finally:
            for p in runs.values():
                if p.poll() is None:
                    p.kill()
                p.communicate()

    def test_machine_killed_at_a_console_read(self):
        """A crash of the emulator while a console read has the terminal in
        key mode: 125, dosrun's message, the terminal put back."""
        path = self.program(com(P.READ))
        c = support.Console([DOSRUN, path, "n"], self.dir, stdout=subprocess.PIPE)
        try:
            assert c.proc.stdout.read(1) == b"R"
            deadline = time.time() + 10
            while c.modes()[3] & termios.ICANON and time.time() < deadline:
                time.sleep(0.02)
            assert not c.modes()[3] & termios.ICANON, "no key mode"
            # SIGABRT, as from the emulator's translator (the sanitizers
            # take SIGSEGV for a report of their own)
            os.kill(c.proc.pid, signal.SIGABRT)
            _, err = c.proc.communicate(timeout=20)
            lflag = c.modes()[3]
        finally:
            c.close()
        assert c.proc.returncode == 125, err
        assert re.search(r"^dosrun: [0-9A-F]{4}:[0-9A-F]{4}: [^\n]*SIGABRT[^\n]*\n$", err.decode())
        assert lflag & termios.ICANON and lflag & termios.ECHO

    def test_engine_cannot_start(self):
        """Under an address-space limit too small for the emulator's translation
        buffer: a program that is not there is still 127, --rom still 2, and a
        program that is there ends with 125 and dosrun's own reason."""
        def limited(*args):
            return subprocess.run(["sh", "-c", 'ulimit -v 1048576 && exec "$@"', "sh", DOSRUN,
                                   *args], cwd=self.dir, capture_output=True, timeout=20)
        if support.SANITIZED:
            pytest.skip("the sanitizer build reserves more address space than ulimit -v leaves")
        exit42 = self.program(com(P.EXIT42))
        for args, code, message in ((["MISSING.COM"], 127, r"MISSING.COM: No such file"),
                                    (["--rom", "none.bin", exit42], 2, r"--rom none.bin"),
                                    ([exit42], 125, r"cannot start.*ulimit -v")):
            with case(args=args):
                r = limited(*args)
                assert r.returncode == code, r.stderr
                assert re.search(r"^dosrun: [^\n]*%s[^\n]*\n$" % message, r.stderr.decode())

    # --- INT 24h -------------------------------------------------------------
    def critical(self, options, tail):
        image, symbols = dosasm.assemble(P.CRITICAL, 0x100)
        r = self.run_dosrun(options, self.program(image), [tail])
        if r.returncode != 0:
            return r, None, symbols
        words = struct.unpack("<%dH" % (len(P.DUMP_FIELDS) + 15), r.stdout)
        dump = dict(zip(P.DUMP_FIELDS, words))
        dump["frame"] = words[len(P.DUMP_FIELDS):]
        return r, dump, symbols

    def test_critical_frame(self):
        r, d, sym = self.critical(["--critical", "3Ch=02h"], "c3")
        assert r.returncode == 0, r.stderr
        f = d["frame"]
        dos_seg = d["e_ds"]
        assert dos_seg != PSP
        # +0..+4: the return into DOS, in DOS's segment
        assert f[1] == dos_seg
        # +6..+22: AX BX CX DX SI DI BP DS ES as at the program's INT 21h
        assert (f[3:12] == (0x3C00, 0x1111, 0x0020, sym["name"], 0x3333, 0x4444, 0x5555,
                                   PSP, 0x7777))
        # +24..+28: the return to the program after its INT 21h, its flags (IF set)
        assert f[12:14] == (sym["after"], PSP)
        assert f[14] & 0x200
        # entry registers
        assert d["e_ax"] >> 8 & 0xB8 == 0x38   # disk, fail/retry/ignore allowed
        assert d["e_di"] & 0xFF == 0x02
        assert (d["e_bp"], d["e_es"]) == (dos_seg, dos_seg)
        assert not d["e_fl"] & 0x200              # interrupts disabled
        assert (d["e_ss"], d["e_sp"]) == (PSP, d["b_sp"] - 30)
        # answered fail: carry and AX = 53h, the stack as before
        assert d["count"] == 1
        assert d["r_fl"] & 1
        assert d["r_ax"] == 0x53
        assert d["r_sp"] == d["b_sp"]

    def test_critical_answers(self):
        # tail, options, (handler calls, AX after, carry) or exit code
        table = [
            ("c13", ["--critical", "3Ch=02h"], (2, 0x53, 1)),
            ("c113", ["--critical", "3Ch=02h"], (3, 0x53, 1)),
            ("c0", ["--critical", "3Ch=02h"], (1, 0x53, 1)),
            ("cd", ["--critical", "3Ch=02h"], (1, 0x1234, 1)),
            ("c2", ["--critical", "3Ch=02h"], 255),
            ("f3", ["--critical", "11h=02h"], (1, None, None)),
            ("c3", ["--write-protect"], (1, 0x53, 1)),
        ]
        for tail, options, want in table:
            with case(tail=tail, options=options):
                r, d, _ = self.critical(options, tail)
                if isinstance(want, int):
                    assert r.returncode == want, r.stderr
                    continue
                assert r.returncode == 0, r.stderr
                calls, ax, carry = want
                assert d["count"] == calls
                if tail[0] == "f":  # FCB service: only AL = FFh is promised
                    assert d["r_ax"] & 0xFF == 0xFF
                else:
                    assert d["r_ax"] == ax
                if carry is not None:
                    assert d["r_fl"] & 1 == carry
                assert d["r_sp"] == d["b_sp"]
                assert not os.path.exists(os.path.join(self.dir, "CRIT.TXT"))

    def test_write_protect_frame(self):
        r, d, _ = self.critical(["--write-protect"], "c3")
        assert r.returncode == 0, r.stderr
        assert d["e_ax"] >> 8 == 0x39  # write, fail/retry/ignore
        assert d["e_di"] & 0xFF == 0x00

    # --- INT 23h -------------------------------------------------------------
    def break_run(self, tail, group=False, source=P.BREAK):
        """SIGINT to dosrun, or (group) to its whole process group."""
        path = self.program(com(source))
        p = subprocess.Popen([DOSRUN, path, tail], cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=group)
        try:
            assert p.stdout.read(1) == b"R"
            if group:
                os.killpg(p.pid, signal.SIGINT)
            else:
                p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=20)
        finally:
            if p.poll() is None:
                p.kill()
            p.communicate()
        return p.returncode, err

    def test_break(self):
        for tail, group, code in (("i", False, 7), ("r", False, 255),
                                  ("n", False, -signal.SIGINT)):
            with case(tail=tail):
                rc, err = self.break_run(tail, group)
                assert rc == code, err
        # One Ctrl-C to the process group, met after a stretch without DOS
        # calls: it counts once, not as the second Ctrl-C.
        rc, err = self.break_run("", True, P.BREAK_LATER)
        assert rc == 7, err

    def test_ctrl_c_typed_at_console(self):
        """03h typed at a console read is Ctrl-Break: INT 23h, or SIGINT."""
        path = self.program(com(P.READ))
        for tail, code in (("r", 255), ("n", -signal.SIGINT)):
            with case(tail=tail):
                c = support.Console([DOSRUN, path, tail], self.dir, stdout=subprocess.PIPE)
                try:
                    assert c.proc.stdout.read(1) == b"R"
                    time.sleep(0.2)
                    c.type(b"\x03")
                    c.proc.communicate(timeout=20)
                    lflag = c.modes()[3]
                finally:
                    c.close()
                assert c.proc.returncode == code
                assert lflag & termios.ICANON and lflag & termios.ECHO  # restored


    def test_second_ctrl_c_ends_a_loop_without_dos_calls(self):
        """On a terminal: the first Ctrl-C waits for a DOS call that never
        comes, as under DOS; the second ends dosrun by SIGINT with a note."""
        path = self.program(com(P.SPIN))
        c = support.Console([DOSRUN, path], self.dir, stdout=subprocess.PIPE)
        try:
            assert c.proc.stdout.read(1) == b"R"
            c.type(b"\x03")
            time.sleep(0.5)
            assert c.proc.poll() is None, "ended at the first Ctrl-C"
            c.type(b"\x03")
            _, err = c.proc.communicate(timeout=20)
        finally:
            c.close()
        assert c.proc.returncode == (-signal.SIGINT), err
        assert re.search(r"^dosrun: \S*PROG.COM: Ctrl-C again[^\n]*\n$", err.decode())

    # --- --trace and --break-at ------------------------------------------------
    def test_trace_to_a_file(self):
        """--trace=FILE: the trace lines go to FILE alone (made empty first),
        the program's own standard error and dosrun's other messages stay on
        standard error, in their order."""
        source = """
          mov $0x4000, %ax; mov $2, %bx; mov $4, %cx; mov $oops, %dx; int $0x21
          mov $0xee00, %ax; int $0x21
          mov $0x4000, %ax; mov $1, %bx; mov $3, %cx; mov $out, %dx; int $0x21
          mov $0x4c03, %ax; int $0x21
        oops: .ascii "oops"
        out: .ascii "out"
        """
        log = os.path.join(self.dir, "T.LOG")
        with open(log, "w") as f:
            f.write("an old trace\n" * 100)
        r = self.run_dosrun(["--trace=T.LOG"], self.program(com(source)))
        assert (r.returncode, r.stdout) == (3, b"out")
        assert r.stderr == b"oopsdosrun: %s: INT 21h service EEh is not provided\n" % (
            os.path.join(self.dir, "PROG.COM").encode())
        with open(log) as f:
            traced = f.read().splitlines()
        assert [line[:len("dosrun: 21h/40h int")] for line in traced] == [
            "dosrun: 21h/40h int", "dosrun: 21h/EEh int", "dosrun: 21h/40h int",
            "dosrun: 21h/4Ch int"]
        assert traced[-1].endswith("-> exit 3")

    def test_trace(self):
        """One line per INT 21h: service, how it came, the caller's return
        address, registers in, and the result; --break-at as typed Ctrl-C."""
        # name: (source, args, options, [(AH, how, return IP or None, result regex)])
        table = {
            "INT 21h": (P.EXIT42, [], [], [("4C", "int", 0x105, r"exit 42")]),
            "far calls through the vector": (P.FAR_CALL, [], [], [
                ("40", "vector", None, r"AX=0003 .* CF=0 ZF=\d"),
                ("3E", "vector", None, r"AX=0006 .* CF=1 ZF=\d"),
                ("4C", "int", None, r"exit 0")]),
            "break at 44h, INT 23h IRETs, 44h restarts": (P.BREAK, ["i"], ["--break-at", "44h"], [
                ("25", "int", None, r"AX=2523 .* CF=\d ZF=\d"),
                ("40", "int", None, r"AX=0001 "),
                ("44", "int", None, r"break"),
                ("44", "restart", None, r"DX=00[0-9A-F]{2} "),
                ("4C", "int", None, r"exit 7")]),
            "break at 25h, which does not look: met at the next call": (
                P.BREAK, ["i"], ["--break-at", "25"], [
                    ("25", "int", None, r"AX=2523 "),
                    ("40", "int", None, r"break"),
                    ("40", "restart", None, r"AX=0001 "),
                    ("44", "int", None, r"AX=4400 "),
                    ("4C", "int", None, r"exit 7")]),
            "critical error answered retry, then fail": (
                P.CRITICAL, ["c13"], ["--critical", "3Ch=02h"], [
                    ("25", "int", None, r"AX=2524 "),
                    ("3C", "int", None, r"critical 02h"),
                    ("3C", "retry", None, r"critical 02h"),
                    ("40", "int", None, r"AX=003C "),
                    ("4C", "int", None, r"exit 0")]),
        }
        line = re.compile(r"^dosrun: 21h/([0-9A-F]{2})h (\w+) 00B0:([0-9A-F]{4}) AX=([0-9A-F]{4}) "
                          r"BX=[0-9A-F]{4} CX=[0-9A-F]{4} DX=[0-9A-F]{4} SI=[0-9A-F]{4} "
                          r"DI=[0-9A-F]{4} BP=[0-9A-F]{4} DS=[0-9A-F]{4} ES=[0-9A-F]{4} -> (.*)$")
        for name, (source, args, options, calls) in table.items():
            with case(name):
                r = self.run_dosrun(["--trace", *options], self.program(com(source)), args)
                seen = [m.groups() for m in map(line.match, r.stderr.decode().splitlines()) if m]
                assert ([(ah, how) for ah, how, *_ in seen] ==
                        [(ah, how) for ah, how, *_ in calls]), r.stderr
                for (ah, _, ip, ax, result), (_, _, want_ip, want) in zip(seen, calls):
                    assert ax[:2] == ah
                    assert re.search(want, result)
                    if want_ip is not None:
                        assert int(ip, 16) == want_ip

    # --- INT 21h served where it stands, and when it is not ------------------
    def test_a_handler_of_int_21h_sees_every_call(self):
        """A program's own INT 21h handler gets each call while its vector
        is in the table, however it was put there (25h or the table
        itself), and DOS answers through its chain (a far jump, or PUSHF and
        a far call with RETF 2) with DOS's carry; the calls after the old
        vector is back reach DOS alone. The trace says which came by way of
        the vector."""
        table = {  # tail: (stdout, the calls that reach DOS through the vector)
            "c": (b"x\x05\x00y", 7), "f": (b"x\x05\x00y", 7), "i": (b"x\x05\x00y", 7),
            "s": (b"x\x34\x12y", 5),
        }
        path = self.program(com(P.HOOKS_INT21))
        for tail, (stdout, by_vector) in table.items():
            with case(tail=tail):
                r = self.run_dosrun(["--trace"], path, [tail])
                assert (r.returncode, r.stdout) == (7, stdout), r.stderr
                hows = re.findall(r"^dosrun: 21h/[0-9A-F]{2}h (\w+) ", r.stderr.decode(), re.M)
                before = ["int"] if tail == "i" else ["int", "int"]  # 35h, then 25h
                assert hows == before + ["vector"] * by_vector + ["int", "int"], r.stderr

    def test_single_steps_over_int_21h(self):
        """With TF set, the trap comes after each instruction, and after an
        INT 21h only once the instruction after it has run, as DOS's IRET
        gives TF back (the INT itself clears it)."""
        image, symbols = dosasm.assemble(P.SINGLE_STEPS, 0x100)
        r = self.run_dosrun([], self.program(image))
        steps = ["a_nop", "a_mov", "a_nop2", "a_pushf", "a_pop", "a_and", "a_push", "a_popf"]
        assert r.returncode == len(steps), r.stderr
        assert list(struct.unpack("<%dH" % len(steps), r.stdout)) == [symbols[s] for s in steps]

    def test_a_call_at_a_break_handlers_return_is_taken_for_it(self):
        """An INT 21h from the INT 23h handler with SP where the handler's
        RETF would have left it, carry set: DOS takes it for that return
        and ends the program (255), whichever way the call came."""
        path = self.program(com(P.BREAK_CALL_AT_RETF))
        r = self.run_dosrun(["--trace", "--break-at", "44h"], path)
        assert r.returncode == 255, r.stderr
        assert b"dosrun: INT 23h returned with RETF and carry: the program ends, exit 255\n" in (
            r.stderr)
