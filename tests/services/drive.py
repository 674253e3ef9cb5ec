"""A drive of a run for the services' tests: the local drive (a host
directory) or a FAT image, its files put and read back from the host or
by mtools, and dosrun started on it."""

import subprocess

from diskimage import Image, tool
from dosasm import place
from dosutils_testing import DOSRUN


class Drive:
    """Files at the start of a run, as the local drive (the current
    directory) or as a FAT image (mtools), and how dosrun is started on it."""

    def __init__(self, kind, tmp_path, name="drive", image="disk.img"):
        self.kind, self.root = kind, tmp_path / name
        self.root.mkdir()
        self.image = Image.make(tmp_path / image) if kind == "fat" else None

    @property
    def where(self):
        """What dosrun is given for it: the image, or the directory."""
        return self.image.path if self.image else self.root

    def state(self):
        """What is on it: the image's bytes, or the directory's files."""
        if self.image:
            return self.image.digest()
        return sorted((str(p.relative_to(self.root)), p.read_bytes() if p.is_file() else None)
                      for p in self.root.rglob("*"))

    def put(self, name, data=b"", read_only=False):
        if self.image:
            self.image.put(name.replace("\\", "/"), data)
            if read_only:
                self.image.attrib("+r", name.replace("\\", "/"))
            return
        path = self.root / name.replace("\\", "/")
        path.write_bytes(data)
        if read_only:
            path.chmod(0o444)

    def mkdir(self, name):
        if self.image:
            tool("mmd", "-i", self.image.target, "::" + name)
        else:
            (self.root / name).mkdir()

    def read(self, name):
        if self.image:
            return self.image.type(name.replace("\\", "/"))
        return (self.root / name.replace("\\", "/")).read_bytes()

    def exists(self, name):
        if self.image:
            return self.image.exists(name.replace("\\", "/"))
        return (self.root / name.replace("\\", "/")).exists()

    def run(self, image, *options, stdin=b"", through="alone"):
        """stdin: the bytes of a pipe, or a file object; through: the
        program alone, or as a parent's child (dosasm.place)."""
        prog = self.root.parent / "PROG.COM"
        place(prog, image, through)
        disk = ["--disk", str(self.image.path)] if self.image else []
        given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
        return subprocess.run([str(DOSRUN), *disk, *options, str(prog)], cwd=self.root,
                              capture_output=True, timeout=30, **given)

    def clean(self):
        if self.image:
            assert self.image.fsck() == ""
