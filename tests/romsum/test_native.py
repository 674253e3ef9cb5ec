"""The native build/romsum: on this machine, the total of the bytes that
/dev/mem gives at 000FE000h, or, where they cannot be read, exit code 1 and
"qd271.txt" as it was; and the same program with a /dev/mem of the test's
own, in a mount namespace."""

import os
import subprocess

import pytest

from dosutils_testing import namespace_command
from .romsumrun import NATIVE, OUTPUT, assert_silent


def host_window():
    """The 8,192 bytes as dd reads them, or None where it cannot."""
    r = subprocess.run(["dd", "if=/dev/mem", "bs=1", f"skip={0xFE000}", "count=8192"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 and len(r.stdout) == 8192 else None


def run_native(cwd, args=()):
    return subprocess.run([str(NATIVE), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)


@pytest.mark.parametrize("existing", [None, b"old contents"], ids=["missing", "existing"])
def test_native_romsum_on_this_machine(workdir, existing):
    if existing is not None:
        (workdir / OUTPUT).write_bytes(existing)
    rom = host_window()
    r = run_native(workdir, args=["ignored"])
    assert_silent(r)
    if rom is None:
        assert r.returncode == 1
        if existing is None:
            assert not (workdir / OUTPUT).exists()
        else:
            assert (workdir / OUTPUT).read_bytes() == existing
    else:
        assert r.returncode == 0
        assert (workdir / OUTPUT).read_bytes() == str(sum(rom)).encode()


# A machine that has /dev/mem, made in a mount namespace of the test's own:
# a file in the place of /dev/mem, the real /dev/null beside it.
FAKE_DEV = """
set -e
mount --make-rprivate /
mount --bind /dev/null "$DEV/null"
mount --rbind "$DEV" /dev
set +e
exec "$@"
"""

ROM_START = 0xFE000


def physical_memory(rom, *, size=0x100000, outside=0xFF):
    """`size` bytes of physical memory: `outside` everywhere but the window."""
    memory = bytearray([outside]) * size
    memory[ROM_START:ROM_START + len(rom)] = rom
    return bytes(memory[:size])


def dev_with_mem(tmp_path, memory):
    """A /dev to put in place: null, and mem holding `memory` (None: mem is a
    directory)."""
    dev = tmp_path / "dev"
    dev.mkdir()
    (dev / "null").write_bytes(b"")
    if memory is None:
        (dev / "mem").mkdir()
    else:
        (dev / "mem").write_bytes(memory)
    return dev


def run_with_dev(dev, workdir):
    env = dict(os.environ, DEV=str(dev))
    return subprocess.run(namespace_command(FAKE_DEV, [str(NATIVE)]),
                          cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20)


@pytest.mark.parametrize("rom, digits", [
    (bytes(8192), b"0"),
    (b"\xff" * 8192, b"2088960"),
    (b"\x01" + bytes(8190) + b"\x01", b"2"),
    (bytes(i & 0xFF for i in range(8192)), b"1044480"),
], ids=["00h", "FFh", "first and last", "ramp"])
def test_native_romsum_reads_the_window_of_dev_mem(tmp_path, workdir, rom, digits):
    (workdir / OUTPUT).write_bytes(b"an older, longer content")
    r = run_with_dev(dev_with_mem(tmp_path, physical_memory(rom)), workdir)
    assert r.returncode == 0, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).read_bytes() == digits


@pytest.mark.parametrize("memory", [
    physical_memory(b"\x01" * 8192, size=ROM_START + 8191),
    physical_memory(b"", size=ROM_START),
    b"",
    None,
], ids=["one byte short", "ends at the window", "empty", "a directory"])
def test_native_romsum_without_the_whole_window_records_nothing(tmp_path, workdir, memory):
    dev = dev_with_mem(tmp_path, memory)
    r = run_with_dev(dev, workdir)
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert not (workdir / OUTPUT).exists()
    (workdir / OUTPUT).write_bytes(b"4711")
    r = run_with_dev(dev, workdir)
    assert r.returncode == 1, r.stderr
    assert_silent(r)
    assert (workdir / OUTPUT).read_bytes() == b"4711"
