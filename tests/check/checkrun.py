"""Runs check in both builds: build/check and build/dos/CHECK.EXE under
dosrun. Every DOS run also asks dosrun to compare the vector table at the
end, so a vector left changed on any road fails the test that took it."""

import fcntl
import os
import pty
import select
import subprocess
import termios
import time
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("DOSUTILS_BUILD", Path(__file__).resolve().parents[2] / "build"))
DOSRUN = BUILD / "dosrun"

BUILDS = ["native", "dos"]


def command(build, dosrun_options=()):
    if build == "native":
        assert not dosrun_options, "dosrun options need the DOS build"
        return [str(BUILD / "check")]
    return [str(DOSRUN), "--check-vectors", *dosrun_options, str(BUILD / "dos" / "CHECK.EXE")]


@pytest.fixture(params=BUILDS)
def build(request):
    return request.param


@pytest.fixture
def workdir(tmp_path):
    d = tmp_path / "work"
    d.mkdir()
    return d


def run(build, cwd, stdin=b"", dosrun_options=(), timeout=20, **kw):
    """Runs check with stdin bytes (or a file object) and returns the result."""
    args = dict(cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if isinstance(stdin, (bytes, bytearray)):
        args["input"] = stdin
    else:
        args["stdin"] = stdin
    args.update(kw)
    return subprocess.run(command(build, dosrun_options), **args)


def run_in_namespace(build, cwd, setup, after="", stdin=b"", stdout=None,
                     dosrun_options=(), timeout=20):
    """Runs check in a mount namespace of its own: the shell lines of `setup`
    (mounts of small or read-only file systems, and the cd into one) run
    first, those of `after` once check has ended, while its mounts are still
    there; the exit code is check's."""
    script = ("set -e\nmount --make-rprivate /\n" + setup +
              '\nset +e\n"$@"\nrc=$?\n' + after + "\nexit $rc\n")
    args = ["unshare", "-m", "sh", "-c", script, "sh", *command(build, dosrun_options)]
    kw = dict(cwd=cwd, stderr=subprocess.PIPE, timeout=timeout,
              stdout=subprocess.PIPE if stdout is None else stdout)
    if isinstance(stdin, (bytes, bytearray)):
        kw["input"] = stdin
    else:
        kw["stdin"] = stdin
    return subprocess.run(args, **kw)


class Console:
    """check on a real pseudo-terminal: what it writes there, and keys typed."""

    def __init__(self, build, cwd, dosrun_options=()):
        self.master, slave = pty.openpty()
        # The screen gets the program's bytes as they are: no output processing.
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.proc = subprocess.Popen(
            command(build, dosrun_options), cwd=cwd, stdin=slave, stdout=slave,
            stderr=subprocess.PIPE, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.screen = b""

    def read_until(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self._read(left)
        return self.screen

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self._read(left)
        return self.screen

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                data = b""
            if data:
                self.screen += data
            else:
                time.sleep(min(timeout, 0.05))

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self, timeout=10):
        try:
            code = self.proc.wait(timeout)
        finally:
            self.read_for(0.1)
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


@pytest.fixture
def console():
    opened = []

    def start(build, cwd, dosrun_options=()):
        c = Console(build, cwd, dosrun_options)
        opened.append(c)
        return c

    yield start
    for c in opened:
        c.close()
