"""The release floppy build/dos/DOSUTILS.IMG, as the FAT tools read it: a
clean 1.44 MB FAT12 disk labelled DOSUTILS with the two executables, byte
for byte, and a READ.ME in DOS text form; made the same way twice; read-only,
so that dosrun never writes it, and made again when it changed."""

import os
import re
import subprocess

import pytest

from dosutils_testing import BUILD, CHECK_EXE, DOSRUN, MTOOLS_ENV, ROMSUM_EXE, SOURCE, TOOLS_ENV

IMAGE = BUILD / "dos" / "DOSUTILS.IMG"
FLOPPY_SCRIPT = SOURCE / "release" / "floppy.cmake"


def mtool(*args):
    r = subprocess.run([str(a) for a in args], capture_output=True, env=MTOOLS_ENV, timeout=20)
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_a_clean_fat12_floppy_labelled_dosutils():
    assert IMAGE.stat().st_size == 1474560
    boot = IMAGE.read_bytes()[:512]
    assert boot[54:62] == b"FAT12   "
    assert int.from_bytes(boot[11:13], "little") * int.from_bytes(boot[19:21], "little") == 1474560
    assert boot[510:512] == b"\x55\xaa"
    r = subprocess.run(["fsck.fat", "-n", str(IMAGE)], capture_output=True, env=TOOLS_ENV,
                       timeout=20)
    assert r.returncode == 0, r.stdout + r.stderr
    # Nothing to report: the version line and the summary (the label and
    # the three files).
    lines = r.stdout.decode().splitlines()
    assert len(lines) == 2 and re.search(r": 4 files, \d+/2847 clusters$", lines[1]), lines
    assert mtool("mlabel", "-i", IMAGE, "-s", "::").strip() == b"Volume label is DOSUTILS"


def test_it_holds_the_three_files():
    names = mtool("mdir", "-i", IMAGE, "-b", "::").split()
    assert sorted(names) == [b"::/CHECK.EXE", b"::/READ.ME", b"::/ROMSUM.EXE"]


@pytest.mark.parametrize("name, built", [("CHECK.EXE", CHECK_EXE), ("ROMSUM.EXE", ROMSUM_EXE)])
def test_the_executables_come_back_byte_for_byte(tmp_path, name, built):
    mtool("mcopy", "-i", IMAGE, f"::{name}", tmp_path / name)
    assert (tmp_path / name).read_bytes() == built.read_bytes()


def test_read_me_is_dos_text_that_tells_what_matters():
    text = mtool("mtype", "-i", IMAGE, "::READ.ME")
    assert text == (SOURCE / "release" / "READ.ME").read_bytes().replace(b"\n", b"\r\n")
    lines = text.split(b"\r\n")
    assert lines[-1] == b""  # the last line ends with CR LF too
    assert all(re.fullmatch(rb"[ -~]*", line) for line in lines), "plain ASCII, no lone CR or LF"
    for word in (b"80386", b"CHECK.EXE", b"ROMSUM.EXE", b"qd271.txt", b"CHECK.VAL",
                 b"TALMIR.EXE", b"Exit code", b"101", b"150", b"255"):
        assert word in text


def make_image(directory, stamp=None):
    """The image that floppy.cmake makes in `directory` from copies of the
    built executables (their time stamps set to `stamp`)."""
    exes = []
    for built in (CHECK_EXE, ROMSUM_EXE):
        (directory / built.name).write_bytes(built.read_bytes())
        if stamp:
            os.utime(directory / built.name, (stamp, stamp))
        exes.append(str(directory / built.name))
    image = directory / "DOSUTILS.IMG"
    r = subprocess.run(["cmake", f"-DIMAGE={image}", f"-DREADME={SOURCE / 'release' / 'READ.ME'}",
                        f"-DFILES={';'.join(exes)}", "-DEPOCH=1797984000",
                        "-DMFORMAT=mformat", "-DMCOPY=mcopy", "-P", str(FLOPPY_SCRIPT)],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return image


def verify(image):
    return subprocess.run(["cmake", f"-DIMAGE={image}", "-DVERIFY=ON", "-P", str(FLOPPY_SCRIPT)],
                          capture_output=True, text=True, timeout=60)


def test_the_same_files_make_the_same_image(tmp_path):
    # Two builds at different times, from copies with different time stamps.
    images = []
    for n, stamp in enumerate([1_000_000_000, 1_600_000_000]):
        d = tmp_path / str(n)
        d.mkdir()
        images.append(make_image(d, stamp).read_bytes())
        if n == 0:
            subprocess.run(["sleep", "1.1"])
    assert images[0] == images[1]
    assert IMAGE.read_bytes() == images[0]  # and the build's is that image


def test_dosrun_opens_the_read_only_image_write_protected(tmp_path, workdir):
    before = IMAGE.read_bytes()
    assert IMAGE.stat().st_mode & 0o777 == 0o444
    r = subprocess.run([str(DOSRUN), "--disk", str(IMAGE), str(CHECK_EXE)], cwd=workdir,
                       input=b"\r\n", capture_output=True, timeout=20)
    # CHECK.VAL cannot be made on a write-protected disk.
    assert r.returncode == 150, r.stdout + r.stderr
    assert IMAGE.read_bytes() == before == make_image(tmp_path).read_bytes()
    # Control: a writable copy gets CHECK.VAL.
    copy = tmp_path / "copy.img"
    copy.write_bytes(before)
    r = subprocess.run([str(DOSRUN), "--disk", str(copy), str(CHECK_EXE)], cwd=workdir,
                       input=b"\r\n", capture_output=True, timeout=20)
    assert r.returncode == 0, r.stdout + r.stderr
    assert copy.read_bytes() != before
    assert b"CHECK   VAL" in copy.read_bytes()


def test_a_changed_image_is_made_again_and_refused_until_then(tmp_path):
    image = make_image(tmp_path)
    made = image.read_bytes()
    assert image.stat().st_mode & 0o777 == 0o444
    assert verify(image).returncode == 0
    # Made once: a second run with the same inputs leaves it as it is.
    stamp = image.stat().st_mtime_ns
    make_image(tmp_path)
    assert image.stat().st_mtime_ns == stamp
    # Changed behind the build's back (as root can, or after a chmod).
    image.chmod(0o644)
    with open(image, "r+b") as f:
        f.seek(len(made) - 1)
        f.write(b"\x01")
    r = verify(image)
    assert r.returncode != 0 and "is not the image the build made" in r.stderr
    make_image(tmp_path)
    assert image.read_bytes() == made
    assert image.stat().st_mode & 0o777 == 0o444
    assert verify(image).returncode == 0


@pytest.mark.parametrize("found", [False, True], ids=["target-missing", "target-found"])
def test_dosrun_runs_the_floppys_own_check_exe(tmp_path, found):
    """dosrun --disk on (a copy of) the floppy runs the CHECK.EXE on it, as
    C:\\CHECK.EXE, with nothing of it on the host: CHECK.VAL lands on the
    floppy, and holds TALMIR.EXE's first cluster when the floppy has one."""
    floppy = tmp_path / "DOSUTILS.IMG"
    floppy.write_bytes(IMAGE.read_bytes())
    if found:
        (tmp_path / "TALMIR.EXE").write_bytes(b"MZ" + bytes(1000))
        mtool("mcopy", "-i", floppy, tmp_path / "TALMIR.EXE", "::TALMIR.EXE")
    host = tmp_path / "host"
    host.mkdir()
    r = subprocess.run([str(DOSRUN), "--disk", floppy, "C:\\CHECK.EXE"], cwd=host,
                       input=b"\r\n", capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    assert list(host.iterdir()) == []
    value = mtool("mtype", "-i", floppy, "::CHECK.VAL")
    if found:
        cluster = re.search(rb"<(\d+)", mtool("mshowfat", "-i", floppy, "::TALMIR.EXE")).group(1)
        assert (r.stdout, value) == (b"", cluster + b"\r\n")
    else:
        assert b"TALMIR  .EXE -- File not Found." in r.stdout and value == b""
