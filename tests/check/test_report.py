"""The not-found report and the operator's line, on a terminal and with the
standard streams redirected."""

import os
import subprocess

import pytest

from .checkrun import command, run, run_in_namespace
from .expect import REPORT, runtime_error


def test_terminal_shows_the_report_then_waits_for_return(build, workdir, console):
    c = console(build, workdir)
    screen = c.read_until(REPORT)
    assert screen == REPORT
    # Nothing more happens until RETURN.
    assert c.read_for(0.5) == REPORT and c.proc.poll() is None
    assert (workdir / "CHECK.VAL").read_bytes() == b""
    c.type(b"any text\r")
    assert c.wait() == 0
    assert c.screen == REPORT + b"any text\r\n"
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def test_ctrl_c_at_the_prompt_ends_with_255(build, workdir, console):
    c = console(build, workdir)
    c.read_until(REPORT)
    c.type(b"ab\x03")
    assert c.wait() == 255
    assert b"Runtime error" not in c.screen
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def consumed(build, workdir, data):
    """How far check read a file given as its standard input."""
    path = workdir.parent / "stdin"
    path.write_bytes(data)
    with open(path, "rb") as f:
        r = run(build, workdir, stdin=f)
        offset = os.lseek(f.fileno(), 0, os.SEEK_CUR)
    assert (r.returncode, r.stdout) == (0, REPORT), r.stderr
    return offset


@pytest.mark.parametrize("data, offset", [
    (b"", 0),
    (b"\r\n", 2),
    (b"first\r\nsecond\r\n", 15),                      # one refill holds both
    (b"a" * 300 + b"\r\n" + b"b" * 500, 384),           # three refills, no more
    (b"a" * 383 + b"\r\n" + b"b" * 500, 512),           # the LF is looked for
    (b"a" * 200 + b"\x1a" + b"b" * 200 + b"\r\n", 256),  # Ctrl-Z ends the line
    (b"one\ntwo\n" * 100, 800),                         # LF alone is a character
    (b"x" * 1000 + b"\r", 1001),
], ids=["empty", "line end only", "two lines", "long line", "LF after a refill",
        "Ctrl-Z", "LF only", "CR at the end"])
def test_standard_input_consumes_one_line(build, workdir, data, offset):
    assert consumed(build, workdir, data) == offset


def test_dev_null_as_input_ends_at_once(build, workdir):
    with open(os.devnull, "rb") as f:
        r = run(build, workdir, stdin=f)
    assert (r.returncode, r.stdout) == (0, REPORT)


def test_no_read_after_the_line_end(build, workdir):
    # The pipe stays open: a further refill would wait for ever.
    p = subprocess.Popen(command(build), cwd=workdir, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        p.stdin.write(b"line\r\n")
        p.stdin.flush()
        assert p.wait(timeout=10) == 0
        assert p.stdout.read() == REPORT
    finally:
        p.kill()
        p.stdin.close()
        p.wait()


def test_output_to_a_file_holds_exactly_the_report(build, workdir):
    out = workdir.parent / "out.txt"
    with open(out, "wb") as f:
        r = run(build, workdir, stdin=b"\r\n", stdout=f)
    assert r.returncode == 0
    assert out.read_bytes() == REPORT
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def test_output_to_a_full_disk_stops_with_101_before_the_wait(build, workdir):
    (workdir / "disk").mkdir()
    setup = """
mount -t tmpfs -o size=64k tmpfs disk
dd if=/dev/zero of=disk/filler bs=4096 2>/dev/null || true
exec > disk/out.txt
"""
    # stdin is a pipe kept open: a program that waited would never end.
    r_fd, w_fd = os.pipe()
    try:
        r = run_in_namespace(build, workdir, setup, stdin=os.fdopen(r_fd, "rb", closefd=False))
    finally:
        os.close(w_fd)
        os.close(r_fd)
    assert r.returncode == 101, r.stderr
    assert (workdir / "CHECK.VAL").read_bytes() == b""


def test_report_tail_lost_on_a_full_disk_is_not_success(build, workdir):
    # The report's first blocks fit into the last free bytes of the disk
    # block, its tail does not: the clean end must not claim success.
    (workdir / "disk").mkdir()
    head = 4096 - 256 - 30
    setup = f"""
mount -t tmpfs -o size=64k tmpfs disk
head -c {head} /dev/zero > disk/out.txt
dd if=/dev/zero of=disk/filler bs=4096 2>/dev/null || true
exec >> disk/out.txt
"""
    r = run_in_namespace(build, workdir, setup, stdin=b"\r\n")
    assert r.returncode == 101, r.stderr


def test_run_time_error_report_follows_the_text_in_a_file(build, workdir):
    # Standard input closed: the read fails after the report was buffered.
    out = workdir.parent / "out.txt"
    with open(out, "wb") as f:
        r = run(build, workdir, stdin=None, stdout=f, preexec_fn=lambda: os.close(0))
    assert r.returncode == 6, r.stderr
    text = out.read_bytes()
    assert text.startswith(REPORT)
    assert runtime_error(6).fullmatch(text[len(REPORT):]), text
    assert (workdir / "CHECK.VAL").read_bytes() == b""
