"""FAT images for the suites that run on them (disk, services, cprograms),
made and read back by dosfstools and mtools (tools we did not write), and
dosrun --disk on them."""
import hashlib
import re
import subprocess
from pathlib import Path

from dosutils_testing import CHECK_EXE, DOSRUN, MTOOLS_ENV, ROMSUM_EXE


# A 1.44 MB floppy as mkfs.fat makes it: 512-byte sectors, one per cluster,
# 1 reserved, 2 FATs of 9 sectors, 224 root entries.
FLOPPY_CLUSTER = 512
FLOPPY_FATS = (512, 512 * 10)  # the two FAT copies
FLOPPY_ROOT = 512 * 19
FLOPPY_DATA = FLOPPY_ROOT + 224 * 32


def fat12_at(fat, cluster):
    """Where the two bytes that hold a FAT12 entry begin, in a FAT at `fat`."""
    return fat + cluster + cluster // 2


def fat12_entry(raw, fat, cluster):
    """The FAT12 entry of `cluster` in the FAT at `fat` of an image (bytes)."""
    at = fat12_at(fat, cluster)
    word = raw[at] | raw[at + 1] << 8
    return word >> 4 if cluster & 1 else word & 0xFFF


def set_fat12(raw, cluster, value):
    """Sets a FAT12 entry in both copies of a floppy image (bytes)."""
    raw = bytearray(raw)
    for fat in FLOPPY_FATS:
        at = fat12_at(fat, cluster)
        word = raw[at] | raw[at + 1] << 8
        if cluster & 1:
            word = (word & 0x000F) | (value << 4)
        else:
            word = (word & 0xF000) | (value & 0x0FFF)
        raw[at], raw[at + 1] = word & 0xFF, word >> 8
    return bytes(raw)


def tool(*args, check=True, input=None):
    r = subprocess.run([str(a) for a in args], env=MTOOLS_ENV, capture_output=True, input=input,
                       timeout=60)
    if check:
        assert r.returncode == 0, f"{args}: {r.stdout!r} {r.stderr!r}"
    return r


class Image:
    """A disk image file and the mtools view of it."""

    def __init__(self, path, volume_at=""):
        self.path = Path(path)
        # How mtools reaches the volume: the image itself, or "@@1M" into it.
        self.target = str(self.path) + volume_at

    @classmethod
    def make(cls, path, kib=1440, options=()):
        tool("mkfs.fat", "-C", *options, path, str(kib))
        return cls(path)

    @classmethod
    def partitioned(cls, path, mib=8):
        """An MBR with one FAT partition (type 06h) from sector 2048 on."""
        raw = bytearray(mib << 20)
        count = (mib << 11) - 2048
        raw[446:462] = bytes([0, 0, 0, 0, 6, 0, 0, 0]) + (2048).to_bytes(4, "little") + \
            count.to_bytes(4, "little")
        raw[510:512] = b"\x55\xAA"
        Path(path).write_bytes(bytes(raw))
        tool("mkfs.fat", "--offset", "2048", path, str(count // 2))
        return cls(path, "@@1M")

    def put(self, name, data):
        src = self.path.parent / "put.tmp"
        src.write_bytes(data)
        tool("mcopy", "-i", self.target, src, "::" + name)
        src.unlink()

    def type(self, name):
        return tool("mtype", "-i", self.target, "::" + name).stdout

    def exists(self, name):
        return tool("mdir", "-a", "-b", "-i", self.target, "::" + name, check=False).returncode == 0

    def attrib(self, flags, name):
        tool("mattrib", "-i", self.target, flags, "::" + name)

    def delete(self, name):
        tool("mdel", "-i", self.target, "::" + name)

    def clusters(self, name):
        """The file's clusters in chain order, as mshowfat prints them."""
        out = tool("mshowfat", "-i", self.target, "::" + name).stdout.decode()
        chain = []
        for first, last in re.findall(r"<(\d+)(?:-(\d+))?>", out):
            chain.extend(range(int(first), int(last or first) + 1))
        return chain

    def listing(self):
        """mdir -a: the entries (name, size, date) without the summary lines."""
        out = tool("mdir", "-a", "-i", self.target, "::").stdout.decode()
        return [l for l in out.splitlines()
                if l and not l.startswith((" ", "Directory for")) and "bytes" not in l]

    def free_bytes(self):
        out = tool("mdir", "-a", "-i", self.target, "::").stdout.decode()
        m = re.search(r"([\d ]+) bytes free", out)
        return int(m.group(1).replace(" ", ""))

    def fsck(self):
        """fsck.fat -n: '' when the image is clean, else what it said."""
        r = tool("fsck.fat", "-n", self.path, check=False)
        out = (r.stdout + r.stderr).decode()
        return "" if r.returncode == 0 and "differ" not in out else out

    def bytes(self):
        return self.path.read_bytes()

    def digest(self):
        return hashlib.sha256(self.bytes()).hexdigest()


def signed(word):
    return word - 0x10000 if word >= 0x8000 else word


def dosrun(image, program, *options, stdin=b"\r\n", cwd=None, stdout=subprocess.PIPE,
           timeout=30):
    """Runs a DOS program under dosrun --disk IMAGE, in an empty host
    directory, so that nothing but the image can be the drive; standard
    output to a pipe (r.stdout) or to the file object `stdout`."""
    cwd = cwd or Path(image).parent / "host"
    cwd.mkdir(exist_ok=True)
    args = [str(DOSRUN), "--check-vectors", "--disk", str(image), *options, str(program)]
    r = subprocess.run(args, cwd=cwd, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                       timeout=timeout)
    assert list(cwd.iterdir()) == [], "nothing lands in the host directory"
    return r


def check(image, *options, **kw):
    return dosrun(image, CHECK_EXE, *options, **kw)


def romsum(image, rom, *options, **kw):
    return dosrun(image, ROMSUM_EXE, "--rom", str(rom), *options, **kw)
