"""The value line for every kind of starting-cluster word, through the real
main flow with the search answered by a script."""

import os
import subprocess

import pytest

from .checkrun import BUILD
from .expect import REPORT

SCRIPTED = BUILD / "tests" / "check_scripted"


def scripted(workdir, status, cluster):
    env = dict(os.environ, CHECK_SEARCH_STATUS=status, CHECK_START_CLUSTER=cluster)
    return subprocess.run([str(SCRIPTED)], cwd=workdir, env=env, input=b"\r\n",
                          capture_output=True, timeout=20)


@pytest.mark.parametrize("cluster, line", [
    ("0000", b"0\r\n"),
    ("0002", b"2\r\n"),
    ("0005", b"5\r\n"),
    ("04D2", b"1234\r\n"),
    ("7FFF", b"32767\r\n"),
    ("8000", b"-32768\r\n"),
    ("FFFF", b"-1\r\n"),
])
def test_start_cluster_is_recorded_signed(workdir, cluster, line):
    r = scripted(workdir, "00", cluster)
    assert (r.returncode, r.stdout) == (0, b"")
    assert (workdir / "CHECK.VAL").read_bytes() == line


@pytest.mark.parametrize("status", ["01", "FF", "80"])
def test_any_status_but_zero_is_not_found(workdir, status):
    r = scripted(workdir, status, "1234")
    assert (r.returncode, r.stdout) == (0, REPORT)
    assert (workdir / "CHECK.VAL").read_bytes() == b""
