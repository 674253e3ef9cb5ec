"""DOS's own critical-error handling on a terminal: romsum installs no
handler, so the operator is asked "Abort, Retry, Fail?" and the answer
decides the service, and so the exit code."""

import pytest

from .romsumrun import DOSRUN, OUTPUT, ROMSUM_EXE, window

PROMPT = b"Abort, Retry, Fail?"


@pytest.mark.parametrize("keys, code", [
    (b"f", 1),          # fail: the create fails, nothing is written
    (b"r", None),       # retry: asked again, then failed
    (b"a", 255),        # abort: DOS ends the program
])
def test_write_protected_disk_asks_the_operator(workdir, tmp_path, consoles, keys, code):
    rom = tmp_path / "rom.bin"
    rom.write_bytes(window(fill=1))
    c = consoles([DOSRUN, "--write-protect", "--rom", rom, ROMSUM_EXE], workdir)
    screen = c.read_until(PROMPT)
    assert PROMPT in screen
    c.type(keys)
    if code is None:  # retry meets the same error: a second question
        screen = c.read_until(PROMPT, count=2)
        assert screen.count(PROMPT) == 2
        c.type(b"f")
        code = 1
    assert c.wait() == code
    assert not (workdir / OUTPUT).exists()
