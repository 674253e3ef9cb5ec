"""The DOS services that command-line programs use, each checked by a COM
program of its own (checked.py) for its answers and its errors, on the
local drive and, where it touches files, on a FAT image, with the files it
leaves checked from the host (and by mtools and fsck.fat on the image)."""

import os
import subprocess
import termios
import time

import pytest

import dosasm
from diskimage import tool
from dosasm import THROUGH, place
from dosutils_testing import DOSRUN, PSP
from .checked import bios, dos, program, source
from .drive import Drive


@pytest.fixture(params=["local", "fat"])
def drive(request, tmp_path):
    d = Drive(request.param, tmp_path)
    yield d
    d.clean()


def passed(done):
    """Exit code 0: every check held; else the failing check's number."""
    assert done.returncode == 0, f"check {done.returncode} failed: {done.stderr!r}"
    return done


# ------------------------------------------------------------ the memory arena
def test_memory_blocks_from_the_chain_dosrun_lays(tmp_path):
    # The program owns all memory at start; shrunk, its rest is free to 48h.
    # The largest block each refusal names is the chain's as dosrun lays it;
    # the services' errors themselves (7, 8, 9) are hostdos's, tested in
    # tests/hostdos/services/memory_test.cc.
    free_after = 0xA000 - (PSP + 0x1000 + 1 + 0x100) - 1
    image = program([
        (dos(0x4A, bx=0x1000), {"cf": 0}),
        (dos(0x48, bx=0x100), {"cf": 0, "ax": PSP + 0x1001}),
        ("  mov %ax, %si", {}),
        (dos(0x48, bx=0xFFFF), {"cf": 1, "ax": 8, "bx": free_after}),
        ("  mov %si, %es" + dos(0x49), {"cf": 0}),
        ("  push %ds; pop %es" + dos(0x4A, bx=0xFFFF), {"cf": 1, "ax": 8,
                                                        "bx": 0xA000 - PSP}),
    ])
    passed(Drive("local", tmp_path).run(image))


@pytest.mark.parametrize("max_extra, rest", [(0x100, True), (0xFFFF, False)],
                         ids=["maximum-100h-leaves-the-rest-free", "maximum-FFFFh-takes-all"])
def test_an_mz_program_gets_its_maximum_allocation(tmp_path, max_extra, rest):
    steps = [(dos(0x48, bx=0x1000), {"cf": 0} if rest else {"cf": 1, "ax": 8, "bx": 0})]
    image = dosasm.mz_asm(source(steps), min_extra=0x40, max_extra=max_extra)
    passed(Drive("local", tmp_path).run(image))


@pytest.mark.parametrize("min_extra, max_extra", [(0x40, 0x100), (0x2000, 0x100)],
                         ids=["maximum-over-minimum", "minimum-over-maximum"])
def test_an_mz_program_block_holds_image_and_allocation(tmp_path, min_extra, max_extra):
    # The size in the block's header (the paragraph before the PSP): the
    # PSP, the image and the larger of the two allocations.
    def image(size):
        return dosasm.mz_asm(source([("  mov %ds, %ax; dec %ax; mov %ax, %es; mov %es:3, %bx",
                                      {"bx": size})]), min_extra=min_extra, max_extra=max_extra)
    body = len(image(0x1234)) - 16 * image(0x1234)[8]
    want = 0x10 + (body + 15) // 16 + max(min_extra, max_extra)
    passed(Drive("local", tmp_path).run(image(want)))


# ------------------------------------------------------------ find first / next
# Prints the DTA's name and a "/" for a directory, then a blank.
PRINT_FOUND = r"""
show: mov $dta+0x1e, %si
1: lodsb; test %al, %al; jz 2f
  mov %al, %dl; mov $0x02, %ah; int $0x21; jmp 1b
2: testb $0x10, dta+0x15; jz 3f
  mov $'/', %dl; mov $0x02, %ah; int $0x21
3: mov $' ', %dl; mov $0x02, %ah; int $0x21; ret
mark: mov $'|', %dl; mov $0x02, %ah; int $0x21; ret
size: mov dta+0x1a, %dl; add $'0', %dl; mov $0x02, %ah; int $0x21; jmp 3b
"""


def test_find_first_and_next_by_handle(drive):
    drive.put("A.TXT", b"abc")
    drive.put("B.TXT", b"bbbbb")
    drive.put("C.DAT", b"")
    drive.mkdir("SUB")
    drive.put("SUB\\INNER.TXT", b"in")
    image = program([
        (dos(0x1A, dx="dta"), {}),
        (dos(0x4E, cx=0, dx="txt"), {"cf": 0, "ax": 0}),
        ("  call show; call size; cmpb $0x20, dta+0x15; jne 9f", {}),
        (dos(0x4F), {"cf": 0}),
        ("  call show; call size; call mark", {}),
        (dos(0x4F), {"cf": 1, "ax": 0x12}),
        # Every entry, directories too; then a subdirectory's.
        (dos(0x4E, cx=0x10, dx="every") +
         "\n4: jc 5f; call show; mov $0x4f00, %ax; int $0x21; jmp 4b\n5: call mark", {}),
        (dos(0x4E, cx=0, dx="inner"), {"cf": 0}),
        ("  call show", {}),
        (dos(0x4E, cx=0, dx="none"), {"cf": 1, "ax": 2}),
        (dos(0x4E, cx=0, dx="nomatch"), {"cf": 1, "ax": 0x12}),
        (dos(0x4E, cx=0, dx="nodir"), {"cf": 1, "ax": 3}),
        ("  jmp 8f\n9: mov $0x4c63, %ax; int $0x21\n8:", {}),
    ], data=PRINT_FOUND + r"""
txt: .asciz "*.TXT"
every: .asciz "*.*"
inner: .asciz "sub\\*.txt"
none: .asciz "NONE.TXT"
nomatch: .asciz "NO*.TXT"
nodir: .asciz "MISSING\\*.*"
dta: .fill 64
""")
    out = passed(drive.run(image)).stdout.decode()
    first, every, inner = out.split("|")
    found = first.split()  # each name and its size, in the directory's order
    assert sorted(zip(found[::2], found[1::2])) == [("A.TXT", "3"), ("B.TXT", "5")]
    assert sorted(every.split()) == ["A.TXT", "B.TXT", "C.DAT", "SUB/"]
    assert inner.split() == ["INNER.TXT"]


def test_the_fcb_search_looks_in_the_current_directory(drive):
    # The same name in the root and in SUB, told apart by their sizes; a
    # name that is only in the root. Both ways of matching: a plain name
    # and a pattern with '?'.
    drive.put("SAME.TXT", b"r")
    drive.put("ROOTONLY.TXT", b"root")
    drive.mkdir("SUB")
    drive.put("SUB\\SAME.TXT", b"in sub")
    size = "dta+0x1d"  # the DTA: the drive byte, then the directory entry
    image = program([
        (dos(0x1A, dx="dta"), {}),
        (dos(0x3B, dx="sub"), {"cf": 0}),
        (dos(0x11, dx="same"), {"al": 0, "byte": (size, 6)}),
        (dos(0x11, dx="anysame"), {"al": 0, "byte": (size, 6)}),
        (dos(0x11, dx="rootonly"), {"al": 0xFF}),
        (dos(0x11, dx="anyroot"), {"al": 0xFF}),
        (dos(0x3B, dx="root"), {"cf": 0}),
        (dos(0x11, dx="same"), {"al": 0, "byte": (size, 1)}),
        (dos(0x11, dx="rootonly"), {"al": 0, "byte": (size, 4)}),
    ], data=r"""
sub: .asciz "SUB"
root: .asciz "\\"
same: .byte 0
  .ascii "SAME    TXT"
  .fill 25
anysame: .byte 0
  .ascii "S???    TXT"
  .fill 25
rootonly: .byte 0
  .ascii "ROOTONLYTXT"
  .fill 25
anyroot: .byte 0
  .ascii "ROOT????TXT"
  .fill 25
dta: .fill 64
""")
    passed(drive.run(image))


def test_a_search_goes_on_in_its_own_directory_after_others(drive):
    # Three *.TXT in the root; a subdirectory with *.TXT of its own that
    # another DTA searches again and again between the first's 4Fh calls.
    for name, data in (("A.TXT", b"a"), ("B.TXT", b"b"), ("C.TXT", b"c")):
        drive.put(name, data)
    drive.mkdir("SUB")
    for i in range(4):
        drive.put(f"SUB\\IN{i}.TXT", b"in")
    drive.mkdir("ONE")
    drive.put("ONE\\ONLY.TXT")
    for i in range(9):  # each with names past ONE's only entry
        drive.mkdir(f"D{i}")
        for name in ("X.TXT", "Y.TXT", "Z.TXT"):
            drive.put(f"D{i}\\{name}")
    others = "".join(dos(0x4E, cx=0, dx="inner") for _ in range(9))
    walk = "\n4: jc 5f; call show" + dos(0x1A, dx="dta2") + others + dos(0x1A, dx="dta") + \
        dos(0x4F) + "\n  jmp 4b\n5: call mark"
    image = program([
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="txt") + walk, {}),
        # Searches of nine other directories in nine DTAs: the first's
        # place is gone, and its 4Fh says no more files, never another's names.
        (dos(0x4E, cx=0, dx="one") + "".join(
            dos(0x1A, dx=f"dta+{64 * (i + 1)}") + dos(0x4E, cx=0, dx=f"dir{i}")
            for i in range(9)) + dos(0x1A, dx="dta") + dos(0x4F), {"cf": 1, "ax": 0x12}),
    ], data=PRINT_FOUND + r"""
txt: .asciz "*.TXT"
inner: .asciz "SUB\\*.TXT"
one: .asciz "ONE\\*.TXT"
dta2: .fill 64
dta: .fill 64 * 10
""" + "".join(f'dir{i}: .asciz "D{i}\\\\*.*"\n' for i in range(9)))
    out = passed(drive.run(image)).stdout.decode()
    assert sorted(out.split("|")[0].split()) == ["A.TXT", "B.TXT", "C.TXT"], out


def test_a_listing_goes_on_over_files_made_and_deleted_meanwhile(drive):
    # After the first name, GONE.TXT is deleted and NEW.TXT made: the rest
    # of the listing never shows GONE.TXT, shows each name once and every
    # name that stayed; a new listing sees the directory as it is now.
    names = [f"{c}.TXT" for c in "ABCDEFGH"] + ["GONE.TXT"]
    for name in names:
        drive.put(name, b"x")
    walk = "\n4: jc 5f; call show" + dos(0x4F) + "\n  jmp 4b\n5: call mark"
    image = program([
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="txt"), {"cf": 0}),
        ("  call show; call mark", {}),
        (dos(0x41, dx="gone"), {"cf": 0}),
        (dos(0x3C, cx=0, dx="new"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
        (dos(0x4F) + walk, {}),
        (dos(0x4E, cx=0, dx="txt") + walk, {}),
    ], data=PRINT_FOUND + r"""
txt: .asciz "*.TXT"
gone: .asciz "GONE.TXT"
new: .asciz "NEW.TXT"
dta: .fill 64
""")
    out = passed(drive.run(image)).stdout.decode()
    first, rest, again, _ = out.split("|")
    listed = first.split() + rest.split()
    assert "GONE.TXT" not in rest.split() and len(set(listed)) == len(listed), out
    assert set(names) - {"GONE.TXT"} <= set(listed) <= set(names) | {"NEW.TXT"}, out
    assert sorted(again.split()) == sorted(set(names) - {"GONE.TXT"} | {"NEW.TXT"}), out


# Prints DL (which search) and the name in the DTA at BX, then a blank.
TAGGED = r"""
tagged: mov $2, %ah; int $0x21
  lea 0x1e(%bx), %si
6: lodsb; test %al, %al; jz 7f
  mov %al, %dl; mov $2, %ah; int $0x21; jmp 6b
7: mov $' ', %dl; mov $2, %ah; int $0x21; ret
"""


def found_by(out):
    """The names each search found, by its tag ('1', '2'), in order."""
    by = {}
    for word in out.split():
        by.setdefault(word[0], []).append(word[1:])
    return by


def first(dta, pattern, tag, on_carry):
    """4Eh of `pattern` in DTA `dta`; the name printed with `tag`, or a jump
    on carry."""
    return f"""
  mov ${dta}, %dx; mov $0x1a00, %ax; int $0x21
  mov ${pattern}, %dx; xor %cx, %cx; mov $0x4e00, %ax; int $0x21; jc {on_carry}
  mov ${dta}, %bx; mov $'{tag}', %dl; call tagged"""


def step(dta, tag, on_carry):
    """4Fh in DTA `dta`; the name printed with `tag`, or a jump on carry."""
    return f"""
  mov ${dta}, %dx; mov $0x1a00, %ax; int $0x21
  mov $0x4f00, %ax; int $0x21; jc {on_carry}
  mov ${dta}, %bx; mov $'{tag}', %dl; call tagged"""


@pytest.mark.parametrize("second", ["*.TXT", "?.TXT", "SUB\\\\*.TXT"],
                         ids=["one-directory", "one-directory-another-pattern",
                              "two-directories"])
def test_two_searches_in_turn_each_find_their_names_once(drive, second):
    # The first search two names ahead, then the second started, then a
    # 4Fh of each in turn until both have found no more files.
    for name in ("A.TXT", "B.TXT", "C.TXT", "D.TXT", "LONGER.TXT"):
        drive.put(name, b"r")
    drive.mkdir("SUB")
    for name in ("E.TXT", "F.TXT", "G.TXT"):
        drive.put(f"SUB\\{name}", b"s")
    image = dosasm.com(f"""
  {first("dta1", "first1", 1, "9f")}
  {step("dta1", 1, "9f")}
  {first("dta2", "first2", 2, "9f")}
  xor %di, %di  # bit 0: the first search is over; bit 1: the second
1: test $1, %di; jnz 2f
  {step("dta1", 1, "3f")}
  jmp 2f
3: or $1, %di
2: test $2, %di; jnz 4f
  {step("dta2", 2, "5f")}
  jmp 4f
5: or $2, %di
4: cmp $3, %di; jne 1b
  mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
{TAGGED}
first1: .asciz "*.TXT"
first2: .asciz "{second}"
dta1: .fill 64
dta2: .fill 64
""")
    by = found_by(passed(drive.run(image)).stdout.decode())
    root = ["A.TXT", "B.TXT", "C.TXT", "D.TXT", "LONGER.TXT"]
    want = {"*.TXT": root, "?.TXT": root[:4], "SUB\\\\*.TXT": ["E.TXT", "F.TXT", "G.TXT"]}
    assert sorted(by["1"]) == root and sorted(by["2"]) == want[second], by


def test_a_listing_goes_on_over_a_search_for_one_name_before_each_step(drive):
    # Before each 4Fh of the listing, another DTA's 4Eh looks for one name
    # in the same directory (as a program looks for a file's companion):
    # the listing still finds every name once, over more names than one
    # read of the host directory takes in.
    names = [f"N{i:03d}.TXT" for i in range(600 if drive.kind == "local" else 20)]
    for name in names:
        drive.put(name, b"n")
    image = dosasm.com(f"""
  {first("dta1", "pattern", 1, "9f")}
1: mov $dta2, %dx; mov $0x1a00, %ax; int $0x21
  mov $one, %dx; xor %cx, %cx; mov $0x4e00, %ax; int $0x21; jc 8f
  {step("dta1", 1, "2f")}
  jmp 1b
2: mov $0x4c00, %ax; int $0x21
8: mov $0x4c02, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
{TAGGED}
pattern: .asciz "*.TXT"
one: .asciz "N007.TXT"
dta1: .fill 64
dta2: .fill 64
""")
    by = found_by(passed(drive.run(image)).stdout.decode())
    assert sorted(by["1"]) == names, by


def test_a_search_goes_on_from_its_dta_moved(drive):
    # Two names found, the DTA copied elsewhere and the old one cleared:
    # 4Fh from the new place finds the rest, each name once.
    names = [f"N{i}.TXT" for i in range(12)]
    for name in names:
        drive.put(name, b"m")
    image = dosasm.com(f"""
  {first("dta1", "pattern", 1, "9f")}
  {step("dta1", 1, "9f")}
  cld; mov $dta1, %si; mov $dta2, %di; mov $43, %cx; rep movsb
  mov $dta1, %di; mov $43, %cx; xor %al, %al; rep stosb
1: {step("dta2", 2, "2f")}
  jmp 1b
2: mov $0x4c00, %ax; int $0x21
9: mov $0x4c01, %ax; int $0x21
{TAGGED}
pattern: .asciz "*.TXT"
dta1: .fill 64
dta2: .fill 64
""")
    by = found_by(passed(drive.run(image)).stdout.decode())
    assert len(by["1"]) == 2 and sorted(by["1"] + by["2"]) == sorted(names), by


def test_a_listing_of_a_directory_removed_meanwhile_has_no_more_files(tmp_path):
    # A program lists SUB, deletes what it holds and removes it (as a tree
    # is deleted): the next 4Fh of the listing finds no more files (12h),
    # as when the names ran out, and the next 4Eh there no path. (The FAT
    # drive removes no directory.)
    drive = Drive("local", tmp_path)
    drive.mkdir("SUB")
    for name in ("A.TXT", "B.TXT"):
        drive.put(f"SUB\\{name}", b"t")
    image = program([
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="pattern"), {"cf": 0}),
        (dos(0x41, dx="a") + dos(0x41, dx="b"), {"cf": 0}),
        (dos(0x3A, dx="sub"), {"cf": 0}),
        (dos(0x4F), {"cf": 1, "ax": 0x12}),
        (dos(0x4E, cx=0, dx="pattern"), {"cf": 1, "ax": 3}),
    ], data=r"""
pattern: .asciz "SUB\\*.TXT"
a: .asciz "SUB\\A.TXT"
b: .asciz "SUB\\B.TXT"
sub: .asciz "SUB"
dta: .fill 64
""")
    passed(drive.run(image))
    assert not drive.exists("SUB")


# ------------------------------------------------- delete, attributes, rename
@pytest.mark.parametrize("through", THROUGH)
def test_delete_attributes_rename_and_create_new(drive, through):
    drive.put("GONE.TXT", b"x")
    drive.put("RO.TXT", b"ro", read_only=True)
    drive.put("A.TXT", b"a")
    drive.put("KEEP.TXT", b"keep")
    drive.put("C.DAT", b"c")
    drive.mkdir("SUB")
    image = program([
        (dos(0x41, dx="gone"), {"cf": 0}),
        (dos(0x41, dx="gone"), {"cf": 1, "ax": 2}),
        (dos(0x41, dx="ro"), {"cf": 1, "ax": 5}),
        (dos(0x41, dx="sub"), {"cf": 1, "ax": 5}),
        (dos(0x41, dx="nosub"), {"cf": 1, "ax": 3}),
        (dos(0x43, 0, dx="ro"), {"cf": 0, "cx": 0x21}),
        (dos(0x43, 0, dx="sub"), {"cf": 0, "cx": 0x10}),
        (dos(0x43, 0, dx="gone"), {"cf": 1, "ax": 2}),
        (dos(0x43, 2, dx="ro"), {"cf": 1, "ax": 1}),
        (dos(0x43, 1, cx=0x20, dx="ro"), {"cf": 0}),
        (dos(0x43, 0, dx="ro"), {"cf": 0, "cx": 0x20}),
        (dos(0x43, 1, cx=0x10, dx="a"), {"cf": 1, "ax": 5}),
        ("  push %ds; pop %es" + dos(0x56, dx="a", di="moved"), {"cf": 0}),
        (dos(0x56, dx="moved", di="keep"), {"cf": 1, "ax": 5}),
        (dos(0x56, dx="none", di="moved2"), {"cf": 1, "ax": 2}),
        (dos(0x56, dx="keep", di="other"), {"cf": 1, "ax": 0x11}),
        (dos(0x56, dx="keep", di="insub"), {"cf": 0}),
        (dos(0x5B, cx=0, dx="cdat"), {"cf": 1, "ax": 0x50}),
        (dos(0x5B, cx=0, dx="new"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x40, cx=2, dx="ok"), {"cf": 0, "ax": 2}),
        (dos(0x3E), {"cf": 0}),
        (dos(0x5A, cx=0, dx="unique"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x3E), {"cf": 0, "byte": ("unique+12", 0)}),
        ("", {"byte": ("unique+3", ord("\\"))}),
        (dos(0x5A, cx=0, dx="notdir"), {"cf": 1, "ax": 3}),
        (dos(0x3D, 0, dx="gone") + "\n" + dos(0x59, bx=0), {"ax": 2, "bh": 8, "ch": 2}),
    ], data=r"""
unique: .asciz "SUB\\"
  .fill 13
notdir: .asciz "A.TXT"
gone: .asciz "GONE.TXT"
ro: .asciz "ro.txt"
sub: .asciz "SUB"
nosub: .asciz "NOSUB\\X.TXT"
a: .asciz "A.TXT"
moved: .asciz "MOVED.TXT"
keep: .asciz "KEEP.TXT"
none: .asciz "NONE.TXT"
moved2: .asciz "MOVED2.TXT"
other: .asciz "D:KEEP.TXT"
insub: .asciz "SUB\\KEPT.TXT"
cdat: .asciz "C.DAT"
new: .asciz "NEW.TXT"
ok: .ascii "ok"
""")
    passed(drive.run(image, through=through))
    assert not drive.exists("GONE.TXT") and not drive.exists("A.TXT")
    assert drive.read("MOVED.TXT") == b"a"
    assert drive.read("SUB\\KEPT.TXT") == b"keep" and not drive.exists("KEEP.TXT")
    assert drive.read("NEW.TXT") == b"ok"
    assert drive.read("RO.TXT") == b"ro"
    made = [n for n in drive_names(drive, "SUB") if n != "KEPT.TXT"]
    assert len(made) == 1 and len(made[0]) == 8 and set(made[0]) <= set("0123456789ABCDEF"), made


def test_a_failed_create_unique_leaves_its_buffer_as_it_was(drive):
    drive.put("A.TXT", b"a")
    data = r"""
nodir: .asciz "NOSUB\\"
  .fill 12, 1, 'Q'
here: .byte 0
  .fill 12, 1, 'Q'
"""
    kept = {"byte": ("nodir+6", 0), "byte ": ("nodir+7", ord("Q"))}
    passed(drive.run(program([
        (dos(0x5A, cx=0, dx="nodir"), {"cf": 1, "ax": 3, **kept}),
        (dos(0x5A, cx=0x10, dx="here"), {"cf": 1, "ax": 5, "byte": ("here", 0)}),
        ("", {"byte": ("here+1", ord("Q"))}),
    ], data)))
    # Write-protected: the critical error's fail, and the buffer as it was.
    passed(drive.run(program([
        (dos(0x5A, cx=0, dx="here"), {"cf": 1, "ax": 0x53, "byte": ("here", 0)}),
    ], data), "--write-protect"))
    assert drive_names(drive, "") == ["A.TXT"]


def drive_names(drive, directory):
    if drive.image:
        out = tool("mdir", "-b", "-i", drive.image.target, "::" + directory).stdout.decode()
        return [line.rsplit("/", 1)[-1].upper() for line in out.split()]
    return [p.name.upper() for p in (drive.root / directory).iterdir()]


# --------------------------------------------- the file pointer, time, copies
def test_seek_file_time_and_duplicate_handles(drive):
    drive.put("C.DAT", b"0123456789")
    image = program([
        (dos(0x3D, 2, dx="cdat"), {"cf": 0}),
        ("  mov %ax, %bx", {}),
        (dos(0x42, 2, cx=0, dx=0), {"cf": 0, "ax": 10, "dx": 0}),
        (dos(0x42, 3, cx=0, dx=0), {"cf": 1, "ax": 1}),
        ("  push %bx; mov $99, %bx" + dos(0x42, 0, cx=0, dx=0) + "\n  pop %bx",
         {"cf": 1, "ax": 6}),
        (dos(0x42, 0, cx=0, dx=20), {"cf": 0, "ax": 20}),
        (dos(0x40, cx=1, dx="zed"), {"cf": 0, "ax": 1}),
        # Before the start: DOS's 32-bit position wraps.
        (dos(0x42, 1, cx=0xFFFF, dx=0xFFE2), {"cf": 0, "ax": 0xFFF7, "dx": 0xFFFF}),
        (dos(0x3F, cx=2, dx="via"), {"cf": 0, "ax": 0}),
        # And past FFFFFFFFh, from the position and from the end.
        (dos(0x42, 1, cx=0, dx=0x10), {"cf": 0, "ax": 7, "dx": 0}),
        (dos(0x42, 2, cx=0x7FFF, dx=0xFFFF), {"cf": 0, "ax": 0x14, "dx": 0x8000}),
        (dos(0x42, 0, cx=0, dx=4), {"cf": 0}),
        # A copy shares the position.
        (dos(0x45), {"cf": 0}),
        ("  mov %ax, %di; xchg %bx, %di" + dos(0x42, 1, cx=0, dx=0) + "\n  xchg %bx, %di",
         {"cf": 0, "ax": 4}),
        (dos(0x3E), {"cf": 0}),
        # Handle 1 made a copy of the file's other handle: 40h to it is the file's.
        ("  mov %di, %bx" + dos(0x46, cx=1), {"cf": 0}),
        (dos(0x40, bx=1, cx=2, dx="via"), {"cf": 0, "ax": 2}),
        (dos(0x3E, bx=1), {"cf": 0}),
        # The time set after the last write is the one the file keeps.
        ("  mov %di, %bx" + dos(0x57, 1, cx=0x645C, dx=0x2A43), {"cf": 0}),
        (dos(0x57, 0), {"cf": 0, "cx": 0x645C, "dx": 0x2A43}),
        (dos(0x57, 2), {"cf": 1, "ax": 1}),
        (dos(0x3E), {"cf": 0}),
        (dos(0x3E), {"cf": 1, "ax": 6}),
    ], data=r"""
cdat: .asciz "C.DAT"
zed: .ascii "Z"
via: .ascii "VI"
""")
    passed(drive.run(image))
    assert drive.read("C.DAT") == b"0123VI6789" + b"\0" * 10 + b"Z"
    if drive.kind == "local":
        t = time.localtime((drive.root / "C.DAT").stat().st_mtime)
        assert (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min) == (2001, 2, 3, 12, 34)
    else:
        assert "2001-02-03  12:34" in " ".join(drive.image.listing())


# ------------------------------------- positions and sizes at the 32-bit edge
GIB = 1 << 30


def test_a_host_file_past_4_gib_ends_for_dos_at_ffffffffh(tmp_path):
    # A sparse 5 GiB file: its end, reads and writes stop at the last place
    # DOS's 32 bits hold, the host position with them; a write beyond is a
    # full disk; the searches give the same size.
    d = Drive("local", tmp_path)
    with open(d.root / "BIG.DAT", "wb") as f:
        f.truncate(5 * GIB)
    edge = {"cf": 0, "ax": 0xFFFF, "dx": 0xFFFF}
    image = program([
        (dos(0x3D, 2, dx="big"), {"cf": 0}),
        ("  mov %ax, %bx", {}),
        (dos(0x42, 2, cx=0, dx=0), edge),
        (dos(0x42, 1, cx=0, dx=0), edge),
        (dos(0x3F, cx=16, dx="buf"), {"cf": 0, "ax": 0}),
        (dos(0x40, cx=10, dx="text"), {"cf": 0, "ax": 0}),
        (dos(0x40, cx=0, dx="text"), {"cf": 0, "ax": 0}),  # a cut there: DOS's end already
        (dos(0x42, 2, cx=0xFFFF, dx=0xFFF1), {"cf": 0, "ax": 0xFFF0, "dx": 0xFFFF}),
        (dos(0x40, cx=300, dx="text"), {"cf": 0, "ax": 15}),
        (dos(0x42, 1, cx=0, dx=0), edge),
        (dos(0x42, 0, cx=0xFFFF, dx=0xFFF0), {"cf": 0, "ax": 0xFFF0, "dx": 0xFFFF}),
        (dos(0x3F, cx=300, dx="buf"), {"cf": 0, "ax": 15}),
        (dos(0x3F, cx=300, dx="buf"), {"cf": 0, "ax": 0}),
        # A move past it wraps in DOS's 32-bit sum, the host position too.
        (dos(0x42, 1, cx=0, dx=0x11), {"cf": 0, "ax": 0x10, "dx": 0}),
        (dos(0x3F, cx=1, dx="buf") + dos(0x42, 1, cx=0, dx=0), {"cf": 0, "ax": 0x11, "dx": 0}),
        (dos(0x3E), {"cf": 0}),
        # A new file written up to the edge and no further.
        (dos(0x3C, cx=0, dx="new"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x42, 0, cx=0xFFFF, dx=0xFFF0), {"cf": 0}),
        # A 45h copy shares the position: what one wrote, the other goes on from.
        (dos(0x45) + "\n  mov %ax, %di", {"cf": 0}),
        ("  xchg %bx, %di" + dos(0x40, cx=10, dx="text") + "\n  xchg %bx, %di",
         {"cf": 0, "ax": 10}),
        (dos(0x40, cx=300, dx="text"), {"cf": 0, "ax": 5}),
        ("  xchg %bx, %di" + dos(0x40, cx=1, dx="text") + "\n  xchg %bx, %di",
         {"cf": 0, "ax": 0}),
        ("  push %bx; mov %di, %bx" + dos(0x3E) + "\n  pop %bx", {"cf": 0}),
        (dos(0x40, cx=1, dx="text"), {"cf": 0, "ax": 0}),
        (dos(0x42, 2, cx=0, dx=0), edge),
        (dos(0x3E), {"cf": 0}),
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="big") +
         "\n  mov dta+0x1a, %ax; mov dta+0x1c, %dx", edge),
        (dos(0x11, dx="fcb") + "\n  mov dta+0x1d, %ax; mov dta+0x1f, %dx", edge),
    ], data=r"""
big: .asciz "BIG.DAT"
new: .asciz "NEW.DAT"
fcb: .byte 0
  .ascii "BIG     DAT"
  .fill 25
text: .ascii "ABCDEFGHIJKLMNO"
  .fill 300
buf: .fill 300
dta: .fill 64
""")
    passed(d.run(image))
    with open(d.root / "BIG.DAT", "rb") as f:
        assert f.seek(0, 2) == 5 * GIB
        f.seek(1 * GIB)
        assert f.read(16) == bytes(16)  # where a wrapped position would have written
        f.seek(0xFFFFFFF0)
        assert f.read(17) == b"ABCDEFGHIJKLMNO\0\0"
    assert (d.root / "NEW.DAT").stat().st_size == 0xFFFFFFFF


@pytest.mark.parametrize("through", THROUGH)
def test_a_write_past_the_end_that_the_disk_cannot_hold_changes_nothing(tmp_path, through):
    # From 7FFF:FFFFh, FFFFFFF0h and 2 MB on a 1.44 MB floppy: a full disk
    # (nothing written, carry clear), the file and every byte of the image
    # as they were; a zero-byte write there too. Then the disk still takes
    # writes: its space was not filled with zeros.
    d = Drive("fat", tmp_path)
    d.put("X.DAT", b"kept")
    free, digest = d.image.free_bytes(), d.image.digest()
    full = {"cf": 0, "ax": 0}
    steps = [(dos(0x3D, 2, dx="x"), {"cf": 0}), ("  mov %ax, %bx", {})]
    for cx, dx in [(0x7FFF, 0xFFFF), (0xFFFF, 0xFFF0), (0x20, 0)]:
        steps += [(dos(0x42, 0, cx=cx, dx=dx) + dos(0x40, cx=10, dx="text"), full),
                  (dos(0x40, cx=0, dx="text"), full)]
    steps += [(dos(0x42, 2, cx=0, dx=0), {"cf": 0, "ax": 4, "dx": 0}), (dos(0x3E), {"cf": 0})]
    data = r"""
x: .asciz "X.DAT"
text: .ascii "0123456789"
"""
    passed(d.run(program(steps, data), through=through))
    assert d.image.digest() == digest
    passed(d.run(program([
        (dos(0x3D, 2, dx="x"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x42, 0, cx=0, dx=10000) + dos(0x40, cx=10, dx="text"),
         {"cf": 0, "ax": 10}),
        (dos(0x3E), {"cf": 0}),
    ], data), through=through))
    assert d.read("X.DAT") == b"kept" + bytes(10000 - 4) + b"0123456789"
    assert d.image.free_bytes() == free - 19 * 512  # 20 clusters of 512 bytes, 1 there before
    d.clean()


def test_a_zero_byte_write_past_the_end_extends_the_file_to_its_position(drive):
    drive.put("Z.DAT", b"abc")
    passed(drive.run(program([
        (dos(0x3D, 2, dx="z"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x42, 0, cx=0, dx=10000) + dos(0x40, cx=0, dx="z"),
         {"cf": 0, "ax": 0}),
        (dos(0x42, 2, cx=0, dx=0), {"cf": 0, "ax": 10000, "dx": 0}),
        (dos(0x3E), {"cf": 0}),
    ], r"""
z: .asciz "Z.DAT"
""")))
    assert drive.read("Z.DAT") == b"abc" + bytes(10000 - 3)


# ------------------------------------------------------------ directories
def test_directories_on_the_local_drive(tmp_path):
    d = Drive("local", tmp_path)
    image = program([
        (dos(0x39, dx="newdir"), {"cf": 0}),
        (dos(0x39, dx="newdir"), {"cf": 1, "ax": 5}),
        (dos(0x3B, dx="newdir"), {"cf": 0}),
        (dos(0x47, dx=0, si="cwd"), {"cf": 0}),
        ("", {"byte": ("cwd", ord("N"))}),
        ("", {"byte": ("cwd+6", 0)}),
        (dos(0x3C, cx=0, dx="inside"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
        (dos(0x3A, dx="abs"), {"cf": 1, "ax": 0x10}),
        (dos(0x3B, dx="up"), {"cf": 0}),
        (dos(0x47, dx=0, si="cwd"), {"cf": 0, "byte": ("cwd", 0)}),
        (dos(0x3A, dx="newdir"), {"cf": 1, "ax": 5}),
        (dos(0x3B, dx="nope"), {"cf": 1, "ax": 3}),
        (dos(0x3B, dx="outside"), {"cf": 1, "ax": 3}),
        (dos(0x47, dx=5, si="cwd"), {"cf": 1, "ax": 0x0F}),
        (dos(0x39, dx="empty"), {"cf": 0}),
        (dos(0x3A, dx="empty"), {"cf": 0}),
    ], data=r"""
newdir: .asciz "NEWDIR"
inside: .asciz "IN.TXT"
abs: .asciz "\\newdir"
up: .asciz ".."
nope: .asciz "NOPE"
outside: .asciz "..\\.."
empty: .asciz "EMPTY"
cwd: .fill 64
""")
    passed(d.run(image))
    assert (d.root / "NEWDIR" / "IN.TXT").exists()
    assert not (d.root / "EMPTY").exists()
    assert sorted(p.name for p in d.root.iterdir()) == ["NEWDIR"]


def test_directories_on_a_fat_image_change_but_are_not_made(tmp_path):
    d = Drive("fat", tmp_path)
    d.mkdir("SUB")
    d.put("SUB\\INNER.TXT", b"inner")
    image = program([
        (dos(0x3B, dx="sub"), {"cf": 0}),
        (dos(0x47, dx=3, si="cwd"), {"cf": 0, "byte": ("cwd+3", 0)}),
        ("", {"byte": ("cwd", ord("S"))}),
        (dos(0x3D, 0, dx="inner"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x3E), {"cf": 0}),
        (dos(0x39, dx="made"), {"cf": 1, "ax": 5}),
        (dos(0x3A, dx="root"), {"cf": 1, "ax": 0x10}),
        (dos(0x3B, dx="root"), {"cf": 0}),
        (dos(0x3D, 0, dx="inner"), {"cf": 1, "ax": 2}),
    ], data=r"""
sub: .asciz "sub"
inner: .asciz "INNER.TXT"
made: .asciz "MADE"
root: .asciz "\\"
cwd: .fill 64
""")
    passed(d.run(image))
    assert not d.exists("MADE")
    d.clean()


# The deepest current directory DOS keeps: 63 characters, its 64-byte
# buffer's worth with the NUL; one level more is refused.
DEEPEST = ["D1234567"] * 6 + ["ABCDEFG.I"]


def test_the_current_directory_is_63_characters_at_most(drive):
    for depth in range(1, len(DEEPEST) + 2):
        drive.mkdir("/".join((DEEPEST + ["D1234567"])[:depth]))
    deepest = "\\".join(DEEPEST)
    assert len(deepest) == 63
    image = program([
        (dos(0x3B, dx="deepest"), {"cf": 0}),
        (dos(0x47, dx=0, si="cwd"), {"cf": 0, "byte": ("cwd+62", ord("I"))}),
        ("", {"byte": ("cwd+63", 0), "byte ": ("cwd+2", ord("2"))}),
        (dos(0x3B, dx="below"), {"cf": 1, "ax": 3}),
        ("  movb $0, cwd+62" + dos(0x47, dx=0, si="cwd"), {"cf": 0, "byte": ("cwd+62", ord("I"))}),
        (dos(0x3B, dx="longer"), {"cf": 1, "ax": 3}),
        # The same directory named by a longer text is the same 63 characters.
        (dos(0x3B, dx="roundabout"), {"cf": 0}),
        (dos(0x3B, dx="up"), {"cf": 0}),
        (dos(0x47, dx=0, si="cwd"), {"cf": 0, "byte": ("cwd+53", 0)}),
    ], data=rf"""
deepest: .asciz "\\{deepest.replace(chr(92), chr(92) * 2)}"
below: .asciz "D1234567"
longer: .asciz "\\{deepest.replace(chr(92), chr(92) * 2)}\\D1234567"
roundabout: .asciz "D1234567\\..\\..\\ABCDEFG.I"
up: .asciz ".."
cwd: .fill 64
""")
    passed(drive.run(image))


# ------------------------------------------------------------ write protection
@pytest.mark.parametrize("through", THROUGH)
def test_write_protection_covers_every_change(drive, through):
    drive.put("GONE.TXT", b"x")
    drive.put("A.TXT", b"a")
    fail = {"cf": 1, "ax": 0x53}  # the default INT 24h answers fail with no terminal
    image = program([
        (dos(0x41, dx="gone"), fail),
        ("  push %ds; pop %es" + dos(0x56, dx="a", di="b"), fail),
        (dos(0x43, 1, cx=0x21, dx="a"), fail),
        (dos(0x5B, cx=0, dx="new"), fail),
        (dos(0x39, dx="dir"), fail),
        (dos(0x43, 0, dx="a"), {"cf": 0, "cx": 0x20}),
    ], data=r"""
gone: .asciz "GONE.TXT"
a: .asciz "A.TXT"
b: .asciz "B.TXT"
new: .asciz "NEW.TXT"
dir: .asciz "DIR"
""")
    before = drive.image.digest() if drive.image else None
    passed(drive.run(image, "--write-protect", through=through))
    assert drive.read("GONE.TXT") == b"x" and drive.read("A.TXT") == b"a"
    assert not drive.exists("B.TXT") and not drive.exists("NEW.TXT")
    if drive.image:
        assert drive.image.digest() == before
    else:
        assert sorted(p.name for p in drive.root.iterdir()) == ["A.TXT", "GONE.TXT"]


@pytest.mark.parametrize("through", THROUGH)
def test_57h_re_dates_no_protected_file_and_nothing_the_shell_opened(drive, tmp_path, through):
    # 57h's set is a change as a write is: the file the shell gave as
    # standard input (read-only) is refused (5) and keeps its time, a file
    # of the write-protected disk is a critical error.
    drive.put("A.TXT", b"a")
    given = tmp_path / "in.txt"
    given.write_bytes(b"input")
    os.utime(given, (1000000000, 1000000000))
    image = program([
        (dos(0x57, 1, bx=0, cx=1, dx=0x21), {"cf": 1, "ax": 5}),
        (dos(0x3D, 2, dx="a"), {"cf": 0}),
        ("  mov %ax, %bx" + dos(0x57, 1, cx=1, dx=0x21), {"cf": 1, "ax": 0x53}),
    ], data='a: .asciz "A.TXT"')
    before = drive.image.digest() if drive.image else os.stat(drive.root / "A.TXT").st_mtime_ns
    with open(given, "rb") as stdin:
        passed(drive.run(image, "--write-protect", stdin=stdin, through=through))
    assert os.stat(given).st_mtime == 1000000000
    if drive.image:
        assert drive.image.digest() == before
    else:
        assert os.stat(drive.root / "A.TXT").st_mtime_ns == before


def test_a_forced_critical_error_says_whether_the_call_writes(tmp_path):
    # The program's INT 24h handler keeps AH's bit 0 (a write) and fails the call.
    d = Drive("local", tmp_path)
    d.put("A.TXT", b"a")
    steps = [(dos(0x25, 0x24, dx="h24"), {})]
    for ah, al, writes in ((0x43, 0, 0), (0x43, 1, 1), (0x57, 0, 0), (0x57, 1, 1)):
        steps.append(("  movb $0xff, seen" + dos(ah, al, bx=5, cx=0x20, dx="a"),
                      {"cf": 1, "ax": 0x53, "byte": ("seen", writes)}))
    image = program(steps, data=r"""
h24: mov %ah, %cs:seen; andb $1, %cs:seen; mov $3, %al; iret
seen: .byte 0xff
a: .asciz "A.TXT"
""")
    passed(d.run(image, "--critical", "43h=00h", "--critical", "57h=00h"))
    assert d.read("A.TXT") == b"a"


# ------------------------------------------------------------ console input
def test_console_input_from_a_pipe(tmp_path):
    image = program([
        (dos(0x01), {"al": ord("a")}),
        (dos(0x08), {"al": ord("b")}),
        (dos(0x0B), {"al": 0xFF}),
        (dos(0x0A, dx="line"), {"byte": ("line+1", 5)}),
        ("", {"byte": ("line+2", ord("h")), "byte ": ("line+7", 0x0D)}),
        (dos(0x0A, dx="line"), {"byte": ("line+1", 5)}),
        ("", {"byte": ("line+6", ord("d"))}),
        (dos(0x07), {"al": ord("x")}),
        (dos(0x0B), {"al": 0}),
        (dos(0x01), {"al": 0x1A}),
    ], data=r"""
line: .byte 20
  .fill 22
""")
    done = passed(Drive("local", tmp_path).run(image, stdin=b"abhello\r\nworld\nx"))
    assert done.stdout == b"ahello\rworld\r\x1a"


@pytest.mark.parametrize("given", ["pipe", "file"])
@pytest.mark.parametrize("data", [b"xyz", b"x"])
def test_a_byte_that_int_16h_01h_looked_at_is_the_first_that_3fh_reads(tmp_path, given, data):
    # A program looks for a key (INT 16h 01h), then reads standard input
    # with 3Fh: 44h/06h finds the byte looked at waiting, 3Fh reads every
    # byte, that one first, and then no byte waits any more.
    image = program([
        (bios(0x16, 0x0100), {"zf": 0, "ax": 0x2D78}),
        (dos(0x44, 6, bx=0), {"cf": 0, "al": 0xFF}),
        (dos(0x3F, bx=0, cx=4, dx="buf"),
         {"cf": 0, "ax": len(data), "byte": ("buf", ord("x"))}),
        ("", {"byte": (f"buf+{len(data) - 1}", data[-1])}),
        (dos(0x0B), {"al": 0}),
        (dos(0x44, 6, bx=0), {"cf": 0, "al": 0}),
    ], data="buf: .fill 4\n")
    if given == "pipe":  # its bytes there before dosrun starts
        read, write = os.pipe()
        os.write(write, data)
        os.close(write)
    else:
        (tmp_path / "in.txt").write_bytes(data)
        read = os.open(tmp_path / "in.txt", os.O_RDONLY)
    with os.fdopen(read, "rb") as stdin:
        passed(Drive("local", tmp_path).run(image, stdin=stdin))


# ------------------------------------------------------------ DOS's own state
def test_clock_country_flags_and_the_psp(tmp_path):
    image = program([
        (dos(0x2A) + "\n  mov %cx, clock; mov %dx, clock+2", {}),
        (dos(0x2C) + "\n  mov %cx, clock+4; mov %dx, clock+6", {}),
        (dos(0x40, bx=1, cx=8, dx="clock"), {"ax": 8}),
        (dos(0x2B, cx=1999, dx=0x0101), {"al": 0xFF}),
        (dos(0x2D, cx=0, dx=0), {"al": 0xFF}),
        (dos(0x33, 0), {"dl": 0}),
        (dos(0x33, 1, dx=1), {}),
        (dos(0x33, 0), {"dl": 1}),
        (dos(0x33, 6), {"bl": 5, "bh": 0}),
        (dos(0x2F), {"bx": 0x80}),
        ("  mov %es, %ax", {"ax": PSP}),
        (dos(0x38, 0, dx="country"), {"cf": 0, "bx": 1, "byte": ("country+2", ord("$"))}),
        ("", {"byte": ("country+7", ord(",")), "byte ": ("country+9", ord("."))}),
        (dos(0x38, 0, dx=0xFFFF), {"cf": 1}),
        (dos(0x4D), {"ax": 0}),
        (dos(0x51), {"bx": PSP}),
        (dos(0x50, bx=0x1234), {}),
        (dos(0x62), {"bx": 0x1234}),
        (dos(0x50, bx=PSP), {}),
        (dos(0x54), {"al": 0}),
        (dos(0x2E, 1), {}),
        (dos(0x54), {"al": 1}),
        (dos(0x0E, dx=2), {"al": 5}),
        (dos(0x0D), {}),
        (dos(0x36, dx=0), {"cx": 512}),
        ("  cmp $0xffff, %ax; je 9f", {}),
        (dos(0x36, dx=9), {"ax": 0xFFFF}),
        (dos(0x44, 8, bx=0), {"cf": 0, "ax": 1}),
        (dos(0x44, 8, bx=9), {"cf": 1, "ax": 0x0F}),
        (dos(0x44, 7, bx=1), {"cf": 0, "al": 0xFF}),
        (dos(0x44, 9, bx=3), {"cf": 0, "dx": 0}),
        (dos(0x44, 0x0B, bx=1), {"cf": 1, "ax": 1}),
        ("  jmp 8f\n9: mov $0x4c63, %ax; int $0x21\n8:", {}),
    ], data=r"""
clock: .fill 8
country: .fill 34
""")
    before = time.localtime()
    done = passed(Drive("local", tmp_path).run(image))
    after = time.localtime()
    out = done.stdout
    year, day, month = out[0] | out[1] << 8, out[2], out[3]
    minute, hour = out[4], out[5]
    assert (year, month, day) in {(t.tm_year, t.tm_mon, t.tm_mday) for t in (before, after)}
    assert (hour, minute) in {(t.tm_hour, t.tm_min) for t in (before, after)}
    assert done.stderr.decode().count("not provided") == 1  # 44h/0Bh, once


# ------------------------------------------------------------ confinement
@pytest.mark.parametrize("through", THROUGH)
@pytest.mark.parametrize("letter", ["", "D:"], ids=["C:", "D:"])
def test_no_service_reaches_outside_the_drive_through_a_link(tmp_path, letter, through):
    # On C:, the current directory, or on D: (--drive D:DIR) with C: an
    # empty directory of its own: the names with D:'s letter.
    d = Drive("local", tmp_path)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "SECRET.TXT").write_bytes(b"secret")
    os.symlink(outside / "SECRET.TXT", d.root / "LINK.TXT")
    os.symlink(outside, d.root / "LINKDIR")
    d.put("A.TXT", b"a")
    image = program([
        (dos(0x41, dx="link"), {"cf": 1, "ax": 5}),
        ("  push %ds; pop %es" + dos(0x56, dx="link", di="b"), {"cf": 1, "ax": 5}),
        (dos(0x56, dx="a", di="into"), {"cf": 1, "ax": 3}),
        (dos(0x43, 1, cx=1, dx="link"), {"cf": 1, "ax": 5}),
        (dos(0x43, 0, dx="link"), {"cf": 1, "ax": 2}),
        (dos(0x3B, dx="linkdir"), {"cf": 1, "ax": 3}),
        (dos(0x3B, dx="up"), {"cf": 1, "ax": 3}),
        (dos(0x3D, 0, dx="above"), {"cf": 1, "ax": 3}),
        (dos(0x39, dx="newdir"), {"cf": 1, "ax": 3}),
        (dos(0x5B, cx=0, dx="newfile"), {"cf": 1, "ax": 3}),
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="inside"), {"cf": 1, "ax": 3}),
        (dos(0x4E, cx=0x16, dx="links"), {"cf": 1, "ax": 0x12}),
    ], data=r"""
link: .asciz "{0}LINK.TXT"
b: .asciz "{0}B.TXT"
a: .asciz "{0}A.TXT"
into: .asciz "{0}LINKDIR\\A.TXT"
linkdir: .asciz "{0}LINKDIR"
up: .asciz "{0}.."
above: .asciz "{0}\\..\\OUTSIDE\\SECRET.TXT"
newdir: .asciz "{0}LINKDIR\\NEW"
newfile: .asciz "{0}LINKDIR\\NEW.TXT"
inside: .asciz "{0}LINKDIR\\*.*"
links: .asciz "{0}L*.*"
dta: .fill 64
""".format(letter))
    if letter:
        c = tmp_path / "c"
        c.mkdir()
        prog = tmp_path / "PROG.COM"
        place(prog, image, through)
        passed(subprocess.run([str(DOSRUN), "--drive", f"D:{d.root}", str(prog)], cwd=c,
                              capture_output=True, timeout=30))
        assert list(c.iterdir()) == []
    else:
        passed(d.run(image, through=through))
    assert sorted(p.name for p in outside.iterdir()) == ["SECRET.TXT"]
    assert (outside / "SECRET.TXT").read_bytes() == b"secret"
    assert (outside / "SECRET.TXT").stat().st_mode & 0o222
    assert sorted(p.name for p in d.root.iterdir()) == ["A.TXT", "LINK.TXT", "LINKDIR"]


# ------------------------------------------------------------ console input on a terminal
def in_key_mode(console):
    assert console.in_key_mode(), "never in key mode"


def test_console_input_from_a_terminal(tmp_path):
    from dosutils_testing import Console
    image = program([
        (dos(0x02, dx=ord("?")), {}),
        (dos(0x01), {"al": ord("k")}),
        (dos(0x08), {"al": ord("q")}),
        (dos(0x02, dx=ord("!")), {}),
        (dos(0x0A, dx="line"), {"byte": ("line+1", 3), "byte ": ("line+4", ord("c"))}),
        ("", {"byte": ("line+5", 0x0D)}),
    ], data=r"""
line: .byte 10
  .fill 12
""")
    prog = tmp_path / "KEYS.COM"
    prog.write_bytes(image)
    console = Console([DOSRUN, prog], tmp_path)
    try:
        # Each key typed once the program reads in key mode: a key typed
        # between two reads would meet the terminal's own echo.
        for keys, shown in ((b"k", b"?"), (b"q", b"?k"), (b"abX\x7fc\r", b"?k!")):
            console.read_until(shown)
            in_key_mode(console)
            console.type(keys)
        assert console.wait() == 0, console.proc.stderr.read()
        screen = console.read_for(0.2)
        assert screen.startswith(b"?k!abX\b \bc\r\n"), screen
        assert b"q" not in screen
        # The terminal as it was: a line, echoed, CR read as LF.
        iflag, _, _, lflag = console.modes()[:4]
        assert lflag & termios.ICANON and lflag & termios.ECHO and iflag & termios.ICRNL
    finally:
        console.close()


def test_a_search_of_a_large_directory_finds_each_entry_once(tmp_path):
    d = Drive("local", tmp_path)
    names = {f"F{i:05d}.DAT" for i in range(3000)}  # more than one read of the directory
    for name in names:
        (d.root / name).write_bytes(b"")
    image = program([
        (dos(0x1A, dx="dta") + dos(0x4E, cx=0, dx="every") +
         "\n4: jc 5f; call show; mov $0x4f00, %ax; int $0x21; jmp 4b\n5:", {"ax": 0x12}),
    ], data=PRINT_FOUND + r"""
every: .asciz "*.*"
dta: .fill 64
""")
    out = passed(d.run(image)).stdout.decode().split()
    assert sorted(out) == sorted(names)
