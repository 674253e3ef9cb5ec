"""FAT images for the bench: one made by mkfs.fat, with directories of many
empty files written straight into it (mtools would look through the whole
directory for each new name), then checked by fsck.fat."""

import math
import os
import struct
import subprocess

from measure import TOOLS_PATH

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=TOOLS_PATH)
END_OF_CHAIN = 0xFFFF


def make_image(path, kib, *mkfs_options):
    subprocess.run(["mkfs.fat", *mkfs_options, "-C", str(path), str(kib)], env=ENV, check=True,
                   stdout=subprocess.DEVNULL)
    return str(path)


class Fat16:
    """The geometry of a FAT16 volume, from its BPB."""

    def __init__(self, image):
        self.f = image
        bpb = image.read(36)

        def word(at):
            return struct.unpack_from("<H", bpb, at)[0]
        self.sector, self.per_cluster, reserved, self.fats = word(11), bpb[13], word(14), bpb[16]
        root_entries, total16, self.fat_sectors = word(17), word(19), word(22)
        total32 = struct.unpack_from("<I", bpb, 32)[0]
        self.fat_at = reserved * self.sector
        self.root_at = self.fat_at + self.fats * self.fat_sectors * self.sector
        self.data_at = self.root_at + math.ceil(root_entries * 32 / self.sector) * self.sector
        self.root_entries = root_entries
        self.cluster_bytes = self.sector * self.per_cluster
        total = total16 or total32
        self.clusters = (total * self.sector - self.data_at) // self.cluster_bytes

    def fat(self):
        self.f.seek(self.fat_at)
        raw = self.f.read(2 * (self.clusters + 2))
        return list(struct.unpack(f"<{self.clusters + 2}H", raw))

    def set_chain(self, chain):
        """Links the clusters of `chain` in order, in every FAT copy."""
        for i, c in enumerate(chain):
            link = chain[i + 1] if i + 1 < len(chain) else END_OF_CHAIN
            for copy in range(self.fats):
                self.f.seek(self.fat_at + copy * self.fat_sectors * self.sector + 2 * c)
                self.f.write(struct.pack("<H", link))

    def cluster_at(self, c):
        return self.data_at + (c - 2) * self.cluster_bytes

    def root_start(self, name):
        """The first cluster of the root directory's entry `name` (11 bytes)."""
        self.f.seek(self.root_at)
        root = self.f.read(self.root_entries * 32)
        for at in range(0, len(root), 32):
            if root[at:at + 11] == name:
                return struct.unpack_from("<H", root, at + 26)[0]
        raise SystemExit(f"bench: {name!r} not in the image's root")


def add_directory(image_path, name, entries):
    """Directory `name` in the root of a FAT16 image, holding `entries`
    empty files F0000000.DAT, ...: made by mmd, then grown by a run of
    free clusters and filled here."""
    subprocess.run(["mmd", "-i", image_path, "::" + name], env=ENV, check=True)
    with open(image_path, "r+b") as f:
        v = Fat16(f)
        first = v.root_start(name.ljust(11).encode())
        per_cluster = v.cluster_bytes // 32
        need = math.ceil((entries + 2) / per_cluster)
        fat = v.fat()
        free = [c for c in range(2, v.clusters + 2) if fat[c] == 0]
        chain = [first] + free[:need - 1]
        if len(chain) < need:
            raise SystemExit(f"bench: no room in {image_path} for {entries:,} entries")
        v.set_chain(chain)
        f.seek(v.cluster_at(first))
        dots = f.read(64)  # "." and "..", as mmd wrote them
        body = bytearray(dots)
        for i in range(entries):
            body += f"F{i:07d}DAT".encode() + bytes([0x20]) + bytes(20)
        body += bytes(need * v.cluster_bytes - len(body))
        for k, c in enumerate(chain):
            f.seek(v.cluster_at(c))
            f.write(body[k * v.cluster_bytes:(k + 1) * v.cluster_bytes])
    check = subprocess.run(["fsck.fat", "-n", image_path], env=ENV, capture_output=True,
                           text=True)
    if check.returncode != 0:
        raise SystemExit(f"bench: fsck.fat finds {image_path} broken:\n{check.stdout}")
