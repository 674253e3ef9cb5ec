"""Runs romsum in both builds with a ROM window of the test's own: the DOS
build as `dosrun --rom FILE build/dos/ROMSUM.EXE`, and the native core as
build/tests/romsum_window with ROMSUM_WINDOW=FILE (the real program logic
and hostdos's file services, the window from a file instead of /dev/mem)."""

import os
import subprocess

import pytest

import dosutils_testing as support
from dosutils_testing import BUILD, DOSRUN, ROMSUM_EXE  # noqa: F401  (tests import them from here)

WINDOW = BUILD / "tests" / "romsum_window"
NATIVE = BUILD / "romsum"

OUTPUT = "qd271.txt"
WINDOW_SIZE = 8192


def window(*, fill=0, at=()):
    """8,192 bytes of `fill`, with (offset, byte) pairs of `at` put in."""
    rom = bytearray([fill]) * WINDOW_SIZE
    for offset, value in at:
        rom[offset] = value
    return bytes(rom)


def command(build, rom_file, args=(), dosrun_options=()):
    if build == "dos":
        return [str(DOSRUN), *dosrun_options, "--rom", str(rom_file), str(ROMSUM_EXE), *args]
    assert not dosrun_options, "dosrun options need the DOS build"
    return [str(WINDOW), *args]


def environment(build, rom_file):
    env = dict(os.environ)
    env.pop("ROMSUM_WINDOW", None)
    if build == "native":
        env["ROMSUM_WINDOW"] = str(rom_file)
    return env


@pytest.fixture
def rom(tmp_path):
    """Writes a window file and returns its path."""
    def make(data=None):
        path = tmp_path / "rom.bin"
        path.write_bytes(window() if data is None else data)
        return path
    return make


def run(build, cwd, rom_file, args=(), dosrun_options=(), timeout=20):
    return subprocess.run(command(build, rom_file, args, dosrun_options), cwd=cwd,
                          env=environment(build, rom_file), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def run_in_namespace(build, cwd, rom_file, setup, after="", timeout=20):
    """Runs romsum in a mount namespace of its own (see the support module;
    skipped for a normal user). What the shell lines print goes to
    /dev/null, so standard output and standard error are romsum's (and
    dosrun's) alone."""
    return support.run_in_namespace(command(build, rom_file), cwd, setup, after, quiet=True,
                                    stdin=subprocess.DEVNULL, env=environment(build, rom_file),
                                    timeout=timeout)


def assert_silent(result):
    """Nothing from the program on standard output or standard error. Every
    DOS run passes --rom, so dosrun has no note of its own to make."""
    assert result.stdout == b"", result.stdout
    assert result.stderr == b"", result.stderr
