"""DOS's own critical-error handling on a terminal: romsum installs no
handler, so the operator is asked "Abort, Retry, Fail?" and the answer
decides the service, and so the exit code."""

import os
import pty
import select
import subprocess
import termios
import time

import pytest

from romsumrun import DOSRUN, OUTPUT, ROMSUM_EXE, window

PROMPT = b"Abort, Retry, Fail?"


def read_until(master, screen, text, timeout=10):
    deadline = time.monotonic() + timeout
    while screen.count(text) < 1 and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                screen += os.read(master, 4096)
            except OSError:
                break
    return screen


@pytest.mark.parametrize("keys, code", [
    (b"f", 1),          # fail: the create fails, nothing is written
    (b"r", None),       # retry: asked again, then failed
    (b"a", 255),        # abort: DOS ends the program
])
def test_write_protected_disk_asks_the_operator(workdir, tmp_path, keys, code):
    rom = tmp_path / "rom.bin"
    rom.write_bytes(window(fill=1))
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    p = subprocess.Popen([str(DOSRUN), "--write-protect", "--rom", str(rom), str(ROMSUM_EXE)],
                         cwd=workdir, stdin=slave, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    try:
        screen = read_until(master, b"", PROMPT)
        assert PROMPT in screen
        os.write(master, keys)
        if code is None:  # retry meets the same error: a second question
            screen = read_until(master, screen.split(PROMPT, 1)[1], PROMPT)
            assert PROMPT in screen
            os.write(master, b"f")
            code = 1
        assert p.wait(timeout=10) == code
        assert not (workdir / OUTPUT).exists()
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(master)
