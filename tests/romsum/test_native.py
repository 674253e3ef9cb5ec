"""The native build/romsum on this machine: the total of the bytes that
/dev/mem gives at 000FE000h, or, where they cannot be read, exit code 1 and
"qd271.txt" as it was."""

import subprocess

import pytest

from conftest import NATIVE, OUTPUT, assert_silent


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
