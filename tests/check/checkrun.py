"""Runs check in both builds: build/check and build/dos/CHECK.EXE under
dosrun. Every DOS run also asks dosrun to compare the vector table at the
end, so a vector left changed on any road fails the test that took it."""

import subprocess

import pytest

import dosutils_testing as support
from dosutils_testing import BUILD, DOSRUN  # noqa: F401  (the suite's tests import them from here)


def command(build, dosrun_options=()):
    if build == "native":
        assert not dosrun_options, "dosrun options need the DOS build"
        return [str(BUILD / "check")]
    return [str(DOSRUN), "--check-vectors", *dosrun_options, str(support.CHECK_EXE)]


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
    """Runs check in a mount namespace of its own (see the support module);
    the test is skipped for a normal user."""
    return support.run_in_namespace(command(build, dosrun_options), cwd, setup, after,
                                    stdin=stdin, stdout=stdout, timeout=timeout)


@pytest.fixture
def console(consoles):
    """check on a real pseudo-terminal (support.Console)."""
    def start(build, cwd, dosrun_options=()):
        return consoles(command(build, dosrun_options), cwd)
    return start
